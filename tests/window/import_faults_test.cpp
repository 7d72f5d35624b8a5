// The import under faults of the disk, of the CSV file and of the database
// file: it ends at the first line that cannot be stored or the first failed
// commit, keeps a gapless prefix of the file's lines, says why in one stop
// notice, and never reports success.
#include <cerrno>
#include <cstdio>
#include <functional>

#include <sqlite3.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "fakes/fake_progress_window.h"
#include "platform/automation/registry.h"
#include "window/support/fault_vfs.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

const QString kInformation = QStringLiteral("Information");
const int kStop = forms::mb::OkOnly | forms::mb::Critical;

// "X,Y,C3,...": `columns` columns, then data line i holding i in every column (i from 1).
QByteArray NumberedFile(int lines, int columns = 3) {
    QByteArray out = "X,Y";
    for (int c = 3; c <= columns; ++c) out += ",C" + QByteArray::number(c);
    out += '\n';
    for (int i = 1; i <= lines; ++i) {
        QByteArray line = QByteArray::number(i);
        for (int c = 2; c <= columns; ++c) line += ',' + QByteArray::number(i);
        out += line + '\n';
    }
    return out;
}

// Deletes the database file with its -wal and -shm as another program
// would, and with `replace` renames another, empty database over its path.
void DeleteDatabaseFile(const QString& database, bool replace) {
    for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(database + QLatin1String(suffix));
    if (!replace) return;
    const QString other = database + QStringLiteral(".new");
    dao::CreateDatabase(other, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
    ASSERT_TRUE(QFile::rename(other, database));
}

class ImportFaultTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The window's connection must be opened through the shim.
        vfs.emplace(/*smallCache=*/true);
        FreshDatabase();
        // A progress window that posts no events: a yield then commits only
        // when the test's step runs.
        progressOverride.emplace(companions::kProgressWindowProgId, [] {
            return Ref<automation::Object>(automation::MakeRef<fakes::FakeProgressWindow>());
        });
    }
    void TearDown() override {
        vfs->Disarm();
        WindowTest::TearDown(); // closes the window's connection before the shim goes
        vfs.reset();
    }

    // Runs the Add command on `path`; returns the prompts it showed after the file dialog.
    std::vector<forms::Prompt> Add(const QString& path) {
        tolerateUnscriptedPrompts = true; // the notice names a count read back from the database
        const std::size_t before = ui->Transcript().size();
        ui->ExpectOpenFile(path);
        window->cmdAdd->click();
        ui->OnDoEvents = nullptr;
        faultSeen = vfs->Failed();
        faultPhase = vfs->FailedPhase();
        vfs->Disarm();
        tolerateUnscriptedPrompts = false;
        return {ui->Transcript().begin() + static_cast<std::ptrdiff_t>(before) + 1, ui->Transcript().end()};
    }

    // Checks what a failed import leaves: one stop notice naming the file,
    // the data source, the cause and the last line stored; records 1..n of
    // the numbered file and nothing else; the catalogue rebuilt; the other
    // data source as it was; the window ready for the next command.
    std::size_t ExpectFailedImport(const std::vector<forms::Prompt>& prompts, const QString& path, const QString& name,
                                   const QString& cause, bool lastMayBeCut = false, bool counted = true) {
        const TableContent t = ReadTable(name);
        for (std::size_t k = 0; k + (lastMayBeCut ? 1 : 0) < t.rows.size(); ++k)
            if (t.rows[k][2] != static_cast<double>(k + 1)) {
                ADD_FAILURE() << "record " << k + 1 << " is not line " << k + 2 << " of the file: a gap";
                break;
            }
        EXPECT_EQ(prompts.size(), 1u) << "one message, no success notice";
        if (!prompts.empty()) {
            std::optional<std::int64_t> stored;
            if (counted) stored = static_cast<std::int64_t>(t.rows.size());
            EXPECT_EQ(prompts[0].text, frmMapping::ImportFailureText(path, name, stored, cause));
            EXPECT_EQ(prompts[0].style, kStop);
            EXPECT_EQ(prompts[0].title, kInformation);
        }
        for (const forms::Prompt& p : prompts)
            EXPECT_FALSE(p.text.startsWith(QStringLiteral("Successfully import data source !")));
        EXPECT_TRUE(DataSourceEntries().contains(name)) << "the catalogue is rebuilt";
        const TableContent other = ReadTable(QStringLiteral("Other"));
        EXPECT_EQ(other.rows, (std::vector<std::vector<std::optional<double>>>{{1, 3}, {2, 4}}));
        EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
        EXPECT_FALSE(window->m_objProgress);
        return t.rows.size();
    }

    // The window loaded again on a new, empty database holding "Other".
    void FreshDatabase() {
        UnloadWindow();
        QDir(DatabaseFolder()).removeRecursively();
        ShowWindow();
        ASSERT_TRUE(window->m_objDatabase);
        CreateTable(QStringLiteral("Other"), {{QStringLiteral("dX"), {1, 2}}, {QStringLiteral("dY"), {3, 4}}},
                    window->m_objDatabase);
        window->RefreshDataSources();
    }

    std::optional<FaultVfs> vfs;
    std::optional<automation::ScopedClassOverride> progressOverride;
    bool faultSeen = false;               // of the last Add
    FaultVfs::Phase faultPhase{};
};

