// What the map says about scale and orientation, checked against PROJ by a
// route of the test's own: the map point taken to WGS 84 degrees with
// proj_create_crs_to_crs and the distance between the bar's two ends laid
// across the centre by proj_lp_dist, the north arrow against PROJ's own
// meridian convergence (proj_factors).
#include <gtest/gtest.h>

#include <cmath>

#include <QPainter>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <QBuffer>

#include <proj.h>

#include "maphost/MapExport.h"

using namespace zz::maphost;

namespace {

// Map <-> WGS 84 longitude, latitude for one system, and PROJ's geodesic.
struct Reference {
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* toMap = nullptr;
    PJ* ellipsoid = nullptr;
    explicit Reference(const char* crs) {
        QByteArray d(crs);
        if (d.startsWith('+')) d += " +type=crs";
        PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", d.constData(), nullptr);
        if (raw) toMap = proj_normalize_for_visualization(ctx, raw);
        proj_destroy(raw);
        ellipsoid = proj_create(ctx, "+proj=longlat +ellps=WGS84");
    }
    ~Reference() {
        proj_destroy(toMap);
        proj_destroy(ellipsoid);
        proj_context_destroy(ctx);
    }
    QPointF Map(double lon, double lat) const {
        const PJ_COORD c = proj_trans(toMap, PJ_FWD, proj_coord(lon, lat, 0, 0));
        return {c.xy.x, c.xy.y};
    }
    double Metres(QPointF a, QPointF b) const {
        const PJ_COORD p = proj_trans(toMap, PJ_INV, proj_coord(a.x(), a.y(), 0, 0));
        const PJ_COORD q = proj_trans(toMap, PJ_INV, proj_coord(b.x(), b.y(), 0, 0));
        return proj_lp_dist(ellipsoid, proj_coord(proj_torad(p.lp.lam), proj_torad(p.lp.phi), 0, 0),
                            proj_coord(proj_torad(q.lp.lam), proj_torad(q.lp.phi), 0, 0));
    }
};

// "100 km" -> 100000, "500 m" -> 500; -1 for any other label.
double LabelMetres(const QString& label) {
    static const QRegularExpression re(QStringLiteral("^([0-9.]+) (k?m)$"));
    const auto m = re.match(label);
    if (!m.hasMatch()) return -1;
    return m.captured(1).toDouble() * (m.captured(2) == u"km" ? 1000 : 1);
}

ViewTransform View(QPointF center, double unitsPerPixel, QSizeF size = {800, 600}) {
    ViewTransform v;
    v.center = center;
    v.unitsPerPixel = unitsPerPixel;
    v.size = size;
    return v;
}

} // namespace

