// The database layer against plain SQLite, measured in the same run:
// storing records (AddNew/Update with grouped commits vs one prepared INSERT
// in one transaction), opening a recordset on 100,000 records and moving to
// the last one, reading one field of every record in order, and the open of
// five data sources of 1,000,000 records against PRAGMA quick_check of them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "platform/dao/dao.h"

using namespace zz;
using automation::Variant;
using dao::Ref;

namespace {

constexpr int kFields = 8; // dX, dY and six columns, like an imported file
constexpr int kRows = 100000;

QTemporaryDir& Dir() {
    static QTemporaryDir dir;
    return dir;
}

QString FreshPath(const char* name) {
    const QString path = Dir().filePath(QString::fromLatin1(name));
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QString::fromLatin1(suffix));
    return path;
}

void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

Ref<dao::TableDef> Definition(const Ref<dao::Database>& db, const QString& name) {
    auto def = db->CreateTableDef(name);
    for (int i = 0; i < kFields; ++i) def->Fields()->Append(def->CreateField(QStringLiteral("f%1").arg(i), dao::dbDouble));
    return def;
}

// The database that the reading benchmarks share: kRows records of kFields values.
const QString& BigDatabase() {
    static const QString path = [] {
        const QString p = FreshPath("big.mdb");
        auto db = dao::CreateDatabase(p, {});
        db->TableDefs()->Append(Definition(db, QStringLiteral("T")));
        db->SetGroupedCommits(true);
        auto rs = db->OpenRecordset(QStringLiteral("T"));
        for (int r = 0; r < kRows; ++r) {
            rs->AddNew();
            for (std::int16_t i = 0; i < kFields; ++i) rs->SetValue(i, Variant(r * 1.5 + i));
            rs->Update();
        }
        return p;
    }();
    return path;
}

void BM_Store_AddNewUpdate_Grouped(benchmark::State& state) {
    auto db = dao::CreateDatabase(FreshPath("store.mdb"), {});
    db->TableDefs()->Append(Definition(db, QStringLiteral("T")));
    db->SetGroupedCommits(true, 16);
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    double v = 0;
    for (auto _ : state) {
        rs->AddNew();
        for (std::int16_t i = 0; i < kFields; ++i) rs->SetValue(i, Variant(v + i));
        rs->Update();
        v += 1;
    }
    db->CommitPending();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store_AddNewUpdate_Grouped);

void BM_Store_AddNewUpdate_CommitEach(benchmark::State& state) {
    auto db = dao::CreateDatabase(FreshPath("each.mdb"), {});
    db->TableDefs()->Append(Definition(db, QStringLiteral("T")));
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    double v = 0;
    for (auto _ : state) {
        rs->AddNew();
        for (std::int16_t i = 0; i < kFields; ++i) rs->SetValue(i, Variant(v + i));
        rs->Update();
        v += 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store_AddNewUpdate_CommitEach);

// Reference: one prepared INSERT, WAL and synchronous=NORMAL like the layer;
// one transaction (range 0), or a commit whenever 16 ms have passed (range 16),
// which is the layer's commit policy without the layer.
void BM_Store_PlainSqlite(benchmark::State& state) {
    const auto groupMs = std::chrono::milliseconds(state.range(0));
    const QString path = FreshPath("plain.db");
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.toUtf8().constData(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                           "CREATE TABLE T (f0 REAL, f1 REAL, f2 REAL, f3 REAL, f4 REAL, f5 REAL, f6 REAL, f7 REAL); BEGIN",
                       nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &ins, nullptr), db);
    double v = 0;
    auto groupStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (int i = 0; i < kFields; ++i) Check(sqlite3_bind_double(ins, i + 1, v + i), db);
        Check(sqlite3_step(ins), db);
        Check(sqlite3_reset(ins), db);
        v += 1;
        if (groupMs.count() && std::chrono::steady_clock::now() - groupStart >= groupMs) {
            Check(sqlite3_exec(db, "COMMIT; BEGIN", nullptr, nullptr, nullptr), db);
            groupStart = std::chrono::steady_clock::now();
        }
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store_PlainSqlite)->Arg(0)->Arg(16);

