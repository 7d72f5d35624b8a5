// The database layer over SQLite: files, table definitions, recordsets, grouped commits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/dao/dao.h"
#include "platform/files/fso.h"

using namespace zz;
using automation::AutomationError;
using automation::Variant;
using dao::Ref;
namespace aerr = automation::err;

namespace {

// The error number a statement raises, 0 when it succeeds.
template <class F>
int ErrorOf(F&& f) {
    try {
        f();
    } catch (const AutomationError& e) {
        return e.number();
    }
    return 0;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A plain SQLite connection beside the layer, as another program would hold one.
struct RawDb {
    sqlite3* db = nullptr;
    explicit RawDb(const QString& path) { EXPECT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK); }
    ~RawDb() { sqlite3_close(db); }
    void Exec(const char* sql) {
        char* msg = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "") << " in " << sql;
        sqlite3_free(msg);
    }
    long long Scalar(const char* sql) {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        long long v = -1;
        if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
};

struct DaoTest : ::testing::Test {
    QTemporaryDir dir;
    QString Path(const char* name = "Mapping.mdb") const { return dir.filePath(QString::fromLatin1(name)); }

    Ref<dao::Database> NewDb() { return dao::CreateDatabase(Path(), QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0")); }

    // A table of double fields made through the layer, as the import makes one.
    static void MakeTable(const Ref<dao::Database>& db, const QString& name, std::initializer_list<const char*> fields) {
        auto def = db->CreateTableDef(name);
        for (const char* f : fields) def->Fields()->Append(def->CreateField(QString::fromUtf8(f), dao::dbDouble));
        db->TableDefs()->Append(def);
    }
    // Rows 0..n-1 with field 0 = i and field 1 = i * 10, or Null for every third.
    static void Fill(const Ref<dao::Database>& db, const QString& table, int n) {
        auto rs = db->OpenRecordset(table);
        for (int i = 0; i < n; ++i) {
            rs->AddNew();
            rs->SetValue(0, Variant(double(i)));
            rs->SetValue(1, i % 3 == 2 ? Variant::Null() : Variant(i * 10.0));
            rs->Update();
        }
    }
    static QStringList Names(const Ref<dao::Database>& db) {
        QStringList out;
        auto defs = db->TableDefs();
        for (std::int16_t i = 0; i < defs->Count(); ++i) out << defs->Item(i)->Name();
        return out;
    }
};

} // namespace

TEST_F(DaoTest, CreateWriteReopen) {
    {
        auto db = NewDb();
        EXPECT_EQ(db->Name(), Path());
        MakeTable(db, QStringLiteral("Wells"), {"dX", "dY", "Depth"});
        auto rs = db->OpenRecordset(QStringLiteral("Wells"));
        rs->AddNew();
        rs->Fields()->Item(QStringLiteral("dx"))->SetValue(Variant(1.5));
        rs->SetValue(2, Variant(std::int16_t(7)));
        rs->Update();
    }
    EXPECT_EQ(ErrorOf([&] { NewDb(); }), aerr::DatabaseExists);
    EXPECT_EQ(ErrorOf([&] { dao::CreateDatabase(dir.filePath(QStringLiteral("no/such/Mapping.mdb")), {}); }), dao::err::InvalidPath);

    auto db = dao::OpenDatabase(Path());
    auto rs = db->OpenRecordset(QStringLiteral("WELLS"), dao::dbOpenDynaset);
    ASSERT_FALSE(rs->EOF());
    EXPECT_EQ(rs->Value(0), Variant(1.5));
    EXPECT_TRUE(rs->Value(1).IsNull());
    EXPECT_EQ(rs->Value(2), Variant(7.0));

    // The stored layout: the fields in order, all REAL, and write-ahead logging.
    RawDb raw(Path());
    EXPECT_EQ(raw.Scalar("SELECT count(*) FROM pragma_table_info('Wells') WHERE type = 'REAL'"), 3);
    EXPECT_EQ(raw.Scalar("SELECT cid FROM pragma_table_info('Wells') WHERE name = 'Depth'"), 2);
    EXPECT_EQ(raw.Scalar("SELECT journal_mode = 'wal' FROM pragma_journal_mode"), 1);
}

TEST_F(DaoTest, FilesThatAreNoIntactDatabaseAreRefusedAndLeftAlone) {
    // A real multi-page database in rollback mode, to cut and spoil.
    const QString good = Path("good.db");
    {
        RawDb raw(good);
        raw.Exec("CREATE TABLE t (a REAL, b REAL); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                 " INSERT INTO t SELECT i, i FROM n");
    }
    const QByteArray bytes = ReadAll(good);
    ASSERT_GE(bytes.size(), 8 * 4096);
    QByteArray spoiledSchema = bytes;
    for (int i = 100; i < 4096; ++i) spoiledSchema[i] = char(0xA5);

    const struct Case {
        const char* name;
        QByteArray content;
        int number;
    } cases[] = {
        {"text file", QByteArray("dX,dY\n1,2\n"), aerr::CannotOpenDatabase},
        {"empty file", QByteArray(), aerr::CannotOpenDatabase},
        {"header only", bytes.left(60), aerr::CannotOpenDatabase},
        {"cut at a page boundary", bytes.left(4 * 4096), aerr::CannotOpenDatabase},
        {"cut inside a page", bytes.left(5 * 4096 + 1000), aerr::CannotOpenDatabase},
        {"spoiled schema page", spoiledSchema, aerr::CannotOpenDatabase},
        {"intact copy", bytes, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path("case.db");
        WriteAll(path, c.content);
        for (bool readOnly : {false, true}) {
            const int number = ErrorOf([&] { dao::OpenDatabase(path, false, readOnly); });
            EXPECT_EQ(number, c.number) << "read-only " << readOnly;
            if (c.number) {
                EXPECT_EQ(ReadAll(path), c.content);
                EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
                EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
            }
        }
        QFile::remove(path);
    }
    EXPECT_EQ(ErrorOf([&] { dao::OpenDatabase(Path("missing.db")); }), dao::err::DatabaseNotFound);
}

// A file whose data pages are damaged (its schema reads): it is refused
// before anything is written to it, and reading the damage names it. A file
// in rollback mode is checked at the open (switching it to write-ahead
// logging would write its header); one in write-ahead-log mode before its
// first write, which fails and leaves the file as it was.
TEST_F(DaoTest, DamagedDataPagesAreRefusedBeforeAnyWrite) {
    for (const bool wal : {false, true}) {
        SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
        const QString path = Path(wal ? "damaged-wal.db" : "damaged.db");
        {
            RawDb raw(path);
            if (wal) raw.Exec("PRAGMA journal_mode=WAL");
            raw.Exec("CREATE TABLE t (a REAL, b REAL); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                     " WHERE i < 3000) INSERT INTO t SELECT i, i FROM n");
        }
        QByteArray bytes = ReadAll(path);
        ASSERT_GE(bytes.size(), 8 * 4096);
        for (int i = 4 * 4096; i < 5 * 4096; ++i) bytes[i] = char(0xA5); // page 5: a leaf of t
        WriteAll(path, bytes);

        if (!wal) {
            EXPECT_EQ(ErrorOf([&] { dao::OpenDatabase(path); }), aerr::CannotOpenDatabase);
        } else {
            auto db = dao::OpenDatabase(path);
            EXPECT_EQ(ErrorOf([&] { MakeTable(db, QStringLiteral("u"), {"a"}); }), aerr::CannotOpenDatabase);
            auto rs = db->OpenRecordset(QStringLiteral("SELECT a FROM t WHERE a > 0"));
            rs->MoveFirst();
            try {
                rs->MoveLast();
                ADD_FAILURE() << "the damaged page was read without an error";
            } catch (const AutomationError& e) {
                EXPECT_EQ(e.number(), aerr::CannotOpenDatabase);
                EXPECT_TRUE(e.description().contains(QStringLiteral("the database file is damaged"))) << e.description().toStdString();
            }
            EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Delete(QStringLiteral("t")); }), aerr::CannotOpenDatabase)
                << "every later write is refused too";
            // A write far from the damaged page (a new table: the schema page
            // and a new one) after the failed check is refused as well.
            EXPECT_EQ(ErrorOf([&] { MakeTable(db, QStringLiteral("v"), {"a"}); }), aerr::CannotOpenDatabase)
                << "a write that touches no damaged page is refused too";
        }
        EXPECT_EQ(ReadAll(path), bytes) << "byte for byte as it was";
    }
}

TEST_F(DaoTest, EmptyFileBesideAWriteAheadLogIsRefusedAndBothLeftAlone) {
    const QString path = Path("emptied.db");
    QByteArray log;
    {
        // A log that holds a whole table, left beside a main file that is then emptied.
        const QString src = Path("src.db");
        RawDb raw(src);
        raw.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (a REAL);"
                 " INSERT INTO t VALUES (1), (2), (3)");
        log = ReadAll(src + QStringLiteral("-wal"));
    }
    ASSERT_GT(log.size(), 0);
    WriteAll(path, QByteArray());
    WriteAll(path + QStringLiteral("-wal"), log);
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly);
        EXPECT_EQ(ErrorOf([&] { dao::OpenDatabase(path, false, readOnly); }), aerr::CannotOpenDatabase);
        EXPECT_EQ(ReadAll(path), QByteArray());
        EXPECT_EQ(ReadAll(path + QStringLiteral("-wal")), log);
    }
}