// The bar's label is the ground distance between its two ends at the centre,
// within 1 %, in every kind of system; "at centre" where the scale varies.
TEST(MapScaleBar, TheLabelIsTheGroundDistanceAcrossTheCentre) {
    struct Case {
        const char* crs;
        double lon, lat;      // the view's centre
        double unitsPerPixel; // map units
        const char* note;
    };
    const Case cases[] = {
        {"EPSG:3857", 0, 0, 1000, ""},
        {"EPSG:3857", -120.5, 44, 1000, ""},
        {"EPSG:3857", 20, 70, 2000, "at centre"},  // 600 px span 3.7° of latitude: 1/cos changes 9 %
        {"EPSG:3857", 0, 44, 50000, "at centre"},  // most of the world
        {"EPSG:3857", 0, 70, 20, ""},               // a town: 15 km across
        {"EPSG:2991", -120.5, 44, 700, ""},        // the sample's Oregon
        {"EPSG:4326", -120.5, 44, 0.006, "horizontally, at centre"},
        {"EPSG:3413", 0, 75, 1000, ""},            // polar stereographic, off its central meridian
        {"EPSG:3031", 100, -75, 5000, "at centre"},
        {"+proj=lcc +lat_1=43 +lat_2=45.5 +lat_0=41.75 +lon_0=-120.5 +x_0=400000 +y_0=0 +ellps=GRS80 +units=us-ft",
         -119, 44, 2000, ""},
        {"+proj=eqc +lat_ts=0 +to_meter=7 +ellps=WGS84", 30, 60, 20, "horizontally, at centre"}, // a unit PROJ calls "unknown"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crs) + " at " + std::to_string(c.lat));
        const Reference ref(c.crs);
        ASSERT_TRUE(ref.toMap);
        OverlaySettings s;
        s.mapCrs = QString::fromUtf8(c.crs);
        const ViewTransform view = View(ref.Map(c.lon, c.lat), c.unitsPerPixel);
        const ScaleBar bar = ScaleBarFor(view, s);
        const double label = LabelMetres(bar.label);
        ASSERT_GT(label, 0) << bar.label.toStdString();
        EXPECT_LE(bar.pixels, 240 * 1.02);
        EXPECT_GE(bar.pixels, 200 / 5.0);
        const QPointF half(bar.pixels * c.unitsPerPixel / 2, 0);
        const double groundPerPixel = ref.Metres(view.center - half, view.center + half) / bar.pixels;
        EXPECT_NEAR(bar.pixels * groundPerPixel / label, 1, 0.01);
        EXPECT_NEAR(bar.groundMetresPerPixel, groundPerPixel, groundPerPixel * 0.01);
        EXPECT_EQ(bar.note, QString::fromUtf8(c.note));
    }
}

// Systems whose coordinates have no distance on the ground say so: map units.
TEST(MapScaleBar, WithoutAGroundMeaningTheBarIsInMapUnits) {
    for (const char* crs : {"", "+proj=geocent +datum=WGS84", "EPSG:4978"}) {
        SCOPED_TRACE(crs);
        OverlaySettings s;
        s.mapCrs = QString::fromUtf8(crs);
        const ScaleBar bar = ScaleBarFor(View({4000, 2000}, 3.3), s);
        EXPECT_EQ(bar.label, QStringLiteral("500 map units")); // at most a quarter of 800 px
        EXPECT_EQ(bar.groundMetresPerPixel, 0);
        EXPECT_EQ(MeasureOf(s.mapCrs)->NorthAngle({4000, 2000}), std::nullopt);
        EXPECT_EQ(RatioText(bar.groundMetresPerPixel, kExportPixelMetres), QString());
    }
    // A geographic view whose centre lies beyond the pole: degrees, nothing guessed.
    OverlaySettings s;
    s.mapCrs = QStringLiteral("EPSG:4326");
    EXPECT_EQ(ScaleBarFor(View({0, 120}, 0.01), s).label, QString::fromUtf8("2°"));
}

// 1:N is the ground per pixel over the pixel's own size.
TEST(MapScaleBar, TheRepresentativeFraction) {
    EXPECT_EQ(RatioText(100, kExportPixelMetres), QStringLiteral("1:378,000")); // 100 m / (0.0254 m / 96)
    EXPECT_EQ(RatioText(0.25, 0.00025), QStringLiteral("1:1,000"));
    EXPECT_EQ(RatioText(0.1, 0.001), QStringLiteral("1:100"));
    EXPECT_EQ(RatioText(0, kExportPixelMetres), QString());
}

