// The window shell: layout, load and unload sequences, the database's place.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "component/modPubDef.h"
#include "fakes/fake_progress_window.h"
#include "fakes/recording_viewers.h"
#include "platform/forms/forms.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using automation::VFalse;
using automation::VTrue;

QRect InTwips(const QWidget* w) {
    const QRect g = w->geometry();
    return QRect(static_cast<int>(forms::PixelsToTwipsX(g.x())), static_cast<int>(forms::PixelsToTwipsY(g.y())),
                 static_cast<int>(forms::PixelsToTwipsX(g.width())), static_cast<int>(forms::PixelsToTwipsY(g.height())));
}

QString TextOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
    return {};
}

using ShellTest = WindowTest;

TEST_F(ShellTest, LayoutMatchesTheTwipsTable) {
    ShowWindow();
    QDialog* d = window->Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Mapping "));
    EXPECT_EQ(forms::PixelsToTwipsX(d->width()), 4905);
    EXPECT_EQ(forms::PixelsToTwipsY(d->height()), 3765);
    EXPECT_EQ(d->minimumSize(), d->maximumSize()) << "fixed size";
    const Qt::WindowFlags f = d->windowFlags();
    EXPECT_TRUE(f.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(f.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(f & Qt::WindowType_Mask, Qt::Tool) << "a tool window stays out of the task bar";

    struct Row { const char* name; const char* parent; QString text; QRect twips; };
    const Row rows[] = {
        {"lblDataSources", "frmMapping", QStringLiteral("Data Sources :"), {90, 195, 1200, 270}},
        {"cboDataSource", "frmMapping", {}, {1230, 165, 1980, 315}},
        {"cmdAdd", "frmMapping", QStringLiteral("Add"), {3360, 165, 720, 345}},
        {"cmdDelete", "frmMapping", QStringLiteral("Delete"), {4110, 165, 720, 345}},
        {"lblDataFields", "frmMapping", QStringLiteral("Data Fields :"), {90, 555, 1020, 285}},
        {"cboDataField", "frmMapping", {}, {1230, 540, 3600, 315}},
        {"fraLegends", "frmMapping", QStringLiteral("Legends"), {105, 900, 4725, 765}},
        {"lblChangeOrReset", "fraLegends", QStringLiteral("Change or Reset : "), {150, 345, 1380, 270}},
        {"cmdLegend", "fraLegends", QStringLiteral("Show"), {1995, 345, 1335, 315}},
        {"cmdResetLegend", "fraLegends", QStringLiteral("Reset "), {3315, 345, 1335, 315}},
        {"fraMapPoints", "frmMapping", QStringLiteral("Map Points"), {105, 1680, 4725, 795}},
        {"lblAccording", "fraMapPoints", QStringLiteral("According to Datasource and Datafield"), {135, 225, 1845, 465}},
        {"cmdAddMapping", "fraMapPoints", QStringLiteral("Add Mapping"), {1995, 330, 1335, 315}},
        {"cmdDelMapping", "fraMapPoints", QStringLiteral("Del Mapping"), {3330, 330, 1335, 315}},
        {"fraIdentify", "frmMapping", QStringLiteral("Identify "), {90, 2535, 4725, 780}},
        {"chkIdentify", "fraIdentify", QStringLiteral("Click point on map to show attributes"), {120, 300, 2925, 240}},
        {"cmdShowData", "fraIdentify", QStringLiteral("Show Data Table "), {3075, 270, 1590, 315}},
        {"cmdExit", "frmMapping", QStringLiteral("Exit"), {3915, 3360, 855, 315}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto* w = d->findChild<QWidget*>(QString::fromLatin1(r.name));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(r.parent));
        EXPECT_EQ(TextOf(w), r.text);
        EXPECT_EQ(InTwips(w), r.twips);
    }
    for (QComboBox* list : {window->cboDataSource, window->cboDataField}) EXPECT_FALSE(list->isEditable());
    EXPECT_FALSE(window->chkIdentify->isChecked());
    EXPECT_TRUE(window->dlgBrowser);
}

TEST_F(ShellTest, SettersOnlyStoreAndShowMovesInTwips) {
    window->SetProjCSType(28992);
    window->SetSystemName(systemName);
    EXPECT_FALSE(window->IsLoaded());
    EXPECT_EQ(window->m_lProjCSType, 28992);
    EXPECT_FALSE(QFile::exists(DatabaseFolder())) << "a setter never loads the window";

    component::g_bMappingFlag = VTrue;
    window->Move(1500, 750);
    window->ShowModeless();
    EXPECT_EQ(component::g_bMappingFlag, VFalse) << "the load clears the identify flag";
    ASSERT_TRUE(window->IsLoaded());
    EXPECT_TRUE(window->Dialog()->isVisible());
    EXPECT_EQ(window->Dialog()->pos(), QPoint(100, 50));
    window->Move(0, 0);
    EXPECT_EQ(window->Dialog()->pos(), QPoint(0, 0));
}

// The four places of the database: what the load creates, and what it leaves.
TEST_F(ShellTest, LoadOpensOrCreatesTheDatabaseInItsPlace) {
    struct Case {
        const char* name;
        std::function<void(WindowTest&)> arrange;
        bool databaseOpen;
        bool fileAfter;
    };
    // Each case runs in a fresh system folder of its own.
    const std::vector<Case> cases = {
        {"system folder without MappingDatabase", [](WindowTest&) {}, true, true},
        {"MappingDatabase without Mapping.mdb", [](WindowTest& t) { QDir().mkpath(t.DatabaseFolder()); }, true, true},
        {"system folder missing", [](WindowTest& t) { QDir(t.SystemFolder()).removeRecursively(); }, false, false},
        {"existing empty database", [](WindowTest& t) { t.CreateDatabaseFile(); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(SystemFolder()).removeRecursively();
        QDir().mkpath(SystemFolder());
        c.arrange(*this);
        ShowWindow();
        EXPECT_EQ(bool(window->m_objDatabase), c.databaseOpen);
        EXPECT_EQ(QFile::exists(DatabasePath()), c.fileAfter);
        if (!c.fileAfter) {
            EXPECT_FALSE(QDir(SystemFolder()).exists()) << "only the last folder level is created";
        }
        EXPECT_EQ(window->m_strDatabasePath, DatabasePath());
        EXPECT_TRUE(DataSourceEntries().isEmpty());
        EXPECT_TRUE(DataFieldEntries().isEmpty());
        EXPECT_EQ(window->m_nDataSourceCount, 0);
        EXPECT_TRUE(window->m_objSchemeStore);
        UnloadWindow();
    }
    EXPECT_TRUE(ui->Transcript().empty()) << "no message in any case";
}

// A file that exists but is no database: no message, nothing written, and a
// later load opens it once it is fine again.
TEST_F(ShellTest, DamagedDatabaseIsLeftAloneAndOpensLater) {
    // A real database of several pages, to cut short.
    QByteArray real;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("real.mdb"));
        {
            auto db = dao::CreateDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
            auto def = db->CreateTableDef(QStringLiteral("Wells"));
            def->Fields()->Append(def->CreateField(QStringLiteral("dX"), dao::dbDouble));
            db->TableDefs()->Append(def);
            auto rs = db->OpenRecordset(QStringLiteral("Wells"));
            for (int i = 0; i < 3000; ++i) {
                rs->AddNew();
                rs->SetValue(0, automation::Variant(double(i)));
                rs->Update();
            }
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        real = f.readAll();
        ASSERT_GT(real.size(), 3 * 4096);
    }
    const struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"text", QByteArray("this is not a database file at all, just text\n")},
        {"damaged header", QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\xff')},
        {"truncated", real.left(real.size() / 2 + 100)},
    };
    QDir().mkpath(DatabaseFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(DatabasePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.content);
        }
        ShowWindow();
        EXPECT_FALSE(window->m_objDatabase);
        EXPECT_TRUE(DataSourceEntries().isEmpty());
        EXPECT_EQ(window->m_strDatabasePath, DatabasePath());
        UnloadWindow();
        {
            QFile f(DatabasePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), c.content) << "never overwritten or recreated";
        }
        EXPECT_EQ(QDir(DatabaseFolder()).entryList(QDir::Files), QStringList{QStringLiteral("Mapping.mdb")});
    }

    QFile::remove(DatabasePath());
    CreateTable(QStringLiteral("Wells"), {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {2}}});
    ShowWindow();
    EXPECT_TRUE(window->m_objDatabase);
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
}