TEST_F(DaoTest, FileLockedByAnotherProcessFailsAtOnce) {
    enum class Holder { RawWal, RawRollback, LayerExclusive };
    for (const Holder holder : {Holder::RawWal, Holder::RawRollback, Holder::LayerExclusive}) {
        SCOPED_TRACE(static_cast<int>(holder));
        const QString path = Path("locked.db");
        if (holder == Holder::RawRollback) {
            RawDb(path).Exec("CREATE TABLE t (a REAL); INSERT INTO t VALUES (1)");
        } else {
            MakeTable(NewDb(), QStringLiteral("t"), {"a"}); // released: closed
            ASSERT_TRUE(QFile::rename(Path(), path));
        }
        int ready[2], done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Another program holding the file exclusively until the parent ends the pipe.
            close(done[1]);
            close(ready[0]);
            bool ok = false;
            sqlite3* db = nullptr;
            Ref<dao::Database> layer;
            if (holder == Holder::LayerExclusive) {
                ok = ErrorOf([&] { layer = dao::OpenDatabase(path, true); }) == 0;
            } else {
                ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
                     sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);", nullptr,
                                  nullptr, nullptr) == SQLITE_OK;
            }
            char c = ok ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            (void)!read(done[0], &c, 1);
            _exit(0);
        }
        close(done[0]);
        close(ready[1]);
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        const QByteArray before = ReadAll(path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { dao::OpenDatabase(path); }), aerr::FileLocked);
        EXPECT_EQ(ErrorOf([&] { dao::OpenDatabase(path, false, true); }), aerr::FileLocked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(ReadAll(path), before);
        close(done[1]);
        int status = 0;
        waitpid(child, &status, 0);
        close(ready[0]);
        EXPECT_NO_THROW(dao::OpenDatabase(path)); // free again
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(path + QString::fromLatin1(suffix));
    }
}

TEST_F(DaoTest, NamesTheClassicEngineRefused) {
    auto db = NewDb();
    const struct Case {
        QString name;
        int field; // error of Fields.Append after "dX", 0 when accepted
    } cases[] = {
        {QString(), aerr::InvalidName},
        {QStringLiteral(" Depth"), aerr::InvalidName},
        {QStringLiteral("Temp.C"), aerr::InvalidName},
        {QStringLiteral("Wow!"), aerr::InvalidName},
        {QStringLiteral("a`b"), aerr::InvalidName},
        {QStringLiteral("[x"), aerr::InvalidName},
        {QStringLiteral("x]"), aerr::InvalidName},
        {QStringLiteral("tab\there"), aerr::InvalidName},
        {QString(65, QLatin1Char('n')), aerr::InvalidName},
        {QString(QChar(0xD800)) + QStringLiteral("x"), aerr::InvalidName}, // half a surrogate pair: UTF-8 cannot store it
        {QStringLiteral("x") + QChar(0xDC00), aerr::InvalidName},
        {QString::fromUcs4(U"\U0001F600x", 2), 0},
        {QStringLiteral("DX"), aerr::NameExists},
        {QString(64, QLatin1Char('n')), 0},
        {QStringLiteral("Depth "), 0},
        {QStringLiteral("we\"ird name"), 0},
        {QStringLiteral("select"), 0},
        {QStringLiteral("Tiefe ä #*"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        auto def = db->CreateTableDef(QStringLiteral("T"));
        def->Fields()->Append(def->CreateField(QStringLiteral("dX"), dao::dbDouble));
        EXPECT_EQ(ErrorOf([&] { def->Fields()->Append(def->CreateField(c.name, dao::dbDouble)); }), c.field);
        EXPECT_EQ(def->Fields()->Count(), c.field ? 1 : 2); // a refused field changes nothing

        // The same name for a table.
        auto t = db->CreateTableDef(c.name);
        t->Fields()->Append(t->CreateField(QStringLiteral("a"), dao::dbDouble));
        const int table = c.field == aerr::NameExists ? 0 : c.field;
        const QStringList before = Names(db);
        EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Append(t); }), table);
        if (table) {
            EXPECT_EQ(Names(db), before);
        } else {
            EXPECT_EQ(db->OpenRecordset(c.name)->Fields()->Item(std::int16_t(0))->Name(), QStringLiteral("a"));
        }
    }

    // The header A,B,A,C: the second A is refused, C follows B.
    auto def = db->CreateTableDef(QStringLiteral("Header"));
    for (const char* f : {"dX", "dY", "A", "B", "A", "C"})
        ErrorOf([&] { def->Fields()->Append(def->CreateField(QString::fromLatin1(f), dao::dbDouble)); });
    db->TableDefs()->Append(def);
    auto fields = db->TableDefs()->Item(QStringLiteral("header"))->Fields();
    QStringList names;
    for (std::int16_t i = 0; i < fields->Count(); ++i) names << fields->Item(i)->Name();
    EXPECT_EQ(names, (QStringList{"dX", "dY", "A", "B", "C"}));

    // A table name taken in another letter case, a definition without fields, the column limit.
    auto again = db->CreateTableDef(QStringLiteral("HEADER"));
    again->Fields()->Append(again->CreateField(QStringLiteral("x"), dao::dbDouble));
    EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Append(again); }), aerr::TableExists);
    EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Append(db->CreateTableDef(QStringLiteral("Empty"))); }), dao::err::NoFieldDefined);
    auto reserved = db->CreateTableDef(QStringLiteral("SQLite_mine"));
    reserved->Fields()->Append(reserved->CreateField(QStringLiteral("x"), dao::dbDouble));
    EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Append(reserved); }), aerr::InvalidName);
    auto wide = db->CreateTableDef(QStringLiteral("Wide"));
    for (int i = 0; i < dao::kMaxFields; ++i) wide->Fields()->Append(wide->CreateField(QStringLiteral("f%1").arg(i), dao::dbDouble));
    EXPECT_EQ(ErrorOf([&] { wide->Fields()->Append(wide->CreateField(QStringLiteral("more"), dao::dbDouble)); }), aerr::TooManyFields);
    EXPECT_NO_THROW(db->TableDefs()->Append(wide));
    EXPECT_EQ(db->OpenRecordset(QStringLiteral("Wide"))->Fields()->Count(), dao::kMaxFields);
    EXPECT_EQ(ErrorOf([&] { def->CreateField(QStringLiteral("text"), 10); }), dao::err::InvalidFieldType);
}

TEST_F(DaoTest, QuoteIdentifier) {
    EXPECT_EQ(dao::QuoteIdentifier(QStringLiteral("a")), QStringLiteral("\"a\""));
    EXPECT_EQ(dao::QuoteIdentifier(QStringLiteral("a\"b\"")), QStringLiteral("\"a\"\"b\"\"\""));
    EXPECT_EQ(dao::QuoteIdentifier(QString()), QStringLiteral("\"\""));
}