// The arrow points to true north: straight up in Web Mercator, turned by the
// meridian convergence PROJ gives in a polar stereographic off its central meridian.
TEST(MapNorthArrow, PointsToTrueNorthAtTheCentre) {
    struct Case {
        const char* crs;
        double lon, lat;
    };
    const Case cases[] = {{"EPSG:3857", -120.5, 44}, {"EPSG:3857", 150, -60}, {"EPSG:3413", 0, 75},
                          {"EPSG:3413", 120, 65},    {"EPSG:3031", 100, -75}, {"EPSG:2991", -117, 45.5},
                          {"EPSG:4326", 10, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.crs) + " at " + std::to_string(c.lon));
        const Reference ref(c.crs);
        const auto angle = MeasureOf(QString::fromUtf8(c.crs))->NorthAngle(ref.Map(c.lon, c.lat));
        ASSERT_TRUE(angle);
        PJ* crs = proj_create(ref.ctx, c.crs);
        const bool projected = proj_get_type(crs) == PJ_TYPE_PROJECTED_CRS;
        // PROJ's convergence is the angle from true north to grid north,
        // clockwise: true north is that far anticlockwise from the grid's up.
        const double convergence =
            projected ? proj_todeg(proj_factors(crs, proj_coord(proj_torad(c.lon), proj_torad(c.lat), 0, 0)).meridian_convergence)
                      : 0;
        proj_destroy(crs);
        EXPECT_NEAR(std::remainder(*angle + convergence, 360), 0, 0.5);
        if (QByteArray(c.crs) == "EPSG:3857" || QByteArray(c.crs) == "EPSG:4326") {
            EXPECT_NEAR(*angle, 0, 1e-9);
        }
    }
    // In EPSG:3413 (central meridian 45° W) at 0° E true north leans 45° to the left.
    const Reference polar("EPSG:3413");
    EXPECT_NEAR(*MeasureOf(QStringLiteral("EPSG:3413"))->NorthAngle(polar.Map(0, 75)), -45, 0.01);
    EXPECT_EQ(MeasureOf(QStringLiteral("EPSG:3413"))->NorthAngle({0, 0}), std::nullopt); // the pole: no north
}

// A picture carries what the functions say: the bar, the arrow's angle, the
// ratio and the credit line as text, in the band kept free for them.
TEST(MapNorthArrow, AnExportCarriesTheArrowTheRatioAndTheCredit) {
    MapPicture p;
    p.overlays.mapCrs = QStringLiteral("EPSG:3413");
    p.overlays.scaleRatio = true;
    p.overlays.credit = CreditText(p.overlays.mapCrs, {QStringLiteral("ice.csv")});
    EXPECT_EQ(p.overlays.credit,
              QString::fromUtf8("EPSG:3413 WGS 84 / NSIDC Sea Ice Polar Stereographic North \u00b7 data: ice.csv"));
    const Reference polar("EPSG:3413");
    p.view = View(polar.Map(0, 75), 1000, {640, 400});
    QBuffer svg;
    svg.open(QIODevice::WriteOnly);
    QSvgGenerator gen;
    gen.setOutputDevice(&svg);
    gen.setSize(QSize(640, 400));
    QPainter painter(&gen);
    const OverlayRects r = RenderPicture(painter, p, true);
    painter.end();
    ASSERT_TRUE(r.north);
    EXPECT_NEAR(*r.north, -45, 0.01);
    EXPECT_EQ(r.bar.label, ScaleBarFor(p.view, p.overlays).label);
    EXPECT_GE(r.scaleBar.top(), 400 - BottomBandHeight(p.overlays));
    EXPECT_GE(r.credit.top(), r.scaleBar.bottom());
    const QString text = QString::fromUtf8(svg.data());
    for (const QString& t : {r.bar.label, RatioText(r.bar.groundMetresPerPixel, kExportPixelMetres), QStringLiteral("N"),
                             QStringLiteral("data: ice.csv")})
        EXPECT_TRUE(text.contains(t)) << t.toStdString();
    EXPECT_EQ(CreditText(QString(), {}), QStringLiteral("plain x/y"));
    EXPECT_EQ(CreditText(QStringLiteral("+proj=merc +ellps=WGS84"), {QStringLiteral("a.csv"), QStringLiteral("b")}),
              QString::fromUtf8("+proj=merc +ellps=WGS84 \u00b7 data: a.csv, b"));
    EXPECT_EQ(CreditText(QString(), {QStringLiteral("a.csv")}, {QStringLiteral("U.S. Census Bureau"), QStringLiteral("roads.shp")}),
              QString::fromUtf8("plain x/y \u00b7 data: a.csv \u00b7 boundaries: U.S. Census Bureau, roads.shp"));
}
