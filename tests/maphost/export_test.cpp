// The map's overlays and its export: the legend read from the layer and the
// scheme store, the scale bar's round lengths and units, the picture fitted
// beside the legend, and the three file formats with their failures.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include "maphost/MapExport.h"
#include "platform/automation/convert.h"

using namespace zz;
using namespace zz::maphost;

namespace {

// A scheme store holding fixed legends: name -> (colour texts, bound pairs).
class FakeStore : public companions::ISchemeStore {
public:
    struct Scheme {
        QStringList colors;
        std::vector<std::pair<QString, QString>> ranges;
    };
    std::map<QString, Scheme> schemes;

    automation::VBool SchemeExists(const QString& n) override { return automation::ToVBool(schemes.count(n) > 0); }
    std::int16_t SaveScheme(const Ref<companions::ILegendWindow>&, const QString&, automation::VBool,
                            automation::VBool) override {
        return 0;
    }
    std::int16_t GetSchemeColors(const QString& n, automation::TextArray& colors) override {
        const Scheme& s = schemes.at(n);
        colors = automation::TextArray::Dim1(static_cast<std::int32_t>(s.colors.size()) - 1);
        for (qsizetype k = 0; k < s.colors.size(); ++k) colors.At(static_cast<std::int32_t>(k)) = s.colors[k];
        return 0;
    }
    std::int16_t GetSchemeRanges(const QString& n, automation::TextArray& ranges) override {
        const Scheme& s = schemes.at(n);
        ranges = automation::TextArray::Dim2(static_cast<std::int32_t>(s.ranges.size()) - 1, 1);
        for (std::size_t k = 0; k < s.ranges.size(); ++k) {
            ranges.At(static_cast<std::int32_t>(k), 0) = s.ranges[k].first;
            ranges.At(static_cast<std::int32_t>(k), 1) = s.ranges[k].second;
        }
        return 0;
    }
    std::int16_t LoadScheme(const QString&, const Ref<companions::ILegendWindow>&, automation::VBool,
                            automation::VBool) override {
        return 0;
    }
};

const std::int32_t kGreen = 0x00FF00, kCyan = 0xFFFF00, kBlue = 0xFF0000; // 0x00BBGGRR

void SetColor(TrackingLayer& layer, int symbol, std::int32_t bgr) {
    SymbolStyle s = layer.SymbolAt(symbol)->Style();
    s.color = s.secondColor = bgr;
    layer.SymbolAt(symbol)->SetStyle(s);
}

// Points as the tool leaves them: source 0 on zinc in classes 0..2 of a
// three-class legend, source 2 on lead in class 1, plus the host's own points
// and an event with an empty tag.
Ref<TrackingLayer> ToolLayer() {
    Ref<TrackingLayer> layer(new TrackingLayer);
    layer->SetSymbolCount(41);
    for (auto [sym, bgr] : {std::pair{0, kGreen}, {1, kCyan}, {2, kBlue}, {17, kCyan}}) SetColor(*layer, sym, bgr);
    const int perClass[] = {1, 4, 2};
    int record = 0;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < perClass[c]; ++k, ++record)
            layer->AddEvent(180000 + record * 100, 330000 + record * 150, c, QStringLiteral("0,%1,zinc").arg(record));
    for (int k = 0; k < 3; ++k) layer->AddEvent(181000 + k * 50, 331000, 17, QStringLiteral("2,%1,lead").arg(k));
    layer->AddEvent(180500, 330500, 40, QStringLiteral("-1,0,meuse"));
    layer->AddEvent(180600, 330600, 40, QString());
    return layer;
}

Ref<FakeStore> ZincStore() {
    Ref<FakeStore> store(new FakeStore);
    store->schemes[QStringLiteral("Mapping0")] = {
        {QString::number(kGreen), QString::number(kCyan), QString::number(kBlue)},
        {{QStringLiteral("13"), QStringLiteral("113")}, {QStringLiteral("113"), QStringLiteral("976")},
         {QStringLiteral("976"), QStringLiteral("1839")}}};
    return store;
}

QString Name(int s) { return s == 0 ? QStringLiteral("meuse") : QString(); }

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

