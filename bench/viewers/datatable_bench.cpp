// The data table viewer at 1,000,000 rows, in a database holding five such
// data sources: showing a source and going to its last row (Ctrl+End), scroll
// steps of every kind, and a sort, against a plain select of the same table
// in the same run (every column of every row read by a sqlite3_step loop,
// nothing kept), a plain select of one page (the last 256 rows by rowid) and,
// for the sort, a plain select of the keys in the sorted order.
// The database is built once in the temporary folder and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <sqlite3.h>

#include "viewers/datatableview.h"
#include "viewers/sqlquerymodel.h"

namespace {

constexpr int kRows = 1'000'000;
constexpr int kSources = 5;
constexpr int kSmallRows = 10'000; // table "Small": the same show at another size

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

QString Table(int source) { return source == kSources ? QStringLiteral("Small") : QStringLiteral("Source%1").arg(source); }
int Rows(int source) { return source == kSources ? kSmallRows : kRows; }
QString Query(int source) { return QStringLiteral("select * from [%1]").arg(Table(source)); }

// Five imported data sources: dX, dY and six data fields, all doubles, keys 1 to kRows.
const QString& DatabasePath() {
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("zz_viewers_bench_5x1M_10k.db"));
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(p).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            Exec(db, "SELECT 1 FROM Ready")) {
            sqlite3_close(db);
            return p;
        }
        sqlite3_close(db);
        QFile::remove(p);
        bool ok = sqlite3_open_v2(QFile::encodeName(p).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
                  Exec(db, "PRAGMA journal_mode=WAL") && Exec(db, "BEGIN");
        for (int s = 0; ok && s <= kSources; ++s) {
            const QByteArray create = "CREATE TABLE " + Table(s).toLatin1() +
                                      " (dX REAL, dY REAL, X REAL, Y REAL, cadmium REAL, copper REAL, lead REAL, zinc REAL)";
            const QByteArray insert = "INSERT INTO " + Table(s).toLatin1() + " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
            sqlite3_stmt* stmt = nullptr;
            ok = Exec(db, create.constData()) && sqlite3_prepare_v2(db, insert.constData(), -1, &stmt, nullptr) == SQLITE_OK;
            std::mt19937 random(s);
            for (int i = 0; ok && i < Rows(s); ++i) {
                for (int c = 1; ok && c <= 8; ++c)
                    ok = sqlite3_bind_double(stmt, c, c == 4 ? random() % 100000 * 0.5 : i * 0.25 + c * 1000.5) == SQLITE_OK;
                ok = ok && sqlite3_step(stmt) == SQLITE_DONE && sqlite3_reset(stmt) == SQLITE_OK;
            }
            ok = sqlite3_finalize(stmt) == SQLITE_OK && ok;
        }
        ok = ok && Exec(db, "CREATE TABLE Ready (x)") && Exec(db, "COMMIT") && Exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        if (sqlite3_close(db) != SQLITE_OK || !ok) std::fprintf(stderr, "cannot build %s\n", qPrintable(p));
        return p;
    }();
    return path;
}

QString Connection() {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + DatabasePath();
}

using zz::automation::Ref;
using zz::viewers::DataTableView;

// The calls of the window's Show Data Table, in its order.
bool ShowAsTheWindowDoes(DataTableView& view, int source) {
    view.SetTableCaption(QStringLiteral("Mapping Datasource"));
    const bool ok = view.OpenTableQuery(Connection(), 2, Query(source)) != 0;
    view.SetTableSwitches(-1, -1, -1);
    view.SetTableMode(0);
    view.SetTableText(QString());
    view.ShowTable(0, 0);
    return ok;
}

// The window's pending events (show, layout), Ctrl+End, then a synchronous
// paint: the last row is on screen when this returns.
bool GoToLastRow(DataTableView& view, int rows = kRows) {
    QTableView* grid = view.Grid();
    QCoreApplication::processEvents();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    grid->viewport()->repaint();
    if (qEnvironmentVariableIsSet("ZZ_BENCH_DEBUG"))
        std::fprintf(stderr, "rows %d current %d bottom %d h %d\n", grid->model()->rowCount(), grid->currentIndex().row(),
                     grid->rowAt(grid->viewport()->height() - 2), grid->viewport()->height());
    return grid->rowAt(grid->viewport()->height() - 2) == rows - 1;
}

void BM_PlainSelect(benchmark::State& state) {
    const QByteArray file = QFile::encodeName(DatabasePath());
    const QByteArray query = Query(0).toLatin1();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, query.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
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

// The sort's reference: the keys of the table ordered by Y, by a plain sqlite3_step loop.
void BM_PlainOrderedKeys(benchmark::State& state) {
    const QByteArray file = QFile::encodeName(DatabasePath());
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "select rowid from [Source0] order by Y desc", -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("cannot open");
            break;
        }
        long rows = 0;
        qint64 sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += sqlite3_column_int64(stmt, 0);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        if (rows != kRows) state.SkipWithError("rows missing");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// The floor: open the file and read the last page of rows by key.
void BM_PlainLastPage(benchmark::State& state) {
    const QByteArray file = QFile::encodeName(DatabasePath());
    const QByteArray query = "select * from [Source0] where rowid > " + QByteArray::number(kRows - 256);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, query.constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError("cannot open");
            break;
        }
        long rows = 0;
        double sum = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < 8; ++c) sum += sqlite3_column_double(stmt, c);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        if (rows != 256) state.SkipWithError("rows missing");
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
}

