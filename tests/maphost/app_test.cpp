// The map host application: its command line and kept settings, the headless
// export, and the life of the mapping tool inside it.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <QPainter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QSettings>
#include <QMenuBar>
#include <QStatusBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QRegularExpression>

#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/LayersPanel.h"
#include "maphost/app/PointImport.h"
#include "maphost/register.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/forms/forms.h"
#include "support/shared_data.h"

#include <proj.h>
#include <sqlite3.h>

#include <QComboBox>

#include <QMessageBox>

#include "component/Mapping.h"
#include "platform/dao/dao.h"
#include "platform/forms/scripted.h"
#include "window/frmMapping.h"
#include "legend/register.h"
#include "legend/schemestore.h"
#include "progress/register.h"
#include "viewers/register.h"

using namespace zz;
using maphost::HostSettings;
using maphost::HostWindow;
using maphost::LayersPanel;
using maphost::LayerStyle;
using maphost::MapPicture;
using maphost::ExportPicture;
using maphost::ViewTransform;
using maphost::EventRecord;
using maphost::HostOptions;
using maphost::ParseCommandLine;
using maphost::RunExport;
using maphost::ClassUnion;
using maphost::LegendClass;

namespace {

// Keeps the user's own settings out of reach of the tests, and each test
// process (CTest runs them in parallel) on a settings file of its own.
struct TestSettings : ::testing::Environment {
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz-test"));
        QCoreApplication::setApplicationName(QStringLiteral("maphost-test-%1").arg(QCoreApplication::applicationPid()));
        QSettings().clear();
    }
    void TearDown() override { QFile::remove(QSettings().fileName()); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TestSettings);

// The classes the tool creates through the registry, as maphost's main registers them.
void RegisterAllClasses() {
    legend::RegisterClasses();
    progress::RegisterClasses();
    viewers::RegisterClasses();
    maphost::RegisterClasses();
}

QStringList Args(std::initializer_list<const char*> a) {
    QStringList l{QStringLiteral("maphost")};
    for (const char* s : a) l << QString::fromUtf8(s);
    return l;
}

} // namespace

TEST(HostCommandLine, ValuesOverTheStoredSettingsAndClearErrors) {
    const HostSettings stored{QStringLiteral("Rivers"), QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:3857")};
    struct Row {
        const char* what;
        QStringList args;
        int exitCode;          // 0 with options, or the exit code without
        HostSettings expect;   // when options are given
        const char* message;   // part of the message when refused
    };
    const Row rows[] = {
        {"nothing given keeps the stored settings", Args({}), 0, stored, ""},
        {"each setting replaced", Args({"--system", "Wells", "--source-crs", "EPSG:4326", "--map-crs", ""}), 0,
         {QStringLiteral("Wells"), QStringLiteral("EPSG:4326"), QString()}, ""},
        {"PROJ string", Args({"--map-crs", "+proj=utm +zone=31 +datum=WGS84"}), 0,
         {QStringLiteral("Rivers"), QStringLiteral("EPSG:28992"), QStringLiteral("+proj=utm +zone=31 +datum=WGS84")}, ""},
        {"unknown EPSG code", Args({"--map-crs", "EPSG:99999"}), 2, {}, "Bad --map-crs: Unknown coordinate reference system \"EPSG:99999\""},
        {"nonsense source", Args({"--source-crs", "no such system"}), 2, {}, "Bad --source-crs"},
        {"loose name PROJ would guess at", Args({"--source-crs", "rd"}), 2, {}, "Bad --source-crs: Coordinate reference system \"rd\" refused"},
        {"loose map name", Args({"--map-crs", "wgs84"}), 2, {}, "Bad --map-crs: Coordinate reference system \"wgs84\" refused"},
        {"foo", Args({"--source-crs", "foo", "--export", "x.png"}), 2, {}, "authority code such as EPSG:28992"},
        {"system name climbing out", Args({"--system", "../elsewhere"}), 2, {}, "Bad --system"},
        {"system name with a separator", Args({"--system", "a/b"}), 2, {}, "Bad --system"},
        {"empty system name", Args({"--system", ""}), 2, {}, "Bad --system"},
        {"bad size", Args({"--size", "big"}), 2, {}, "Bad --size"},
        {"unknown option", Args({"--colour", "red"}), 2, {}, "colour"},
        {"stray argument", Args({"meuse.csv"}), 2, {}, "Unexpected argument"},
        {"help", Args({"--help"}), 0, {}, "--source-crs <crs>"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const maphost::ParseResult p = maphost::ParseCommandLine(r.args, stored);
        if (p.options) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(p.options->settings, r.expect);
        } else {
            EXPECT_EQ(p.exitCode, r.exitCode);
            EXPECT_TRUE(p.message.contains(QString::fromUtf8(r.message))) << p.message.toStdString();
        }
    }
    const auto p = maphost::ParseCommandLine(Args({"--import", "a.csv", "--import", "b.csv", "--export", "m.png",
                                                   "--size", "640x400"}), stored);
    ASSERT_TRUE(p.options);
    EXPECT_EQ(p.options->imports, (QStringList{QStringLiteral("a.csv"), QStringLiteral("b.csv")}));
    EXPECT_EQ(p.options->exportSize, QSize(640, 400));
    // What the map says besides its points: on unless turned off, the ratio only when asked.
    EXPECT_TRUE(p.options->exporting.northArrow && p.options->exporting.credit && !p.options->exporting.scaleRatio);
    const auto q = maphost::ParseCommandLine(Args({"--csv", "a.csv", "--field", "zinc", "--legend-title", "Zinc (ppm)",
                                                   "--no-north-arrow", "--no-credit", "--scale-ratio", "--export", "m.pdf"}),
                                             stored);
    ASSERT_TRUE(q.options) << q.message.toStdString();
    EXPECT_FALSE(q.options->exporting.northArrow || q.options->exporting.credit);
    EXPECT_TRUE(q.options->exporting.scaleRatio);
    EXPECT_EQ(q.options->exporting.legendTitles, QStringList{QStringLiteral("Zinc (ppm)")});
    const auto tooMany = maphost::ParseCommandLine(
        Args({"--csv", "a.csv", "--field", "zinc", "--legend-title", "A", "--legend-title", "B", "--export", "m.pdf"}), stored);
    EXPECT_EQ(tooMany.exitCode, 2);
    EXPECT_TRUE(tooMany.message.contains(QStringLiteral("at most one --legend-title"))) << tooMany.message.toStdString();
    const auto help = maphost::ParseCommandLine(Args({"--help"}), stored);
    for (const char* option : {"--legend-title <text>", "--no-north-arrow", "--no-credit", "--scale-ratio"})
        EXPECT_TRUE(help.message.contains(QString::fromUtf8(option))) << option;
}

TEST(HostSettings, AppliedSettingsHoldForTheRunAndAreKeptOnlyWhenAsked) {
    HostWindow w({});
    const HostSettings good{QStringLiteral("Meuse"), QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:4326")};
    EXPECT_EQ(w.ApplySettings(good), QString());
    EXPECT_TRUE(w.Controller().Converts());
    {
        QSettings store;
        EXPECT_EQ(maphost::LoadSettings(store), HostSettings{}); // this run only
    }
    w.KeepSettings(); // the Settings dialog's OK
    {
        QSettings store;
        EXPECT_EQ(maphost::LoadSettings(store), good);
    }
    EXPECT_FALSE(w.ApplySettings({QStringLiteral("Meuse"), QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:0")}).isEmpty());
    EXPECT_FALSE(w.ApplySettings({QStringLiteral("Meuse"), QStringLiteral("rd"), QStringLiteral("EPSG:4326")}).isEmpty());
    w.KeepSettings();
    QSettings store;
    EXPECT_EQ(maphost::LoadSettings(store), good);
    EXPECT_EQ(w.Controller().MapCrs(), QStringLiteral("EPSG:4326"));
    EXPECT_EQ(maphost::DescribeSettings(good),
              (QStringList{QStringLiteral("coordinates of imported files: EPSG:28992 (Amersfoort / RD New)"),
                           QStringLiteral("map coordinates: EPSG:4326 (WGS 84)")}));
}

// The Settings dialog names what PROJ takes each system for as it is typed,
// refuses a loose name, and its OK is what stores the settings.
TEST(HostSettings, TheSettingsDialogNamesTheSystemsAndItsOkStoresThem) {
    HostWindow w({});
    w.show();
    QAction* settings = nullptr;
    for (QAction* a : w.menuBar()->actions().first()->menu()->actions())
        if (a->text() == QStringLiteral("Se&ttings...")) settings = a;
    ASSERT_TRUE(settings);
    bool answered = false;
    QTimer::singleShot(50, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        const auto edits = d->findChildren<QLineEdit*>();
        ASSERT_EQ(edits.size(), 3); // system, source, map
        const auto labels = [d] {
            QStringList l;
            for (QLabel* label : d->findChildren<QLabel*>()) l << label->text();
            return l;
        };
        EXPECT_TRUE(labels().contains(QStringLiteral("as the map")));
        edits[1]->setText(QStringLiteral("EPSG:28992"));
        edits[2]->setText(QStringLiteral("rd"));
        EXPECT_TRUE(labels().contains(QStringLiteral("Amersfoort / RD New")));
        EXPECT_TRUE(labels().filter(QStringLiteral("Coordinate reference system \"rd\" refused")).size() == 1);
        edits[2]->setText(QStringLiteral("EPSG:3857"));
        EXPECT_TRUE(labels().contains(QStringLiteral("WGS 84 / Pseudo-Mercator")));
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        answered = true;
    });
    settings->trigger();
    EXPECT_TRUE(answered);
    QSettings store;
    EXPECT_EQ(maphost::LoadSettings(store), (HostSettings{QStringLiteral("Demo"), QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:3857")}));
    EXPECT_EQ(w.Controller().MapCrs(), QStringLiteral("EPSG:3857"));
    store.clear();
}

// A refused system is read in full under its field: the dialog grows to
// every line of the reason, and so does the refusal of OK.
TEST(HostSettings, TheSettingsDialogShowsARefusalInFull) {
    HostWindow w({});
    w.show();
    bool checked = false;
    QTimer::singleShot(50, [&] {
        QDialog* d = w.SettingsDialog();
        ASSERT_TRUE(d);
        const QString crs = QStringLiteral("+proj=nonsense +this_is_a_long_parameter_list=1 +another=2 +and_another=3 +x_0=0");
        d->findChild<QLineEdit*>(QStringLiteral("mapCrs"))->setText(crs);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QTest::qWait(100);
        QStringList shown;
        for (QLabel* label : d->findChildren<QLabel*>()) {
            if (label->objectName() != u"crsName" && label->objectName() != u"refusal") continue;
            if (label->isHidden() || label->text().isEmpty()) continue;
            shown << label->text();
            // Every line of the text within the label, and the label within the dialog.
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
            EXPECT_TRUE(d->rect().contains(QRect(label->mapTo(d, QPoint(0, 0)), label->size())));
        }
        EXPECT_EQ(shown.filter(crs).size(), 2) << shown.join(u'|').toStdString(); // under the field and from OK
        EXPECT_TRUE(d->isVisible()); // refused: the dialog stays for the user to mend it
        d->reject();
        checked = true;
    });
    w.EditSettings();
    EXPECT_TRUE(checked);
    EXPECT_FALSE(w.SettingsDialog());
}

// F1 shows the manual inside the host, read as Markdown (headings, not "#").
TEST(HostHelp, F1ShowsTheManual) {
    HostWindow w({});
    w.show();
    QAction* manual = nullptr;
    for (QAction* a : w.findChildren<QAction*>())
        if (a->shortcut() == QKeySequence(QKeySequence::HelpContents)) manual = a;
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->text(), QStringLiteral("&Manual"));
    manual->trigger();
    ASSERT_TRUE(w.ManualWindow());
    auto* text = w.ManualWindow()->findChild<QTextBrowser*>();
    ASSERT_TRUE(text);
    const QString plain = text->toPlainText();
    EXPECT_TRUE(plain.startsWith(QStringLiteral("ZoZudoroz map host: the manual"))) << plain.left(80).toStdString();
    EXPECT_TRUE(plain.contains(QStringLiteral("A first map, step by step")));
    EXPECT_FALSE(plain.contains(QStringLiteral("## ")));
    // Esc closes it, as it closes the other windows the host opens.
    {
        QPointer<QWidget> shown = w.ManualWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
        QTest::keyClick(text, Qt::Key_Escape);
        EXPECT_FALSE(shown && shown->isVisible());
    }
    // Every option maphost --help lists is in the manual.
    const maphost::ParseResult help = maphost::ParseCommandLine(Args({"--help"}), {});
    static const QRegularExpression option(QStringLiteral("--([a-z][a-z-]+)"));
    for (auto m = option.globalMatch(help.message); m.hasNext();) {
        const QString name = m.next().captured(0);
        EXPECT_TRUE(plain.contains(name)) << name.toStdString();
    }
    // Every toolbar action says what it does.
    for (QToolBar* bar : w.findChildren<QToolBar*>())
        for (QAction* a : bar->actions())
            if (!a->isSeparator()) {
                EXPECT_NE(a->toolTip(), QString(a->text()).remove(u'&')) << a->text().toStdString();
            }
}

// With no folder remembered yet, the open-file dialogs start at the sample
// data, which a new user maps first.
TEST(HostSettings, TheFirstOpenFolderIsTheSamplesData) {
    QSettings().remove(QLatin1String(HostWindow::kOpenFolderKey));
    const QString folder = HostWindow::LastOpenFolder();
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/oregon-stations.csv"))) << folder.toStdString();
    HostWindow::KeepOpenFolder(QStringLiteral("/tmp"));
    EXPECT_EQ(HostWindow::LastOpenFolder(), QStringLiteral("/tmp"));
    QSettings().remove(QLatin1String(HostWindow::kOpenFolderKey));
}

// What the host remembers between runs besides its settings: its window's
// size and place, and the last folder of the open-file dialogs, which it
// hands to the tool's dialog through the windowing layer's folder memory.
TEST(HostSettings, WindowGeometryAndTheLastOpenFolderAreRemembered) {
    QRect kept;
    {
        HostWindow w({});
        w.show();
        w.setGeometry(140, 110, 720, 530);
        QTest::qWait(20);
        kept = w.geometry();
        w.close();
    }
    {
        HostWindow again({});
        again.show();
        QTest::qWait(20);
        EXPECT_EQ(again.geometry(), kept);

        QTemporaryDir dir;
        HostWindow::KeepOpenFolder(dir.path());
        forms::FolderMemory memory = forms::SetOpenFileFolderMemory({});
        ASSERT_TRUE(memory.load && memory.save);
        EXPECT_EQ(memory.load(), dir.path());
        memory.save(QStringLiteral("/tmp"));
        EXPECT_EQ(HostWindow::LastOpenFolder(), QStringLiteral("/tmp"));
        forms::SetOpenFileFolderMemory(std::move(memory));
        again.close();
    }
    EXPECT_FALSE(forms::SetOpenFileFolderMemory({}).load); // gone with the host window

    // Help > About names the versions of the host and what it is built on.
    HostWindow w({});
    QStringList menus;
    for (QAction* a : w.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus.last(), QStringLiteral("&Help"));
    const QString about = HostWindow::AboutText();
    for (const QString& part : {QStringLiteral("map host 8.0"), QStringLiteral("Qt %1").arg(QString::fromLatin1(qVersion())),
                                QStringLiteral("SQLite %1").arg(QString::fromLatin1(sqlite3_libversion())),
                                QStringLiteral("PROJ Rel. ")})
        EXPECT_TRUE(about.contains(part)) << part.toStdString() << "\n" << about.toStdString();
}

#if defined(ZZ_MAPHOST_BIN)
// The program as a script runs it: a refused setting ends the run with code 2
// and stores nothing; only --save-settings stores, and a later run's options
// hold for that run alone.
TEST(HostProgram, OnlySaveSettingsStoresAndARefusedCrsChangesNothing) {
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    struct Run { int code; QString out, err; };
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), args);
        EXPECT_TRUE(p.waitForFinished(60000)) << args.join(u' ').toStdString();
        return Run{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    };
    const QString settingsFile = home.filePath(QStringLiteral("config/ZoZudoroz/maphost.conf"));

    Run r = run({QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"), QStringLiteral("--map-crs"),
                 QStringLiteral("EPSG:3857"), QStringLiteral("--prepare-system")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("map coordinates: EPSG:3857 (WGS 84 / Pseudo-Mercator)"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(settingsFile)); // one run's options

    r = run({QStringLiteral("--source-crs"), QStringLiteral("EPSG:28992"), QStringLiteral("--map-crs"),
             QStringLiteral("EPSG:3857"), QStringLiteral("--save-settings"), QStringLiteral("--prepare-system")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(settingsFile));
    QFile f(settingsFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray kept = f.readAll();
    f.close();

    for (const char* bad : {"foo", "rd", "wgs84"}) {
        SCOPED_TRACE(bad);
        r = run({QStringLiteral("--source-crs"), QString::fromUtf8(bad), QStringLiteral("--export"), QStringLiteral("x.png"),
                 QStringLiteral("--save-settings")});
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Bad --source-crs: Coordinate reference system \"%1\" refused")
                                       .arg(QString::fromUtf8(bad))))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("x.png"))));
    }
    // An export with other options for its run alone, then the help of a plain run.
    // (A map without points is no picture: the export needs points.)
    r = run({QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"), QStringLiteral("--map-crs"), QStringLiteral("EPSG:4326"),
             QStringLiteral("--import"), QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"), QStringLiteral("--export"),
             QStringLiteral("y.png")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("y.png"))));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kept);
    r = run({QStringLiteral("--help")});
    EXPECT_TRUE(r.out.contains(QStringLiteral("now \"EPSG:28992\""))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("now \"EPSG:3857\""))) << r.out.toStdString();

    // A value kept by an earlier version that is refused now: said, not used, and left for the user to replace.
    {
        QSettings edited(settingsFile, QSettings::IniFormat);
        edited.setValue(QStringLiteral("sourceCrs"), QStringLiteral("foo"));
    }
    r = run({QStringLiteral("--prepare-system")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("the kept coordinate system of imported files \"foo\" is not used: "
                                              "Coordinate reference system \"foo\" refused")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("coordinates of imported files: as the map"))) << r.err.toStdString();
    EXPECT_EQ(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("sourceCrs")).toString(), QStringLiteral("foo"));
}
#endif