void BM_Open100k_MoveLast(benchmark::State& state) {
    auto db = dao::OpenDatabase(BigDatabase());
    for (auto _ : state) {
        auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
        rs->MoveLast();
        benchmark::DoNotOptimize(rs->RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Open100k_MoveLast)->Unit(benchmark::kMillisecond);

// Reference for the open: what reading every record's values would cost.
void BM_Open100k_PlainSqlite_ReadAllValues(benchmark::State& state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(BigDatabase().toUtf8().constData(), &db), db);
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT * FROM T ORDER BY rowid", -1, &s, nullptr), db);
    for (auto _ : state) {
        double sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int i = 0; i < kFields; ++i) sum += sqlite3_column_double(s, i);
        Check(sqlite3_reset(s), db);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Open100k_PlainSqlite_ReadAllValues)->Unit(benchmark::kMillisecond);

void BM_ReadOneField100k(benchmark::State& state) {
    auto db = dao::OpenDatabase(BigDatabase());
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    for (auto _ : state) {
        double sum = 0;
        for (rs->MoveFirst(); !rs->EOF(); rs->MoveNext()) sum += rs->Value(3).ToR8();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadOneField100k)->Unit(benchmark::kMillisecond);

// Reading one field through the collections, as late-bound callers do.
void BM_ReadOneField100k_ThroughFields(benchmark::State& state) {
    auto db = dao::OpenDatabase(BigDatabase());
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    for (auto _ : state) {
        double sum = 0;
        for (rs->MoveFirst(); !rs->EOF(); rs->MoveNext()) sum += rs->Fields()->Item(QStringLiteral("f3"))->Value().ToR8();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadOneField100k_ThroughFields)->Unit(benchmark::kMillisecond);

void BM_ReadOneField100k_PlainSqlite(benchmark::State& state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open(BigDatabase().toUtf8().constData(), &db), db);
    sqlite3_stmt* s = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT f3 FROM T ORDER BY rowid", -1, &s, nullptr), db);
    for (auto _ : state) {
        double sum = 0;
        while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 0);
        Check(sqlite3_reset(s), db);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadOneField100k_PlainSqlite)->Unit(benchmark::kMillisecond);

// What PRAGMA quick_check would add to Show: the open that Show makes (the
// database, its table list, one recordset per data source) on five data
// sources of 1,000,000 records each, against quick_check of the same file.
// The file is made with plain SQLite in the import's layout.
const QString& FiveMillionDatabase() {
    static const QString path = [] {
        const QString p = FreshPath("five.mdb");
        { dao::CreateDatabase(p, {}); } // our catalogue and write-ahead logging
        sqlite3* db = nullptr;
        Check(sqlite3_open(p.toUtf8().constData(), &db), db);
        for (int t = 0; t < 5; ++t) {
            const QByteArray sql = QStringLiteral(
                "CREATE TABLE S%1 (dX REAL, dY REAL, X REAL, Y REAL, a REAL, b REAL, c REAL, d REAL);"
                "INSERT INTO \"zz!tabledefs\" (name) VALUES ('S%1');"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)"
                " INSERT INTO S%1 SELECT i * 1.5, i * 2.5, i, i, i % 97, i % 13 + 0.5, i / 7.0, -i FROM n")
                                       .arg(t)
                                       .toUtf8();
            Check(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), db);
        }
        Check(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), db);
        sqlite3_close(db);
        return p;
    }();
    return path;
}

void BM_Show5x1M_Open(benchmark::State& state) {
    const QString path = FiveMillionDatabase();
    for (auto _ : state) {
        auto db = dao::OpenDatabase(path);
        auto defs = db->TableDefs();
        std::vector<Ref<dao::Recordset>> sources;
        for (std::int16_t i = 0; i < defs->Count(); ++i)
            if (defs->Item(i)->Attributes() == 0) sources.push_back(db->OpenRecordset(defs->Item(i)->Name(), dao::dbOpenDynaset));
        benchmark::DoNotOptimize(sources.size());
    }
}
BENCHMARK(BM_Show5x1M_Open)->Unit(benchmark::kMillisecond);

void BM_Show5x1M_QuickCheck(benchmark::State& state) {
    const QString path = FiveMillionDatabase();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db);
        sqlite3_stmt* s = nullptr;
        Check(sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, nullptr), db);
        Check(sqlite3_step(s), db);
        if (QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) != "ok") std::abort();
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}
BENCHMARK(BM_Show5x1M_QuickCheck)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
