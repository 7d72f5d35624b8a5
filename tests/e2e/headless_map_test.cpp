// Thematic maps without a window: the host drives the real tool through its
// Mapping object and window (the prompts answered by the headless services),
// and the exported map carries the legend the tool holds, with its counts,
// and one colour per class. Then `maphost` itself: its exit codes for bad
// arguments (2) and failures (1), and a replacement that needs --replace.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "component/Mapping.h"
#include "legend/legendwindow.h"
#include "legend/register.h"
#include "legend/schemestore.h"
#include "maphost/MapExport.h"
#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/register.h"
#include "platform/automation/convert.h"
#include "progress/register.h"
#include "platform/forms/scripted.h"
#include "viewers/register.h"
#include "support/shared_data.h"
#include "window/frmMapping.h"

using namespace zz;
using maphost::HostWindow;

namespace {

const QString kMeuse = QStringLiteral(ZZ_SHARED_DATA "/meuse.csv");

// One column of a CSV file as numbers (NA and empty cells left out).
std::vector<double> Column(const QString& path, const QString& name) {
    std::vector<double> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return values;
    const int col = static_cast<int>(QString::fromUtf8(f.readLine()).trimmed().split(u',').indexOf(name));
    while (!f.atEnd()) {
        bool ok = false;
        const double v = QString::fromUtf8(f.readLine()).trimmed().split(u',').value(col).toDouble(&ok);
        if (ok) values.push_back(v);
    }
    return values;
}

// Points per class of `ranges` by the tool's rule: lower < value <= upper, the first row that holds it.
std::vector<std::int64_t> Counts(const std::vector<double>& values, const automation::TextArray& ranges) {
    std::vector<std::int64_t> n(static_cast<std::size_t>(ranges.UBound(1) + 1));
    for (double v : values)
        for (std::int32_t k = 0; k <= ranges.UBound(1); ++k)
            if (ranges.At(k, 0).toDouble() < v && v <= ranges.At(k, 1).toDouble()) {
                ++n[static_cast<std::size_t>(k)];
                break;
            }
    return n;
}

QString PdfText(const QString& pdf) {
    QProcess run;
    run.start(QStandardPaths::findExecutable(QStringLiteral("pdftotext")), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    run.waitForFinished(30000);
    return QString::fromUtf8(run.readAllStandardOutput());
}

struct SystemFolder {
    QString name = QStringLiteral("HeadlessTest%1").arg(QCoreApplication::applicationPid());
    ~SystemFolder() { QDir(HostWindow::ComponentFolder() + u'/' + name).removeRecursively(); }
};

// The texts of an SVG picture, in drawing order.
QStringList SvgTexts(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList texts;
    QXmlStreamReader xml(&f);
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
    return texts;
}

// The legend schemes the host keeps for a system: in the system's folder.
QString SchemesOf(const QString& system) { return HostWindow::ComponentFolder() + u'/' + system + QStringLiteral("/schemes.json"); }

void RegisterAll() {
    legend::RegisterClasses();
    progress::RegisterClasses();
    viewers::RegisterClasses();
    maphost::RegisterClasses();
}

// meuse's zinc and, under the name of `copy` (a copy of meuse made here), its
// lead: two data sources mapped at once, in the system `system`.
maphost::HostOptions ZincAndLead(const QString& system, const QString& copy, int levels) {
    EXPECT_TRUE(QFile::copy(kMeuse, copy));
    maphost::HostOptions o;
    o.settings = {system, QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:28992")};
    o.exporting.sources = {{kMeuse, {}, QStringLiteral("zinc")}, {copy, {}, QStringLiteral("lead")}};
    o.exporting.levels = levels;
    return o;
}

} // namespace

TEST(HeadlessMap, TheToolsOwnLegendWithItsCountsAndOneColourPerClassForTwoSourcesAtOnce) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    RegisterAll();
    const SystemFolder system;
    QTemporaryDir dir;
    // A file name with a blank, which the tool asks to change.
    maphost::HostOptions o = ZincAndLead(system.name, dir.filePath(QStringLiteral("meuse copy.csv")), 5);
    o.exporting.title = QStringLiteral("Zinc and lead");
    HostWindow window(o.settings);
    window.SetOverlayOptions(o.exporting);
    QStringList printed;
    std::vector<QString> names;
    ASSERT_EQ(maphost::MakeThematicMap(window, o, [&](const QString& s) { printed << s; }, names), 0)
        << printed.join(u'\n').toStdString();
    // Each prompt is printed with its answer: the column gets its offered name,
    // the file name with a blank the name with "_", Reset the levels asked for.
    const QString log = printed.join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("(Column Header Error !): answered \"column14\""))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("(Dataset Name Error !): answered \"meuse_copy\""))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("(Reset Legend): answered \"5\"")), 2) << log.toStdString();
    window.SetSourceNames(names);

    const maphost::MapPicture picture = window.PictureForExport(QSize(900, 700));
    ASSERT_EQ(picture.legend.size(), 2u);
    legend::SchemeStore store(SchemesOf(system.name)); // the tool's store: the system's own
    const std::pair<const char*, const char*> mapped[] = {{"meuse", "zinc"}, {"meuse_copy", "lead"}};
    QImage png;
    const QString pngPath = dir.filePath(QStringLiteral("map.png")), pdfPath = dir.filePath(QStringLiteral("map.pdf"));
    ASSERT_EQ(maphost::ExportPicture(picture, pngPath), QString());
    ASSERT_EQ(maphost::ExportPicture(picture, pdfPath), QString());
    ASSERT_TRUE(png.load(pngPath));
    const QString pdf = PdfText(pdfPath);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const maphost::LegendSource& shown = picture.legend[static_cast<std::size_t>(s)];
        EXPECT_EQ(shown.name, QString::fromLatin1(mapped[s].first));
        EXPECT_EQ(shown.field, QString::fromLatin1(mapped[s].second));
        EXPECT_FALSE(shown.changedSinceMapping);
        automation::TextArray ranges, colors;
        store.GetSchemeRanges(QStringLiteral("Mapping%1").arg(s), ranges);
        store.GetSchemeColors(QStringLiteral("Mapping%1").arg(s), colors);
        ASSERT_EQ(ranges.UBound(1), 4);
        const std::vector<std::int64_t> counts = Counts(Column(kMeuse, shown.field), ranges);
        ASSERT_EQ(shown.classes.size(), 5u);
        std::set<QRgb> classColours;
        for (std::int32_t k = 0; k < 5; ++k) {
            const maphost::LegendClass& c = shown.classes[static_cast<std::size_t>(k)];
            // The bounds as the legend holds them, a leading "-" shown as a minus sign.
            const auto sign = [](QString b) { return b.startsWith(u'-') ? b.replace(0, 1, QChar(0x2212)) : b; };
            EXPECT_EQ(c.BoundsText(), sign(ranges.At(k, 0)) + QStringLiteral(" \u2013 ") + sign(ranges.At(k, 1)));
            EXPECT_EQ(c.count, counts[static_cast<std::size_t>(k)]);
            EXPECT_EQ(c.color, automation::ColorFromBgr(colors.At(k).toInt()));
            EXPECT_TRUE(pdf.contains(QRegularExpression(QRegularExpression::escape(c.BoundsText()) +
                                                        QStringLiteral("\\s+%1\\b").arg(c.count))))
                << c.BoundsText().toStdString() << "\n" << pdf.toStdString();
            if (c.count > 0) classColours.insert(c.color.rgb());
        }
        EXPECT_TRUE(pdf.contains(shown.name + QStringLiteral(": ") + shown.field));
        // The marker colours in the picture: the pixel at each of the source's
        // points, counted once each; one colour per class that has points.
        std::set<QRgb> drawn;
        const QString prefix = QStringLiteral("%1,").arg(s);
        for (const maphost::EventRecord& e : window.Layer()->Events())
            if (e.Tag().startsWith(prefix)) drawn.insert(png.pixel(picture.view.ToPixel(QPointF(e.x, e.y)).toPoint()));
        // The copy's points lie on the first source's: where one covers the
        // other, the pixel has the upper one's colour, so test the upper source alone.
        if (s == 1) {
            EXPECT_EQ(drawn, classColours);
        }
    }
    EXPECT_TRUE(pdf.contains(QStringLiteral("Zinc and lead")));
    EXPECT_TRUE(pdf.contains(QStringLiteral(" m\n")) || pdf.contains(QStringLiteral(" km"))); // the scale bar in metres
}