// The picture a script gets: every point of the file drawn where the view puts it.
TEST(HostExport, MeusePointsAppearInThePicture) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    maphost::RegisterClasses();
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:3857")});
    EXPECT_TRUE(w.ImportFile(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv")).contains(QStringLiteral("155 points")));
    ASSERT_EQ(w.Layer()->EventCount(), 155);
    // Tall enough that the points keep the room they had before the scale
    // box and credit line took the bottom band.
    w.Canvas()->resize(600, 560);
    w.Canvas()->ZoomToExtent();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("meuse.png"));
    ASSERT_EQ(maphost::ExportPng(*w.Canvas(), png), QString());
    const QImage img(png);
    ASSERT_EQ(img.size(), QSize(600, 560));
    const QColor fill = automation::ColorFromBgr(w.Layer()->StyleOf(maphost::kHostSymbol).color);
    const QColor background = img.pixelColor(0, 0);
    int filled = 0;
    for (const maphost::EventRecord& e : w.Layer()->Events()) {
        const QPoint at = w.Canvas()->MapToPixel(QPointF(e.x, e.y)).toPoint();
        EXPECT_TRUE(img.rect().contains(at));
        EXPECT_NE(img.pixelColor(at), background);
        filled += img.pixelColor(at) == fill;
    }
    EXPECT_GE(filled, 150); // a few centres lie under the outline of a close neighbour
    // Converted, not copied: the first record lies near 5.76 E, 50.99 N in web mercator metres.
    EXPECT_NEAR(w.Layer()->Events()[0].x, 641040, 50);
}

namespace {
// The geodesic in metres between two map points, by a route of the test's
// own: PROJ's transformation to WGS 84 degrees and proj_lp_dist.
double GroundMetres(const char* mapCrs, QPointF a, QPointF b) {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, mapCrs, "EPSG:4326", nullptr);
    PJ* op = proj_normalize_for_visualization(ctx, raw);
    PJ* ellipsoid = proj_create(ctx, "+proj=longlat +ellps=WGS84");
    const PJ_COORD p = proj_trans(op, PJ_FWD, proj_coord(a.x(), a.y(), 0, 0));
    const PJ_COORD q = proj_trans(op, PJ_FWD, proj_coord(b.x(), b.y(), 0, 0));
    const double d = proj_lp_dist(ellipsoid, proj_coord(proj_torad(p.lp.lam), proj_torad(p.lp.phi), 0, 0),
                                  proj_coord(proj_torad(q.lp.lam), proj_torad(q.lp.phi), 0, 0));
    for (PJ* o : {raw, op, ellipsoid}) proj_destroy(o);
    proj_context_destroy(ctx);
    return d;
}

// "100 km" or "500 m" in metres.
double LabelMetres(const QString& label) {
    const QStringList parts = label.split(u' ');
    return parts.value(0).toDouble() * (parts.value(1) == u"km" ? 1000 : 1);
}
} // namespace

