// The Add command: its guards, the name rules, replacement, and what the
// window does while an import runs.
#include <sqlite3.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "fakes/fake_progress_window.h"
#include "platform/automation/registry.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

const QString kInformation = QStringLiteral("Information");
// Pairs of label and pattern separated by bars. The first test finds this text in the transcript
// entry of the open dialog, not in that of a message box.
const QString kFilter = QStringLiteral("Comma delimited files (*.csv)|*.csv|All files (*.*)|*.*");
const QString kM1 =
    QStringLiteral(" The maximum datasource is 5 ! Please delete some old one and then add new datasource !");
const QString kM2 = QStringLiteral(" The datasource has already existed, Do you want to overwrite it ?");
const QString kM3 = QStringLiteral("Please rename the source data and try again !");

QString M4(const QString& path) { return QStringLiteral("Successfully import data source ! ") + path; }
// The name goes in without its extension, so a-b.csv is asked about as 'a-b'. The line break in
// the middle is part of the expected prompt.
QString B1(const QString& name) {
    return QStringLiteral("   The dataset '") + name +
           QStringLiteral("' includes abnormal chars such as blank,' - ' ' . ' etc. \r\n please change the dataset name : ");
}
const QString kB1Title = QStringLiteral("Dataset Name Error !");

// The tests share one pattern: queue the expected prompts with their answers, click, then verify
// that the queue is empty. The click returns after the command has run to its end, so answers must
// be queued before it. The transcript keeps growing through a test, so sizes and indexes in it
// also count the prompts of earlier clicks.
class AddTest : public WindowTest {
protected:
    // The window is already loaded when a test body starts. A test that needs a prepared database
    // must unload it, make its changes and show it again, because the list is filled at load.
    void SetUp() override {
        WindowTest::SetUp();
        ShowWindow();
    }
    // The default content gives two rows and one data field, Depth, since the first two columns
    // serve as coordinates. Writing the same file name again with other bytes is how the tests
    // offer an existing source name with new data.
    QString Csv(const QString& fileName, const QByteArray& bytes = "X,Y,Depth\n1,2,3\n4,5,6\n") {
        return WriteFile(fileName, bytes);
    }
    // Adds `path` through the command, answering M4.
    void AddFile(const QString& path) {
        ui->ExpectOpenFile(path).ExpectMsgBox(M4(path), forms::mb::Information, kInformation);
        window->cmdAdd->click();
        ui->VerifyAllConsumed();
    }
    // Builds the column layout of an imported table, the two added columns dX and dY, then X, Y
    // and one data field, with a single value in each. Tables made this way count as data sources
    // without an import.
    std::vector<Column> Source(const QString& field) {
        return {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {1}}, {QStringLiteral("X"), {1}},
                {QStringLiteral("Y"), {1}},  {field, {1}}};
    }
};

TEST_F(AddTest, CompletedImportIsReportedAndSelected) {
    // Soil comes first so that the later checks can tell the two apart: index 0 and the field pH
    // would mean that the selection had stayed on the old source.
    AddFile(Csv(QStringLiteral("Soil.csv"), "X,Y,pH\n1,1,7\n"));
    const QString wells = Csv(QStringLiteral("Wells.csv"));
    ui->ExpectOpenFile(wells).ExpectMsgBox(M4(wells), forms::mb::Information, kInformation);
    window->cmdAdd->click();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("Soil"), QStringLiteral("Wells")}));
    EXPECT_EQ(window->cboDataSource->currentIndex(), 1) << "the last entry is selected";
    EXPECT_EQ(DataFieldEntries(), QStringList{QStringLiteral("Depth")});
    EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
    // Entries 0 and 1 are the dialog and the message of the first Add, so entry 2 is the dialog of
    // the second.
    EXPECT_EQ(ui->Transcript()[2].text, kFilter);
}