TEST_F(DaoTest, EnumerationOrderAndAttributes) {
    {
        auto db = NewDb();
        MakeTable(db, QStringLiteral("Zeta"), {"a"});
        MakeTable(db, QStringLiteral("Alpha"), {"a"});
        {
            RawDb raw(Path()); // another program adds a system table and a virtual table
            raw.Exec("CREATE TABLE Auto (id INTEGER PRIMARY KEY AUTOINCREMENT, v REAL); INSERT INTO Auto (v) VALUES (1);"
                     "CREATE VIRTUAL TABLE Docs USING fts5(body)");
        }
        MakeTable(db, QStringLiteral("Mid"), {"a"});
        db->TableDefs()->Delete(QStringLiteral("alpha"));
        MakeTable(db, QStringLiteral("Alpha"), {"a"}); // re-created: now the last one
    }
    const QStringList expected{"Zeta", "Auto", "sqlite_sequence", "Docs", "Docs_data", "Docs_idx",
                               "Docs_content", "Docs_docsize", "Docs_config", "Mid", "Alpha", "zz!tabledefs"};
    auto db = dao::OpenDatabase(Path());
    EXPECT_EQ(Names(db), expected);
    QStringList plain;
    auto defs = db->TableDefs();
    for (std::int16_t i = 0; i < defs->Count(); ++i) {
        const auto attr = defs->Item(i)->Attributes();
        const QString name = defs->Item(i)->Name();
        if (attr == 0) plain << name;
        if (name == QLatin1String("sqlite_sequence") || name == QLatin1String("zz!tabledefs")) {
            EXPECT_EQ(attr, dao::dbSystemObject);
        } else if (name == QLatin1String("Docs")) {
            EXPECT_EQ(attr, dao::dbAttachedTable);
        } else if (name.startsWith(QLatin1String("Docs_"))) {
            EXPECT_EQ(attr, dao::dbHiddenObject) << name.toStdString();
        }
    }
    EXPECT_EQ(plain, (QStringList{"Zeta", "Auto", "Mid", "Alpha"}));
    EXPECT_EQ(defs->Item(QStringLiteral("MID"))->Name(), QStringLiteral("Mid"));
    EXPECT_EQ(ErrorOf([&] { defs->Item(QStringLiteral("nope")); }), aerr::ItemNotFound);
    EXPECT_EQ(ErrorOf([&] { defs->Item(std::int16_t(99)); }), aerr::ItemNotFound);
    EXPECT_EQ(ErrorOf([&] { defs->Delete(QStringLiteral("nope")); }), aerr::ItemNotFound);
    EXPECT_EQ(ErrorOf([&] { defs->Delete(QStringLiteral("zz!tabledefs")); }), dao::err::InvalidOperation);

    // Rebuilding the file keeps the order.
    RawDb(Path()).Exec("VACUUM");
    EXPECT_EQ(Names(dao::OpenDatabase(Path())), expected);
}

// Notes of our own about a table live beside it, never in its layout: written
// with the table, read back after a reopen, gone with the table; a table made
// by another program, or a new table of a dropped one's name, has none.
TEST_F(DaoTest, TableNotesLiveBesideTheTableAndGoWithIt) {
    {
        auto db = NewDb();
        auto def = db->CreateTableDef(QStringLiteral("Wells"));
        def->Fields()->Append(def->CreateField(QStringLiteral("dX"), dao::dbDouble));
        def->SetNote(QStringLiteral("MapCoordinateSystem"), QStringLiteral("EPSG:28992"));
        def->SetNote(QStringLiteral("MapCoordinateSystem"), QStringLiteral("EPSG:3857")); // the later value wins
        def->SetNote(QStringLiteral("Empty"), QString());
        EXPECT_EQ(def->Note(QStringLiteral("MapCoordinateSystem")), QStringLiteral("EPSG:3857"));
        db->TableDefs()->Append(def);
        MakeTable(db, QStringLiteral("Plain"), {"a"});
    }
    RawDb(Path()).Exec("CREATE TABLE Foreign_ (a REAL)");
    auto db = dao::OpenDatabase(Path());
    auto defs = db->TableDefs();
    EXPECT_EQ(defs->Item(QStringLiteral("wells"))->Note(QStringLiteral("MapCoordinateSystem")), QStringLiteral("EPSG:3857"));
    EXPECT_EQ(defs->Item(QStringLiteral("Wells"))->Note(QStringLiteral("Empty")), QString());
    EXPECT_EQ(defs->Item(QStringLiteral("Wells"))->Note(QStringLiteral("Other")), std::nullopt);
    EXPECT_EQ(defs->Item(QStringLiteral("Plain"))->Note(QStringLiteral("MapCoordinateSystem")), std::nullopt);
    EXPECT_EQ(defs->Item(QStringLiteral("Foreign_"))->Note(QStringLiteral("MapCoordinateSystem")), std::nullopt);
    // The layout is untouched, and the notes table is the layer's, not a data table.
    EXPECT_EQ(defs->Item(QStringLiteral("Wells"))->Fields()->Count(), 1);
    EXPECT_EQ(defs->Item(QStringLiteral("zz!tablenotes"))->Attributes(), dao::dbSystemObject);
    EXPECT_EQ(ErrorOf([&] { defs->Delete(QStringLiteral("zz!tablenotes")); }), dao::err::InvalidOperation);
    QStringList plain;
    for (std::int16_t i = 0; i < defs->Count(); ++i)
        if (defs->Item(i)->Attributes() == 0) plain << defs->Item(i)->Name();
    EXPECT_EQ(plain, (QStringList{"Wells", "Plain", "Foreign_"}));

    // A note set on an appended table is written at once.
    defs->Item(QStringLiteral("Plain"))->SetNote(QStringLiteral("MapCoordinateSystem"), QString());
    EXPECT_EQ(dao::OpenDatabase(Path())->TableDefs()->Item(QStringLiteral("Plain"))->Note(QStringLiteral("MapCoordinateSystem")),
              QString());

    // Deleted through the layer or by another program, a new table of that name starts without notes.
    defs->Delete(QStringLiteral("Wells"));
    RawDb(Path()).Exec("DROP TABLE Plain");
    for (const char* name : {"Wells", "Plain"}) {
        SCOPED_TRACE(name);
        MakeTable(db, QString::fromUtf8(name), {"a"});
        db->TableDefs()->Refresh();
        EXPECT_EQ(db->TableDefs()->Item(QString::fromUtf8(name))->Note(QStringLiteral("MapCoordinateSystem")), std::nullopt);
    }
    // A read-only connection reads them.
    auto ro = dao::OpenDatabase(Path(), false, true);
    EXPECT_EQ(ro->TableDefs()->Item(QStringLiteral("Wells"))->Note(QStringLiteral("MapCoordinateSystem")), std::nullopt);
}

TEST_F(DaoTest, NavigationNullsAndRecordCount) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("Empty"), {"a", "b"});
    MakeTable(db, QStringLiteral("T"), {"a", "b"});
    const int n = 600; // more than one block of cached records
    Fill(db, QStringLiteral("T"), n);

    auto empty = db->OpenRecordset(QStringLiteral("Empty"), dao::dbOpenDynaset);
    EXPECT_TRUE(empty->BOF());
    EXPECT_TRUE(empty->EOF());
    EXPECT_EQ(empty->RecordCount(), 0);
    for (auto move : {&dao::Recordset::MoveFirst, &dao::Recordset::MoveLast, &dao::Recordset::MoveNext, &dao::Recordset::MovePrevious})
        EXPECT_EQ(ErrorOf([&] { (empty.get()->*move)(); }), aerr::NoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { empty->Value(0); }), aerr::NoCurrentRecord);

    auto dyn = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    EXPECT_EQ(dyn->RecordCount(), 1); // visited so far
    dyn->Move(9);
    EXPECT_EQ(dyn->RecordCount(), 10);
    dyn->MoveLast();
    EXPECT_EQ(dyn->RecordCount(), n);
    EXPECT_EQ(db->OpenRecordset(QStringLiteral("T"))->RecordCount(), n); // a table knows all at once
    EXPECT_EQ(dyn->Type(), dao::dbOpenDynaset);
    EXPECT_EQ(db->OpenRecordset(QStringLiteral("T"))->Type(), dao::dbOpenTable); // a table name with no type

    // Forward, then backward, through every block.
    dyn->MoveFirst();
    for (int i = 0; i < n; ++i, dyn->MoveNext()) {
        ASSERT_FALSE(dyn->EOF());
        ASSERT_EQ(dyn->Value(0), Variant(double(i)));
        ASSERT_EQ(dyn->Value(1), i % 3 == 2 ? Variant::Null() : Variant(i * 10.0));
    }
    EXPECT_TRUE(dyn->EOF());
    EXPECT_FALSE(dyn->BOF());
    EXPECT_EQ(ErrorOf([&] { dyn->MoveNext(); }), aerr::NoCurrentRecord);
    EXPECT_EQ(ErrorOf([&] { dyn->Value(0); }), aerr::NoCurrentRecord);
    for (int i = n - 1; i >= 0; --i) {
        dyn->MovePrevious();
        ASSERT_EQ(dyn->Fields()->Item(std::int16_t(0))->Value(), Variant(double(i)));
    }
    dyn->MovePrevious();
    EXPECT_TRUE(dyn->BOF());

    // Move: relative to the current record, past either end to BOF or EOF.
    dyn->MoveFirst();
    dyn->Move(450);
    EXPECT_EQ(dyn->Value(0), Variant(450.0));
    dyn->Move(-449);
    EXPECT_EQ(dyn->Value(0), Variant(1.0));
    dyn->Move(-5);
    EXPECT_TRUE(dyn->BOF());
    EXPECT_EQ(ErrorOf([&] { dyn->Move(-1); }), aerr::NoCurrentRecord);
    dyn->Move(3);
    EXPECT_EQ(dyn->Value(0), Variant(2.0));
    dyn->Move(n);
    EXPECT_TRUE(dyn->EOF());

    // Fields by position and name; out of range.
    auto fields = dyn->Fields();
    EXPECT_EQ(fields->Count(), 2);
    EXPECT_EQ(fields->Item(QStringLiteral("B"))->Name(), QStringLiteral("b"));
    EXPECT_EQ(ErrorOf([&] { fields->Item(std::int16_t(2)); }), aerr::ItemNotFound);
    EXPECT_EQ(ErrorOf([&] { fields->Item(QStringLiteral("c")); }), aerr::ItemNotFound);
    EXPECT_EQ(ErrorOf([&] { dyn->Update(); }), aerr::UpdateWithoutAddNew);
}