namespace {
// Zoom to all keeps every point clear of the legend, the scale box and the
// credit line, as an export of the canvas's size does.
void ExpectNoPointUnderTheOverlays(const HostWindow& w) {
    const maphost::MapPicture shown = w.PictureForExport();
    QImage scratch(w.Canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&scratch);
    const maphost::OverlayRects boxes = maphost::DrawOverlays(p, shown.view, shown.legend, shown.overlays);
    ASSERT_FALSE(boxes.scaleBar.isEmpty());
    for (const maphost::EventRecord& e : w.Layer()->Events()) {
        const QPointF px = w.Canvas()->MapToPixel(QPointF(e.x, e.y));
        for (const QRectF& box : {boxes.legend, boxes.scaleBar, boxes.credit})
            EXPECT_FALSE(box.contains(px)) << e.Tag().toStdString();
    }
}
} // namespace

// The scale the host states: 1:N in the status bar for the screen's real
// pixel size, and the bar the headless command drew, in its report line, for
// the sample's stations in EPSG:2991.
TEST(HostScale, TheStatusBarSaysOneToNAndTheReportLineTheBarAsDrawn) {
    maphost::RegisterClasses();
    const QString csv = QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv");
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:2991")});
    ASSERT_TRUE(w.ImportFile(csv).contains(QStringLiteral("92 points")));
    w.Canvas()->resize(700, 500);
    w.Canvas()->ZoomToExtent();
    w.Canvas()->RenderImage(); // a paint, as the screen gets
    ExpectNoPointUnderTheOverlays(w);
    const maphost::ViewTransform view = w.Canvas()->View();
    maphost::OverlaySettings plain;
    plain.mapCrs = QStringLiteral("EPSG:2991");
    const maphost::ScaleBar bar = maphost::ScaleBarFor(view, plain);
    const QPointF half(bar.pixels * view.unitsPerPixel / 2, 0);
    const double groundPerPixel = GroundMetres("EPSG:2991", view.center - half, view.center + half) / bar.pixels;
    const double pixelMetres = 0.0254 / w.Canvas()->screen()->physicalDotsPerInch();
    const QString status = w.ScaleStatusText();
    ASSERT_TRUE(status.startsWith(QStringLiteral("1:"))) << status.toStdString();
    EXPECT_NEAR(QString(status).remove(0, 2).remove(u',').toDouble() / (groundPerPixel / pixelMetres), 1, 0.01)
        << status.toStdString();
    // The credit line names the system as PROJ does, and the file shown.
    EXPECT_EQ(w.CreditLine(), QString::fromUtf8("EPSG:2991 NAD83 / Oregon LCC (m) \u00b7 data: oregon-stations"));

#if defined(ZZ_MAPHOST_BIN)
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(ZZ_MAPHOST_BIN),
              {QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"), QStringLiteral("--map-crs"),
               QStringLiteral("EPSG:2991"), QStringLiteral("--import"), csv, QStringLiteral("--size"),
               QStringLiteral("1000x700"), QStringLiteral("--scale"), QStringLiteral("2"), QStringLiteral("--export"),
               home.filePath(QStringLiteral("o.png"))});
    ASSERT_TRUE(run.waitForFinished(60000));
    const QString err = QString::fromUtf8(run.readAllStandardError());
    ASSERT_EQ(run.exitCode(), 0) << err.toStdString();
    const auto m = QRegularExpression(QStringLiteral("; scale bar ([0-9.]+ k?m) = ([0-9]+\\.[0-9]) px")).match(err);
    ASSERT_TRUE(m.hasMatch()) << err.toStdString();
    // The same picture here: its view, and the bar's ends laid across its centre.
    const maphost::MapPicture picture = w.PictureForExport(QSize(1000, 700));
    const double drawnPixels = m.captured(2).toDouble() / 2; // --scale 2: the report counts the PNG's pixels
    const QPointF ends(drawnPixels * picture.view.unitsPerPixel / 2, 0);
    EXPECT_NEAR(GroundMetres("EPSG:2991", picture.view.center - ends, picture.view.center + ends) /
                    LabelMetres(m.captured(1)), 1, 0.01) << err.toStdString();
#endif
}