// Cases that end before any import.
TEST_F(AddTest, GuardsEndTheCommandQuietly) {
    // Nothing is queued for this click, so any prompt would show up in the transcript. The pointer
    // has to go back to the default before the next clicks, or they would be kept out as well.
    ui->SetMousePointer(forms::pointer::Hourglass);
    window->cmdAdd->click();
    EXPECT_TRUE(ui->Transcript().empty()) << "the hourglass keeps Add out";
    ui->SetMousePointer(forms::pointer::Default);

    ui->ExpectOpenFile(QString()); // cancelled
    window->cmdAdd->click();
    ui->ExpectOpenFile(Csv(QStringLiteral("a-b.csv"))).ExpectInputBox(B1(QStringLiteral("a-b")), kB1Title,
                                                                       QStringLiteral("Dataset0"), QString());
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    // The cancelled dialog, the second dialog and the input box make three. The click under the
    // hourglass adds none.
    EXPECT_EQ(ui->Transcript().size(), 3u);
    EXPECT_TRUE(DataSourceEntries().isEmpty()) << "an empty replacement name ends the command";
    EXPECT_EQ(window->DataSourceExists(QString()), automation::VFalse);
}

TEST_F(AddTest, FiveSourcesRefuseEvenAReplacement) {
    // The five tables S0 to S4 are created while the window is unloaded, and the ShowWindow after
    // the loop lists them.
    UnloadWindow();
    for (int i = 0; i < 5; ++i) CreateTable(QStringLiteral("S%1").arg(i), Source(QStringLiteral("v")));
    ShowWindow();
    // No open dialog is queued: the limit is tested before a file can be chosen, so the command
    // cannot yet know whether the name would replace a source.
    ui->ExpectMsgBox(kM1, forms::mb::Information, kInformation);
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    EXPECT_EQ(ui->Transcript().size(), 1u) << "no dialog after M1";
}

TEST_F(AddTest, NamesWithBlanksDashesOrDotsAreAskedFor) {
    // The base name drops just the last extension, so wells.2003.csv still has a dot in it and is
    // asked about. The answer 'site A' contains a blank and yet passes, because the name rule is
    // not applied to the answer.
    struct Case { QString file; QString baseName; QString answer; };
    const Case cases[] = {
        {QStringLiteral("site-A.csv"), QStringLiteral("site-A"), QStringLiteral("site A")},
        {QStringLiteral("wells.2003.csv"), QStringLiteral("wells.2003"), QStringLiteral("wells2003")},
        {QStringLiteral("my data.csv"), QStringLiteral("my data"), QStringLiteral("Dataset0")},
    };
    // Sources pile up over the loop, and three cases stay below the limit of five. The answers
    // must differ from each other, or the overwrite question would come up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString path = Csv(c.file);
        ui->ExpectOpenFile(path)
            .ExpectInputBox(B1(c.baseName), kB1Title, QStringLiteral("Dataset0"), c.answer)
            .ExpectMsgBox(M4(path), forms::mb::Information, kInformation);
        window->cmdAdd->click();
        ui->VerifyAllConsumed();
        EXPECT_EQ(window->cboDataSource->currentText(), c.answer) << "the answer is taken unchanged";
    }
}

TEST_F(AddTest, ExistingNameAnsweredNoChangesNothing) {
    AddFile(Csv(QStringLiteral("Wells.csv")));
    // The second file has other columns and a single row against the two stored here, so an import
    // by mistake would change both the fields and the row count.
    const TableContent before = ReadTable(QStringLiteral("Wells"));
    ui->ExpectOpenFile(Csv(QStringLiteral("Wells.csv"), "A,B\n9,9\n"))
        .ExpectMsgBox(kM2, forms::mb::YesNo, QStringLiteral("Question"), forms::mb::No)
        .ExpectMsgBox(kM3, forms::mb::Information, kInformation);
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).fields, before.fields);
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows, before.rows);
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
    EXPECT_TRUE(window->m_rsDataSources[0]->Fields()) << "the recordset stays open";
}