// A recordset lists exactly the table's records in key order, whether its keys
// run without a gap (counted, not read) or not (each one read).
TEST_F(DaoTest, KeysetHoldsExactlyTheRecords) {
    struct Case { const char* name; const char* remove; std::vector<double> left; };
    const Case cases[] = {
        {"all", nullptr, {0, 1, 2, 3, 4}},
        {"first two gone", "a < 2", {2, 3, 4}},
        {"last gone", "a = 4", {0, 1, 2, 3}},
        {"a gap", "a = 2", {0, 1, 3, 4}},
        {"two gaps", "a IN (1, 3)", {0, 2, 4}},
        {"none left", "a >= 0", {}},
    };
    auto db = NewDb();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QStringLiteral("K%1").arg(n++);
        MakeTable(db, table, {"a", "b"});
        Fill(db, table, 5);
        if (c.remove) RawDb(Path()).Exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, QLatin1String(c.remove)).toUtf8().constData());
        auto rs = db->OpenRecordset(table, dao::dbOpenDynaset);
        std::vector<double> seen;
        if (!c.left.empty()) {
            for (rs->MoveFirst(); !rs->EOF(); rs->MoveNext()) seen.push_back(rs->Value(0).ToR8());
            rs->MoveLast();
        }
        EXPECT_EQ(seen, c.left);
        EXPECT_EQ(rs->RecordCount(), static_cast<std::int32_t>(c.left.size()));
    }

    // Records added through the recordset join its keys: in a run while they
    // continue it, and still in order after another program added one between
    // (which this recordset, opened before, does not list).
    MakeTable(db, QStringLiteral("Added"), {"a", "b"});
    Fill(db, QStringLiteral("Added"), 3);
    auto rs = db->OpenRecordset(QStringLiteral("Added"), dao::dbOpenDynaset);
    const auto add = [&](double a) {
        rs->AddNew();
        rs->SetDouble(0, a);
        rs->Update();
    };
    const auto all = [&] {
        std::vector<double> seen;
        for (rs->MoveFirst(); !rs->EOF(); rs->MoveNext()) seen.push_back(rs->Value(0).ToR8());
        return seen;
    };
    add(3);
    add(4);
    EXPECT_EQ(all(), (std::vector<double>{0, 1, 2, 3, 4}));
    RawDb(Path()).Exec("INSERT INTO Added (a) VALUES (50)");
    add(6);
    add(7);
    EXPECT_EQ(all(), (std::vector<double>{0, 1, 2, 3, 4, 6, 7}));
    rs->MoveLast();
    EXPECT_EQ(rs->RecordCount(), 7);
    rs->MovePrevious();
    EXPECT_EQ(rs->Value(0), Variant(6.0));

    // Opened and moved to the last record, as the catalogue does, then changed
    // by another program before anything is read: the recordset still holds
    // the records of the moment it was opened, and stands on the last of them.
    struct Later { const char* name; const char* change; std::int32_t count; double last; };
    const Later later[] = {
        {"nothing", nullptr, 5, 4},
        {"a record added", "INSERT INTO %1 (a) VALUES (77)", 5, 4},
        {"the first deleted", "DELETE FROM %1 WHERE a = 0", 5, 4},
    };
    for (const Later& c : later) {
        SCOPED_TRACE(c.name);
        const QString table = QStringLiteral("L%1").arg(n++);
        MakeTable(db, table, {"a", "b"});
        Fill(db, table, 5);
        auto opened = db->OpenRecordset(table, dao::dbOpenDynaset);
        opened->MoveLast();
        if (c.change) RawDb(Path()).Exec(QString::fromLatin1(c.change).arg(table).toUtf8().constData());
        EXPECT_EQ(opened->RecordCount(), c.count);
        EXPECT_EQ(opened->Value(0), Variant(c.last));
        opened->MoveFirst();
        EXPECT_EQ(ErrorOf([&] { opened->Value(0); }), c.change && c.change[0] == 'D' ? dao::err::RecordDeleted : 0);
    }
}

TEST_F(DaoTest, EditAddAndPosition) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a", "b"});
    Fill(db, QStringLiteral("T"), 3);
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    rs->MoveNext();
    rs->SetValue(1, Variant(-1.0));
    rs->MoveNext(); // moving drops the unsaved change
    rs->MovePrevious();
    EXPECT_EQ(rs->Value(1), Variant(10.0));
    rs->SetValue(1, Variant::Null());
    rs->Update();
    EXPECT_TRUE(rs->Value(1).IsNull());
    EXPECT_EQ(ErrorOf([&] { rs->SetValue(0, Variant(QStringLiteral("abc"))); }), aerr::TypeMismatch);

    // AddNew keeps the current record; the new one is at the end.
    rs->AddNew();
    rs->SetValue(0, Variant(99.0));
    EXPECT_EQ(rs->Value(0), Variant(99.0));
    rs->Update();
    EXPECT_EQ(rs->Value(0), Variant(1.0));
    rs->MoveLast();
    EXPECT_EQ(rs->Value(0), Variant(99.0));
    EXPECT_EQ(rs->RecordCount(), 4);
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T WHERE b IS NULL"), 3);

    // A record that another program deleted after the recordset was opened.
    auto stale = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    RawDb(Path()).Exec("DELETE FROM T WHERE a = 2");
    stale->Move(2);
    EXPECT_EQ(ErrorOf([&] { stale->Value(0); }), dao::err::RecordDeleted);
    stale->MoveNext();
    EXPECT_EQ(stale->Value(0), Variant(99.0));
}

TEST_F(DaoTest, RecordsetOutlivesItsDatabaseAndCloses) {
    Ref<dao::Recordset> rs;
    Ref<dao::Field> field;
    {
        auto db = NewDb();
        MakeTable(db, QStringLiteral("T"), {"a", "b"});
        Fill(db, QStringLiteral("T"), 2);
        rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
        db->Close();
        EXPECT_EQ(ErrorOf([&] { db->TableDefs(); }), aerr::ObjectClosed);
        EXPECT_EQ(ErrorOf([&] { db->Close(); }), aerr::ObjectClosed);
    }
    rs->MoveLast();
    EXPECT_EQ(rs->Value(0), Variant(1.0));
    rs->AddNew();
    rs->SetValue(0, Variant(5.0));
    rs->Update();
    field = rs->Fields()->Item(std::int16_t(0));
    rs->Close();
    for (auto use : std::initializer_list<std::function<void()>>{
             [&] { rs->MoveFirst(); }, [&] { rs->EOF(); }, [&] { rs->RecordCount(); }, [&] { rs->Value(0); },
             [&] { rs->Fields(); }, [&] { rs->AddNew(); }, [&] { rs->Close(); }, [&] { field->Value(); }})
        EXPECT_EQ(ErrorOf(use), aerr::ObjectClosed);
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), 3);
}