// The host window's legend follows the tool: Del Mapping takes a source out,
// a bound edited in the legend window shows at once (with the note that the
// points are older until Add Mapping), Add Mapping counts again; File >
// Export writes what the canvas shows.
TEST(HostMapLegend, FollowsDelMappingLegendEditsAndAddMappingAndIsExported) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    RegisterAll();
    const SystemFolder system;
    QTemporaryDir dir;
    const maphost::HostOptions o = ZincAndLead(system.name, dir.filePath(QStringLiteral("lead.csv")), 4);
    HostWindow window(o.settings);
    std::vector<QString> names;
    ASSERT_EQ(maphost::MakeThematicMap(window, o, [](const QString&) {}, names), 0);
    window.resize(900, 700);
    window.show();
    // What the tool says from here on is answered and kept, never shown modal.
    QStringList said;
    maphost::HeadlessUi ui([&](const QString& s) { said << s; });
    forms::ScopedUi scoped(ui);
    ASSERT_TRUE(window.OpenMappingTool());
    window::frmMapping* win = automation::RefCast<component::Mapping>(window.Tool())->Window();
    ASSERT_TRUE(win && win->IsLoaded());
    ASSERT_EQ(window.Legend().Current().size(), 2u);
    EXPECT_EQ(window.Legend().Current()[1].name, QStringLiteral("lead")); // from the tool's open list

    win->cboDataSource->setCurrentIndex(1);
    win->cmdDelMapping->click();
    ASSERT_EQ(window.Legend().Current().size(), 1u);
    EXPECT_EQ(window.Legend().Current()[0].field, QStringLiteral("zinc"));

    // The legend on the map is what is drawn: a bound edited in the legend
    // window, then a Reset to 3 classes, change no row of it (read from the
    // exported SVG) until Add Mapping draws them; only a note says so.
    const QString before = dir.filePath(QStringLiteral("before.svg")), edited = dir.filePath(QStringLiteral("edited.svg"));
    ASSERT_EQ(window.ExportTo(before), QString());
    const QStringList drawnRows = SvgTexts(before);
    ASSERT_TRUE(drawnRows.contains(QStringLiteral("meuse: zinc"))) << drawnRows.join(u'|').toStdString();
    const QString note = QStringLiteral("(legend window changed: Add Mapping draws it)");
    win->cboDataSource->setCurrentIndex(0);
    win->cboDataField->setCurrentIndex(win->cboDataField->findText(QStringLiteral("zinc")));
    win->cmdLegend->click();
    auto* legendWindow = dynamic_cast<legend::LegendWindow*>(win->LegendSlot(0).get());
    ASSERT_TRUE(legendWindow);
    legendWindow->UserEditedBound(1, 1, QStringLiteral("300"));
    ASSERT_TRUE(window.Legend().Refresh());
    EXPECT_TRUE(window.Legend().Current()[0].changedSinceMapping);
    ui.levels = QStringLiteral("3");
    win->cmdResetLegend->click();
    EXPECT_TRUE(said.join(u'\n').contains(QStringLiteral("(Reset Legend): answered \"3\""))) << said.join(u'\n').toStdString();
    said.clear();
    window.Legend().Refresh();
    ASSERT_EQ(window.ExportTo(edited), QString());
    QStringList rows = SvgTexts(edited);
    EXPECT_EQ(rows.removeAll(note), 1) << rows.join(u'|').toStdString();
    EXPECT_EQ(rows, drawnRows);
    // Add Mapping draws the three classes: the legend is theirs, counted from the file.
    win->cmdAddMapping->click();
    EXPECT_FALSE(window.Legend().Current()[0].changedSinceMapping);
    const std::vector<double> zinc = Column(kMeuse, QStringLiteral("zinc"));
    const auto classes = window.Legend().Current()[0].classes;
    automation::TextArray ranges;
    legend::SchemeStore(SchemesOf(system.name)).GetSchemeRanges(QStringLiteral("Mapping0"), ranges);
    ASSERT_EQ(ranges.UBound(1), 2);
    const std::vector<std::int64_t> counts = Counts(zinc, ranges);
    ASSERT_EQ(classes.size(), counts.size());
    std::int64_t onMap = 0, listed = 0;
    for (const maphost::EventRecord& e : window.Layer()->Events()) onMap += e.serial && e.Tag().startsWith(QStringLiteral("0,"));
    for (std::size_t k = 0; k < counts.size(); ++k) {
        EXPECT_EQ(classes[k].count, counts[k]) << k;
        EXPECT_EQ(classes[k].lower, ranges.At(static_cast<std::int32_t>(k), 0));
        EXPECT_EQ(classes[k].upper, ranges.At(static_cast<std::int32_t>(k), 1));
        listed += classes[k].count;
    }
    EXPECT_EQ(listed, onMap);

    // File > Export: the canvas's view, the legend in every format.
    const QString svg = dir.filePath(QStringLiteral("view.svg")), png = dir.filePath(QStringLiteral("view.png"));
    ASSERT_EQ(window.ExportTo(svg), QString());
    ASSERT_EQ(window.ExportTo(png), QString());
    EXPECT_EQ(QImage(png).size(), window.Canvas()->size() * window.Canvas()->devicePixelRatioF());
    // The window shows what File > Export writes: the points, the legend and the scale bar.
    if (window.Canvas()->devicePixelRatioF() == 1) {
        EXPECT_TRUE(window.Canvas()->RenderImage().convertToFormat(QImage::Format_RGB32) ==
                    QImage(png).convertToFormat(QImage::Format_RGB32));
    }
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("meuse: zinc")));
    EXPECT_TRUE(text.contains(classes[1].BoundsText()));
    EXPECT_FALSE(text.contains(QStringLiteral("lead: lead")));
    win->cmdExit->click();
    EXPECT_EQ(said, QStringList()) << said.join(u'\n').toStdString();
}