TEST_F(AddTest, ExistingNameAnsweredYesReplacesTheSource) {
    AddFile(Csv(QStringLiteral("Soil.csv")));
    AddFile(Csv(QStringLiteral("Wells.csv")));
    // Soil was added first and holds index 0, so this legend window belongs to the source about to
    // be replaced.
    window->SetLegendSlot(0, automation::CreateObject<companions::ILegendWindow>(companions::kLegendWindowProgId));
    const QString path = Csv(QStringLiteral("Soil.csv"), "E,N,Temp,Rain\n1,2,3,4\n5,6,7,8\n9,9,9,9\n");
    ui->ExpectOpenFile(path)
        .ExpectMsgBox(kM2, forms::mb::YesNo, QStringLiteral("Question"), forms::mb::Yes)
        .ExpectMsgBox(M4(path), forms::mb::Information, kInformation);
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    EXPECT_FALSE(window->LegendSlot(0)) << "the replaced source's legend window is closed";
    // The replaced source loses its place: Wells moves up to index 0 and the new Soil goes to the
    // end, where a newly added source is put.
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("Wells"), QStringLiteral("Soil")}));
    const TableContent t = ReadTable(QStringLiteral("Soil"));
    // dX and dY stand before the file's own columns. E and N take the coordinate places whatever
    // their names, which leaves Temp and Rain as the data fields checked below.
    EXPECT_EQ(t.fields, (QStringList{"dX", "dY", "E", "N", "Temp", "Rain"}));
    EXPECT_EQ(t.rows.size(), 3u);
    EXPECT_EQ(DataFieldEntries(), (QStringList{QStringLiteral("Temp"), QStringLiteral("Rain")}));
}

// A name that only a table of the engine holds is not replaced: data source 0
// (which FindDataSourceIndex would answer) keeps its recordset and table.
TEST_F(AddTest, SystemTableNameIsNotReplaced) {
    AddFile(Csv(QStringLiteral("Wells.csv")));
    QString systemTable;
    Ref<dao::TableDefs> defs = window->m_objDatabase->TableDefs();
    // Nonzero attributes mark the engine's own tables. If there are several, the last one found is
    // used; if there were none, the assertion below would end the test before an empty name could
    // be given as the answer.
    for (std::int16_t i = 0; i < defs->Count(); ++i)
        if (defs->Item(i)->Attributes() != 0) systemTable = defs->Item(i)->Name();
    ASSERT_FALSE(systemTable.isEmpty());
    // This reference keeps the recordset object reachable even if the window lets go of its own,
    // so the MoveFirst at the end can tell an open recordset from a closed one.
    const Ref<dao::Recordset> rs = window->m_rsDataSources[0];
    // The dash in x-y brings up the input box, which is the way to hand the command a name that no
    // ordinary file needs to carry.
    ui->ExpectOpenFile(Csv(QStringLiteral("x-y.csv")))
        .ExpectInputBox(B1(QStringLiteral("x-y")), kB1Title, QStringLiteral("Dataset0"), systemTable)
        .ExpectMsgBox(QStringLiteral("The name '") + systemTable +
                          QStringLiteral("' belongs to a table of the database itself. ") + kM3,
                      forms::mb::Critical, kInformation); // a refusal: the stop icon, like every failure notice
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
    EXPECT_NO_THROW(rs->MoveFirst()) << "data source 0 was not closed";
}

// The old table cannot be deleted (another program holds the write lock):
// the command stops before the import, and the list shows the database again.
TEST_F(AddTest, ReplacementStopsWhenTheOldTableCannotBeDeleted) {
    AddFile(Csv(QStringLiteral("Wells.csv")));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(DatabasePath().toUtf8().constData(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. A second
    // connection in the same process is enough, since SQLite locks between connections.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    tolerateUnscriptedPrompts = true; // the reason is the engine's own text
    ui->ExpectOpenFile(Csv(QStringLiteral("Wells.csv"), "A,B\n9,9\n"))
        .ExpectMsgBox(kM2, forms::mb::YesNo, QStringLiteral("Question"), forms::mb::Yes);
    window->cmdAdd->click();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Two prompts from the first Add, then the dialog, the overwrite question and the failure
    // notice. The notice was not queued, so it is looked for at the end of the transcript.
    ASSERT_EQ(ui->Transcript().size(), 5u);
    EXPECT_TRUE(ui->Transcript().back().text.startsWith(QStringLiteral("The data source 'Wells' cannot be replaced: ")));
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), 2u) << "no import ran";
    EXPECT_EQ(DataFieldEntries(), QStringList{QStringLiteral("Depth")});
}