TEST_F(DaoTest, QueriesRunOneReadingStatement) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("Wells"), {"a", "F"});
    Fill(db, QStringLiteral("Wells"), 10);

    auto range = db->OpenRecordset(QStringLiteral("Select max(\"F\"), min(\"F\") from \"Wells\""));
    EXPECT_EQ(range->Value(0), Variant(90.0));
    EXPECT_EQ(range->Value(1), Variant(0.0));
    EXPECT_EQ(ErrorOf([&] { range->AddNew(); }), aerr::ReadOnly);
    auto nulls = db->OpenRecordset(QStringLiteral("Select max([F]) from [Wells] where a > 100"));
    EXPECT_TRUE(nulls->Value(0).IsNull());

    // The viewer's form; a query's record count grows as records are visited.
    auto all = db->OpenRecordset(QStringLiteral("select * from [Wells]"));
    EXPECT_EQ(all->RecordCount(), 1);
    EXPECT_EQ(all->Fields()->Item(std::int16_t(1))->Name(), QStringLiteral("F"));
    all->MoveLast();
    EXPECT_EQ(all->RecordCount(), 10);
    all->MoveNext();
    EXPECT_TRUE(all->EOF());
    all->Move(-10);
    EXPECT_EQ(all->Value(0), Variant(0.0));

    const struct Case {
        const char* sql;
        int number;
    } cases[] = {
        {"select count(*) from Wells;  ; -- done", 0},
        {"select 1; drop table Wells", aerr::SqlSyntax},
        {"select 1; select 2", aerr::SqlSyntax},
        {"select 1 garbage garbage", aerr::QueryFailed},
        {"select 1; garbage", aerr::SqlSyntax},
        {"select * from Nowhere", dao::err::InputTableMissing},
        {"Nowhere", dao::err::InputTableMissing},
        {"delete from Wells", dao::err::InputTableMissing},
        {"with x as (select 1) delete from Wells", dao::err::InvalidOperation},
        {"begin", dao::err::InputTableMissing},
        // A double-quoted name that is no field is an error, never the text of the name.
        {"select max(\"NoSuchField\") from Wells", aerr::QueryFailed},
        {"select \"NoSuchField\" from Wells where F > 0", aerr::QueryFailed},
        {"select count(*) from Wells where a = \"a\"", 0}, // a field of that name is the field
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(QString::fromLatin1(c.sql)); }), c.number);
    }
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(QStringLiteral("select 1") + QChar(0) + QStringLiteral("; delete from Wells")); }),
              aerr::SqlSyntax);
    EXPECT_EQ(db->OpenRecordset(QStringLiteral("Wells"))->RecordCount(), 10); // nothing ran
}

TEST_F(DaoTest, OddNamesRoundTrip) {
    auto db = NewDb();
    // Quotes in names, and fields that take two of the three names of the row key.
    MakeTable(db, QStringLiteral("we\"ird"), {"rowid", "OID", "select"});
    Fill(db, QStringLiteral("WE\"IRD"), 4);
    auto rs = db->OpenRecordset(QStringLiteral("we\"ird"));
    rs->MoveLast();
    EXPECT_EQ(rs->Value(0), Variant(3.0));
    EXPECT_EQ(rs->Value(1), Variant(30.0));
    auto def = db->CreateTableDef(QStringLiteral("Keys"));
    for (const char* f : {"rowid", "oid"}) def->Fields()->Append(def->CreateField(QString::fromLatin1(f), dao::dbDouble));
    EXPECT_EQ(ErrorOf([&] { def->Fields()->Append(def->CreateField(QStringLiteral("_ROWID_"), dao::dbDouble)); }), aerr::InvalidName);
}

// A name is read back exactly as it was written: a U+FEFF that opens a name
// (as an editor leaves in a header) stays, so the table and its fields are
// found again, written and read, in this connection and the next.
TEST_F(DaoTest, NamesWithAByteOrderMarkRoundTrip) {
    const QString table = QStringLiteral("\uFEFFWells");
    const QStringList fields = {QStringLiteral("\uFEFFDepth"), QStringLiteral("pH\uFEFF"), QStringLiteral("\uFEFF\uFEFFx")};
    {
        auto db = NewDb();
        auto def = db->CreateTableDef(table);
        for (const QString& f : fields) def->Fields()->Append(def->CreateField(f, dao::dbDouble));
        db->TableDefs()->Append(def);
        auto rs = db->OpenRecordset(table);
        rs->AddNew();
        for (const QString& f : fields) rs->Fields()->Item(f)->SetValue(Variant(7.5));
        rs->Update();
    }
    auto db = dao::OpenDatabase(Path());
    EXPECT_EQ(Names(db).value(0), table);
    EXPECT_EQ(db->TableDefs()->Item(table)->Name(), table);
    for (auto rs : {db->OpenRecordset(table), db->OpenRecordset(QStringLiteral("select * from ") + dao::QuoteIdentifier(table))}) {
        ASSERT_EQ(rs->Fields()->Count(), fields.size());
        for (std::int16_t k = 0; k < rs->Fields()->Count(); ++k) {
            EXPECT_EQ(rs->Fields()->Item(k)->Name(), fields[k]);
            EXPECT_EQ(rs->Fields()->Item(fields[k])->Value(), Variant(7.5));
        }
    }
    // The name without its mark is another name.
    EXPECT_EQ(ErrorOf([&] { db->OpenRecordset(QStringLiteral("Wells")); }), dao::err::InputTableMissing);
}

// An error text quotes at most the first 100 characters of a name or value,
// whatever its size, so that a huge name costs no huge message.
TEST_F(DaoTest, ErrorTextsQuoteAtMostAHundredCharactersOfAName) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("Wells"), {"a", "F"});
    const QString huge = QString(100, QLatin1Char('n')) + QString(4'000'000, QLatin1Char('x'));
    const QString quoted = QString(100, QLatin1Char('n')) + QStringLiteral("...");
    const std::function<void()> failures[] = {
        [&] { dao::CheckObjectName(huge, "field"); },
        [&] { db->CreateTableDef(QStringLiteral("T"))->Fields()->Append(db->CreateTableDef(QStringLiteral("T"))->CreateField(huge, dao::dbDouble)); },
        [&] { db->OpenRecordset(QStringLiteral("Wells"))->Fields()->Item(huge); },
        [&] { db->TableDefs()->Item(huge); },
        [&] { db->TableDefs()->Delete(huge); },
        [&] { db->OpenRecordset(huge); },
        [&] { db->OpenRecordset(QStringLiteral("select ") + huge + QStringLiteral(" from Wells")); },
        [&] { db->OpenRecordset(QStringLiteral("select \"") + huge + QStringLiteral("\" from Wells")); },
        [&] { db->OpenRecordset(QStringLiteral("select 1; ") + huge); },
        [&] { Variant(huge).ToR8(); },
    };
    int k = 0;
    for (const auto& fail : failures) {
        SCOPED_TRACE(k++);
        try {
            fail();
            ADD_FAILURE() << "no error";
        } catch (const AutomationError& e) {
            EXPECT_LT(e.description().size(), 400) << e.description().left(300).toStdString();
            EXPECT_FALSE(e.description().contains(QStringLiteral("nx"))) << "more than 100 characters quoted";
            EXPECT_LT(std::strlen(e.what()), 500u);
        }
    }
    try {
        dao::CheckObjectName(huge, "field");
    } catch (const AutomationError& e) {
        EXPECT_TRUE(e.description().contains(QLatin1Char('\'') + quoted + QLatin1Char('\''))) << e.description().toStdString();
    }
}

TEST_F(DaoTest, ReadOnlyOpenNeverWrites) {
    {
        RawDb raw(Path()); // a rollback-journal file made by another program
        raw.Exec("CREATE TABLE t (a REAL); INSERT INTO t VALUES (1)");
    }
    const QByteArray before = ReadAll(Path());
    {
        auto db = dao::OpenDatabase(Path(), false, true);
        auto rs = db->OpenRecordset(QStringLiteral("t"), dao::dbOpenDynaset);
        EXPECT_EQ(rs->Value(0), Variant(1.0));
        EXPECT_EQ(ErrorOf([&] { rs->AddNew(); }), aerr::ReadOnly);
        EXPECT_EQ(ErrorOf([&] { MakeTable(db, QStringLiteral("u"), {"a"}); }), aerr::ReadOnly);
        EXPECT_EQ(ErrorOf([&] { db->TableDefs()->Delete(QStringLiteral("t")); }), aerr::ReadOnly);
    }
    EXPECT_EQ(ReadAll(Path()), before);
    dao::OpenDatabase(Path()); // read-write: switches the file to write-ahead logging
    EXPECT_EQ(ReadAll(Path()).at(18), 2);
}