TEST(HeadlessMap, MaphostExitsWithTwoForBadArgumentsAndOneForFailures) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    const SystemFolder system;
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("map.png"));
    const auto run = [&](QStringList args, QString* err = nullptr) {
        QProcess p;
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), QStringList{QStringLiteral("--system"), system.name} + args);
        p.waitForFinished(120000);
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    struct Case {
        QStringList args;
        int code;
        const char* says;
    };
    // Layers that draw nothing: one without a feature, one without a system.
    const QString emptyLayer = dir.filePath(QStringLiteral("empty.geojson")), noSystem = dir.filePath(QStringLiteral("nosys.csv"));
    for (const auto& [path, text] : {std::pair{emptyLayer, "{\"type\":\"FeatureCollection\",\"features\":[]}"},
                                     std::pair{noSystem, "x,y\n1,2\n"}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const Case cases[] = {
        {{"--import", kMeuse, "--export", dir.filePath("map.gif")}, 2, ".png, .svg or .pdf"},
        {{"--import", dir.filePath("missing.csv"), "--export", out}, 2, "does not exist"},
        {{"--csv", dir.filePath("missing.csv"), "--field", "zinc", "--export", out}, 2, "does not exist"},
        {{"--csv", kMeuse, "--export", out}, 2, "one --field for each"},
        {{"--csv", kMeuse, "--field", "zinc"}, 2, "give --export"},
        {{"--csv", kMeuse, "--field", "zinc", "--levels", "8", "--export", out}, 2, "Bad --levels"},
        {{"--import", kMeuse, "--scale", "0", "--export", out}, 2, "Bad --scale"},
        {{"--source", "nothing", "--field", "zinc", "--export", out}, 2, "no data source \"nothing\""},
        {{"--export", out, "--source", "a", "--field", "z", "--source", "b", "--field", "z", "--source", "c", "--field",
          "z", "--source", "d", "--field", "z", "--source", "e", "--field", "z", "--source", "f", "--field", "z"},
         2, "at most five"},
        {{"--csv", kMeuse, "--field", "zinc", "--csv", kMeuse, "--field", "lead", "--export", out}, 2,
         "would be the data source \"meuse\" a second time"},
        {{"--import", kMeuse, "--export", dir.filePath("no/folder/map.pdf")}, 1, "Cannot write"},
        {{"--export", out}, 1, "the map has no points"},
        {{"--map-crs", "EPSG:3857", "--layer", emptyLayer, "--export", out}, 1, "the map has nothing to draw"},
        {{"--map-crs", "EPSG:3857", "--layer", noSystem, "--export", out}, 1, "the map has nothing to draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        QString err;
        EXPECT_EQ(run(c.args, &err), c.code) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.says))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    // Dutch metres read as degrees: the tool imports and says so as ever, the
    // host then says once how many points it could not convert, and stops.
    {
        const QString metres = dir.filePath(QStringLiteral("metres.csv"));
        ASSERT_TRUE(QFile::copy(kMeuse, metres));
        QString err;
        EXPECT_EQ(run({"--source-crs", "EPSG:4326", "--map-crs", "EPSG:3857", "--csv", metres, "--field", "zinc",
                       "--export", out}, &err), 1);
        EXPECT_EQ(err.count(QStringLiteral("points could not be converted")), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("155 of 155 points could not be converted from EPSG:4326 (WGS 84) to "
                                                "EPSG:3857 (WGS 84 / Pseudo-Mercator)")))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("x 181072, y 333611 (line 2 of metres.csv): Invalid coordinate")));
        EXPECT_TRUE(err.contains(QStringLiteral("These look like metres, not degrees")));
        EXPECT_FALSE(err.contains(QStringLiteral("skipped error"))) << "one line per point on standard error";
        EXPECT_LT(err.count(u'\n'), 20) << err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    // One point in the middle of a file that cannot be converted: Add
    // Mapping stops at it, and a picture of the points before it is not
    // written as if it were the map of the file.
    {
        const QString oneBad = dir.filePath(QStringLiteral("one_bad.csv"));
        QFile f(oneBad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lon,lat,v\n-120.7,44.9,1\n-121.5,45.2,2\n-120.5,95.0,3\n-122.1,43.8,4\n");
        f.close();
        QString err;
        EXPECT_EQ(run({"--source-crs", "EPSG:4326", "--map-crs", "EPSG:3857", "--csv", oneBad, "--field", "v",
                       "--levels", "2", "--method", "equal", "--export", out}, &err), 1);
        EXPECT_TRUE(err.contains(QStringLiteral("1 of 4 points could not be converted from EPSG:4326 (WGS 84) to "
                                                "EPSG:3857 (WGS 84 / Pseudo-Mercator), so it is not on the map. It is at x -120.5, y 95")))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("the map of \"one_bad\" is not complete (2 points placed), so nothing was written")))
            << err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }

    // The first point that cannot be placed is named by the file's own line,
    // blank lines and a quoted line break counted, by the tool's import and
    // by Show points alike.
    {
        const QString lines = dir.filePath(QStringLiteral("lines.csv"));
        QFile f(lines);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lon,lat,v,note\n-120.7,44.9,1,\"a\nb\"\n\n-120.5,95.0,3,c\n-122.1,43.8,4,d\n");
        f.close();
        for (const QStringList& how : {QStringList{"--csv", lines, "--field", "v", "--levels", "2", "--replace"},
                                      QStringList{"--import", lines}}) {
            SCOPED_TRACE(how.first().toStdString());
            QString err;
            run(QStringList{"--source-crs", "EPSG:4326", "--map-crs", "EPSG:3857"} + how +
                    QStringList{"--export", dir.filePath(QStringLiteral("lines.png"))},
                &err);
            EXPECT_TRUE(err.contains(QStringLiteral("It is at x -120.5, y 95 (line 5 of lines.csv)"))) << err.toStdString();
        }
    }

    // A thematic PDF from one command; the same command again meets the data
    // source it made, which only --replace replaces.
    const QString pdf = dir.filePath(QStringLiteral("zinc.pdf"));
    const QStringList thematic{"--source-crs", "EPSG:28992", "--map-crs", "EPSG:28992", "--csv", kMeuse, "--field",
                               "zinc", "--levels", "5", "--map-title", "Zinc", "--export", pdf};
    QString err;
    ASSERT_EQ(run(thematic, &err), 0) << err.toStdString();
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(PdfText(pdf).contains(QStringLiteral("meuse: zinc")));
    EXPECT_EQ(run(thematic, &err), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("give --replace"))) << err.toStdString();
    EXPECT_EQ(run(thematic + QStringList{"--replace"}, &err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("answered Yes (--replace)"))) << err.toStdString();
    // A field the file does not have is known only once the file is a data
    // source: the exit is 2 with no picture, and the message says that the
    // data source stays and how to map it.
    QStringList misspelt = thematic;
    misspelt[misspelt.indexOf(QStringLiteral("zinc"))] = QStringLiteral("zinq");
    QFile::remove(pdf);
    EXPECT_EQ(run(misspelt + QStringList{"--replace"}, &err), 2);
    EXPECT_TRUE(err.contains(QStringLiteral("was imported as that data source, which stays: map it with --source \"meuse\"")))
        << err.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
    // Mapped again on a map of another system than its import's: the notice, exit 1, no picture; unless asked.
    EXPECT_EQ(run({"--source", "meuse", "--field", "Zinc", "--export", out}, &err), 1) << err.toStdString();
    for (const char* part : {"\"meuse\" are not where they belong", "EPSG:28992 (Amersfoort / RD New)",
                             "plain x/y (no coordinate system)", "import the file again", "maphost --map-crs \"EPSG:28992\"",
                             "give --allow-other-system"})
        EXPECT_TRUE(err.contains(QString::fromUtf8(part))) << part << "\n" << err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(run({"--source", "meuse", "--field", "Zinc", "--allow-other-system", "--export", out}, &err), 0);
    ASSERT_TRUE(QFile::remove(out));
    EXPECT_EQ(run({"--map-crs", "EPSG:28992", "--source", "meuse", "--field", "Zinc", "--export", out}, &err), 0)
        << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("not where they belong"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("mapped 155 points of \"meuse\" on zinc"))) << err.toStdString();

    // The legend titled from the command line; the credit line names the system and the file.
    const QString svg = dir.filePath(QStringLiteral("titled.svg"));
    ASSERT_EQ(run({"--source-crs", "EPSG:28992", "--map-crs", "EPSG:28992", "--csv", kMeuse, "--field", "zinc",
                   "--replace", "--legend-title", "Zinc (ppm)", "--export", svg},
                  &err),
              0)
        << err.toStdString();
    QFile f(svg);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    for (const char* t : {"Zinc (ppm)", "EPSG:28992 Amersfoort / RD New", "data: meuse.csv"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t;
    EXPECT_FALSE(text.contains(QStringLiteral("meuse: zinc")));
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("; scale bar [0-9.]+ k?m = [0-9]+\\.[0-9] px"))))
        << err.toStdString();
    // Mapped again as it is, the source still credits the file its import read.
    const QString again = dir.filePath(QStringLiteral("again.svg"));
    ASSERT_EQ(run({"--map-crs", "EPSG:28992", "--source", "meuse", "--field", "zinc", "--export", again}, &err), 0)
        << err.toStdString();
    QFile g(again);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(g.readAll()).contains(QStringLiteral("data: meuse.csv")));
}