TEST_F(ShellTest, UnloadReleasesInOrderAndRaisesWindowClosedLast) {
    CreateTable(QStringLiteral("Wells"), {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {2}}});
    ShowWindow();
    ASSERT_EQ(window->m_nDataSourceCount, 1);
    const Ref<dao::Recordset> rs = window->m_rsDataSources.at(0);
    window->SetMap(automation::MakeRef<automation::Object>());
    component::g_bMappingFlag = VTrue;
    // The list viewer goes with the window; the data table viewer and the
    // progress window are left as they are.
    window->m_objListView = automation::MakeRef<fakes::RecordingListView>();
    const auto tableView = automation::MakeRef<fakes::RecordingTableView>();
    const auto progress = automation::MakeRef<fakes::FakeProgressWindow>();
    window->m_objMappingDBView = tableView;
    window->m_objProgress = progress;

    int closed = 0;
    auto sink = window->WindowClosed.Connect([&] {
        ++closed;
        EXPECT_EQ(component::g_bMappingFlag, VFalse);
        EXPECT_FALSE(window->m_objListView);
        EXPECT_FALSE(window->m_objSchemeStore);
        EXPECT_FALSE(window->m_objDatabase);
        EXPECT_FALSE(window->m_objTrackingLayer);
        EXPECT_THROW(rs->MoveFirst(), automation::AutomationError) << "the recordset is closed";
    });
    window->cmdExit->click();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window->IsLoaded());
    EXPECT_EQ(window->cboDataSource, nullptr);
    EXPECT_FALSE(forms::IsKeptLoaded(window.get()));
    EXPECT_EQ(window->m_rsDataSources.size(), 1u) << "the array keeps the closed recordsets";
    EXPECT_EQ(window->m_strSystemName, systemName) << "the fields survive the unload";
    EXPECT_EQ(window->m_objMappingDBView.get(), tableView.get()) << "an open data table viewer stays open";
    EXPECT_EQ(window->m_objProgress.get(), progress.get());
}

