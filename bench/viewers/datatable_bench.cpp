// The data table viewer reading a 100,000-row data source to its last row,
// against a plain sqlite3_step loop over the same query in the same run. The
// reference reads every column of every row and keeps nothing; the viewer also
// keeps each cell and tells its table view about every batch of 256 rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include "viewers/datatableview.h"
#include "viewers/sqlquerymodel.h"

namespace {

constexpr int kRows = 100'000;
const char* const kQuery = "select * from [Wells]";

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// An imported data source: dX, dY and six data fields, all doubles.
const QString& DatabasePath() {
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("zz_viewers_bench.db"));
        QFile::remove(p);
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(QFile::encodeName(p).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                  Exec(db, "CREATE TABLE Wells (dX REAL, dY REAL, X REAL, Y REAL, cadmium REAL, copper REAL, lead REAL, zinc REAL)") &&
                  Exec(db, "BEGIN");
        sqlite3_stmt* insert = nullptr;
        ok = ok && sqlite3_prepare_v2(db, "INSERT INTO Wells VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
        for (int i = 0; ok && i < kRows; ++i) {
            for (int c = 1; ok && c <= 8; ++c) ok = sqlite3_bind_double(insert, c, i * 0.25 + c * 1000.5) == SQLITE_OK;
            ok = ok && sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        }
        ok = sqlite3_finalize(insert) == SQLITE_OK && ok && Exec(db, "COMMIT");
        if (sqlite3_close(db) != SQLITE_OK || !ok) std::fprintf(stderr, "cannot build %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

QString Connection() {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + DatabasePath();
}

void BM_PlainStepLoop(benchmark::State& state) {
    const QByteArray file = QFile::encodeName(DatabasePath());
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, kQuery, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("cannot open");
            break;
        }
        const int columns = sqlite3_column_count(stmt);
        long rows = 0;
        double sum = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c)
                if (sqlite3_column_type(stmt, c) == SQLITE_FLOAT) sum += sqlite3_column_double(stmt, c);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        if (rc != SQLITE_DONE || rows != kRows) state.SkipWithError("step failed");
        sqlite3_finalize(stmt);
        if (sqlite3_close(db) != SQLITE_OK) state.SkipWithError("close failed");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Open only: the first batch, what the user waits for before the table shows.
void BM_ViewerOpen(benchmark::State& state) {
    for (auto _ : state) {
        zz::automation::Ref<zz::viewers::DataTableView> view(new zz::viewers::DataTableView);
        if (view->OpenTableQuery(Connection(), 2, QString::fromLatin1(kQuery)) == 0) state.SkipWithError("open failed");
    }
}

// Open and fetch to the last row, the window hidden: the model and the view's bookkeeping.
void BM_ViewerOpenAndFetchToEnd(benchmark::State& state) {
    for (auto _ : state) {
        zz::automation::Ref<zz::viewers::DataTableView> view(new zz::viewers::DataTableView);
        if (view->OpenTableQuery(Connection(), 2, QString::fromLatin1(kQuery)) == 0) {
            state.SkipWithError("open failed");
            break;
        }
        auto* model = view->Model();
        while (model->canFetchMore()) model->fetchMore();
        if (model->rowCount() != kRows) state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Open, show and scroll to the bottom until the view has fetched every row:
// the path a user dragging the scroll bar to the end takes.
void BM_ViewerShowAndScrollToEnd(benchmark::State& state) {
    for (auto _ : state) {
        zz::automation::Ref<zz::viewers::DataTableView> view(new zz::viewers::DataTableView);
        view->OpenTableQuery(Connection(), 2, QString::fromLatin1(kQuery));
        view->ShowTable(0, 0);
        QCoreApplication::processEvents();
        auto* model = view->Model();
        while (model->canFetchMore()) {
            view->Grid()->scrollToBottom();
            QCoreApplication::processEvents();
        }
        if (model->rowCount() != kRows) state.SkipWithError("rows missing");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_PlainStepLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerOpenAndFetchToEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerShowAndScrollToEnd)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QFile::remove(DatabasePath());
    return 0;
}