MapPicture Picture(const TrackingLayer& layer, const std::vector<LegendSource>& legend, QSizeF size) {
    MapPicture p;
    p.layer = &layer;
    p.legend = legend;
    p.overlays.title = QStringLiteral("Zinc in the floodplain");
    p.overlays.units.kind = ScaleUnits::Metres;
    p.view = FitPicture(layer.Extent(), size, p.legend, p.overlays);
    return p;
}

} // namespace

TEST(MapLegend, CountsTheToolsPointsPerClassAndNamesTheClassesFromTheStore) {
    const Ref<TrackingLayer> layer = ToolLayer();
    const Ref<FakeStore> store = ZincStore();
    const std::vector<LegendSource> legend = ReadLegend(*layer, store.get(), Name);
    ASSERT_EQ(legend.size(), 2u); // the host's points and the untagged event are no data source
    const LegendSource& zinc = legend[0];
    EXPECT_EQ(zinc.index, 0);
    EXPECT_EQ(zinc.name, QStringLiteral("meuse"));
    EXPECT_EQ(zinc.field, QStringLiteral("zinc"));
    EXPECT_FALSE(zinc.changedSinceMapping);
    ASSERT_EQ(zinc.classes.size(), 3u);
    const QString texts[] = {QStringLiteral("13 \u2013 113"), QStringLiteral("113 \u2013 976"), QStringLiteral("976 \u2013 1839")};
    const std::int64_t counts[] = {1, 4, 2};
    const std::int32_t colors[] = {kGreen, kCyan, kBlue};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(zinc.classes[k].BoundsText(), texts[k]);
        EXPECT_EQ(zinc.classes[k].count, counts[k]);
        EXPECT_EQ(zinc.classes[k].color, automation::ColorFromBgr(colors[k]));
    }
    // Negative bounds read as numbers, not as a subtraction: a minus sign and an en dash.
    for (const auto& [lower, upper, text] : {std::tuple{"-97", "3", "\u221297 \u2013 3"}, {"-9.5", "-2", "\u22129.5 \u2013 \u22122"}})
        EXPECT_EQ((LegendClass{QString::fromUtf8(lower), QString::fromUtf8(upper), {}, 0}).BoundsText(), QString::fromUtf8(text));
    // No scheme for source 2: its classes up to the last one drawn, in the symbols' colours.
    const LegendSource& lead = legend[1];
    EXPECT_EQ(lead.name, QStringLiteral("Data source 3"));
    EXPECT_EQ(lead.field, QStringLiteral("lead"));
    ASSERT_EQ(lead.classes.size(), 2u);
    EXPECT_EQ(lead.classes[1].count, 3);
    EXPECT_EQ(lead.classes[1].color, automation::ColorFromBgr(kCyan));

    // A colour edited in the legend after Add Mapping: the row keeps the colour
    // its points are drawn with, and the legend says the window holds a change.
    store->schemes[QStringLiteral("Mapping0")].colors[1] = QString::number(0x0000FF);
    const std::vector<LegendSource> edited = ReadLegend(*layer, store.get(), Name);
    EXPECT_EQ(edited[0].classes[1].color, automation::ColorFromBgr(kCyan));
    EXPECT_TRUE(edited[0].changedSinceMapping);

    // Del Mapping of source 0 (its events removed): only source 2 is left.
    for (std::int32_t j = layer->EventCount() - 1; j >= 0; --j)
        if (layer->RecordAt(j).Tag().startsWith(QStringLiteral("0,"))) layer->RemoveEvent(j);
    const std::vector<LegendSource> after = ReadLegend(*layer, store.get(), Name);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].index, 2);
}

TEST(MapLegend, TheOverlayFollowsTheLayerAndTheStoreAndKeepsALastSeenName) {
    const Ref<TrackingLayer> layer = ToolLayer();
    const Ref<FakeStore> store = ZincStore();
    LegendOverlay overlay(layer);
    overlay.SetSchemeStore(store);
    QString toolName = QStringLiteral("meuse");
    overlay.SetNameLookup([&](int s) { return s == 0 ? toolName : QString(); });
    ASSERT_EQ(overlay.Current().size(), 2u);
    EXPECT_EQ(overlay.Current()[0].classes[1].count, 4);
    layer->AddEvent(180000, 330000, 1, QStringLiteral("0,99,zinc"));
    EXPECT_EQ(overlay.Current()[0].classes[1].count, 5); // a new revision is counted again
    toolName.clear();                                    // the tool's window was closed
    EXPECT_FALSE(overlay.Refresh());
    EXPECT_EQ(overlay.Current()[0].name, QStringLiteral("meuse"));
    layer->ClearEvents();
    EXPECT_TRUE(overlay.Current().empty());
}