// Yields 1 and 2 follow ShowProgress; yield k + 2 follows data line k. A
// yield with OnDoEvents set commits first, so arming the shim in the step of
// yield 5 leaves lines 1 to 3 committed.
TEST_F(ImportFaultTest, StorageFaultsEndTheImportWithAGaplessPrefix) {
    using Phase = FaultVfs::Phase;
    const int kLines = 300;
    const struct Case {
        const char* name;
        int code;
        Phase phase;
        int armAtYield;
        bool keepYielding; // false: no commit at the later yields, so one group grows
        bool transient;    // the disk works again after the statement the fault hit
        int columns;
        QString cause;
        std::optional<std::size_t> stored; // exact when known
    } cases[] = {
        // Records of 250 fields take a page each; under the shim's memory
        // pressure the cache spills pages to the log while the group is open,
        // within a few lines, and the insert of a line fails.
        {"inside a group, disk full", SQLITE_FULL, Phase::Statement, 5, false, true, 250, QStringLiteral("the disk is full"),
         std::nullopt},
        // The commit of line 4 at yield 6 fails; line 5 finds it and ends the
        // import. Before, line 5 was skipped and line 6 began a new group.
        {"in a commit, write error", SQLITE_IOERR_WRITE, Phase::Commit, 5, true, true, 3,
         QStringLiteral("the disk reported a write error"), 3},
        // Line 300 waits in the group for the final commit, which fails.
        {"at the final commit, disk full", SQLITE_FULL, Phase::Commit, kLines + 1, false, false, 3,
         QStringLiteral("the disk is full"), kLines - 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Fault%1").arg(n++);
        const QString path = WriteFile(name + QStringLiteral(".csv"), NumberedFile(kLines, c.columns));
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields != c.armAtYield) return;
            vfs->Arm(c.code, c.phase, 0, c.transient);
            if (!c.keepYielding) ui->OnDoEvents = nullptr;
        };
        const std::vector<forms::Prompt> prompts = Add(path);
        EXPECT_TRUE(faultSeen);
        EXPECT_EQ(faultPhase, c.phase) << "the fault came where the case puts it";
        const std::size_t stored = ExpectFailedImport(prompts, path, name, c.cause);
        if (c.stored) {
            EXPECT_EQ(stored, *c.stored);
        }
        EXPECT_GE(stored, 3u) << "lines committed before the fault stay";
        EXPECT_LT(stored, static_cast<std::size_t>(kLines));
    }
}