// A database that the load refused, or that fails SQLite's check at the
// first write: Show says nothing, Add says why in plain words with the stop
// icon, and the file stays byte for byte as it was.
TEST_F(AddTest, RefusedDatabaseIsNamedByAdd) {
    UnloadWindow();
    QDir(DatabaseFolder()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(DatabaseFolder())); // a file of plain SQLite in it:
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().toUtf8().constData(), &raw), SQLITE_OK);
        // The 3000 rows make the file longer than five pages of 4096 bytes, which the damage below
        // relies on. WAL mode is recorded in the file header, so it also holds for the copies
        // written back in the loop.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA journal_mode=WAL; CREATE TABLE Soil (dX REAL, dY REAL, X REAL, Y REAL, pH REAL);"
                                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                    " INSERT INTO Soil SELECT i, i, i, i, i FROM n",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    // Read after the close above: closing the last connection moves the WAL content into the main
    // file, so these bytes alone are the whole database.
    const QByteArray intact = [&] {
        QFile f(DatabasePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QByteArray damagedPage = intact;
    // Overwrites bytes 16384 to 20479, the fifth page at 4096 bytes a page. The header in the
    // first page stays intact, so the file still opens and the damage comes out later, which is
    // why this case expects a reason without the 'not open' part.
    for (int i = 4 * 4096; i < 5 * 4096; ++i) damagedPage[i] = char(0xA5);
    const QString file = QStringLiteral(": its file ") + DatabasePath();
    const QString notOpen = QStringLiteral("The mapping database is not open");
    const struct Case {
        const char* name;
        QByteArray content;
        bool lock; // another program holds the file exclusively
        QString why;
    } cases[] = {
        {"not a database", QByteArray("dX,dY\n1,2\n"), false, notOpen + file + QStringLiteral(" is damaged or is not a database")},
        {"locked by another program", intact, true, notOpen + file + QStringLiteral(" is locked by another program")},
        {"a damaged data page", damagedPage, false, QStringLiteral("the database file is damaged")},
    };
    // Each pass starts and ends with the window unloaded, so the file can be exchanged while the
    // window does not have it open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(DatabasePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        sqlite3* other = nullptr;
        if (c.lock) {
            ASSERT_EQ(sqlite3_open(DatabasePath().toUtf8().constData(), &other), SQLITE_OK);
            // In WAL mode BEGIN EXCLUSIVE alone would still let others read. Setting the exclusive
            // locking mode before the first access makes this connection hold the file itself, so
            // the load is refused too.
            ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        const std::size_t before = ui->Transcript().size();
        ShowWindow();
        EXPECT_EQ(ui->Transcript().size(), before) << "Show stays silent";
        const QString path = Csv(QStringLiteral("Wells.csv"));
        ui->ExpectOpenFile(path).ExpectMsgBox(QStringLiteral("The data source 'Wells' cannot be created: ") + c.why,
                                              forms::mb::Critical, kInformation);
        window->cmdAdd->click();
        ui->VerifyAllConsumed();
        // The lock is held until the window is unloaded, so it covers both the load and the Add.
        // Both connections are closed before the file is read back for the comparison.
        UnloadWindow();
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        QFile g(DatabasePath());
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        EXPECT_EQ(g.readAll(), c.content) << "byte for byte as it was";
    }
}

TEST_F(AddTest, StoppedImportShowsNoMessage) {
    auto progress = automation::MakeRef<fakes::FakeProgressWindow>();
    // The factory hands out this same object, so the test can raise the event on the very window
    // the import uses. The override ends with the scope.
    automation::ScopedClassOverride swap(companions::kProgressWindowProgId,
                                         [progress] { return Ref<automation::Object>(progress); });
    // Capturing by reference matters here: the handler is stored in the object it uses, and a
    // copied Ref would make that object keep itself alive. Any value below 100 raises the stop, so
    // it comes with the first progress report.
    progress->onSetProgress = [&](std::int16_t v) {
        if (v < 100) progress->StopProcess.Raise();
    };
    ui->ExpectOpenFile(Csv(QStringLiteral("Wells.csv")));
    window->cmdAdd->click();
    ui->VerifyAllConsumed();
    EXPECT_EQ(ui->Transcript().size(), 1u);
    EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
    EXPECT_FALSE(window->m_objProgress);
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), 1u) << "the line in hand is stored";
    // The stopped import is kept as a source with the one row it had stored, not rolled back.
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
}