// What is no file of text, and a file with a line past the limit, given to
// --csv, to --import and as the legend schemes file: each run ends at once
// with a message that says why and exit code 1 (2 for a folder, a bad
// argument), never with an abort or a hang, under an address-space limit far
// below what reading such a file whole would take. (AddressSanitizer reserves
// more address space than any such limit, so its build runs them unlimited.)
TEST(HeadlessMap, SpecialFilesAndEndlessLinesEndWithAClearMessageUnderAnAddressSpaceLimit) {
    const SystemFolder system;
    QTemporaryDir dir;
    const QString oregon = QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv");
    const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = dir.filePath(QStringLiteral("sock.csv"));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(socketPath).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // A large binary file picked by mistake: three good lines, then 80 MiB
    // without a line end (sparse: zeros that take no disk).
    const QString big = dir.filePath(QStringLiteral("big.csv"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lon,lat,tann\n-123,44,10\n-122,45,11\n");
        ASSERT_TRUE(f.resize(f.size() + 80 * 1024 * 1024));
    }
    const QString folder = dir.filePath(QStringLiteral("folder.csv"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString out = dir.filePath(QStringLiteral("map.png"));

    // The system's own schemes file, which the host gives the tool.
    const QString schemes = HostWindow::ComponentFolder() + u'/' + system.name + QStringLiteral("/schemes.json");
    ASSERT_TRUE(QDir().mkpath(HostWindow::ComponentFolder() + u'/' + system.name));
    const auto run = [&](const QStringList& args, QString& err) {
        QProcess p;
        QStringList all{QStringLiteral("--system"), system.name, QStringLiteral("--source-crs"), QStringLiteral("EPSG:4326")};
        all += args;
        if (args.contains(QStringLiteral("--csv"))) all << QStringLiteral("--replace");
        all += {QStringLiteral("--export"), out};
#if defined(__SANITIZE_ADDRESS__)
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), all);
#else
        p.start(QStringLiteral("prlimit"), QStringList{QStringLiteral("--as=1500000000"), QStringLiteral(ZZ_MAPHOST_BIN)} + all);
#endif
        const bool ended = p.waitForFinished(30000);
        if (!ended) p.kill();
        err = QString::fromUtf8(p.readAllStandardError());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    struct Input {
        const char* name;
        QString path;
        int code;             // for --csv and --import
        const char* csvSays;  // the tool's message
        const char* importSays;
    };
    const Input inputs[] = {
        {"/dev/zero", QStringLiteral("/dev/zero"), 1, "is a device, not a file of text", "is a device, not a file of text"},
        {"a large binary file", big, 1,
         "is not complete: line 4 is longer than 64 MiB, the limit of a line. The last line stored is line 3 of the file (2 records)",
         "2 points (x from lon, y from lat); not complete: reading stopped at line 4"},
        {"a FIFO with no writer", fifo, 1, "is a pipe (FIFO) that no program writes to", "is a pipe (FIFO) that no program writes to"},
        {"a folder", folder, 2, "is a folder", "is a folder"},
        {"a socket", socketPath, 1, "is a socket, not a file of text", "is a socket, not a file of text"},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        QString err;
        QFile::remove(out);
        EXPECT_EQ(run({QStringLiteral("--csv"), in.path, QStringLiteral("--field"), QStringLiteral("tann")}, err), in.code)
            << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(in.csvSays))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("Successfully import"))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(out)); // no picture of a part of the file, as --help says
        EXPECT_EQ(run({QStringLiteral("--import"), in.path}, err), in.code) << err.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(in.importSays))) << err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
        if (in.code == 2) continue; // a folder given as the scheme file is below
        // As the system's legend schemes file (a link to it): the legend
        // cannot be read, so Add Mapping places nothing and says so.
        QFile::remove(schemes);
        ASSERT_TRUE(QFile::link(in.path, schemes));
        EXPECT_EQ(run({QStringLiteral("--csv"), oregon, QStringLiteral("--field"), QStringLiteral("tann")}, err), 1)
            << err.toStdString();
        QFile::remove(schemes);
        EXPECT_TRUE(err.contains(QStringLiteral("the legend of this data source (its classes and colours) could not be read")))
            << err.toStdString();
    }
    // A folder as the schemes file, and a FIFO that is written: read as a stream.
    ASSERT_TRUE(QDir().mkpath(schemes));
    QString err;
    EXPECT_EQ(run({QStringLiteral("--csv"), oregon, QStringLiteral("--field"), QStringLiteral("tann")}, err), 1)
        << err.toStdString();
    ASSERT_TRUE(QDir(schemes).removeRecursively());
    std::thread writer([&] {
        QFile to(fifo), from(oregon);
        if (to.open(QIODevice::WriteOnly) && from.open(QIODevice::ReadOnly)) to.write(from.readAll());
    });
    EXPECT_EQ(run({QStringLiteral("--csv"), fifo, QStringLiteral("--field"), QStringLiteral("tann")}, err), 0)
        << err.toStdString();
    writer.join();
    EXPECT_TRUE(err.contains(QStringLiteral("mapped 92 points of \"fifo\" on tann"))) << err.toStdString();
    ::close(sock);
}