// The final commit fails with its transaction still open (SQLite keeps a
// transaction whose COMMIT answered SQLITE_BUSY, to be retried): the rest of
// the final group is rolled back, so the notice's count is what the file
// holds, before the window closes the connection and after. Without that
// rollback the connection would count the open group's line, and later
// writes could commit it behind the failure.
TEST_F(ImportFaultTest, FinalCommitThatFailsWithItsTransactionOpenRollsTheGroupBack) {
    const int kLines = 20;
    const QString path = WriteFile(QStringLiteral("Wells.csv"), NumberedFile(kLines));
    int yields = 0;
    ui->OnDoEvents = [&] {
        // Yield kLines + 1 follows line kLines - 1 and commits it; line
        // kLines waits in the group for the final commit.
        if (++yields != kLines + 1) return;
        vfs->Arm(SQLITE_BUSY, FaultVfs::Phase::Commit);
        ui->OnDoEvents = nullptr;
    };
    const std::vector<forms::Prompt> prompts = Add(path);
    EXPECT_TRUE(faultSeen);
    EXPECT_EQ(ExpectFailedImport(prompts, path, QStringLiteral("Wells"),
                                 QStringLiteral("the database is locked by another program")),
              static_cast<std::size_t>(kLines - 1));
    UnloadWindow(); // closes the connection: nothing of the group may reach the file now
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), static_cast<std::size_t>(kLines - 1));
    ShowWindow();
}

// A full disk while the database is opened or created: SQLite answers a
// write with SQLITE_FULL, but an open that creates a file, or a write the OS
// refuses, with SQLITE_CANTOPEN or an I/O error whose OS error is ENOSPC (or
// EDQUOT, the quota). Show stays silent; Add names the full disk, what is
// left of the file and what to do; a write error stays a write error.
TEST_F(ImportFaultTest, FullDiskWhileTheDatabaseIsOpenedIsNamedByAdd) {
    const QString notOpen = QStringLiteral("The data source 'Wells' cannot be created: The mapping database is not open: ");
    const QString todo = QStringLiteral("; free space on that disk and open the window again");
    const QString created = notOpen + QStringLiteral("the disk is full, so its file ") + DatabasePath() +
                            QStringLiteral(" could not be created (nothing is left of it)") + todo;
    const struct Case {
        const char* name;
        bool existing;  // the file is there (WAL mode, no log): opened, not created
        int code;       // of the first write, or with `existing` of an open that creates its file
        int sysErrno;
        QString why;
    } cases[] = {
        {"created, SQLITE_FULL at the first write", false, SQLITE_FULL, 0, created},
        {"created, an I/O error with ENOSPC at the first write", false, SQLITE_IOERR_WRITE, ENOSPC, created},
        {"created, an I/O error with EDQUOT at the first write", false, SQLITE_IOERR_WRITE, EDQUOT, created},
        {"opened, its log cannot be created for ENOSPC", true, SQLITE_CANTOPEN, ENOSPC,
         notOpen + QStringLiteral("the disk is full, its file ") + DatabasePath() + QStringLiteral(" is kept unchanged") + todo},
        {"created, an I/O error with EIO: no full disk", false, SQLITE_IOERR_WRITE, EIO,
         notOpen + QStringLiteral("the disk reported a write error")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        UnloadWindow(); // the last connection closed: the log is gone
        QByteArray before;
        if (c.existing) {
            ASSERT_FALSE(QFile::exists(DatabasePath() + QStringLiteral("-wal")));
            QFile f(DatabasePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
            vfs->FailCreatingOpens(c.code, c.sysErrno);
        } else {
            QDir(DatabaseFolder()).removeRecursively();
            vfs->Arm(c.code, FaultVfs::Phase::Any, 0, false, c.sysErrno);
        }
        const std::size_t shown = ui->Transcript().size();
        ShowWindow();
        EXPECT_TRUE(vfs->Failed());
        vfs->Disarm();
        EXPECT_EQ(ui->Transcript().size(), shown) << "Show stays silent";
        EXPECT_FALSE(window->m_objDatabase);
        const std::vector<forms::Prompt> prompts = Add(WriteFile(QStringLiteral("Wells.csv"), NumberedFile(2)));
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].text, c.why);
        EXPECT_EQ(prompts[0].style, kStop);
        if (c.existing) {
            QFile f(DatabasePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before) << "byte for byte as it was";
        } else {
            EXPECT_FALSE(QFile::exists(DatabasePath()));
        }
    }
    FreshDatabase(); // for TearDown's checks of the fixture
}