// Times `show` on a new viewer per iteration; the viewer's release is not timed.
template <class Show>
void TimeNewViewers(benchmark::State& state, Show show) {
    int iteration = 0;
    for (auto _ : state) {
        Ref<DataTableView> view(new DataTableView);
        if (!show(*view, iteration++)) {
            state.SkipWithError("last row not shown");
            break;
        }
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// A new viewer, the window's calls, Ctrl+End: until the last row is painted.
// At 1,000,000 rows each iteration shows the next of the five sources; the
// same at 10,000 rows shows that the cost does not depend on the size.
void BM_ShowAndGoToLastRow(benchmark::State& state) {
    const bool small = state.range(0) == kSmallRows;
    TimeNewViewers(state, [small](DataTableView& view, int iteration) {
        const int source = small ? kSources : iteration % kSources;
        return ShowAsTheWindowDoes(view, source) && GoToLastRow(view, Rows(source));
    });
}

// A query that is not a plain table (read by LIMIT and OFFSET pages): the
// last row costs reading past every row before it.
void BM_GeneralQueryToLastRow(benchmark::State& state) {
    TimeNewViewers(state, [](DataTableView& view, int) {
        view.ShowTable(0, 0);
        return view.OpenTableQuery(Connection(), 2, QStringLiteral("select X, Y, zinc from [Source0] where dX > 0")) != 0 &&
               GoToLastRow(view);
    });
}

// One viewer, as the window keeps it: each of the five sources in turn, to its last row.
void BM_FiveSourcesInTurnToLastRow(benchmark::State& state) {
    Ref<DataTableView> view(new DataTableView);
    for (auto _ : state) {
        bool shown = true;
        for (int s = 0; s < kSources && shown; ++s) shown = ShowAsTheWindowDoes(*view, s) && GoToLastRow(*view);
        if (!shown) {
            state.SkipWithError("last row not shown");
            break;
        }
    }
}

// Scroll steps on a shown viewer: scroll bar drags to anywhere, page down,
// a few lines, Ctrl+Home and Ctrl+End, each followed by a synchronous paint.
// max_ms is the longest single step.
void BM_ScrollStep(benchmark::State& state) {
    Ref<DataTableView> view(new DataTableView);
    if (!ShowAsTheWindowDoes(*view, 0)) {
        state.SkipWithError("open failed");
        return;
    }
    QTableView* grid = view->Grid();
    QScrollBar* bar = grid->verticalScrollBar();
    QCoreApplication::processEvents();
    std::mt19937 random(7);
    double longest = 0;
    int step = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        switch (step++ % 5) {
        case 0: bar->setValue(static_cast<int>(random() % static_cast<unsigned>(bar->maximum() + 1))); break; // a drag
        case 1: QTest::keyClick(grid, Qt::Key_PageDown); break;
        case 2: bar->setValue(bar->value() + 3); break; // the wheel
        case 3: QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier); break;
        case 4: QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier); break;
        }
        grid->viewport()->repaint();
        longest = std::max(longest, Ms(Clock::now() - start));
    }
    state.counters["max_ms"] = longest;
}

// A click on a column header of 1,000,000 rows until the sorted rows are shown;
// ui_max_ms is the longest the event loop was kept busy meanwhile.
void BM_SortMillion(benchmark::State& state) {
    Ref<DataTableView> view(new DataTableView);
    if (!ShowAsTheWindowDoes(*view, 0)) {
        state.SkipWithError("open failed");
        return;
    }
    QCoreApplication::processEvents();
    auto* model = view->Model();
    double longestUi = 0;
    for (auto _ : state) {
        view->Grid()->sortByColumn(3, Qt::DescendingOrder);
        while (model->Sorting()) {
            const Clock::time_point start = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            longestUi = std::max(longestUi, Ms(Clock::now() - start));
            QTest::qSleep(1);
        }
        view->Grid()->viewport()->repaint();
        if (model->SortColumn() != 3) {
            state.SkipWithError("not sorted");
            break;
        }
        state.PauseTiming();
        view->Grid()->sortByColumn(-1, Qt::AscendingOrder);
        model->sort(-1);
        state.ResumeTiming();
    }
    state.counters["ui_max_ms"] = longestUi;
}

BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainOrderedKeys)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainLastPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowAndGoToLastRow)->Arg(kRows)->Arg(kSmallRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneralQueryToLastRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveSourcesInTurnToLastRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    DatabasePath();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