// What other commands do during the import's yields.
TEST_F(AddTest, CommandsDuringAnImport) {
    AddFile(Csv(QStringLiteral("Soil.csv")));
    AddFile(Csv(QStringLiteral("Rain.csv")));
    const QString big = Csv(QStringLiteral("Wells.csv"), "X,Y,V\n1,1,1\n2,2,2\n3,3,3\n4,4,4\n");
    int yields = 0;
    // Set after the two AddFile calls, so their yields are not counted. The hook runs inside the
    // import, with the outer click still on the stack, and refers to locals of this test, hence
    // the reset once the click returns.
    ui->OnDoEvents = [&] {
        ++yields;
        if (yields == 3) window->cmdAdd->click(); // the hourglass: nothing happens
        if (yields == 4) {                        // Delete of another data source
            // Index 0 is Soil, not the source being imported. Removing it shifts the later entries
            // while the import is running, and still all four rows must arrive in Wells.
            window->cboDataSource->setCurrentIndex(0);
            window->cmdDelete->click();
        }
    };
    ui->ExpectOpenFile(big)
        .ExpectMsgBox(QStringLiteral(" Do you really want to delete it ?"), forms::mb::YesNo,
                      QStringLiteral("Question"), forms::mb::Yes)
        .ExpectMsgBox(M4(big), forms::mb::Information, kInformation);
    window->cmdAdd->click();
    ui->OnDoEvents = nullptr;
    ui->VerifyAllConsumed();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("Rain"), QStringLiteral("Wells")}));
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), 4u);
    // The click inside the hook had moved the selection to Soil; the finished import selects its
    // own source again.
    EXPECT_EQ(window->cboDataSource->currentText(), QStringLiteral("Wells"));
}

// The data source being imported deleted during a yield (a rebuild lists it
// first): the import ends there and is not reported as a success.
TEST_F(AddTest, DeletingTheSourceBeingImportedEndsTheImport) {
    AddFile(Csv(QStringLiteral("Soil.csv")));
    const QString big = Csv(QStringLiteral("Wells.csv"), "X,Y,V\n1,1,1\n2,2,2\n3,3,3\n4,4,4\n5,5,5\n");
    const QString question = QStringLiteral(" Do you really want to delete it ?");
    int yields = 0;
    ui->OnDoEvents = [&] {
        ++yields;
        // Before this the list need not contain Wells, and findText would give -1. Answering No
        // deletes nothing but rebuilds the list from the tables, among which Wells already exists.
        if (yields == 3) window->cmdDelete->click(); // answered No: the rebuild lists Wells
        if (yields == 4) {
            window->cboDataSource->setCurrentIndex(window->cboDataSource->findText(QStringLiteral("Wells")));
            window->cmdDelete->click();
        }
    };
    ui->ExpectOpenFile(big)
        .ExpectMsgBox(question, forms::mb::YesNo, QStringLiteral("Question"), forms::mb::No)
        .ExpectMsgBox(question, forms::mb::YesNo, QStringLiteral("Question"), forms::mb::Yes);
    window->cmdAdd->click();
    ui->OnDoEvents = nullptr;
    ui->VerifyAllConsumed();
    ASSERT_EQ(ui->Transcript().size(), 5u) << "the first Add's two prompts, the dialog, the two questions";
    EXPECT_EQ(ui->Transcript().back().text, question) << "no success message";
    EXPECT_EQ(yields, 5) << "line 3 found its table gone: no yield for it, none for later lines, then the one after 100";
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Soil")});
    EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
    EXPECT_FALSE(window->m_objProgress);
}

TEST_F(AddTest, ExitDuringAnImportShowsNothingAfterwards) {
    int yields = 0;
    ui->OnDoEvents = [&] {
        // The window closes while its own Add is still running. The object remains after that,
        // which is what allows IsLoaded and m_objProgress to be read below.
        if (++yields == 3) window->cmdExit->click();
    };
    ui->ExpectOpenFile(Csv(QStringLiteral("Wells.csv")));
    window->cmdAdd->click();
    ui->OnDoEvents = nullptr;
    ui->VerifyAllConsumed();
    EXPECT_EQ(ui->Transcript().size(), 1u) << "no M4 after the window closed";
    EXPECT_FALSE(window->IsLoaded());
    EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
    EXPECT_FALSE(window->m_objProgress);
    // The third yield belongs to the first data line, so that row is stored and the second line of
    // the file is not imported.
    EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), 1u);
}

} // namespace
} // namespace zz::testing