// The CSV file changed between two yields (at yield 3, after line 1): the
// lines read stay, the notice says how the file changed, no success. The
// large file is shortened beyond the 64 KB its first read took, mid-line.
TEST_F(ImportFaultTest, FileThatChangesDuringTheImport) {
    const QByteArray big = NumberedFile(30000);
    const QByteArray small = NumberedFile(50);
    ASSERT_GT(big.size(), 100000);
    const struct Case {
        const char* name;
        const QByteArray* bytes;
        std::function<void(const QString& path)> change;
        std::function<QString()> cause;
    } cases[] = {
        {"shortened before it was read", &big, [](const QString& p) { QFile::resize(p, 100000); },
         [&] { return QStringLiteral("the file became shorter while it was read (%1 bytes at the start, 100000 now)").arg(big.size()); }},
        {"shortened after it was read", &small, [](const QString& p) { QFile::resize(p, 10); },
         [&] { return QStringLiteral("the file became shorter while it was read (%1 bytes at the start, 10 now)").arg(small.size()); }},
        {"replaced", &small,
         [&](const QString& p) {
             const QString other = WriteFile(QStringLiteral("other.csv"), small);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(p).constData()), 0);
         },
         [] { return QStringLiteral("the file was deleted or replaced while it was read"); }},
        {"deleted", &small, [](const QString& p) { QFile::remove(p); },
         [] { return QStringLiteral("the file was deleted or replaced while it was read"); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Changed%1").arg(n++);
        const QString path = WriteFile(name + QStringLiteral(".csv"), *c.bytes);
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields == 3) c.change(path);
        };
        const std::vector<forms::Prompt> prompts = Add(path);
        const std::size_t stored = ExpectFailedImport(prompts, path, name, c.cause(), /*lastMayBeCut=*/true);
        if (c.bytes == &small) EXPECT_EQ(stored, 50u) << "every line read is stored";
        else EXPECT_LT(stored, 30000u);
    }
}

// The database file deleted (with its log) or replaced by another database
// at yield 4, after line 2: the commit of line 3 finds it, line 4 ends the
// import, and the notice says that the lines stored are not in the file.
TEST_F(ImportFaultTest, DatabaseFileDeletedOrReplacedDuringTheImport) {
    const struct Case {
        const char* name;
        bool replace;
    } cases[] = {{"deleted", false}, {"replaced", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase();
        const QString path = WriteFile(QStringLiteral("Wells.csv"), NumberedFile(20));
        const QString database = DatabasePath();
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields == 4) DeleteDatabaseFile(database, c.replace);
        };
        const std::vector<forms::Prompt> prompts = Add(path);
        const QString cause = QStringLiteral("the database file was deleted or replaced during the import, so the lines "
                                             "stored are not in the file ") + database;
        EXPECT_EQ(ExpectFailedImport(prompts, path, QStringLiteral("Wells"), cause, false, /*counted=*/false), 3u);
    }
}

// The database file replaced after the last commit of the loop, when nothing
// is pending at the final commit (the yield after the last line commits
// first): the end of the import still finds it and gives the notice, not
// the success. A replacement after the import has ended is no fault of it.
TEST_F(ImportFaultTest, DatabaseFileReplacedAfterTheLastCommit) {
    // Yield 22 follows line 20, the last (its hook commits every line first);
    // yield 23 is the end's, after the final commit.
    for (const int at : {22, 23}) {
        SCOPED_TRACE(at);
        FreshDatabase();
        const QString path = WriteFile(QStringLiteral("Wells.csv"), NumberedFile(20));
        const QString database = DatabasePath();
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields == at) DeleteDatabaseFile(database, true);
        };
        const std::vector<forms::Prompt> prompts = Add(path);
        const QString cause = QStringLiteral("the database file was deleted or replaced during the import, so the "
                                             "lines stored are not in the file ") + database;
        EXPECT_EQ(yields, 23);
        EXPECT_EQ(ExpectFailedImport(prompts, path, QStringLiteral("Wells"), cause, false, /*counted=*/false), 20u);
    }
}

} // namespace
} // namespace zz::testing