TEST_F(ShellTest, CloseBoxUnloadsLikeExit) {
    ShowWindow();
    int closed = 0;
    auto sink = window->WindowClosed.Connect([&] { ++closed; });
    window->Dialog()->close();
    FlushDeferredDeletes();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window->IsLoaded());
}

// Esc runs Exit's own handler: the same unload, WindowClosed once. An
// Alt+letter presses its button without a visible "&" in the caption (the
// captions stay as the layout table gives them), and every control says what
// it does in a tool tip.
TEST_F(ShellTest, EscIsExitAndTheAcceleratorsLeaveTheCaptions) {
    ShowWindow();
    QDialog* d = window->Dialog();
    for (QWidget* w : d->findChildren<QWidget*>()) {
        if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QComboBox*>(w)) continue;
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->toolTip().isEmpty());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_FALSE(b->text().contains(u'&'));
        }
    }
    EXPECT_TRUE(window->cmdExit->toolTip().contains(QStringLiteral("Alt+X")));
    int checked = 0;
    QObject::connect(window->chkIdentify, &QCheckBox::clicked, d, [&] { ++checked; });
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d)); // shortcuts act in the active window
    QTest::keyClick(d, Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(checked, 1) << "Alt+C clicks the identify box";
    EXPECT_TRUE(window->chkIdentify->isChecked());
    EXPECT_EQ(component::g_bMappingFlag, automation::VTrue);

    int closed = 0;
    auto sink = window->WindowClosed.Connect([&] { ++closed; });
    QTest::keyClick(d, Qt::Key_Escape);
    FlushDeferredDeletes();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(window->IsLoaded());
}

// Tab walks the controls in their order on screen, left to right and top to
// bottom, and comes round again: the accelerators add nothing to the chain.
TEST_F(ShellTest, TabWalksTheControlsInTheirOrderOnScreen) {
    CreateTable(QStringLiteral("Wells"), {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {2}}, {QStringLiteral("v"), {3}}});
    ShowWindow();
    QDialog* d = window->Dialog();
    d->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(d));
    window->cboDataSource->setFocus(Qt::TabFocusReason);
    QStringList walked{QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString()};
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    const QStringList expected{"cboDataSource", "cmdAdd",        "cmdDelete",     "cboDataField", "cmdLegend",
                               "cmdResetLegend", "cmdAddMapping", "cmdDelMapping", "chkIdentify",  "cmdShowData",
                               "cmdExit",        "cboDataSource"};
    EXPECT_EQ(walked, expected);
}

// A window that nobody else holds stays alive while loaded, and goes when unloaded.
TEST_F(ShellTest, LoadedWindowKeepsItselfAlive) {
    ShowWindow();
    frmMapping* raw = window.get();
    window.reset();
    EXPECT_TRUE(forms::IsKeptLoaded(raw));
    int closed = 0;
    auto sink = raw->WindowClosed.Connect([&] { ++closed; });
    raw->cmdExit->click();
    FlushDeferredDeletes();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(forms::IsKeptLoaded(raw));
}

TEST_F(ShellTest, ShowAfterExitReadsTheCatalogueAgain) {
    CreateTable(QStringLiteral("Wells"), {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {2}}});
    ShowWindow();
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
    UnloadWindow();
    CreateTable(QStringLiteral("Soil"), {{QStringLiteral("dX"), {1}}, {QStringLiteral("dY"), {2}}});
    ShowWindow();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("Wells"), QStringLiteral("Soil")}));
    EXPECT_EQ(window->cboDataSource->currentIndex(), 0);
}

} // namespace
} // namespace zz::testing