TEST(MapScaleBar, RoundLengthsInTheMapsUnits) {
    struct Case {
        double unitsPerPixel;
        ScaleUnits units;
        double maxPixels;
        const char* label;
        double mapLength;
    };
    const ScaleUnits metres{ScaleUnits::Metres, 1}, feet{ScaleUnits::Metres, 0.3048}, degrees{ScaleUnits::Degrees, 1},
        plain{};
    const Case cases[] = {
        {10, metres, 150, "1 km", 1000},        {0.37, metres, 150, "50 m", 50},
        {12, metres, 200, "2 km", 2000},        {0.001, metres, 150, "0.1 m", 0.1},
        {3.2808, feet, 110, "100 m", 328.0840}, {0.001, degrees, 150, "0.1°", 0.1},
        {0.02, degrees, 240, "2°", 2},          {3.3, plain, 150, "200 map units", 200},
        {0.01, plain, 100, "1 map unit", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ScaleBar b = ChooseScaleBar(c.unitsPerPixel, c.units, c.maxPixels);
        EXPECT_EQ(b.label, QString::fromUtf8(c.label));
        EXPECT_NEAR(b.mapLength, c.mapLength, 1e-3);
        EXPECT_LE(b.pixels, c.maxPixels);
        EXPECT_GT(b.pixels, c.maxPixels / 5); // the longest round length that fits
    }
    EXPECT_EQ(ScaleUnitsOf(QStringLiteral("EPSG:28992")).kind, ScaleUnits::Metres);
    EXPECT_EQ(ScaleUnitsOf(QStringLiteral("EPSG:4326")).kind, ScaleUnits::Degrees);
    EXPECT_EQ(ScaleUnitsOf(QString()).kind, ScaleUnits::MapUnits);
    const ScaleUnits usFeet = ScaleUnitsOf(QStringLiteral("EPSG:2227"));
    EXPECT_EQ(usFeet.kind, ScaleUnits::Metres);
    EXPECT_NEAR(usFeet.metresPerUnit, 0.3048006, 1e-6);
}

TEST(MapExport, EveryPointLiesInThePictureBesideTheLegendAndBelowTheTitle) {
    const Ref<TrackingLayer> layer = ToolLayer();
    const Ref<FakeStore> store = ZincStore();
    for (Corner corner : {Corner::TopRight, Corner::BottomLeft}) {
        MapPicture p = Picture(*layer, ReadLegend(*layer, store.get(), Name), QSizeF(640, 400));
        p.overlays.legendCorner = corner;
        p.view = FitPicture(layer->Extent(), p.view.size, p.legend, p.overlays);
        QImage image(640, 400, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        const OverlayRects rects = RenderPicture(painter, p, false);
        ASSERT_FALSE(rects.legend.isEmpty());
        ASSERT_FALSE(rects.title.isEmpty());
        ASSERT_FALSE(rects.scaleBar.isEmpty());
        for (const EventRecord& e : layer->Events()) {
            const QPointF at = p.view.ToPixel(QPointF(e.x, e.y));
            EXPECT_TRUE(QRectF(0, 0, 640, 400).contains(at));
            for (const QRectF& r : {rects.legend, rects.title, rects.scaleBar}) EXPECT_FALSE(r.contains(at)) << e.Tag().toStdString();
        }
    }
    // A title as wide as the picture: the legend in a top corner stands below it, not over it.
    for (Corner corner : {Corner::TopRight, Corner::TopLeft}) {
        MapPicture p = Picture(*layer, ReadLegend(*layer, store.get(), Name), QSizeF(640, 400));
        p.overlays.title = QStringLiteral("Zinc in the topsoil of the floodplain of the Meuse, 1990");
        p.overlays.legendCorner = corner;
        p.view = FitPicture(layer->Extent(), p.view.size, p.legend, p.overlays);
        QImage image(640, 400, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        const OverlayRects rects = RenderPicture(painter, p, false);
        ASSERT_GT(rects.title.width(), 640 - 2 * LegendBoxSize(p.legend, p.overlays.legendTitles).width());
        EXPECT_FALSE(rects.legend.intersects(rects.title));
        for (const EventRecord& e : layer->Events())
            EXPECT_FALSE(rects.legend.contains(p.view.ToPixel(QPointF(e.x, e.y)))) << e.Tag().toStdString();
    }
}

TEST(MapExport, PngSvgAndPdfAreWhatTheirExtensionSaysAndHoldTheLegend) {
    const Ref<TrackingLayer> layer = ToolLayer();
    const Ref<FakeStore> store = ZincStore();
    const MapPicture p = Picture(*layer, ReadLegend(*layer, store.get(), Name), QSizeF(640, 400));
    QTemporaryDir dir;

    for (double scale : {1.0, 2.0}) {
        const QString png = dir.filePath(QStringLiteral("map%1.PNG").arg(scale));
        ASSERT_EQ(ExportPicture(p, png, scale), QString());
        const QImage image(png, "png");
        EXPECT_EQ(image.size(), QSize(640, 400) * scale);
        // The markers at the picture's resolution: a class-1 point is a disc of its colour.
        const QPoint at = (p.view.ToPixel(QPointF(layer->Events()[1].x, layer->Events()[1].y)) * scale).toPoint();
        EXPECT_EQ(image.pixelColor(at + QPoint(static_cast<int>(2 * scale), 0)), automation::ColorFromBgr(kCyan));
    }

    const QString svg = dir.filePath(QStringLiteral("map.svg"));
    ASSERT_EQ(ExportPicture(p, svg), QString());
    QXmlStreamReader xml(ReadAll(svg));
    QString text;
    int ellipses = 0;
    QString root;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            if (root.isEmpty()) root = xml.name().toString();
            ellipses += xml.name() == u"ellipse" || xml.name() == u"circle";
        }
        if (xml.isCharacters()) text += xml.text().toString() + u'\n';
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(root, QStringLiteral("svg"));
    EXPECT_GE(ellipses, 10); // each marker a shape, not a copied image
    for (const char* t : {"meuse: zinc", "13 – 113", "113 – 976", "976 – 1839", "Zinc in the floodplain"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t;

    const QString pdf = dir.filePath(QStringLiteral("map.pdf"));
    ASSERT_EQ(ExportPicture(p, pdf), QString());
    EXPECT_TRUE(ReadAll(pdf).startsWith("%PDF-1."));
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    ASSERT_FALSE(pdftotext.isEmpty()) << "pdftotext (poppler-utils, scripts/setup.sh) is missing";
    QProcess run;
    run.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(run.waitForFinished(30000));
    const QString pdfText = QString::fromUtf8(run.readAllStandardOutput());
    for (const char* t : {"meuse: zinc", "13 – 113", "976 – 1839", "Data source 3: lead"})
        EXPECT_TRUE(pdfText.contains(QString::fromUtf8(t))) << t << "\n" << pdfText.toStdString();
    EXPECT_TRUE(pdfText.contains(QRegularExpression(QStringLiteral("113 \u2013 976\\s+4")))) << pdfText.toStdString();
}

TEST(MapExport, RefusesAnUnknownFormatAndAnUnwritablePlaceAndKeepsTheOldFile) {
    const Ref<TrackingLayer> layer = ToolLayer();
    const MapPicture p = Picture(*layer, {}, QSizeF(300, 200));
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("map.gif"));
    EXPECT_TRUE(ExportPicture(p, gif).contains(QStringLiteral(".png, .svg or .pdf")));
    EXPECT_FALSE(QFile::exists(gif));
    EXPECT_TRUE(ExportPicture(p, dir.filePath(QStringLiteral("no/such/folder/map.pdf"))).startsWith(QStringLiteral("Cannot write")));
    EXPECT_FALSE(ExportPicture(p, dir.filePath(QStringLiteral("map.png")), 9).isEmpty());
    // A picture too large to hold fails before anything replaces the file there.
    const QString png = dir.filePath(QStringLiteral("kept.png"));
    ASSERT_EQ(ExportPicture(p, png), QString());
    const QByteArray before = ReadAll(png);
    MapPicture huge = p;
    huge.view.size = QSizeF(10000, 10000);
    EXPECT_TRUE(ExportPicture(huge, png, 8).contains(QStringLiteral("too large")));
    EXPECT_EQ(ReadAll(png), before);
}