// A data source damaged after its import (three pages of its table spoiled
// in the database file): Add Mapping stops at the first record it cannot
// read, and the command says so and exits 1, not 0 with a partial map.
TEST(HeadlessMap, ADataSourceDamagedAfterItsImportIsNoCompleteMap) {
    const SystemFolder system;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("many.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("lon,lat,tann\n");
        for (int i = 0; i < 20000; ++i)
            f.write(QStringLiteral("%1,%2,%3\n").arg(-120 + i * 1e-5).arg(44 + i * 1e-5).arg(i % 20).toLatin1());
    }
    const auto run = [&](const QStringList& args, QString& err) {
        QProcess p;
        p.start(QStringLiteral(ZZ_MAPHOST_BIN), QStringList{QStringLiteral("--system"), system.name} + args +
                                                    QStringList{QStringLiteral("--export"), dir.filePath(QStringLiteral("m.png"))});
        p.waitForFinished(60000);
        err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    QString err;
    ASSERT_EQ(run({QStringLiteral("--csv"), csv, QStringLiteral("--field"), QStringLiteral("tann")}, err), 0) << err.toStdString();
    const QString database = HostWindow::ComponentFolder() + u'/' + system.name + QStringLiteral("/MappingDatabase/Mapping.mdb");
    QFile db(database);
    ASSERT_TRUE(db.open(QIODevice::ReadWrite));
    QByteArray bytes = db.readAll();
    const qsizetype page = 4096, pages = bytes.size() / page;
    ASSERT_GT(pages, 100);
    for (qsizetype i = (pages / 2) * page + 8; i < (pages / 2 + 3) * page; ++i) bytes[i] = char(0xA5);
    db.seek(0);
    db.write(bytes);
    db.close();
    EXPECT_EQ(run({QStringLiteral("--source"), QStringLiteral("many"), QStringLiteral("--field"), QStringLiteral("tann")}, err), 1)
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Add Mapping stopped "))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("wrote "))) << err.toStdString();
}