// A finished record must reach other processes even when the next line of the
// file is slow to come: the text stream commits pending writes before a read
// from a pipe, which may block, so a record stored before it is visible while
// it waits.
TEST_F(DaoTest, GroupedWritesAreCommittedBeforeTheTextStreamWaitsForTheFile) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a"});
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    db->SetGroupedCommits(true, 60000); // no commit by age during this test
    rs->AddNew();
    rs->SetValue(0, Variant(1.0));
    rs->Update();

    const QString fifo = Path("slow.csv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    long long seenWhileWaiting = -1;
    // The writer holds the FIFO open before the reader opens it (O_RDWR does
    // not wait for a reader): a FIFO that no process writes is refused.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the reader waits meanwhile
        seenWhileWaiting = RawDb(Path()).Scalar("SELECT count(*) FROM T");
        const char line[] = "2\n";
        [[maybe_unused]] auto w = ::write(fd, line, sizeof line - 1);
        ::close(fd);
    });
    files::FileSystemObject fso;
    auto ts = fso.OpenTextFile(fifo);
    EXPECT_EQ(ts->ReadLine(), QStringLiteral("2"));
    writer.join();
    EXPECT_EQ(seenWhileWaiting, 1);

    // A regular file never waits for a writer: reading one, buffer after
    // buffer, commits nothing (the yields and the 16 ms do).
    rs->AddNew();
    rs->SetDouble(0, 3.0);
    rs->Update();
    QFile plain(Path("plain.csv"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(QByteArray(3 * files::TextStream::kBufferSize, 'x').append('\n'));
    plain.close();
    auto regular = fso.OpenTextFile(plain.fileName());
    EXPECT_EQ(regular->ReadLine().size(), 3 * static_cast<qsizetype>(files::TextStream::kBufferSize));
    EXPECT_TRUE(regular->AtEndOfStream());
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), 1);
    db->CommitPending();
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), 2);
}

// While grouped commits are on, the committing thread makes no checkpoint
// (SQLite's own would run at 4 MB and sync the file twice, tens of
// milliseconds in which no event is handled): a worker copies the log in the
// background, here once the group ends. Every commit reaches other
// connections all along, and the database file holds everything afterwards.
TEST_F(DaoTest, GroupedCommitsLeaveCheckpointsToTheBackground) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a", "b", "c", "d", "e", "f", "g", "h"});
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    const auto fileSize = [&](const char* suffix) { return QFileInfo(Path() + QLatin1String(suffix)).size(); };
    const qint64 emptySize = fileSize("");
    db->SetGroupedCommits(true, 60000);
    constexpr int kRecords = 100000; // about 8 MB of pages
    for (int i = 0; i < kRecords; ++i) {
        rs->AddNew();
        for (std::int16_t f = 0; f < 8; ++f) rs->SetDouble(f, i + f / 8.0);
        rs->Update();
        if (i % 2000 == 1999) db->CommitPending(); // as the 16 ms commits of an import
    }
    db->CommitPending();
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), kRecords);
    EXPECT_GT(fileSize("-wal"), 6 * 1024 * 1024) << "the committing thread checkpointed the log at 4 MB";
    EXPECT_EQ(fileSize(""), emptySize) << "no checkpoint yet";
    db->SetGroupedCommits(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fileSize("") < 6 * 1024 * 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(fileSize(""), 6 * 1024 * 1024) << "the end of the group has the log copied into the file";
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), kRecords);
    rs.reset();
    db.reset(); // the last handle: the log is copied and removed
    EXPECT_FALSE(QFileInfo::exists(Path() + QStringLiteral("-wal")));
    EXPECT_EQ(RawDb(Path()).Scalar("SELECT count(*) FROM T"), kRecords);
}

TEST_F(DaoTest, GroupedCommitsReachOtherConnections) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a", "b"});
    RawDb other(Path());
    const auto count = [&] { return other.Scalar("SELECT count(*) FROM T"); };
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    const auto add = [&](double v) {
        rs->AddNew();
        rs->SetValue(0, Variant(v));
        rs->Update();
    };

    db->SetGroupedCommits(true, 60000);
    add(1);
    add(2);
    EXPECT_EQ(count(), 0);                                                  // not committed yet
    EXPECT_EQ(db->OpenRecordset(QStringLiteral("T"))->RecordCount(), 2); // the same connection sees them
    automation::RunBeforeDeliveryHooks();                                   // a yield is about to deliver an event
    EXPECT_EQ(count(), 2);

    // A query part-way through its records does not stand in the way of a commit.
    auto partial = db->OpenRecordset(QStringLiteral("select a from T order by a"));
    add(2.5);
    db->CommitPending();
    EXPECT_EQ(count(), 3);
    partial->MoveNext();
    EXPECT_EQ(partial->Value(0), Variant(2.0));
    partial.reset();
    other.Exec("DELETE FROM T WHERE a = 2.5");

    db->SetGroupedCommits(true, 20);
    add(3);
    EXPECT_EQ(count(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    add(4); // the group is older than the delay: this update commits it
    EXPECT_EQ(count(), 4);

    add(5);
    db->CommitPending();
    EXPECT_EQ(count(), 5);
    add(6);
    db->SetGroupedCommits(false);
    EXPECT_EQ(count(), 6);
    add(7); // each update commits by itself again
    EXPECT_EQ(count(), 7);

    db->SetGroupedCommits(true, 60000);
    add(8);
    rs->Close();
    EXPECT_EQ(count(), 8);
    rs = db->OpenRecordset(QStringLiteral("T"));
    add(9);
    rs.reset();
    db.reset(); // releasing the last reference commits
    EXPECT_EQ(count(), 9);
}

// Batched adds hold records to write 16 in a statement; every way the
// records can be looked at, or anything else written, finds them written
// first: a commit, a yield's event, another write, another recordset, the
// recordset itself, Close, batches off. Values and Nulls come out exactly as
// added, across full batches and the rest; without grouped commits each
// Update writes at once.
TEST_F(DaoTest, BatchedAddsAreWrittenBeforeAnythingCanSeeTheTable) {
    auto db = NewDb();
    RawDb other(Path());
    struct Case {
        const char* name;
        int records;
        std::function<long long(const Ref<dao::Database>&, const Ref<dao::Recordset>&)> look; // the records it finds
        bool committed; // another connection sees them afterwards
    };
    const auto count = [&](const QString& t) { return other.Scalar(("SELECT count(*) FROM " + t.toStdString()).c_str()); };
    const Case cases[] = {
        {"a commit", 5, [](auto& d, auto&) { d->CommitPending(); return -1LL; }, true},
        {"a yield's event", 37, [](auto&, auto&) { automation::RunBeforeDeliveryHooks(); return -1LL; }, true},
        {"another write", 3, [](auto& d, auto&) { MakeTable(d, QStringLiteral("Else"), {"a"}); d->CommitPending(); return -1LL; }, true},
        {"another recordset", 20, [](auto& d, auto&) { return static_cast<long long>(d->OpenRecordset(QStringLiteral("T"))->RecordCount()); }, false},
        {"a query", 7, [](auto& d, auto&) { return static_cast<long long>(d->OpenRecordset(QStringLiteral("SELECT count(*) FROM T"))->Value(0).ToR8()); }, false},
        {"the recordset itself", 17, [](auto&, auto& r) { r->MoveLast(); return static_cast<long long>(r->RecordCount()); }, false},
        {"Close", 9, [](auto&, auto& r) { r->Close(); return -1LL; }, true},
        {"batches off", 33, [](auto&, auto& r) { r->SetBatchedAdds(false); return -1LL; }, false},
    };
    int t = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QStringLiteral("T");
        if (t++) db->TableDefs()->Delete(table);
        MakeTable(db, table, {"a", "b"});
        db->SetGroupedCommits(true, 60000);
        auto rs = db->OpenRecordset(table);
        rs->SetBatchedAdds(true);
        for (int i = 0; i < c.records; ++i) {
            rs->AddNew();
            rs->SetDouble(0, i + 0.1);
            if (i % 3 != 2) rs->SetDouble(1, -i * 1e-300);
            rs->Update();
        }
        const long long seen = c.look(db, rs);
        if (seen >= 0) {
            EXPECT_EQ(seen, c.records);
        }
        if (c.committed) {
            EXPECT_EQ(count(table), c.records);
        }
        rs.reset();
        db->SetGroupedCommits(false);
        ASSERT_EQ(count(table), c.records);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(other.db, "SELECT rowid, a, b FROM T ORDER BY rowid", -1, &st, nullptr), SQLITE_OK);
        for (int i = 0; sqlite3_step(st) == SQLITE_ROW; ++i) {
            EXPECT_EQ(sqlite3_column_int64(st, 0), i + 1);
            EXPECT_EQ(sqlite3_column_double(st, 1), i + 0.1);
            if (i % 3 == 2) {
                EXPECT_EQ(sqlite3_column_type(st, 2), SQLITE_NULL);
            } else {
                EXPECT_EQ(sqlite3_column_double(st, 2), -i * 1e-300);
            }
        }
        sqlite3_finalize(st);
    }
    // Without grouped commits an Update writes at once, batches or not.
    auto rs = db->OpenRecordset(QStringLiteral("T"));
    rs->SetBatchedAdds(true);
    rs->AddNew();
    rs->SetDouble(0, 99);
    rs->Update();
    EXPECT_EQ(count(QStringLiteral("T")), 34);
    // A record added after its table was deleted (in a yield, say) fails at its own Update.
    db->SetGroupedCommits(true, 60000);
    rs->AddNew();
    rs->SetDouble(0, 100);
    rs->Update();
    db->TableDefs()->Delete(QStringLiteral("T"));
    rs->AddNew();
    rs->SetDouble(0, 101);
    EXPECT_NE(ErrorOf([&] { rs->Update(); }), 0);
    rs.reset();
    db->SetGroupedCommits(false);
}

