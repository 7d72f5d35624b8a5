// Background layers: reading vector sources with GDAL (the shipped boundaries
// and fixtures written with GDAL here), their place under map systems checked
// against cs2cs, and their drawing under the points in the exports.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <algorithm>
#include <functional>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/stat.h>

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "maphost/MapController.h"
#include "maphost/MapExport.h"

using namespace zz;
using namespace zz::maphost;

namespace {

const QString kBoundaries = QStringLiteral(ZZ_SOURCE_DIR "/data/boundaries.gpkg");
const QString kStations = QStringLiteral(ZZ_SOURCE_DIR "/data/oregon-stations.csv");

// Writes one layer "fixture" with `driver`; `epsg` 0 gives it no system.
void WriteWithGdal(const char* driver, const QString& path, int epsg, OGRwkbGeometryType type,
                   const std::vector<const char*>& wkts) {
    GDALAllRegister();
    GDALDriverH drv = GDALGetDriverByName(driver);
    ASSERT_NE(drv, nullptr) << driver;
    GDALDatasetH ds = GDALCreate(drv, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
    OGRSpatialReferenceH srs = nullptr;
    if (epsg) {
        srs = OSRNewSpatialReference(nullptr);
        ASSERT_EQ(OSRImportFromEPSG(srs, epsg), OGRERR_NONE);
    }
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "fixture", srs, type, nullptr);
    ASSERT_NE(layer, nullptr) << CPLGetLastErrorMsg();
    for (const char* wkt : wkts) {
        OGRGeometryH g = nullptr;
        char* text = const_cast<char*>(wkt);
        ASSERT_EQ(OGR_G_CreateFromWkt(&text, srs, &g), OGRERR_NONE) << wkt;
        OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
        OGR_F_SetGeometryDirectly(f, g);
        ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
        OGR_F_Destroy(f);
    }
    if (srs) OSRRelease(srs);
    GDALClose(ds);
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The features of the shipped `states` whose name is `name`, copied into a GeoPackage of their own.
void CopyState(const QString& name, const QString& path) {
    GDALAllRegister();
    GDALDatasetH src = GDALOpenEx(kBoundaries.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(src, nullptr);
    OGRLayerH states = GDALDatasetGetLayerByName(src, "states");
    ASSERT_EQ(OGR_L_SetAttributeFilter(states, QStringLiteral("name = '%1'").arg(name).toUtf8().constData()), OGRERR_NONE);
    GDALDatasetH dst = GDALCreate(GDALGetDriverByName("GPKG"), path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_NE(dst, nullptr);
    OGRLayerH out = GDALDatasetCopyLayer(dst, states, "state", nullptr);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(OGR_L_GetFeatureCount(out, TRUE), 1);
    GDALClose(dst);
    GDALClose(src);
}

struct ReadCase {
    const char* name;
    std::function<QString(const QString& dir)> make; // the path to read
    QString layer, mapCrs, assume;
    int layers, features, polygons, lines, points;
    QString crs;           // of the first layer read
    QString errorHas;      // failure rows: part of the error
    QString noticeHas;     // part of a notice
};

} // namespace

TEST(VectorLayerRead, SourcesAndFailures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString m = QStringLiteral("EPSG:3857");
    const std::vector<ReadCase> cases = {
        {"shipped counties", [](const QString&) { return kBoundaries; }, "counties", m, {}, 1, 3230, 3230, 0, 0, "EPSG:4326", {}, {}},
        {"shipped states", [](const QString&) { return kBoundaries; }, "states", m, {}, 1, 56, 56, 0, 0, "EPSG:4326", {}, {}},
        {"every shipped layer", [](const QString&) { return kBoundaries; }, {}, m, {}, 5, 3230, 3230, 0, 0, "EPSG:4326", {}, {}},
        {"GeoPackage written by GDAL",
         [](const QString& d) {
             const QString p = d + "/f.gpkg";
             WriteWithGdal("GPKG", p, 4326, wkbPolygon,
                           {"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0), (0.2 0.2, 0.4 0.2, 0.4 0.4, 0.2 0.2))",
                            "MULTIPOLYGON (((2 2, 3 2, 3 3, 2 2)), ((4 4, 5 4, 5 5, 4 4)))"});
             return p;
         },
         {}, m, {}, 1, 2, 2, 0, 0, "EPSG:4326", {}, {}},
        {"Shapefile written by GDAL, lines in UTM",
         [](const QString& d) {
             const QString p = d + "/lines.shp";
             WriteWithGdal("ESRI Shapefile", p, 26910, wkbLineString,
                           {"LINESTRING (500000 4800000, 510000 4810000)", "LINESTRING (520000 4800000, 530000 4790000, 540000 4800000)"});
             return p;
         },
         {}, m, {}, 1, 2, 0, 2, 0, "EPSG:26910", {}, {}},
        {"GeoJSON with a crs member",
         [](const QString& d) {
             const QString p = d + "/merc.geojson";
             WriteText(p, R"({"type":"FeatureCollection","crs":{"type":"name","properties":{"name":"urn:ogc:def:crs:EPSG::3857"}},
                 "features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[-13e6,5.5e6]}}]})");
             return p;
         },
         {}, QStringLiteral("EPSG:4326"), {}, 1, 1, 0, 0, 1, "EPSG:3857", {}, {}},
        {"no system: not read, the map's offered",
         [](const QString& d) {
             const QString p = d + "/nosys.shp";
             WriteWithGdal("ESRI Shapefile", p, 0, wkbPoint, {"POINT (1 2)"});
             return p;
         },
         {}, m, {}, 0, 0, 0, 0, 0, {}, {}, "has no coordinate system"},
        {"no system, the map's assumed",
         [](const QString& d) {
             const QString p = d + "/nosys2.shp";
             WriteWithGdal("ESRI Shapefile", p, 0, wkbPoint, {"POINT (1 2)", "POINT (3 4)"});
             return p;
         },
         {}, m, m, 1, 2, 0, 0, 2, {}, {}, {}},
        {"no system on a plain x/y map: read as it is, nothing to convert",
         [](const QString& d) {
             const QString p = d + "/nosys3.shp";
             WriteWithGdal("ESRI Shapefile", p, 0, wkbPoint, {"POINT (1 2)", "POINT (3 4)"});
             return p;
         },
         {}, {}, {}, 1, 2, 0, 0, 2, {}, {}, {}},
        {"a system on a plain x/y map: read unconverted, and said",
         [](const QString&) { return kBoundaries; }, "states", {}, {}, 1, 56, 56, 0, 0, "EPSG:4326", {},
         "drawn in its own coordinates, not converted"},
        {"empty layer",
         [](const QString& d) {
             const QString p = d + "/empty.gpkg";
             WriteWithGdal("GPKG", p, 4326, wkbPolygon, {});
             return p;
         },
         {}, m, {}, 1, 0, 0, 0, 0, "EPSG:4326", {}, "has no feature to draw"},
        {"damaged GeoPackage",
         [](const QString& d) {
             QFile in(kBoundaries);
             in.open(QIODevice::ReadOnly);
             QByteArray bytes = in.read(300000);
             for (int i = 100000; i < bytes.size(); i += 97) bytes[i] = char(bytes[i] ^ 0x5A);
             const QString p = d + "/damaged.gpkg";
             WriteText(p, bytes);
             return p;
         },
         "counties", m, {}, -1, -1, -1, -1, -1, {}, {}, {}},
        {"damaged GeoJSON", [](const QString& d) { const QString p = d + "/cut.geojson"; WriteText(p, R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Polygon","coordinates":[[[0,0],[1,)"); return p; },
         {}, m, {}, 0, 0, 0, 0, 0, {}, "Cannot open", {}},
        {"not a vector source", [](const QString& d) { const QString p = d + "/text.txt"; WriteText(p, "hello\n"); return p; },
         {}, m, {}, 0, 0, 0, 0, 0, {}, "as a vector source", {}},
        {"missing file", [](const QString& d) { return d + "/none.gpkg"; }, {}, m, {}, 0, 0, 0, 0, 0, {}, "there is no such file", {}},
        {"a FIFO with no writer (refused, not opened: it would block)",
         [](const QString& d) { const QString p = d + "/fifo.gpkg"; ::mkfifo(QFile::encodeName(p).constData(), 0600); return p; },
         {}, m, {}, 0, 0, 0, 0, 0, {}, "it is a pipe (FIFO)", {}},
        {"a device", [](const QString&) { return QStringLiteral("/dev/zero"); }, {}, m, {}, 0, 0, 0, 0, 0, {}, "it is a device", {}},
        {"no layer of that name", [](const QString&) { return kBoundaries; }, "provinces", m, {}, 0, 0, 0, 0, 0, {}, "its layers: counties, states", {}},
        {"unknown map system", [](const QString&) { return kBoundaries; }, "states", QStringLiteral("EPSG:1"), {}, 0, 0, 0, 0, 0, {}, "not known to PROJ", {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make(dir.path());
        const VectorReadResult r = ReadVectorSource(path, c.layer, c.mapCrs, c.assume);
        if (!c.errorHas.isEmpty()) {
            EXPECT_TRUE(r.error.contains(c.errorHas)) << r.error.toStdString();
            EXPECT_TRUE(r.layers.empty());
            continue;
        }
        if (c.layers < 0) continue; // damaged: any answer but a crash or a hang
        ASSERT_TRUE(r.error.isEmpty()) << r.error.toStdString();
        ASSERT_EQ(static_cast<int>(r.layers.size()), c.layers) << r.notices.join(' ').toStdString();
        if (!c.noticeHas.isEmpty()) {
            EXPECT_TRUE(r.notices.join(' ').contains(c.noticeHas)) << r.notices.join(' ').toStdString();
        }
        if (c.layers == 0) {
            EXPECT_EQ(r.withoutSystem, QStringList{QStringLiteral("nosys")});
            continue;
        }
        const VectorLayerData& l = *r.layers[0];
        EXPECT_EQ(l.features, c.features);
        EXPECT_EQ(l.polygons, c.polygons);
        EXPECT_EQ(l.lines, c.lines);
        EXPECT_EQ(l.points, c.points);
        EXPECT_EQ(l.layerCrs, c.crs);
        EXPECT_EQ(l.crsAssumed, !c.assume.isEmpty());
        EXPECT_EQ(l.mapCrs, c.mapCrs);
        for (const QPointF& p : l.xy) ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
        // With no system on either side the numbers are the file's own.
        if (c.mapCrs.isEmpty() && c.crs.isEmpty()) {
            EXPECT_EQ(l.extent, QRectF(QPointF(1, 2), QPointF(3, 4)));
        }
    }
}

// The Four Corners vertex of Colorado's outline in the shipped states; its
// map coordinates from cs2cs -d 4 EPSG:4326 <system> (PROJ 9.1.1).
TEST(VectorLayerRead, ColoradoCornerUnderMapSystems) {
    const QPointF corner(-109.04483902389, 36.9987639730297);
    const auto degrees = ReadVectorSource(kBoundaries, QStringLiteral("states"), QStringLiteral("EPSG:4326"));
    ASSERT_EQ(degrees.layers.size(), 1u) << degrees.error.toStdString();
    const auto& xy = degrees.layers[0]->xy;
    std::size_t at = 0;
    double best = INFINITY;
    for (std::size_t i = 0; i < xy.size(); ++i) {
        const double d = std::hypot(xy[i].x() - corner.x(), xy[i].y() - corner.y());
        if (d < best) {
            best = d;
            at = i;
        }
    }
    ASSERT_LT(best, 1e-9) << "longitude is x, latitude y";
    struct Row {
        const char* crs;
        double x, y;
    };
    for (const Row& row : {Row{"EPSG:3857", -12138815.9538, 4438934.5024}, Row{"EPSG:2991", 1423972.3486, -457824.4993}}) {
        SCOPED_TRACE(row.crs);
        const auto r = ReadVectorSource(kBoundaries, QStringLiteral("states"), QString::fromLatin1(row.crs));
        ASSERT_EQ(r.layers.size(), 1u) << r.error.toStdString();
        ASSERT_EQ(r.layers[0]->xy.size(), xy.size());
        EXPECT_NEAR(r.layers[0]->xy[at].x(), row.x, 1.0);
        EXPECT_NEAR(r.layers[0]->xy[at].y(), row.y, 1.0);
    }
}

namespace {

// A layer of squares (polygon rings) of side `side` with lower-left corners
// `corners`; features[i] names the feature square i belongs to.
VectorLayerData Squares(const std::vector<QPointF>& corners, const std::vector<std::uint32_t>& features, double side = 1) {
    VectorLayerData d;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const QPointF c = corners[i];
        const auto start = static_cast<std::uint32_t>(d.xy.size());
        d.xy.insert(d.xy.end(), {c, c + QPointF(side, 0), c + QPointF(side, side), c + QPointF(0, side)});
        d.runs.push_back({start, 4, RunKind::Ring, features[i]});
    }
    return d;
}

// A block of n x n touching unit squares from `origin`, one feature each from `firstFeature`.
void AddBlock(std::vector<QPointF>& corners, std::vector<std::uint32_t>& features, QPointF origin, int n, std::uint32_t firstFeature) {
    for (int k = 0; k < n * n; ++k) {
        corners.push_back(origin + QPointF(k % n, k / n));
        features.push_back(firstFeature + static_cast<std::uint32_t>(k));
    }
}

} // namespace

// The main body of layers: a group of touching parts that holds most of the
// features, without outlying parts of few features; groups of comparable
// size are all kept. The fixtures are unit squares far apart on a plane.
TEST(MainBody, OutlyingPartsOfFewFeaturesAreLeftOut) {
    struct Row {
        const char* what;
        std::function<void(std::vector<QPointF>&, std::vector<std::uint32_t>&)> make;
        std::optional<QRectF> body;
    };
    const Row rows[] = {
        {"a mainland of 9 and an island of 1 far off",
         [](auto& c, auto& f) { AddBlock(c, f, {0, 0}, 3, 0), AddBlock(c, f, {400, 300}, 1, 9); }, QRectF(0, 0, 3, 3)},
        {"the island's feature is one of the mainland's (its largest part there)",
         [](auto& c, auto& f) { AddBlock(c, f, {0, 0}, 3, 0), c.push_back({-500, 100}), f.push_back(4); }, QRectF(0, 0, 3, 3)},
        {"two continents of 9 and 4 features: both",
         [](auto& c, auto& f) { AddBlock(c, f, {0, 0}, 3, 0), AddBlock(c, f, {100, 50}, 2, 9); }, QRectF(0, 0, 102, 52)},
        {"two continents of 16 and 1 and 1 islands: the continent",
         [](auto& c, auto& f) { AddBlock(c, f, {10, 10}, 4, 0), AddBlock(c, f, {-300, 10}, 1, 16), AddBlock(c, f, {10, -200}, 1, 17); },
         QRectF(10, 10, 4, 4)},
        {"squares a third of a cell apart join (256 cells on the whole width)",
         [](auto& c, auto& f) {
             AddBlock(c, f, {0, 0}, 1, 0), c.push_back({2.3, 0}), f.push_back(1), AddBlock(c, f, {512, 0}, 2, 2);
         },
         QRectF(0, 0, 514, 2)},
        {"one feature alone", [](auto& c, auto& f) { AddBlock(c, f, {5, 5}, 1, 0); }, QRectF(5, 5, 1, 1)},
        {"nothing", [](auto&, auto&) {}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<QPointF> corners;
        std::vector<std::uint32_t> features;
        row.make(corners, features);
        const VectorLayerData d = Squares(corners, features);
        const std::optional<QRectF> body = MainBody({&d});
        ASSERT_EQ(body.has_value(), row.body.has_value());
        if (body) {
            EXPECT_EQ(*body, *row.body);
        }
    }
    // Layers together: the features of both count, in the same groups.
    std::vector<QPointF> c1, c2;
    std::vector<std::uint32_t> f1, f2;
    AddBlock(c1, f1, {0, 0}, 2, 0);     // 4 features here in one layer,
    AddBlock(c2, f2, {0, 0}, 2, 0);     // 4 in the other,
    AddBlock(c2, f2, {300, 0}, 3, 4);   // 9 far off: 8 >= 9 / 4, both kept
    const VectorLayerData a = Squares(c1, f1), b = Squares(c2, f2);
    EXPECT_EQ(MainBody({&a, &b}), QRectF(0, 0, 303, 3));
    EXPECT_EQ(MainBody({&b}), QRectF(0, 0, 303, 3));
}

// The shipped states and counties: the lower 48 states and D.C. (the first
// view of scripts/run.sh's boundaries), not Alaska, Hawaii and the
// territories across the Pacific, under degrees and two projections. The
// conterminous states' extreme points (Cape Alava, West Quoddy Head, Key
// West, the Northwest Angle, and Brownsville, the south under the Oregon
// cone) lie in the body, to 0.5 % of its size (the 1:10,000,000 outlines
// simplify capes by kilometres), and Anchorage and Honolulu do not; the body
// is no wider or taller than the extremes' box by more than 10 %. The points
// in each system from PROJ's cs2cs -d 1 EPSG:4326 <system>.
TEST(MainBody, TheShippedStatesAreTheLowerFortyEight) {
    struct Row {
        const char* crs;
        const char* layer;
        std::array<QPointF, 5> extremes; // west, east, south, north, Brownsville
        std::array<QPointF, 2> outside;  // Anchorage, Honolulu
    };
    const std::array<QPointF, 5> degrees{QPointF(-124.73, 48.17), QPointF(-66.95, 44.82), QPointF(-81.78, 24.55), QPointF(-95.15, 49.38),
                                         QPointF(-97.40, 25.84)};
    const std::array<QPointF, 2> degreesOut{QPointF(-149.90, 61.22), QPointF(-157.86, 21.31)};
    const std::array<QPointF, 5> mercator{QPointF(-13884880.1, 6135183.5), QPointF(-7452839.9, 5593228.5),
                                          QPointF(-9103708.0, 2820572.7), QPointF(-10592049.5, 6339587.1),
                                          QPointF(-10842518.4, 2979277.7)};
    const std::array<QPointF, 2> mercatorOut{QPointF(-16686791.7, 8676514.4), QPointF(-17572894.8, 2428881.4)};
    const std::array<QPointF, 5> oregon{QPointF(84836.5, 721843.6), QPointF(4340736.5, 1673783.2), QPointF(4389645.3, -989449.8),
                                        QPointF(2218691.5, 1131700.2), QPointF(2796544.5, -1458310.8)};
    const std::array<QPointF, 2> oregonOut{QPointF(-1225267.1, 2490591.3), QPointF(-3627535.2, -1397857.4)};
    const Row rows[] = {{"EPSG:4326", "states", degrees, degreesOut},   {"EPSG:4326", "counties", degrees, degreesOut},
                        {"EPSG:3857", "states", mercator, mercatorOut}, {"EPSG:3857", "counties", mercator, mercatorOut},
                        {"EPSG:2991", "states", oregon, oregonOut},     {"EPSG:2991", "counties", oregon, oregonOut}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.crs) + " " + row.layer);
        const auto r = ReadVectorSource(kBoundaries, QString::fromLatin1(row.layer), QString::fromLatin1(row.crs));
        ASSERT_EQ(r.layers.size(), 1u) << r.error.toStdString();
        const std::optional<QRectF> body = MainBody({r.layers[0].get()});
        ASSERT_TRUE(body);
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (const QPointF& p : row.extremes)
            x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x()), y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
        const double dx = 0.005 * (x1 - x0), dy = 0.005 * (y1 - y0);
        for (const QPointF& p : row.extremes) EXPECT_TRUE(body->adjusted(-dx, -dy, dx, dy).contains(p)) << p.x() << " " << p.y();
        for (const QPointF& p : row.outside) EXPECT_FALSE(body->contains(p)) << p.x() << " " << p.y();
        EXPECT_LE(body->width(), 1.1 * (x1 - x0));
        EXPECT_LE(body->height(), 1.1 * (y1 - y0));
    }
}

// The credit of a layer: the maker for the shipped boundaries' layers (in
// the GeoPackage and in the packages' TopoJSON files), else the file's name,
// also for a layer of a known name in another file.
TEST(BackgroundLayersCredit, KnownSourcesElseTheFileName) {
    struct Row {
        const char *path, *layer, *credit;
    };
    for (const Row& r : {Row{"/x/data/boundaries.gpkg", "counties", "U.S. Census Bureau"},
                         Row{"boundaries.gpkg", "States", "U.S. Census Bureau"},
                         Row{"/y/counties-10m.json", "counties", "U.S. Census Bureau"},
                         Row{"countries-50m.json", "countries", "Natural Earth"},
                         Row{"/z/boundaries.gpkg", "land", "Natural Earth"},
                         Row{"/z/boundaries.gpkg", "rivers", "boundaries.gpkg"},
                         Row{"/w/mine.gpkg", "countries", "mine.gpkg"}}) {
        VectorLayerData d;
        d.sourcePath = QString::fromLatin1(r.path);
        d.layerName = QString::fromLatin1(r.layer);
        EXPECT_EQ(LayerCredit(d), QString::fromLatin1(r.credit)) << r.path << " " << r.layer;
    }
    // Visible layers only, each maker once.
    BackgroundLayers layers;
    for (const char* name : {"counties", "states", "countries"}) {
        auto d = std::make_shared<VectorLayerData>();
        d->sourcePath = QStringLiteral("boundaries.gpkg");
        d->layerName = QString::fromLatin1(name);
        layers.Add(d);
    }
    EXPECT_EQ(layers.Credits(), (QStringList{QStringLiteral("U.S. Census Bureau"), QStringLiteral("Natural Earth")}));
    layers.SetVisible(2, false);
    EXPECT_EQ(layers.Credits(), QStringList{QStringLiteral("U.S. Census Bureau")});
}

TEST(VectorLayerRead, SplitLayerArgument) {
    EXPECT_EQ(SplitLayerArgument(kBoundaries), std::make_pair(kBoundaries, QString()));
    EXPECT_EQ(SplitLayerArgument(kBoundaries + ":states"), std::make_pair(kBoundaries, QStringLiteral("states")));
    EXPECT_EQ(SplitLayerArgument(QStringLiteral("C:")), std::make_pair(QStringLiteral("C:"), QString()));
}

namespace {

// The 92 stations converted to `mapCrs` as the tool places them.
Ref<TrackingLayer> Stations(const QString& mapCrs) {
    Ref<TrackingLayer> layer(new TrackingLayer);
    layer->SetSymbolCount(1);
    Ref<MapController> c(new MapController);
    c->SetCrs(QStringLiteral("EPSG:4326"), mapCrs);
    QFile f(kStations);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList v = in.readLine().split(u',');
        if (v.size() < 2) continue;
        double x = 0, y = 0;
        c->ConvertCoordinates(v[0].toDouble(), v[1].toDouble(), x, y);
        layer->AddEvent(x, y, 0);
    }
    return layer;
}

// Whether GEOS (through OGR) finds the point (degrees) inside the state of the
// GeoPackage `path`: the independent answer the drawn picture must agree with.
// The 1:10,000,000 outline leaves some capes out (Cape Blanco lies 1.2 km off it).
bool InsideByGeos(const QString& path, double lon, double lat) {
    GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    EXPECT_NE(ds, nullptr);
    if (!ds) return false;
    OGRLayerH l = GDALDatasetGetLayer(ds, 0);
    OGR_L_ResetReading(l);
    OGRFeatureH f = OGR_L_GetNextFeature(l);
    OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(pt, 0, lon, lat);
    const bool inside = f && OGR_G_Within(pt, OGR_F_GetGeometryRef(f));
    OGR_G_DestroyGeometry(pt);
    if (f) OGR_F_Destroy(f);
    GDALClose(ds);
    return inside;
}

} // namespace

TEST(BackgroundDrawing, StationsInsideOregonInEveryExportAndSvgPaths) {
    QTemporaryDir dir;
    const QString oregon = dir.filePath(QStringLiteral("oregon.gpkg"));
    CopyState(QStringLiteral("Oregon"), oregon);
    for (const QString& crs : {QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:2991")}) {
        SCOPED_TRACE(crs.toStdString());
        const auto r = ReadVectorSource(oregon, {}, crs);
        ASSERT_EQ(r.layers.size(), 1u) << r.error.toStdString();
        BackgroundLayers layers;
        const QColor fill(200, 0, 0);
        layers.Add(r.layers[0], LayerStyle{fill, QColor(120, 0, 0), 1.0, 1.0});
        const Ref<TrackingLayer> stations = Stations(crs);
        ASSERT_EQ(stations->EventCount(), 92);
        std::vector<bool> inside;
        {
            QFile f(kStations);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
            f.readLine();
            while (!f.atEnd()) {
                const QList<QByteArray> v = f.readLine().split(',');
                if (v.size() > 2) inside.push_back(InsideByGeos(oregon, v[0].toDouble(), v[1].toDouble()));
            }
        }
        ASSERT_EQ(inside.size(), 92u);
        EXPECT_GE(std::count(inside.begin(), inside.end(), true), 85); // 89 by GEOS: three capes fall outside the outline
        MapPicture picture;
        picture.backgroundLayers = &layers;
        picture.view = FitPicture(stations->Extent(), QSizeF(800, 600), {}, {});
        // The drawn area alone (no points on it), at scale 1 and 2.
        for (double scale : {1.0, 2.0}) {
            const QString png = dir.filePath(QStringLiteral("o.png"));
            ASSERT_EQ(ExportPicture(picture, png, scale), QString());
            const QImage img(png);
            for (std::size_t i = 0; i < inside.size(); ++i) {
                if (!inside[i]) continue;
                const EventRecord& e = stations->Events()[i];
                const QPointF px = picture.view.ToPixel(QPointF(e.x, e.y)) * scale;
                const QColor c = img.pixelColor(int(px.x()), int(px.y()));
                EXPECT_NE(c, picture.background) << "station at " << e.x << ", " << e.y << " outside Oregon, scale " << scale;
            }
        }
        // Unticked: the next export has none of it.
        layers.SetVisible(0, false);
        ASSERT_EQ(ExportPicture(picture, dir.filePath(QStringLiteral("off.png"))), QString());
        const QImage off(dir.filePath(QStringLiteral("off.png")));
        const QPointF px = picture.view.ToPixel(QPointF(stations->Events()[0].x, stations->Events()[0].y));
        EXPECT_EQ(off.pixelColor(px.toPoint()), picture.background);
        layers.SetVisible(0, true);
        // SVG: the state as a path in its fill colour, under the points' shapes.
        picture.layer = stations.get();
        const QString svg = dir.filePath(QStringLiteral("o.svg"));
        ASSERT_EQ(ExportPicture(picture, svg), QString());
        QFile f(svg);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        const qsizetype statePath = text.indexOf("fill=\"#c80000\"");
        ASSERT_GE(statePath, 0);
        EXPECT_GE(text.indexOf("<path", statePath), 0);
        EXPECT_LT(statePath, text.indexOf("<circle")) << "the layer is drawn below the points";
        EXPECT_EQ(text.indexOf("<image"), -1) << "the layer is vectors, not a picture";
    }
}

TEST(BackgroundDrawing, CacheRebuiltOnlyWhenTheViewOrTheLayersChange) {
    const auto r = ReadVectorSource(kBoundaries, QStringLiteral("states"), QStringLiteral("EPSG:3857"));
    ASSERT_EQ(r.layers.size(), 1u);
    BackgroundLayers layers;
    layers.Add(r.layers[0]);
    ViewTransform view;
    view.size = QSizeF(400, 300);
    view = view.Fitted(layers.Extent());
    QImage img(400, 300, QImage::Format_ARGB32_Premultiplied);
    BackgroundCache cache;
    QImage direct(400, 300, QImage::Format_ARGB32_Premultiplied);
    auto draw = [&] {
        QPainter p(&img);
        cache.Draw(p, &layers, view, Qt::white, 1);
    };
    auto drawDirect = [&] {
        direct.fill(Qt::white);
        QPainter p(&direct);
        layers.Draw(p, view);
    };
    draw();
    EXPECT_EQ(cache.Rebuilds(), 1);
    view.center += QPointF(20 * view.unitsPerPixel, -10 * view.unitsPerPixel); // a pan inside the margin
    draw();
    EXPECT_EQ(cache.Rebuilds(), 1);
    drawDirect();
    int differ = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) differ += qGray(img.pixel(x, y)) != qGray(direct.pixel(x, y)) ? 1 : 0;
    EXPECT_LT(differ, 400 * 300 / 100) << "the cached picture moved with the pan";
    view.center += QPointF(150 * view.unitsPerPixel, 0); // past the margin
    draw();
    EXPECT_EQ(cache.Rebuilds(), 2);
    view.unitsPerPixel /= 1.5; // zoom
    draw();
    EXPECT_EQ(cache.Rebuilds(), 3);
    layers.SetStyle(0, DefaultLayerStyle(3));
    draw();
    EXPECT_EQ(cache.Rebuilds(), 4);
}