// A status message wider than the bar's room (a long path, a window 1024
// pixels wide) keeps its sentence and the file's name, loses the path's
// middle, and has the whole text as the bar's tooltip while it shows.
TEST(HostStatus, ALongPathIsShortenedInTheMiddleWithTheWholeAsTooltip) {
    HostWindow w({});
    w.resize(1024, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QString path = QStringLiteral("/tmp/") + QStringLiteral("a-folder-with-a-long-name/").repeated(8) + QStringLiteral("tann.png");
    const QString sentence = QStringLiteral("Wrote a PNG map of 1000x700 pixels (96 dpi) to ");
    w.ShowStatusMessage(sentence + path + QStringLiteral(" (the map has no points)"), 0, path);
    const QString shown = w.statusBar()->currentMessage();
    EXPECT_TRUE(shown.startsWith(sentence + QStringLiteral("/tmp/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("/tann.png (the map has no points)"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    int permanent = 0; // the count, cursor and scale beside the message
    for (const QLabel* label : w.statusBar()->findChildren<QLabel*>())
        if (label->isVisible()) permanent += label->width();
    EXPECT_LE(QFontMetrics(w.statusBar()->font()).horizontalAdvance(shown) + permanent, w.statusBar()->width());
    EXPECT_EQ(w.statusBar()->toolTip(), sentence + path + QStringLiteral(" (the map has no points)"));
    w.ShowStatusMessage(QStringLiteral("Saved the map to /tmp/m.json"), 0, QStringLiteral("/tmp/m.json"));
    EXPECT_EQ(w.statusBar()->currentMessage(), QStringLiteral("Saved the map to /tmp/m.json"));
    EXPECT_EQ(w.statusBar()->toolTip(), QString());
    w.statusBar()->clearMessage();
}

// The host's own look at a file takes x and y by name, guessed from the
// header or given, in the files people have: the real files as they are.
TEST(HostPoints, XAndYByNameInTheRealFiles) {
    ZZ_NEED_SHARED_FILES("meuse.csv", "orstationc.csv", "quakes_semicolon_decimalcomma.csv", "ga_earthquakes.csv",
                         "usgs_earthquake_7day.csv");
    maphost::RegisterClasses();
    struct Row {
        const char* file;
        maphost::PointColumns columns;
        int added, skipped;
        const char* xColumn;
        const char* yColumn;
        double firstX, firstY; // the first point, no conversion
        const char* report;    // part of the report
    };
    const QString real = QStringLiteral(ZZ_SHARED_DATA "/");
    const Row rows[] = {
        {"meuse.csv", {}, 155, 0, "x", "y", 181072, 333611, "155 points (x from x, y from y)"},
        {"meuse.csv", {QStringLiteral("Y"), QStringLiteral("x")}, 155, 0, "y", "x", 333611, 181072, "x from y, y from x"},
        {"orstationc.csv", {}, 92, 0, "lon", "lat", -120.717, 44.917, "92 points"},
        {"quakes_semicolon_decimalcomma.csv", {}, 1000, 0, "long", "lat", 181.62, -20.42, "1000 points"},
        {"ga_earthquakes.csv", {}, 5001, 0, "Longitude", "Latitude", 129.459, -25.455, "5001 points"},
        {"usgs_earthquake_7day.csv", {}, 34, 1, "Lon", "Lat", -67.003, 18.6315,
         "1 lines without usable coordinates (first at line 2: it has no value for Lon)"},
        {"ga_earthquakes.csv", {QStringLiteral("Depth (km)"), QStringLiteral("Magnitude")}, 5001, 0, "Depth (km)",
         "Magnitude", 10, 3.1, "5001 points"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " " + r.columns.x.toStdString());
        HostWindow w({});
        automation::Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
        const auto n = maphost::ImportPoints(*layer, w.Controller(), real + QString::fromUtf8(r.file), r.columns);
        EXPECT_EQ(n.error, QString());
        EXPECT_EQ(n.added, r.added);
        EXPECT_EQ(n.skipped, r.skipped);
        EXPECT_EQ(n.xColumn, QString::fromUtf8(r.xColumn));
        EXPECT_EQ(n.yColumn, QString::fromUtf8(r.yColumn));
        ASSERT_GT(layer->EventCount(), 0);
        EXPECT_DOUBLE_EQ(layer->Events()[0].x, r.firstX);
        EXPECT_DOUBLE_EQ(layer->Events()[0].y, r.firstY);
        const QString report = maphost::ImportReport(QStringLiteral("f.csv"), n);
        EXPECT_TRUE(report.contains(QString::fromUtf8(r.report))) << report.toStdString();
    }
    // The project's own sample, converted as the README's command does.
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")});
    EXPECT_TRUE(w.ImportFile(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv")).contains(QStringLiteral("92 points")));
    EXPECT_NEAR(w.Layer()->Events()[0].x, -13438155, 1); // -120.717 degrees in web mercator metres
}

// No point added: the report says why, in a message box as well as the status bar.
TEST(HostPoints, ZeroPointsAreReportedWithTheReasonInAMessageBox) {
    QTemporaryDir dir;
    const auto write = [&](const char* name, const char* text) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    struct Row {
        QString path;
        maphost::PointColumns columns;
        const char* reason;
    };
    const Row rows[] = {
        {write("names.csv", "station,elev\nA,12\n"), {}, "0 points: no column is named x, lon, longitude, long, lng for x; "
                                                          "give the column with --x COLUMN (the columns are: station, elev)"},
        {write("given.csv", "east,north\n1,2\n"), {QStringLiteral("east"), QStringLiteral("up")},
         "0 points: there is no column \"up\" for y; give the column with --y COLUMN (the columns are: east, north)"},
        {write("text.csv", "lon,lat\nn/a,3\nfar,4\n"), {}, "0 points (x from lon, y from lat), 2 lines without usable "
                                                             "coordinates (first at line 2: lon \"n/a\" is not a number)"},
        {write("header.csv", "x,y\n"), {}, "0 points (x from x, y from y): the file has no data lines"},
        {dir.filePath(QStringLiteral("missing.csv")), {}, "0 points: Cannot read"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        HostWindow w({});
        w.show();
        const QString report = w.ShowPointsOf(r.path, r.columns);
        EXPECT_TRUE(report.contains(QString::fromUtf8(r.reason))) << report.toStdString();
        EXPECT_EQ(w.statusBar()->currentMessage(), report);
        ASSERT_TRUE(w.ImportProblem());
        EXPECT_TRUE(w.ImportProblem()->isVisible());
        EXPECT_EQ(w.ImportProblem()->text(), report);
        EXPECT_EQ(w.Layer()->EventCount(), 0);
    }
    HostWindow w({});
    w.ShowPointsOf(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"));
    EXPECT_FALSE(w.ImportProblem()); // points: the status bar is enough
    // Points shown before the window is: the count beside the map is that of the map.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto countShown = [&] {
        for (const QLabel* label : w.statusBar()->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("points  |"))) return label->text();
        return QString();
    };
    for (int i = 0; i < 100 && !countShown().startsWith(QStringLiteral("92 points")); ++i) QTest::qWait(20);
    EXPECT_TRUE(countShown().startsWith(QStringLiteral("92 points"))) << countShown().toStdString();
}

TEST(HostFlow, OpenCloseAndReopenTheMappingToolWithClicksForwardedWhileIdentifying) {
    RegisterAllClasses();
    const QString system = QStringLiteral("maphost-test-%1").arg(QCoreApplication::applicationPid());
    const QString folder = HostWindow::ComponentFolder() + u'/' + system;
    QDir(folder).removeRecursively();
    HostWindow w({system, QString(), QString()});
    w.show();

    automation::Object* first = nullptr;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(w.OpenMappingTool());
        EXPECT_TRUE(QDir(folder).exists()); // the host made the system folder
        auto mapping = automation::RefCast<component::Mapping>(w.Tool());
        ASSERT_TRUE(mapping);
        if (round == 1) first = mapping.get();
        EXPECT_EQ(mapping.get(), first); // one object serves every opening
        ASSERT_TRUE(mapping->Window()->Dialog());
        EXPECT_TRUE(mapping->Window()->Dialog()->isVisible());
        EXPECT_EQ(mapping->Window()->m_objTrackingLayer.get(), w.Layer().get());
        EXPECT_EQ(component::g_objMapController.get(), &w.Controller());

        // Clicks go to the tool only while its identify flag is on.
        const int before = w.ForwardedClicks();
        w.ForwardClick(QPointF(10, 10));
        EXPECT_EQ(w.ForwardedClicks(), before);
        mapping->SetFlag(component::Event_Mapping, automation::VTrue);
        // The ring of an earlier identify goes at the next one, which here finds no point.
        w.Controller().HighlightShape(automation::Ref<automation::Object>(new maphost::Point(0, 0)), 0);
        ASSERT_TRUE(w.Canvas()->HighlightVisible());
        QTest::mouseClick(w.Canvas(), Qt::LeftButton, {}, QPoint(40, 30));
        EXPECT_EQ(w.ForwardedClicks(), before + 1);
        EXPECT_FALSE(w.Canvas()->HighlightVisible());

        w.Controller().HighlightShape(automation::Ref<automation::Object>(new maphost::Point(0, 0)), 0);
        mapping->Window()->Dialog()->close(); // the window's close box
        QTest::qWait(20);
        EXPECT_EQ(w.CloseMeCount(), round);
        EXPECT_FALSE(w.Canvas()->HighlightVisible()) << "the ring goes with the tool";
        // Kept, unloaded: the unload released the layer, the next opening hands it in again.
        EXPECT_TRUE(w.Tool());
        EXPECT_FALSE(mapping->Window()->IsLoaded());
        EXPECT_FALSE(mapping->Window()->m_objTrackingLayer);
    }
    QDir(folder).removeRecursively();
}

// What a run of the tool inside the host needs: the classes registered, a
// scheme store of the test's own (a "Mapping0" left by another run would
// change the classes), scripted dialogs, and a system folder of its own that
// is gone afterwards.
struct ToolRun {
    explicit ToolRun(const char* prefix)
        : registered((RegisterAllClasses(), true)), // before the override below, which it would replace
          system(QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(QCoreApplication::applicationPid())),
          folder(HostWindow::ComponentFolder() + u'/' + system) {
        forms::SetUi(&ui);
        QDir(folder).removeRecursively();
    }
    ~ToolRun() {
        forms::SetUi(nullptr);
        QDir(folder).removeRecursively();
    }
    const bool registered;
    const QString system, folder;
    forms::ScriptedUi ui{[](const QString& m) { ADD_FAILURE() << m.toStdString(); }};
    QTemporaryDir schemes;
    automation::ScopedClassOverride store{companions::kSchemeStoreProgId, [this] {
        return automation::Ref<automation::Object>(new legend::SchemeStore(schemes.filePath(QStringLiteral("schemes.json"))));
    }};
};

// The whole road through the host: the tool imports meuse.csv with coordinates
// converted by our controller, places its points on our layer with our
// symbols, and identifies the point under a click on our canvas.
TEST(HostFlow, MeuseMappedByTheToolIsDrawnAndIdentifiedByAClick) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    ToolRun run("maphost-e2e");
    forms::ScriptedUi& ui = run.ui;
    const QString& system = run.system;
    HostWindow w({system, QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:3857")});
    w.resize(900, 700);
    w.show();
    ASSERT_TRUE(w.OpenMappingTool());
    auto mapping = automation::RefCast<component::Mapping>(w.Tool());
    window::frmMapping* win = mapping->Window();

    ui.ExpectInputBox(QStringLiteral("The column 'dist.m' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', ' * ' etc. \r\n please change the column name : "),
                      QStringLiteral("Column Header Error !"), QStringLiteral("column14"), QStringLiteral("distm"));
    EXPECT_TRUE(win->ImportCsvFile(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), QStringLiteral("meuse")));
    win->cboDataSource->setCurrentIndex(win->cboDataSource->findText(QStringLiteral("meuse")));
    win->cboDataSource_Click();
    win->cboDataField->setCurrentIndex(win->cboDataField->findText(QStringLiteral("zinc")));
    ASSERT_GE(win->cboDataField->currentIndex(), 0);
    win->cmdAddMapping_Click();
    ui.VerifyAllConsumed();

    ASSERT_EQ(w.Layer()->EventCount(), 155);
    std::set<std::int32_t> colours;
    for (const maphost::EventRecord& e : w.Layer()->Events()) {
        EXPECT_GE(e.symbol, 0);
        EXPECT_LE(e.symbol, 6);
        colours.insert(w.Layer()->StyleOf(e.symbol).color);
        EXPECT_TRUE(e.Tag().startsWith(QStringLiteral("0,"))) << e.Tag().toStdString();
    }
    EXPECT_GT(colours.size(), 2u);
    // The first record, converted to web mercator metres by our controller.
    EXPECT_NEAR(w.Layer()->Events()[0].x, 641040, 50);
    // The credit line names the file the source came from, as exports of the headless command do.
    for (int i = 0; i < 100 && !w.CreditLine().contains(QStringLiteral("data: ")); ++i) QTest::qWait(20);
    EXPECT_TRUE(w.CreditLine().endsWith(QStringLiteral("data: meuse.csv"))) << w.CreditLine().toStdString();

    w.Canvas()->ZoomToExtent();
    ExpectNoPointUnderTheOverlays(w);
    const maphost::EventRecord& target = w.Layer()->Events()[40];
    const QPoint at = w.Canvas()->MapToPixel(QPointF(target.x, target.y)).toPoint();
    mapping->SetFlag(component::Event_Mapping, automation::VTrue);
    QTest::mouseClick(w.Canvas(), Qt::LeftButton, {}, at);
    EXPECT_EQ(w.ForwardedClicks(), 1);
    EXPECT_TRUE(win->m_objListView); // the record is listed
    EXPECT_TRUE(w.Canvas()->HighlightVisible());
    // Del Mapping of the ringed point's source takes the ring off the map with the points.
    win->cmdDelMapping_Click();
    EXPECT_EQ(w.Layer()->EventCount(), 0);
    EXPECT_FALSE(w.Canvas()->HighlightVisible());
    win->cmdAddMapping_Click();
    QTest::mouseClick(w.Canvas(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(w.Canvas()->HighlightVisible());

    if (qEnvironmentVariableIsSet("ZZ_MAPHOST_SHOT")) w.Canvas()->RenderImage().save(qEnvironmentVariable("ZZ_MAPHOST_SHOT"));
    win->cmdExit_Click();
    EXPECT_EQ(w.CloseMeCount(), 1);
}

// No silent misplacement: a data source imported under one map system and
// mapped under another gives one notice naming both and the ways out, with
// its points placed as before; one imported and mapped under the same system
// gives none, and so does a table made by other means (it has no record).
TEST(HostFlow, PointsMappedUnderAnotherMapSystemThanTheirImportGiveOneNotice) {
    ToolRun run("maphost-crs");
    forms::ScriptedUi& ui = run.ui;
    const QString& system = run.system;
    HostWindow w({system, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:4326")});
    w.show();
    ASSERT_TRUE(w.OpenMappingTool());
    auto mapping = automation::RefCast<component::Mapping>(w.Tool());
    window::frmMapping* win = mapping->Window();
    const auto map = [&](const char* source, const char* field) {
        win->cboDataSource->setCurrentIndex(win->cboDataSource->findText(QString::fromUtf8(source)));
        win->cboDataSource_Click();
        win->cboDataField->setCurrentIndex(win->cboDataField->findText(QString::fromUtf8(field)));
        ASSERT_GE(win->cboDataField->currentIndex(), 0) << field;
        win->cmdAddMapping_Click();
        QTest::qWait(10); // the host looks once the burst of new points is over
    };

    ASSERT_TRUE(win->ImportCsvFile(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"), QStringLiteral("oregon")));
    map("oregon", "tann");
    EXPECT_EQ(w.NoticeCount(), 0); // imported and mapped under EPSG:4326
    {
        // Made by other means: the same layout, no record of a map system.
        const auto db = dao::OpenDatabase(win->m_strDatabasePath);
        auto def = db->CreateTableDef(QStringLiteral("made"));
        for (const char* f : {"dX", "dY", "x", "y", "v"}) def->Fields()->Append(def->CreateField(QString::fromUtf8(f), dao::dbDouble));
        db->TableDefs()->Append(def);
        auto rs = db->OpenRecordset(QStringLiteral("made"));
        for (int i = 0; i < 3; ++i) {
            rs->AddNew();
            for (std::int16_t f = 0; f < 5; ++f) rs->SetValue(f, automation::Variant(f == 4 ? i * 10.0 : -120.0 + i));
            rs->Update();
        }
    }
    // Off the map before the system changes: points left on it would be
    // named at once (see the test below); this one looks at Add Mapping.
    win->cmdDelMapping_Click();
    win->cmdExit_Click();

    ASSERT_EQ(w.ApplySettings({system, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")}), QString());
    ASSERT_TRUE(w.OpenMappingTool());
    map("made", "v");
    EXPECT_EQ(w.NoticeCount(), 0);
    map("oregon", "tann");
    ASSERT_EQ(w.NoticeCount(), 1);
    for (const char* part : {"\"oregon\"", "EPSG:4326 (WGS 84)", "EPSG:3857 (WGS 84 / Pseudo-Mercator)",
                             "import the file again", "maphost --map-crs \"EPSG:4326\""})
        EXPECT_TRUE(w.LastNotice().contains(QString::fromUtf8(part))) << part << "\n" << w.LastNotice().toStdString();
    // Placed as before: at the stored coordinates, degrees on a mercator map.
    int oregon = 0;
    for (const maphost::EventRecord& e : w.Layer()->Events())
        if (e.serial && e.Tag().startsWith(QStringLiteral("0,"))) {
            ++oregon;
            EXPECT_TRUE(e.x > -125 && e.x < -116 && e.y > 41 && e.y < 47) << e.x << " " << e.y;
        }
    EXPECT_EQ(oregon, 92);
    // Shown in a window of its own, which leaves the host and the tool usable.
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && !box->isModal()) {
            ++shown;
            EXPECT_EQ(box->text(), w.LastNotice());
        }
    EXPECT_EQ(shown, 1);
    // A redraw of the same points says nothing more; the next Add Mapping says it again, once.
    w.Canvas()->update();
    QTest::qWait(10);
    EXPECT_EQ(w.NoticeCount(), 1);
    map("oregon", "tann");
    EXPECT_EQ(w.NoticeCount(), 2);

    // Closed, it gives the keyboard back to the tool the user pressed Add
    // Mapping in, although the window manager hands it to the box's parent,
    // the host (as the test does here; the return comes after that).
    QWidget* tool = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == u"frmMapping") tool = top;
    ASSERT_TRUE(tool);
    QApplication::setActiveWindow(tool);
    QCoreApplication::processEvents();
    if (QApplication::activeWindow() == tool) { // the platform activates windows
        map("oregon", "tann");
        ASSERT_EQ(w.NoticeCount(), 3);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && !box->isModal()) box->close();
        QApplication::setActiveWindow(&w);
        QTest::qWait(10);
        EXPECT_EQ(QApplication::activeWindow(), tool);
    }

    ui.VerifyAllConsumed();
    win->cmdExit_Click();
}

// A map system changed in the settings with points on the map: the host's own
// points file is read again for the new system, and the tool's points, whose
// map coordinates were stored for the old one, get the misplacement notice at
// once instead of standing silently under a credit line and a scale bar of the
// new system. Back to the system of the import, nothing is misplaced.
TEST(HostFlow, AChangedMapSystemPlacesTheHostsPointsAnewAndNamesTheToolsMisplacedOnes) {
    ToolRun run("maphost-crs-change");
    const QString& system = run.system;
    const QString oregon = QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv");
    HostWindow w({system, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:4326")});
    w.show();
    ASSERT_TRUE(w.ImportFile(oregon).contains(QStringLiteral("92 points")));
    ASSERT_TRUE(w.OpenMappingTool());
    window::frmMapping* win = automation::RefCast<component::Mapping>(w.Tool())->Window();
    ASSERT_TRUE(win->ImportCsvFile(oregon, QStringLiteral("oregon")));
    win->cboDataField->setCurrentIndex(win->cboDataField->findText(QStringLiteral("tann")));
    win->cmdAddMapping_Click();
    QTest::qWait(10);
    ASSERT_EQ(w.NoticeCount(), 0);
    const auto firstHostPoint = [&]() -> std::optional<maphost::EventRecord> {
        for (const maphost::EventRecord& e : w.Layer()->Events())
            if (e.symbol >= maphost::kHostSymbol) return e;
        return std::nullopt;
    };
    struct Step {
        const char* mapCrs;
        double hostX; // the first station, -120.717 degrees, in the map's system
        int notices;  // misplacement notices so far
    };
    for (const Step& step : {Step{"EPSG:3857", -13438155, 1}, Step{"EPSG:4326", -120.717, 1}}) {
        SCOPED_TRACE(step.mapCrs);
        ASSERT_EQ(w.ApplySettings({system, QStringLiteral("EPSG:4326"), QString::fromUtf8(step.mapCrs)}), QString());
        ASSERT_TRUE(firstHostPoint());
        EXPECT_NEAR(firstHostPoint()->x, step.hostX, 1);
        EXPECT_EQ(w.PointsFiles().size(), 1u);
        EXPECT_EQ(w.NoticeCount(), step.notices);
    }
    for (const char* part : {"\"oregon\"", "EPSG:4326 (WGS 84)", "EPSG:3857 (WGS 84 / Pseudo-Mercator)"})
        EXPECT_TRUE(w.LastNotice().contains(QString::fromUtf8(part))) << part << "\n" << w.LastNotice().toStdString();
    run.ui.VerifyAllConsumed();
    win->cmdExit_Click();
}

// A new map system is drawn at once: the credit line and the status bar's
// scale are painted from the settings, and with no points file or layer to
// read again nothing else would ask the canvas to paint. A view the user had
// moved is in the old system's numbers: it follows the map again.
TEST(HostFlow, AChangedMapSystemRepaintsTheCreditLineAndScale) {
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:4326")});
    w.resize(800, 600);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (int i = 0; i < 50 && w.ScaleStatusText().isEmpty(); ++i) QTest::qWait(10);
    w.Canvas()->ZoomIn();
    ASSERT_FALSE(w.Canvas()->FollowsExtent());
    QTest::qWait(50); // painted at the zoomed scale
    const QString degrees = w.ScaleStatusText();
    ASSERT_FALSE(degrees.isEmpty());
    ASSERT_EQ(w.ApplySettings({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")}), QString());
    for (int i = 0; i < 50 && w.ScaleStatusText() == degrees; ++i) QTest::qWait(10);
    EXPECT_NE(w.ScaleStatusText(), degrees) << "painted for the new system";
    EXPECT_TRUE(w.Canvas()->FollowsExtent());
}

// Quit (or the close box) while an import runs: the progress window refuses
// to close until the import has stopped, and is then hidden, not closed, so
// Qt's quit on the last window never comes. The run must end all the same, or
// a process without a window keeps the system's lock. The application's own
// loop runs here, with a watchdog that ends it with 1.
TEST(HostFlow, ClosingTheHostDuringAnImportEndsTheRun) {
    ToolRun run("maphost-quit");
    HostWindow w({run.system, QString(), QString()});
    w.show();
    ASSERT_TRUE(w.OpenMappingTool());
    window::frmMapping* win = automation::RefCast<component::Mapping>(w.Tool())->Window();
    int yields = 0;
    run.ui.OnDoEvents = [&] {
        if (++yields == 20) w.close(); // as Ctrl+Q would, in the import's yield
    };
    std::optional<bool> imported;
    QTimer::singleShot(0, &w, [&] {
        imported = win->ImportCsvFile(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"), QStringLiteral("oregon"));
        run.ui.OnDoEvents = nullptr;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_TRUE(imported);
    EXPECT_FALSE(*imported); // stopped by the window's unload
    EXPECT_GE(yields, 20);
}

// The layers panel follows the map: Add Mapping through the tool lists the
// source with its classes and counts, Del Mapping takes it off again.
TEST(HostLayers, ThePanelFollowsAddAndDelMapping) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    ToolRun run("maphost-panel");
    HostWindow w({run.system, QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:3857")});
    w.show();
    ASSERT_TRUE(w.OpenMappingTool());
    auto mapping = automation::RefCast<component::Mapping>(w.Tool());
    window::frmMapping* win = mapping->Window();
    run.ui.ExpectInputBox(QStringLiteral("The column 'dist.m' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', ' * ' etc. \r\n please change the column name : "),
                          QStringLiteral("Column Header Error !"), QStringLiteral("column14"), QStringLiteral("distm"));
    ASSERT_TRUE(win->ImportCsvFile(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), QStringLiteral("meuse")));
    win->cboDataSource->setCurrentIndex(win->cboDataSource->findText(QStringLiteral("meuse")));
    win->cboDataSource_Click();
    win->cboDataField->setCurrentIndex(win->cboDataField->findText(QStringLiteral("zinc")));
    QTreeWidgetItem* sources = w.Panel()->GroupItem(LayersPanel::MappedSources);
    const auto waitFor = [&](int children) {
        for (int i = 0; i < 200 && sources->childCount() != children; ++i) QTest::qWait(10);
        return sources->childCount();
    };
    win->cmdAddMapping_Click();
    ASSERT_EQ(waitFor(1), 1);
    EXPECT_TRUE(sources->child(0)->text(0).startsWith(QStringLiteral("meuse: zinc (155 points)"))) << sources->child(0)->text(0).toStdString();
    int counted = 0;
    for (int k = 0; k < sources->child(0)->childCount(); ++k) {
        const QString t = sources->child(0)->child(k)->text(0);
        counted += t.mid(t.lastIndexOf(u'(') + 1).chopped(1).toInt();
    }
    EXPECT_EQ(counted, 155); // the classes' counts add up to the file's records
    // The source's tick hides its points in the canvas and the next export
    // (PNG and SVG), and brings them back; the tool's points stay on the layer.
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("m.png")), svg = dir.filePath(QStringLiteral("m.svg"));
    const auto pointPixels = [&](bool canvas) {
        const MapPicture picture = w.PictureForExport(QSize(500, 400));
        const QImage image = canvas ? w.Canvas()->RenderImage() : (ExportPicture(picture, png), QImage(png));
        const ViewTransform& view = canvas ? w.Canvas()->View() : picture.view;
        int inked = 0;
        for (const EventRecord& e : w.Layer()->Events())
            if (image.pixelColor(view.ToPixel(QPointF(e.x, e.y)).toPoint()) != QColor(250, 250, 245)) ++inked;
        return inked;
    };
    const auto svgShapes = [&] {
        EXPECT_EQ(ExportPicture(w.PictureForExport(QSize(500, 400)), svg), QString());
        QFile f(svg);
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count("<circle") + 0) : -1;
    };
    // The picture's words: the legend's title and rows and the credit line.
    const auto svgText = [&] {
        EXPECT_EQ(ExportPicture(w.PictureForExport(QSize(500, 400)), svg), QString());
        QFile f(svg);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    EXPECT_EQ(pointPixels(false), 155);
    EXPECT_EQ(pointPixels(true), 155);
    const int shapesShown = svgShapes();
    const QString shownText = svgText();
    const EventRecord first = w.Layer()->RecordAt(0);
    const QPointF onFirst = w.Canvas()->View().ToPixel(QPointF(first.x, first.y));
    EXPECT_EQ(win->DispAttributes(onFirst.x(), onFirst.y()), automation::VTrue) << "a shown point is identified";
    EXPECT_TRUE(shownText.contains(QStringLiteral("meuse: zinc"))) << "the legend's title";
    EXPECT_TRUE(shownText.contains(QStringLiteral("data: meuse"))) << "the credit line";
    sources->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(w.SourceVisible(0));
    EXPECT_EQ(w.HiddenSources(), QStringList{QStringLiteral("meuse")});
    EXPECT_EQ(pointPixels(false), 0);
    EXPECT_EQ(pointPixels(true), 0);
    EXPECT_LE(svgShapes(), shapesShown - 155);
    // The legend describes no points that are not drawn, nor the credit data not shown.
    const QString hiddenText = svgText();
    EXPECT_FALSE(hiddenText.contains(QStringLiteral("meuse"))) << hiddenText.toStdString();
    const auto countShown = [&] {
        for (const QLabel* label : w.statusBar()->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("  |  system"))) return label->text();
        return QString();
    };
    EXPECT_TRUE(countShown().startsWith(QStringLiteral("0 points (155 hidden)  |"))) << countShown().toStdString();
    // Identify passes over the hidden points: a click on one lists nothing.
    EXPECT_EQ(win->DispAttributes(onFirst.x(), onFirst.y()), automation::VFalse);
    EXPECT_EQ(w.Layer()->EventCount(), 155);
    EXPECT_EQ(sources->child(0)->checkState(0), Qt::Unchecked); // listed again, the tick kept
    sources->child(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(pointPixels(false), 155);
    win->cmdDelMapping_Click();
    EXPECT_EQ(waitFor(0), 0);
    run.ui.VerifyAllConsumed();
    win->cmdExit_Click();
}

namespace {

// A GeoPackage of the shipped states in `dir`, to be moved or deleted by a test.
QString StatesCopy(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("states.gpkg"));
    QFile::copy(QStringLiteral(ZZ_SOURCE_DIR "/data/boundaries.gpkg"), path);
    return path;
}

QColor PixelAt(const QString& png, QPointF at) { return QImage(png).pixelColor(at.toPoint()); }

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// A background layer in the host: drawn under the points in the export, its
// panel tick takes it out of the next export; a file with no layer of the
// name, a missing file and one GDAL cannot read say why.
TEST(HostLayers, AddedLayerIsExportedUntilUnticked) {
    QTemporaryDir dir;
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")});
    const QString states = StatesCopy(dir);
    const auto r = w.AddLayerSource(states, QStringLiteral("states"));
    ASSERT_EQ(r.added, 1) << r.Text().toStdString();
    EXPECT_TRUE(r.notices.isEmpty());
    ASSERT_EQ(w.Background().Count(), 1);
    QTreeWidgetItem* group = w.Panel()->GroupItem(LayersPanel::BackgroundLayers);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->child(0)->text(0), QStringLiteral("states (states.gpkg) (56 features)"));
    // Zoom to layer shows the layer whole in the canvas.
    w.resize(800, 600);
    w.ZoomToLayer(0);
    const maphost::ViewTransform& v = w.Canvas()->View();
    const QRectF shown = QRectF(v.ToMap(QPointF(0, 0)), v.ToMap(QPointF(v.size.width(), v.size.height()))).normalized();
    EXPECT_TRUE(shown.contains(w.Background().Layers()[0].data->extent)) << v.unitsPerPixel;
    EXPECT_LT(shown.width(), 2 * w.Background().Layers()[0].data->extent.width() + 1e6);
    // Denver, inside Colorado, at the middle of an export fitted to it.
    double x = 0, y = 0;
    w.Controller().ConvertCoordinates(-104.99, 39.74, x, y);
    w.Layer()->SetSymbolCount(1);
    w.Layer()->AddEvent(x, y, 0);
    w.Layer()->AddEvent(x + 1e5, y + 1e5, 0); // a second point: an extent to fit
    const MapPicture picture = w.PictureForExport(QSize(400, 300));
    const QPointF mid = picture.view.ToPixel(QPointF(x + 5e4, y + 5e4));
    const QString png = dir.filePath(QStringLiteral("m.png"));
    ASSERT_EQ(ExportPicture(picture, png), QString());
    EXPECT_EQ(PixelAt(png, mid), w.Background().Layers()[0].style.fill.toRgb());
    group->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(w.Background().Layers()[0].visible);
    ASSERT_EQ(ExportPicture(w.PictureForExport(QSize(400, 300)), png), QString());
    EXPECT_EQ(PixelAt(png, mid), picture.background);

    struct Bad {
        QString path, layer, errorHas;
    };
    WriteFile(dir.filePath(QStringLiteral("bad.gpkg")), "not a GeoPackage at all");
    for (const Bad& b : {Bad{states, QStringLiteral("provinces"), QStringLiteral("has no layer \"provinces\"")},
                         Bad{dir.filePath(QStringLiteral("none.gpkg")), {}, QStringLiteral("there is no such file")},
                         Bad{dir.filePath(QStringLiteral("bad.gpkg")), {}, QStringLiteral("as a vector source")}}) {
        const auto e = w.AddLayerSource(b.path, b.layer);
        EXPECT_EQ(e.added, 0);
        EXPECT_TRUE(e.Text().contains(b.errorHas)) << e.Text().toStdString();
    }
    EXPECT_EQ(w.Background().Count(), 1);
    // A layer far from the points says so.
    const auto far = w.AddLayerSource(states, QStringLiteral("nation"));
    EXPECT_EQ(far.added, 1);
    w.Layer()->ClearEvents();
    w.Layer()->AddEvent(0, -8e6, 0); // the Southern Ocean, south of every state and territory's box
    w.Layer()->AddEvent(1000, -8e6 + 1000, 0);
    const auto apart = w.AddLayerSource(states, QStringLiteral("states"));
    EXPECT_TRUE(apart.Text().contains(QStringLiteral("lies wholly outside the map's extent"))) << apart.Text().toStdString();
}

// The host's points files: each in its own colour, listed top first; a tick
// takes a file's points off the map and back, Remove and a move reorder them.
TEST(HostLayers, PointsFilesHaveTheirOwnColourTickAndOrder) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    HostWindow w({QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:4326")});
    w.ShowPointsOf(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"));
    w.ShowPointsOf(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), {QStringLiteral("x"), QStringLiteral("y")});
    ASSERT_EQ(w.PointsFiles().size(), 2u);
    const auto& f = w.PointsFiles();
    EXPECT_NE(w.Layer()->StyleOf(f[0].symbol).color, w.Layer()->StyleOf(f[1].symbol).color);
    QTreeWidgetItem* group = w.Panel()->GroupItem(LayersPanel::PointsFiles);
    ASSERT_EQ(group->childCount(), 2);
    EXPECT_TRUE(group->child(0)->text(0).startsWith(QStringLiteral("meuse.csv"))); // drawn last: listed first
    const int all = w.Layer()->EventCount();
    w.SetPointsFileVisible(1, false);
    EXPECT_EQ(w.Layer()->EventCount(), 92);
    w.SetPointsFileVisible(1, true);
    EXPECT_EQ(w.Layer()->EventCount(), all);
    w.Panel()->MoveEntry(LayersPanel::PointsFiles, 0, 1); // meuse to the bottom
    EXPECT_TRUE(w.PointsFiles()[0].path.endsWith(QStringLiteral("meuse.csv")));
    EXPECT_EQ(w.Layer()->Events().back().symbol, w.PointsFiles()[1].symbol) << "oregon now drawn last";
    w.Panel()->RemoveEntry(w.Panel()->GroupItem(LayersPanel::PointsFiles)->child(1)); // meuse
    EXPECT_EQ(w.Layer()->EventCount(), 92);
    EXPECT_EQ(w.PointsFiles().size(), 1u);
}

// Remembered: a run adds a layer and gives it a style; the next starts with
// it and the view; once its file is gone a start says so once and skips it.
TEST(HostLayers, LayersAndViewRememberedAcrossRunsAndAMissingFileReportedOnce) {
    QTemporaryDir dir;
    const QString states = StatesCopy(dir);
    const HostSettings s{QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")};
    LayerStyle style{QColor(10, 20, 30), QColor(200, 100, 50), 0.5, 2};
    {
        HostWindow first(s);
        ASSERT_EQ(first.AddLayerSource(states, QStringLiteral("nation")).added, 1);
        ASSERT_EQ(first.AddLayerSource(states, QStringLiteral("states")).added, 1);
        first.AddLayerSource(states, QStringLiteral("counties"), {}, false); // the command line's: this run only
        first.Background().SetStyle(0, style);
        first.Background().SetVisible(1, false);
        first.Canvas()->SetView(QPointF(-1.3e7, 5e6), 2500);
        first.KeepMap();
    }
    {
        HostWindow second(s);
        bool viewRestored = false;
        EXPECT_EQ(second.RestoreMap(&viewRestored), QString());
        EXPECT_TRUE(viewRestored);
        ASSERT_EQ(second.Background().Count(), 2);
        EXPECT_EQ(second.Background().Layers()[0].data->layerName, QStringLiteral("nation"));
        EXPECT_EQ(second.Background().Layers()[0].style, style);
        EXPECT_EQ(second.Background().Layers()[1].data->layerName, QStringLiteral("states"));
        EXPECT_FALSE(second.Background().Layers()[1].visible);
        EXPECT_NEAR(second.Canvas()->View().center.x(), -1.3e7, 1e-6);
        EXPECT_EQ(second.Canvas()->View().unitsPerPixel, 2500);
    }
    ASSERT_TRUE(QFile::remove(states));
    {
        HostWindow third(s);
        const QString notice = third.RestoreMap();
        EXPECT_EQ(notice.count(states), 1) << notice.toStdString();
        EXPECT_EQ(third.Background().Count(), 0);
    }
    HostWindow fourth(s);
    EXPECT_EQ(fourth.RestoreMap(), QString()) << "reported once, not at every start";
}

// A view the user never panned or zoomed followed the points: the next run
// follows them again instead of keeping that place, where points mapped
// elsewhere would leave the map empty; a moved view is kept (the test above).
TEST(HostLayers, AViewNeverMovedFollowsThePointsOfTheNextRun) {
    const HostSettings s{QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:4326")};
    {
        HostWindow first(s);
        first.resize(800, 600);
        ASSERT_TRUE(first.Canvas()->FollowsExtent());
        first.KeepMap();
    }
    HostWindow second(s);
    second.resize(800, 600);
    bool viewRestored = false;
    EXPECT_EQ(second.RestoreMap(&viewRestored), QString());
    EXPECT_FALSE(viewRestored);
    EXPECT_TRUE(second.Canvas()->FollowsExtent());
    ASSERT_TRUE(second.ImportFile(QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv")).contains(QStringLiteral("92 points")));
    const QPointF centre = second.Canvas()->View().center; // Oregon: about 120.5 W, 44 N
    EXPECT_TRUE(centre.x() > -125 && centre.x() < -116 && centre.y() > 41 && centre.y() < 47) << centre.x() << " " << centre.y();
}

// File > Save map and Open map: the layers, their order, styles and ticks
// and the view come back in another window from the file; a file that is no
// map and one whose layer file is gone say so.
TEST(HostLayers, SavedMapFileOpensWithItsLayersAndView) {
    QTemporaryDir dir;
    const QString states = StatesCopy(dir), map = dir.filePath(QStringLiteral("m.zzmap.json"));
    const HostSettings s{QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")};
    std::vector<maphost::BackgroundLayer> saved;
    {
        HostWindow w(s);
        w.resize(800, 600);
        ASSERT_EQ(w.AddLayerSource(states, QStringLiteral("states")).added, 1);
        ASSERT_EQ(w.AddLayerSource(states, QStringLiteral("nation"), {}, false).added, 1); // this run only: saved too
        LayerStyle style = w.Background().Layers()[0].style;
        style.fill = QColor(10, 20, 30, 200);
        style.opacity = 0.5;
        w.Background().SetStyle(0, style);
        w.Background().SetVisible(1, false);
        w.Canvas()->SetView(QPointF(-1.2e7, 4.5e6), 1234);
        ASSERT_EQ(w.SaveMapFile(map), QString());
        saved = w.Background().Layers();
    }
    HostWindow w(s);
    w.resize(800, 600);
    bool opened = false;
    ASSERT_EQ(w.OpenMapFile(map, &opened), QString());
    EXPECT_TRUE(opened);
    ASSERT_EQ(w.Background().Count(), 2);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(w.Background().Layers()[i].data->layerName, saved[i].data->layerName);
        const LayerStyle& got = w.Background().Layers()[i].style;
        EXPECT_EQ(got.fill.rgba(), saved[i].style.fill.rgba()); // 8 bits a channel in the file
        EXPECT_EQ(got.outline.rgba(), saved[i].style.outline.rgba());
        EXPECT_EQ(got.opacity, saved[i].style.opacity);
        EXPECT_EQ(got.outlineWidth, saved[i].style.outlineWidth);
        EXPECT_EQ(w.Background().Layers()[i].visible, saved[i].visible);
    }
    EXPECT_NEAR(w.Canvas()->View().center.x(), -1.2e7, 1e-6);
    EXPECT_EQ(w.Canvas()->View().unitsPerPixel, 1234);

    struct Bad {
        QByteArray bytes;
        QString says;
    };
    for (const Bad& b : {Bad{"not json", QStringLiteral("is not a map file")},
                         Bad{"{\"layers\": []}", QStringLiteral("no \"format\": \"zozudoroz-map\"")}}) {
        WriteFile(dir.filePath(QStringLiteral("bad.json")), b.bytes);
        EXPECT_TRUE(w.OpenMapFile(dir.filePath(QStringLiteral("bad.json")), &opened).contains(b.says));
        EXPECT_FALSE(opened);
        EXPECT_EQ(w.Background().Count(), 2); // the map shown is kept
    }
    ASSERT_TRUE(QFile::remove(states));
    const QString gone = w.OpenMapFile(map, &opened);
    EXPECT_EQ(gone.count(states), 1) << gone.toStdString();
    EXPECT_EQ(w.Background().Count(), 0);
    EXPECT_TRUE(w.SaveMapFile(dir.filePath(QStringLiteral("no/such/folder.json"))).startsWith(QStringLiteral("Cannot write")));
}

// A data source the user hid stays hidden: kept by its name in the settings
// (the next run hides it at whatever index it is mapped) and in a map file;
// a map file that names no hidden sources leaves the choice as it is.
TEST(HostLayers, HiddenSourcesRememberedAcrossRunsAndInTheMapFile) {
    QTemporaryDir dir;
    const QString map = dir.filePath(QStringLiteral("m.zzmap.json")), older = dir.filePath(QStringLiteral("old.zzmap.json"));
    const HostSettings s{QStringLiteral("Demo"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")};
    // Points of two tool sources, as Add Mapping tags and symbols them.
    const auto mapTwo = [](HostWindow& w, const std::vector<QString>& names) {
        w.Layer()->SetSymbolCount(2 * maphost::PointTally::kSymbolsPerSource);
        w.SetSourceNames(names);
        for (int source = 0; source < 2; ++source)
            w.Layer()->AddEvent(100.0 * source, 50, source * maphost::PointTally::kSymbolsPerSource, QStringLiteral("%1,0,zinc").arg(source));
    };
    {
        HostWindow w(s);
        mapTwo(w, {QStringLiteral("meuse"), QStringLiteral("oregon_stations")});
        w.SetSourceVisible(0, false);
        EXPECT_EQ(w.HiddenSources(), QStringList{QStringLiteral("meuse")});
        w.KeepMap();
        ASSERT_EQ(w.SaveMapFile(map), QString());
        QFile f(map);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        EXPECT_EQ(o.value(u"hiddenSources").toArray(), QJsonArray{QStringLiteral("meuse")});
        o.remove(QStringLiteral("hiddenSources"));
        WriteFile(older, QJsonDocument(o).toJson());
    }
    {
        HostWindow next(s);
        EXPECT_EQ(next.RestoreMap(), QString());
        EXPECT_EQ(next.HiddenSources(), QStringList{QStringLiteral("meuse")});
        mapTwo(next, {QStringLiteral("oregon_stations"), QStringLiteral("meuse")}); // meuse at index 1 now
        EXPECT_TRUE(next.SourceVisible(0));
        EXPECT_FALSE(next.SourceVisible(1));
        EXPECT_EQ(next.Layer()->NearestEvent(100, 50), 0) << "the hidden point at the click is passed over";
        EXPECT_EQ(next.Layer()->ShownExtent(), QRectF(0, 50, 0, 0)) << "a view of the points fits those shown";
        next.SetSourceVisible(1, true);
        EXPECT_TRUE(next.HiddenSources().isEmpty());
        EXPECT_EQ(next.Layer()->NearestEvent(100, 50), 1);
        ASSERT_EQ(next.OpenMapFile(older), QString());
        EXPECT_TRUE(next.HiddenSources().isEmpty()) << "a file without the list keeps the choice";
        ASSERT_EQ(next.OpenMapFile(map), QString());
        EXPECT_EQ(next.HiddenSources(), QStringList{QStringLiteral("meuse")});
        EXPECT_FALSE(next.SourceVisible(1));
    }
    QSettings().remove(QLatin1String(HostWindow::kHiddenSourcesKey));
}

// The headless command draws --layer sources under the points (Oregon's
// counties under the stations) and refuses a missing file as a bad argument.
TEST(HostLayers, HeadlessExportWithLayers) {
    QTemporaryDir dir;
    const QString data = QStringLiteral(ZZ_SOURCE_DIR "/data/");
    const auto parsed = ParseCommandLine({QStringLiteral("maphost"), QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"),
                                          QStringLiteral("--map-crs"), QStringLiteral("EPSG:2991"),
                                          QStringLiteral("--import"), data + QStringLiteral("oregon-stations.csv"),
                                          QStringLiteral("--layer"), data + QStringLiteral("boundaries.gpkg:counties"),
                                          QStringLiteral("--layer"), data + QStringLiteral("boundaries.gpkg:states"),
                                          QStringLiteral("--export"), dir.filePath(QStringLiteral("o.svg"))},
                                         {});
    ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
    EXPECT_EQ(parsed.options->layers.size(), 2);
    {
        HostWindow w(parsed.options->settings);
        EXPECT_EQ(RunExport(w, *parsed.options), 0);
        EXPECT_EQ(w.Background().Count(), 2);
    }
    QFile svg(dir.filePath(QStringLiteral("o.svg")));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    // The counties filled in the first default colour, as paths.
    const QByteArray countiesFill = maphost::DefaultLayerStyle(0).fill.name().toLatin1();
    const qsizetype counties = text.indexOf("fill=\"" + countiesFill + "\"");
    ASSERT_GE(counties, 0) << countiesFill.toStdString();
    EXPECT_GE(text.indexOf("<path", counties), 0);
    HostOptions missing = *parsed.options;
    missing.layers = QStringList{dir.filePath(QStringLiteral("gone.gpkg"))};
    HostWindow w(missing.settings);
    EXPECT_EQ(RunExport(w, missing), 2);
    EXPECT_EQ(ParseCommandLine({QStringLiteral("maphost"), QStringLiteral("--layer-crs"), QStringLiteral("nonsense")}, {}).exitCode, 2);
}

// The last check of the headless command: the picture against a count of the
// records in the legend's classes made in the database file itself. Here the
// layer loses a point as Add Mapping places its last one (through the layer's
// own change notification, as another client of the layer would), so the
// tool says nothing, yet the picture holds 4 of the 5 records: exit 1 and
// the counts, after the file is written.
TEST(HeadlessMap, APictureWithFewerPointsThanTheRecordsClassedIsNoCompleteMap) {
    ToolRun run("maphost-fewer");
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("pts.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lon,lat,v\n-120,44,1\n-121,45,2\n-122,43,3\n-119,43.5,4\n-120.5,44.5,5\n");
    }
    const auto parsed = ParseCommandLine({QStringLiteral("maphost"), QStringLiteral("--system"), run.system,
                                          QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"),
                                          QStringLiteral("--map-crs"), QStringLiteral("EPSG:3857"),
                                          QStringLiteral("--csv"), csv, QStringLiteral("--field"), QStringLiteral("v"),
                                          QStringLiteral("--export"), dir.filePath(QStringLiteral("m.png"))},
                                         {});
    ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
    for (const bool losePoint : {false, true}) {
        SCOPED_TRACE(losePoint ? "a point lost" : "every point drawn");
        HostOptions o = *parsed.options;
        o.exporting.replace = true; // the second run imports the file again
        HostWindow w(o.settings);
        const auto layer = w.Layer();
        bool removed = false;
        const automation::Connection lose = layer->Changed.Connect([&] {
            layer->AcknowledgeChanges(); // told of every change, not only the first
            if (!losePoint || removed || layer->EventCount() != 5) return;
            removed = true;
            layer->RemoveEvent(0);
        });
        layer->AcknowledgeChanges(); // the next change is told
        ::testing::internal::CaptureStderr();
        const int rc = RunExport(w, o);
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        EXPECT_EQ(removed, losePoint);
        EXPECT_EQ(rc, losePoint ? 1 : 0) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("wrote "))) << err.toStdString();
        EXPECT_EQ(err.contains(QStringLiteral("the map is not complete: the picture holds 4 points of \"pts\", but 5 of "
                                              "its records lie in the legend's classes")),
                  losePoint)
            << err.toStdString();
    }
}

// The intervals the headless command's last count compares against: a value
// lies in one of them exactly when it lies in a class (lower < v <= upper),
// whatever the classes' order, overlaps, gaps and empty classes, checked
// against the classes themselves on values at, beside and between the bounds.
TEST(HeadlessMap, ClassUnionHoldsExactlyTheValuesOfTheClasses) {
    using Intervals = std::vector<std::pair<double, double>>;
    const auto classes = [](std::initializer_list<std::pair<const char*, const char*>> bounds) {
        std::vector<LegendClass> out;
        for (const auto& [lower, upper] : bounds) out.push_back(LegendClass{QString::fromLatin1(lower), QString::fromLatin1(upper), {}, 0});
        return out;
    };
    struct Case { const char* name; std::vector<LegendClass> classes; Intervals expected; };
    const Case cases[] = {
        {"seven classes that touch", classes({{"-100", "0"}, {"0", "83"}, {"83", "166"}, {"166", "250"}, {"250", "333"}, {"333", "416"}, {"416", "499"}}),
         {{-100, 499}}},
        {"a gap stays a gap", classes({{"0", "10"}, {"20", "30"}}), {{0, 10}, {20, 30}}},
        {"out of order, overlapping", classes({{"20", "30"}, {"5", "25"}, {"0", "10"}}), {{0, 30}}},
        {"one inside another", classes({{"0", "100"}, {"10", "20"}}), {{0, 100}}},
        {"empty classes add nothing", classes({{"5", "5"}, {"9", "3"}, {"1", "2"}}), {{1, 2}}},
        {"bounds read as numbers, as the legend's", classes({{"1,5", "2e1"}, {" 20", "&H20"}}), {{1, 32}}},
        {"no class", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Intervals got = ClassUnion(c.classes);
        EXPECT_EQ(got, c.expected);
        std::vector<double> probes;
        for (const LegendClass& k : c.classes)
            for (const QString& b : {k.lower, k.upper}) {
                const double v = automation::NumericPrefixValue(b);
                probes.insert(probes.end(), {v, std::nextafter(v, -1e300), std::nextafter(v, 1e300), v + 0.5, v - 0.5});
            }
        for (const double v : probes) {
            const bool inClass = std::any_of(c.classes.begin(), c.classes.end(), [&](const LegendClass& k) {
                return automation::NumericPrefixValue(k.lower) < v && v <= automation::NumericPrefixValue(k.upper);
            });
            const bool inUnion = std::any_of(got.begin(), got.end(), [&](const auto& i) { return i.first < v && v <= i.second; });
            EXPECT_EQ(inUnion, inClass) << v;
        }
    }
}

// --fit-around: meuse's picture fitted to the country around its samples
// shows the Netherlands' outline (places computed with cs2cs from their
// longitude and latitude: Amsterdam 121291 487362, Groningen 233770 582065,
// the North Sea off Noordwijk 25991 469666, in EPSG:28992), not only the
// inside of the country; a layer of no such name is refused with the names.
TEST(HostLayers, HeadlessExportFittedAroundTheCountryOfThePoints) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("m.png"));
    const auto options = [&](const QString& around) {
        return ParseCommandLine({QStringLiteral("maphost"), QStringLiteral("--source-crs"), QStringLiteral("EPSG:28992"),
                                 QStringLiteral("--map-crs"), QStringLiteral("EPSG:28992"),
                                 QStringLiteral("--import"), QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"),
                                 QStringLiteral("--layer"), QStringLiteral(ZZ_SOURCE_DIR "/data/boundaries.gpkg:countries"),
                                 QStringLiteral("--fit-around"), around, QStringLiteral("--export"), png},
                                {});
    };
    const auto parsed = options(QStringLiteral("Countries")); // the layer's name without regard to case
    ASSERT_TRUE(parsed.options) << parsed.message.toStdString();
    EXPECT_EQ(parsed.options->exporting.fitAround, QStringLiteral("Countries"));
    {
        HostWindow w(parsed.options->settings);
        ASSERT_EQ(RunExport(w, *parsed.options), 0);
        const MapPicture picture = w.PictureForExport(QSizeF(parsed.options->exportSize), parsed.options->exporting);
        const QImage image(png);
        const QColor land = w.Background().Layers()[0].style.fill.toRgb();
        const auto at = [&](double x, double y) { return image.pixelColor(picture.view.ToPixel(QPointF(x, y)).toPoint()); };
        EXPECT_EQ(at(121291, 487362), land);                // Amsterdam
        EXPECT_EQ(at(233770, 582065), land);                // Groningen
        EXPECT_EQ(at(25991, 469666), picture.background);   // the sea beyond the coast
        const QRectF shown(picture.view.ToMap(QPointF(0, 0)), picture.view.ToMap(QPointF(picture.view.size.width(), picture.view.size.height())));
        for (const EventRecord& e : w.Layer()->Events()) ASSERT_TRUE(shown.normalized().contains(e.x, e.y));
        EXPECT_LT(picture.view.unitsPerPixel * picture.view.size.width(), 1.5e6); // the country, not the world
        EXPECT_TRUE(picture.overlays.credit.endsWith(QString::fromUtf8(" \u00b7 boundaries: Natural Earth")))
            << picture.overlays.credit.toStdString();
    }
    HostWindow w(parsed.options->settings);
    std::vector<QString> said;
    const auto wrong = options(QStringLiteral("provinces"));
    ASSERT_TRUE(wrong.options);
    EXPECT_NE(RunExport(w, *wrong.options), 0);
    EXPECT_TRUE(w.WriteMap(png, QSize(400, 300), wrong.options->exporting)
                    .contains(QStringLiteral("No background layer \"provinces\" to fit the picture around (the map's layers: countries)")));
}

// Coordinates the map controller cannot convert: the import stores its lines
// and says so as ever; the host then says once, with the counts counted
// from the file (meuse.csv has 155 data lines, all in Dutch metres), the two
// systems, the first point and the likely cause; standard error is no place for it.
TEST(HostFlow, AnImportWhosePointsCannotBeConvertedGivesOneNoticeWithCountsAndCause) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    ToolRun run("maphost-unconverted");
    forms::ScriptedUi& ui = run.ui;
    HostWindow w({run.system, QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")});
    w.show();
    ASSERT_TRUE(w.OpenMappingTool());
    window::frmMapping* win = automation::RefCast<component::Mapping>(w.Tool())->Window();
    ui.ExpectInputBox(QStringLiteral("The column 'dist.m' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', ' * ' etc. \r\n please change the column name : "),
                      QStringLiteral("Column Header Error !"), QStringLiteral("column14"), QStringLiteral("distm"));
    EXPECT_TRUE(win->ImportCsvFile(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), QStringLiteral("meuse")));
    ui.VerifyAllConsumed();
    int lines = -1;        // data lines of the file, the header left out
    int firstDataLine = 0; // the file's line (from 1) of the first of them
    {
        QFile f(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        for (int line = 1; !f.atEnd(); ++line) {
            const bool data = !f.readLine().trimmed().isEmpty();
            lines += data;
            if (data && lines == 1) firstDataLine = line;
        }
    }
    ASSERT_EQ(lines, 155);
    for (int i = 0; i < 100 && w.ConversionNoticeCount() == 0; ++i) QTest::qWait(20);
    ASSERT_EQ(w.ConversionNoticeCount(), 1);
    for (const QString& part : {QStringLiteral("%1 of %1 points could not be converted").arg(lines),
                                QStringLiteral("from EPSG:4326 (WGS 84) to EPSG:3857 (WGS 84 / Pseudo-Mercator)"),
                                QStringLiteral("x 181072, y 333611 (line %1 of meuse.csv): Invalid coordinate").arg(firstDataLine),
                                QStringLiteral("These look like metres, not degrees")})
        EXPECT_TRUE(w.LastConversionNotice().contains(part)) << part.toStdString() << "\n" << w.LastConversionNotice().toStdString();
    QTest::qWait(1200); // nothing more converted: no second notice
    EXPECT_EQ(w.ConversionNoticeCount(), 1);

    // The host's own Show points of the same file: one notice, with the file's line.
    w.ShowPointsOf(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"));
    EXPECT_EQ(w.ConversionNoticeCount(), 2);
    EXPECT_TRUE(w.LastConversionNotice().contains(QStringLiteral("155 of 155 points could not be converted")));
    EXPECT_TRUE(w.LastConversionNotice().contains(QStringLiteral("(line %1 of meuse.csv)").arg(firstDataLine)))
        << w.LastConversionNotice().toStdString();
    QTest::qWait(1200);
    EXPECT_EQ(w.ConversionNoticeCount(), 2);

    // A caller that tells no file (the import told the end of its own): the
    // point is named by its place among the calls, never by the file before.
    double mx = 0, my = 0;
    EXPECT_THROW(w.Controller().ConvertCoordinates(181072, 333611, mx, my), automation::AutomationError);
    for (int i = 0; i < 100 && w.ConversionNoticeCount() == 2; ++i) QTest::qWait(20);
    ASSERT_EQ(w.ConversionNoticeCount(), 3);
    EXPECT_TRUE(w.LastConversionNotice().contains(QStringLiteral("x 181072, y 333611 (point 1 of the import): Invalid coordinate")))
        << w.LastConversionNotice().toStdString();
    win->cmdExit_Click();
}

// One process per system, with two real processes: while a host has the
// system open, a headless run and a second host on it are refused, naming
// the holder; nothing is written. Once the holder is gone, even killed
// without a chance to clean up, the system can be used again.
TEST(HostProgram, ASecondProcessOnTheSameSystemIsRefusedNamingTheHolder) {
    QTemporaryDir home;
    const QString system = QStringLiteral("maphost-lock-%1").arg(QCoreApplication::applicationPid());
    const QString folder = HostWindow::ComponentFolder() + u'/' + system;
    QDir(folder).removeRecursively();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto start = [&](QProcess& p, const QStringList& args) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), QStringList{QStringLiteral("--system"), system} + args);
    };
    QProcess holder;
    start(holder, {});
    ASSERT_TRUE(holder.waitForStarted());
    const QString lockFile = folder + QStringLiteral("/maphost.lock");
    for (int i = 0; i < 300 && !QFile::exists(lockFile); ++i) QTest::qWait(20);
    ASSERT_TRUE(QFile::exists(lockFile));

    const QString png = home.filePath(QStringLiteral("map.png"));
    const QStringList headless{QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326"), QStringLiteral("--map-crs"),
                               QStringLiteral("EPSG:4326"), QStringLiteral("--csv"),
                               QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv"), QStringLiteral("--field"),
                               QStringLiteral("tann"), QStringLiteral("--export"), png};
    for (const QStringList& args : {headless, QStringList{}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        QProcess second;
        start(second, args);
        ASSERT_TRUE(second.waitForFinished(60000));
        const QString err = QString::fromUtf8(second.readAllStandardError());
        EXPECT_EQ(second.exitCode(), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("The system \"%1\" is in use by maphost (process %2 on ")
                                     .arg(system).arg(holder.processId())))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("--system NAME"))) << err.toStdString();
    }
    EXPECT_FALSE(QFile::exists(png));
    EXPECT_FALSE(QDir(folder + QStringLiteral("/MappingDatabase")).exists()); // the refused run made nothing

    holder.kill(); // no clean-up: the lock file stays, its process is gone
    ASSERT_TRUE(holder.waitForFinished());
    ASSERT_TRUE(QFile::exists(lockFile));
    QProcess after;
    start(after, headless);
    ASSERT_TRUE(after.waitForFinished(60000));
    EXPECT_EQ(after.exitCode(), 0) << after.readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(png));
    EXPECT_FALSE(QFile::exists(lockFile)); // a run that ends well lets go
    QDir(folder).removeRecursively();
}