// Held records go 16 to a statement, which SQLite writes whole or not at
// all: a record that a table made elsewhere refuses (a CHECK) fails its
// whole batch, at the Update that completed it, and the batch before stays.
TEST_F(DaoTest, BatchedAddsWriteSixteenRecordsInOneStatement) {
    auto db = NewDb();
    {
        RawDb other(Path());
        other.Exec("CREATE TABLE C(a REAL CHECK (a <> 20))");
    }
    db->SetGroupedCommits(true, 60000);
    auto rs = db->OpenRecordset(QStringLiteral("C"));
    rs->SetBatchedAdds(true);
    int failedAt = -1;
    for (int i = 0; i < 40 && failedAt < 0; ++i) {
        rs->AddNew();
        rs->SetDouble(0, i);
        if (ErrorOf([&] { rs->Update(); }) != 0) failedAt = i;
    }
    EXPECT_EQ(failedAt, 31) << "the second batch (records 16 to 31) fails when it is complete";
    rs.reset();
    db->SetGroupedCommits(false);
    RawDb other(Path());
    EXPECT_EQ(other.Scalar("SELECT count(*) FROM C"), 16);
    EXPECT_EQ(other.Scalar("SELECT max(a) FROM C"), 15);
}

// A scan that reads some fields of every record reads them together, block
// by block; values, Nulls and a record deleted meanwhile by another process
// come out as when each field is read alone.
TEST_F(DaoTest, FieldsReadTogetherInAScanGiveEachFieldsOwnValues) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a", "b", "c"});
    const int n = 700;
    {
        auto rs = db->OpenRecordset(QStringLiteral("T"));
        for (int i = 0; i < n; ++i) {
            rs->AddNew();
            rs->SetValue(0, Variant(double(i)));
            rs->SetValue(1, Variant(-1.0 * i));
            rs->SetValue(2, i % 5 == 4 ? Variant::Null() : Variant(i + 0.5));
            rs->Update();
        }
    }
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    rs->MoveLast();
    rs->MoveFirst();
    for (int i = 0; i < 256; ++i, rs->MoveNext()) ASSERT_EQ(rs->Value(0), Variant(double(i)));
    {
        RawDb other(Path());
        other.Exec("DELETE FROM T WHERE a = 300");
    }
    for (int i = 256; i < n; ++i, rs->MoveNext()) {
        SCOPED_TRACE(i);
        if (i == 300) {
            EXPECT_EQ(ErrorOf([&] { rs->Value(2); }), dao::err::RecordDeleted);
            continue;
        }
        ASSERT_EQ(rs->Value(2), i % 5 == 4 ? Variant::Null() : Variant(i + 0.5));
        ASSERT_EQ(rs->Value(0), Variant(double(i)));
        if (i % 97 == 0) { // one not read in the block before
            ASSERT_EQ(rs->Value(1), Variant(-1.0 * i));
        }
    }
}

// A long forward scan reads ever larger blocks: across their bounds the keys
// with gaps, the Nulls, a write through the same recordset and a record that
// another process deletes far ahead of the scan come out as record by record.
TEST_F(DaoTest, LongForwardScanKeepsGapsNullsWritesAndDeletionsAhead) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"a", "b", "c"});
    const int n = 10'000;
    {
        RawDb raw(Path());
        raw.Exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 9999) "
                 "INSERT INTO T (rowid, a, b, c) SELECT i + 1, i, -i, CASE WHEN i % 7 = 3 THEN NULL ELSE i + 0.5 END FROM k");
        raw.Exec("DELETE FROM T WHERE a % 1000 = 500"); // gaps in the keys
    }
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    rs->MoveFirst();
    int k = 0; // the record's place in the scan
    for (int i = 0; i < n; ++i) {
        if (i % 1000 == 500) continue;
        SCOPED_TRACE(i);
        ASSERT_FALSE(rs->EOF());
        if (i == 9000) {
            EXPECT_EQ(ErrorOf([&] { rs->Value(0); }), dao::err::RecordDeleted);
        } else {
            ASSERT_EQ(rs->Value(0), Variant(double(i)));
            ASSERT_EQ(rs->Value(2), i % 7 == 3 ? Variant::Null() : Variant(i + 0.5));
            if (i == 2000) {
                rs->SetValue(1, Variant(42.0));
                rs->Update();
                ASSERT_EQ(rs->Value(1), Variant(42.0));
            } else {
                ASSERT_EQ(rs->Value(1), Variant(-1.0 * i));
            }
        }
        if (i == 1000) {
            RawDb other(Path());
            other.Exec("DELETE FROM T WHERE a = 9000");
        }
        rs->MoveNext();
        ++k;
    }
    EXPECT_TRUE(rs->EOF());
    EXPECT_EQ(k, n - 10);
}

// Number reads what Value(field).ToR8() reads, record by record and across
// blocks, for every kind of stored value a table made elsewhere can hold in a
// field without a type: a double, a small and a large integer, a numeric and
// a non-numeric text, Null. Null answers false and leaves the number alone;
// the text that is no number fails with 13, and the scan goes on after it.
// StoredDoubles answers for a table's stored doubles only, with their values.
TEST_F(DaoTest, NumberAgreesWithValueForEveryStoredKind) {
    NewDb();
    struct Kind {
        const char* sql; // the stored value of record i
        std::optional<double> number;
        Variant value;
        int error = 0;
    };
    const std::vector<Kind> kinds = {
        {"i + 0.25", std::nullopt, Variant()}, // a double: its number and value depend on i, below
        {"NULL", std::nullopt, Variant::Null()},
        {"7", 7.0, Variant(std::int32_t{7})},
        {"3000000000", 3e9, Variant(3e9)},
        {"'12'", 12.0, Variant(QStringLiteral("12"))},
        {"'abc'", std::nullopt, Variant(QStringLiteral("abc")), aerr::TypeMismatch},
    };
    const int n = 1500; // blocks of 256, then 512 and more
    {
        RawDb raw(Path());
        QByteArray cases;
        for (std::size_t c = 0; c < kinds.size(); ++c) cases += QByteArray(" WHEN ") + QByteArray::number(qulonglong(c)) + " THEN " + kinds[c].sql;
        raw.Exec("CREATE TABLE M (v, w REAL)");
        raw.Exec(("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < " + QByteArray::number(n - 1) +
                  ") INSERT INTO M (rowid, v, w) SELECT i + 1, CASE i % " + QByteArray::number(qulonglong(kinds.size())) + cases +
                  " END, i FROM k")
                     .constData());
    }
    auto db = dao::OpenDatabase(Path());
    for (const char* source : {"M", "SELECT v, w FROM M"}) {
        SCOPED_TRACE(source);
        auto rs = db->OpenRecordset(QString::fromLatin1(source));
        rs->MoveFirst();
        for (int i = 0; i < n; ++i, rs->MoveNext()) {
            SCOPED_TRACE(i);
            const Kind& kind = kinds[static_cast<std::size_t>(i % static_cast<int>(kinds.size()))];
            const bool isDouble = i % static_cast<int>(kinds.size()) == 0;
            const Variant value = isDouble ? Variant(i + 0.25) : kind.value;
            const std::optional<double> number = isDouble ? std::optional<double>(i + 0.25) : kind.number;
            double w = -1;
            ASSERT_TRUE(rs->Number(1, w));
            ASSERT_EQ(w, double(i));
            ASSERT_EQ(rs->Value(0), value);
            double x = -1;
            if (kind.error) {
                ASSERT_EQ(ErrorOf([&] { rs->Number(0, x); }), kind.error);
                ASSERT_EQ(ErrorOf([&] { rs->Value(0).ToR8(); }), kind.error);
            } else if (!number) {
                ASSERT_FALSE(rs->Number(0, x));
                ASSERT_EQ(x, -1);
            } else {
                ASSERT_TRUE(rs->Number(0, x));
                ASSERT_EQ(x, *number);
                ASSERT_EQ(rs->Value(0).ToR8(), *number);
            }
            const std::int16_t both[] = {1, 0};
            double pair[2] = {-1, -1};
            const bool stored = rs->StoredDoubles(both, pair);
            ASSERT_EQ(stored, isDouble && std::strcmp(source, "M") == 0);
            if (stored) {
                ASSERT_EQ(pair[0], double(i));
                ASSERT_EQ(pair[1], i + 0.25);
            }
        }
        EXPECT_TRUE(rs->EOF());
    }
    // An edit under way: Number reads the edit buffer, as Value does.
    auto rs = db->OpenRecordset(QStringLiteral("M"));
    rs->MoveFirst();
    const std::int16_t both[] = {1, 0};
    double pair[2];
    EXPECT_FALSE(rs->StoredDoubles(both, pair)); // not read there yet
    EXPECT_EQ(rs->Value(0), Variant(0.25));
    EXPECT_EQ(rs->Value(1), Variant(0.0));
    EXPECT_TRUE(rs->StoredDoubles(both, pair));
    rs->SetValue(1, Variant(9.5));
    double w = 0;
    ASSERT_TRUE(rs->Number(1, w));
    EXPECT_EQ(w, 9.5);
    EXPECT_FALSE(rs->StoredDoubles(both, pair)); // the edit buffer is no stored value
    rs->SetValue(1, Variant::Null());
    EXPECT_FALSE(rs->Number(1, w));
    EXPECT_EQ(rs->Value(1), Variant::Null());
}

// ReadStoredDoubles reads runs of records that StoredDoubles, record by
// record, finds to hold stored doubles, with the same values, and stops
// before each record that does not: a Null, an integer, a numeric and a
// non-numeric text, a record that another program deleted after the keys
// were taken; a row that another program added into a gap of the keys is no
// record and is passed over. The record it stops before is current, so
// Number reads it with its own answer. Runs of 97 records cross the blocks of
// the record-by-record reads at varying places.
TEST_F(DaoTest, ReadStoredDoublesReadsTheRunsThatStoredDoublesFindsRecordByRecord) {
    NewDb();
    const int n = 3000;
    {
        RawDb raw(Path());
        raw.Exec("CREATE TABLE M (v, w REAL)");
        raw.Exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM k WHERE i < 2999) "
                 "INSERT INTO M (rowid, v, w) SELECT i + 1, CASE i % 50 WHEN 7 THEN NULL WHEN 13 THEN 7 "
                 "WHEN 21 THEN '12' WHEN 33 THEN 'abc' WHEN 40 THEN 3000000000 ELSE i + 0.25 END, i FROM k");
        raw.Exec("DELETE FROM M WHERE rowid % 700 = 0"); // keys with gaps
    }
    auto db = dao::OpenDatabase(Path());
    auto rs = db->OpenRecordset(QStringLiteral("M"), dao::dbOpenDynaset);
    auto ref = db->OpenRecordset(QStringLiteral("M"), dao::dbOpenDynaset);
    rs->MoveFirst();
    ref->MoveFirst();
    {
        RawDb other(Path());
        other.Exec("DELETE FROM M WHERE rowid = 1500");
        other.Exec("INSERT INTO M (rowid, v, w) VALUES (700, 1.5, 2.5)");
    }
    const std::int16_t both[] = {1, 0};
    std::vector<double> run(2 * 97);
    int records = 0, stops = 0;
    while (!rs->EOF()) {
        const std::size_t got = rs->ReadStoredDoubles(both, run);
        ASSERT_LE(got, 97u);
        for (std::size_t i = 0; i < got; ++i, ref->MoveNext(), ++records) {
            SCOPED_TRACE(records);
            ref->Value(0), ref->Value(1); // read there, for StoredDoubles
            double pair[2] = {-1, -1};
            ASSERT_TRUE(ref->StoredDoubles(both, pair));
            ASSERT_EQ(run[2 * i], pair[0]);
            ASSERT_EQ(run[2 * i + 1], pair[1]);
        }
        if (got == 97 || rs->EOF()) continue;
        // Stopped before a record that holds something else, or is gone.
        SCOPED_TRACE(records);
        ++stops;
        const int refError = ErrorOf([&] { ref->Value(0), ref->Value(1); });
        double pair[2];
        ASSERT_TRUE(refError == dao::err::RecordDeleted || !ref->StoredDoubles(both, pair));
        for (const std::int16_t f : both) {
            double got = -1, want = -1;
            bool gotNumber = false, wantNumber = false;
            EXPECT_EQ(ErrorOf([&] { gotNumber = rs->Number(f, got); }), ErrorOf([&] { wantNumber = ref->Number(f, want); }));
            EXPECT_EQ(gotNumber, wantNumber);
            EXPECT_EQ(got, want);
        }
        rs->MoveNext();
        ref->MoveNext();
        ++records;
    }
    EXPECT_TRUE(ref->EOF());
    EXPECT_EQ(records, n - 4); // rowids 700, 1400, 2100 and 2800 were gone before the keys were taken
    EXPECT_EQ(stops, 5 * (n / 50) + 1); // five kinds in every 50 records, and the deleted record
}

// Where ReadStoredDoubles reads nothing, and what it refuses.
TEST_F(DaoTest, ReadStoredDoublesReadsNothingOutsideATablesPlainRecords) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("T"), {"x", "y"});
    {
        RawDb raw(Path());
        raw.Exec("INSERT INTO T (x, y) VALUES (1.5, 2.5), (3.5, 4.5)");
    }
    const std::int16_t both[] = {0, 1};
    std::vector<double> run(4, -1);
    auto query = db->OpenRecordset(QStringLiteral("SELECT x, y FROM T"));
    query->MoveFirst();
    EXPECT_EQ(query->ReadStoredDoubles(both, run), 0u);
    auto rs = db->OpenRecordset(QStringLiteral("T"), dao::dbOpenDynaset);
    rs->MoveFirst();
    EXPECT_EQ(rs->ReadStoredDoubles(both, std::span(run).first(1)), 0u); // no room for one record
    rs->SetValue(0, Variant(9.0));
    EXPECT_EQ(rs->ReadStoredDoubles(both, run), 0u); // an edit under way
    rs->MoveFirst();                                 // drops it
    const std::int16_t bad[] = {0, 2};
    EXPECT_EQ(ErrorOf([&] { rs->ReadStoredDoubles(bad, run); }), aerr::ItemNotFound);
    EXPECT_EQ(rs->ReadStoredDoubles(both, run), 2u);
    EXPECT_EQ(run, (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
    EXPECT_TRUE(rs->EOF());
    EXPECT_EQ(rs->ReadStoredDoubles(both, run), 0u); // no current record
    rs->MovePrevious();
    EXPECT_EQ(rs->ReadStoredDoubles(both, run), 1u);
    rs->Close();
    EXPECT_EQ(ErrorOf([&] { rs->ReadStoredDoubles(both, run); }), aerr::ObjectClosed);
}

// One field's numbers in one forward read: Nulls and texts left out, the
// table's order kept, names quoted; a missing table or field is an error.
TEST_F(DaoTest, FieldNumbersReadsTheStoredNumbersOfOneField) {
    auto db = NewDb();
    MakeTable(db, QStringLiteral("a \"b\""), {"x", "y z"});
    Fill(db, QStringLiteral("a \"b\""), 7);
    {
        RawDb raw(Path());
        raw.Exec("INSERT INTO \"a \"\"b\"\"\"(\"x\", \"y z\") VALUES (8, 'text'), (9, 5)");
    }
    EXPECT_EQ(db->FieldNumbers(QStringLiteral("a \"b\""), QStringLiteral("y z")),
              (std::vector<double>{0, 10, 30, 40, 60, 5}));
    EXPECT_EQ(db->FieldNumbers(QStringLiteral("a \"b\""), QStringLiteral("x")).size(), 9u);
    EXPECT_NE(ErrorOf([&] { db->FieldNumbers(QStringLiteral("gone"), QStringLiteral("x")); }), 0);
    EXPECT_NE(ErrorOf([&] { db->FieldNumbers(QStringLiteral("a \"b\""), QStringLiteral("gone")); }), 0);
}
