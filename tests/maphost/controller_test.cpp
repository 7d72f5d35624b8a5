// The map controller: coordinate conversion with PROJ, clicks and distances
// against the canvas transform, highlighting.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

#include "maphost/MapCanvas.h"
#include "maphost/MapController.h"

using namespace zz;
using automation::AutomationError;
using automation::Ref;
using maphost::MapCanvas;
using maphost::MapController;

namespace {

struct ConversionRow {
    const char* what;
    const char* source;
    const char* map;
    double x, y;
    double ex, ey, tolerance;
};

int ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AutomationError& e) {
        return e.number();
    }
    return 0;
}

} // namespace

TEST(MapController, ConvertsWithProjAndMapsOneToOneByDefault) {
    const ConversionRow rows[] = {
        {"default: no conversion", "", "", 181072, 333611, 181072, 333611, 0},
        {"source only: no conversion", "EPSG:28992", "", 181072, 333611, 181072, 333611, 0},
        // Longitude is x, latitude y, whatever the CRS's declared axis order.
        {"WGS 84 to web mercator", "EPSG:4326", "EPSG:3857", 5, 52, 556597.453966, 6800125.454397, 1e-3},
        {"Dutch grid to WGS 84", "EPSG:28992", "EPSG:4326", 181072, 333611, 5.75853624, 50.99156216, 1e-7},
        {"PROJ string source", "+proj=longlat +datum=WGS84", "EPSG:3857", 5, 52, 556597.453966, 6800125.454397, 1e-3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Ref<MapController> c(new MapController);
        c->SetCrs(QString::fromUtf8(r.source), QString::fromUtf8(r.map));
        double ox = 0, oy = 0;
        EXPECT_EQ(c->ConvertCoordinates(r.x, r.y, ox, oy), 0);
        EXPECT_NEAR(ox, r.ex, r.tolerance);
        EXPECT_NEAR(oy, r.ey, r.tolerance);
    }
}

TEST(MapController, APointProjCannotConvertFailsAndLeavesTheOutputs) {
    Ref<MapController> c(new MapController);
    c->SetCrs(QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857"));
    for (auto [x, y] : {std::pair{0.0, 95.0}, std::pair{std::nan(""), 10.0}, std::pair{HUGE_VAL, 0.0}}) {
        double ox = -7, oy = -8;
        EXPECT_EQ(ErrorOf([&] { c->ConvertCoordinates(x, y, ox, oy); }), 5) << x << " " << y;
        EXPECT_EQ(ox, -7);
        EXPECT_EQ(oy, -8);
    }
    double ox = 0, oy = 0; // the controller is still usable afterwards
    c->ConvertCoordinates(5, 52, ox, oy);
    EXPECT_NEAR(ox, 556597.454, 1e-3);
}

TEST(MapController, UnknownCrsIsRefusedByNameAndKeepsTheSettings) {
    Ref<MapController> c(new MapController);
    c->SetCrs(QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857"));
    // Unknown to PROJ, or not in one of the two accepted forms: PROJ would
    // take "rd" or "wgs84" as the best match among its object names.
    const char* const unknown = "Unknown coordinate reference system \"%1\"";
    const char* const loose = "Coordinate reference system \"%1\" refused: give an authority code";
    struct Bad { const char* source; const char* map; const char* culprit; const char* message; };
    const Bad bad[] = {{"EPSG:999999", "EPSG:3857", "EPSG:999999", unknown},
                       {"", "EPSG:12345678", "EPSG:12345678", unknown},
                       {"+proj=nonsense", "", "+proj=nonsense", unknown},
                       {"EPSG:4326", "not a crs", "not a crs", loose},
                       {"rd", "EPSG:3857", "rd", loose},
                       {"EPSG:4326", "wgs84", "wgs84", loose},
                       {"amersfoort", "", "amersfoort", loose},
                       {"foo", "", "foo", loose},
                       {"EPSG:4326", "proj=merc", "proj=merc", loose}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.culprit);
        try {
            c->SetCrs(QString::fromUtf8(b.source), QString::fromUtf8(b.map));
            ADD_FAILURE() << "accepted " << b.source << " -> " << b.map;
        } catch (const AutomationError& e) {
            EXPECT_EQ(e.number(), 5);
            EXPECT_TRUE(e.description().contains(QString::fromUtf8(b.message).arg(QString::fromUtf8(b.culprit))))
                << e.what();
        }
        EXPECT_EQ(c->SourceCrs(), QStringLiteral("EPSG:4326"));
        EXPECT_TRUE(c->Converts());
    }
    EXPECT_EQ(MapController::EpsgCode(QStringLiteral("EPSG:28992")), 28992);
    EXPECT_EQ(MapController::EpsgCode(QString()), 0);
    EXPECT_THROW(MapController::EpsgCode(QStringLiteral("EPSG:0")), AutomationError);
    EXPECT_THROW(MapController::EpsgCode(QStringLiteral("rd")), AutomationError);
    // Other authorities and PROJ strings are accepted, and named as PROJ resolved them.
    EXPECT_EQ(MapController::CrsName(QStringLiteral("EPSG:28992")), QStringLiteral("Amersfoort / RD New"));
    EXPECT_EQ(MapController::CrsName(QStringLiteral("ESRI:102100")), QStringLiteral("WGS_1984_Web_Mercator_Auxiliary_Sphere"));
    EXPECT_EQ(MapController::CrsName(QStringLiteral("+proj=longlat +datum=WGS84")), QStringLiteral("unknown"));
    EXPECT_EQ(MapController::CrsName(QString()), QStringLiteral("plain x/y"));
}

// Clicks are canvas pixels; the controller must answer with the same map
// point that the canvas draws there, after the user has panned and zoomed.
TEST(MapController, ClickToMapPointFollowsPanAndZoom) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    MapCanvas canvas(layer);
    canvas.resize(400, 300);
    Ref<MapController> c(new MapController);
    c->SetCanvas(&canvas);
    canvas.SetView(QPointF(1000, 2000), 2.0);
    canvas.PanByPixels(QPointF(10, -20));        // view centre now (980, 1960)
    canvas.ZoomBy(2.0, QPointF(100, 100));        // 1 unit per pixel, (780, 2060) stays at (100, 100)
    Ref<automation::Object> p = c->ClickToMapPoint(100, 100);
    EXPECT_DOUBLE_EQ(companions::PointX(p), 780);
    EXPECT_DOUBLE_EQ(companions::PointY(p), 2060);
    p = c->ClickToMapPoint(300.5f, 50);
    EXPECT_DOUBLE_EQ(companions::PointX(p), 980.5);
    EXPECT_DOUBLE_EQ(companions::PointY(p), 2110);
    EXPECT_EQ(companions::ShapeType(p), companions::kShapeTypePoint);
    // 1440 twips are one inch: dpi pixels at 1 unit per pixel.
    EXPECT_DOUBLE_EQ(c->ConvertDistance(1440), canvas.Dpi());

    // A drag with the mouse pans: the map point under the pointer follows it.
    const QPointF grabbed = canvas.PixelToMap(QPointF(50, 50));
    auto send = [&](QEvent::Type t, QPointF at, Qt::MouseButtons held) {
        QMouseEvent e(t, at, canvas.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &e);
    };
    send(QEvent::MouseButtonPress, QPointF(50, 50), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(65, 70), Qt::LeftButton);
    send(QEvent::MouseMove, QPointF(80, 90), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPointF(80, 90), Qt::NoButton);
    p = c->ClickToMapPoint(80, 90);
    EXPECT_DOUBLE_EQ(companions::PointX(p), grabbed.x());
    EXPECT_DOUBLE_EQ(companions::PointY(p), grabbed.y());

    c->SetCanvas(nullptr);
    EXPECT_EQ(ErrorOf([&] { c->ClickToMapPoint(1, 1); }), 91);
}

TEST(MapController, HighlightShapeFlashesThePointTwiceThenKeepsItMarked) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    MapCanvas canvas(layer);
    Ref<MapController> c(new MapController);
    c->SetCanvas(&canvas);
    Ref<automation::Object> shape(new maphost::Point(3, 4));
    c->HighlightShape(shape, 2);
    int hidden = 0;
    QElapsedTimer t;
    t.start();
    bool was = canvas.HighlightVisible();
    while (t.elapsed() < 2000) {
        QTest::qWait(20);
        if (was && !canvas.HighlightVisible()) ++hidden;
        was = canvas.HighlightVisible();
    }
    EXPECT_EQ(hidden, 2);
    EXPECT_TRUE(canvas.HighlightVisible());
    // A point outside the view is brought into it.
    canvas.resize(300, 200);
    canvas.SetView(QPointF(0, 0), 1.0);
    c->HighlightShape(Ref<automation::Object>(new maphost::Point(5000, -800)), 0);
    EXPECT_TRUE(canvas.rect().contains(canvas.MapToPixel(QPointF(5000, -800)).toPoint()));
    EXPECT_EQ(canvas.View().unitsPerPixel, 1.0);
    EXPECT_EQ(ErrorOf([&] { c->HighlightShape(Ref<automation::Object>(new maphost::TrackingLayer), 2); }), 438);
    EXPECT_EQ(ErrorOf([&] { c->HighlightShape({}, 2); }), 91);
}

// The ring belongs to the identified event: taking that event off the map
// (the tool's Del Mapping, Add Mapping's replacement) takes the ring with it;
// removing other events, or a highlight of a position no event holds, keeps it.
TEST(MapController, TheRingGoesWithTheEventItMarks) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(1);
    MapCanvas canvas(layer);
    canvas.resize(300, 200);
    Ref<MapController> c(new MapController);
    c->SetCanvas(&canvas);
    layer->AddEvent(1, 1, 0, QStringLiteral("1,0,zinc"));
    layer->AddEvent(5, 5, 0, QStringLiteral("0,0,zinc"));
    layer->AddEvent(5, 5, 0, QStringLiteral("0,1,zinc")); // same place: the first one is the identified one
    layer->AddEvent(9, 9, 0, QStringLiteral("0,2,zinc"));

    c->HighlightShape(Ref<automation::Object>(new maphost::Point(5, 5)), 0);
    ASSERT_TRUE(canvas.HighlightVisible());
    layer->RemoveEvent(3);
    layer->RemoveEvent(0); // lower events removed: the marked one moves down and is still there
    EXPECT_TRUE(canvas.HighlightVisible());
    layer->RemoveEvent(0);
    EXPECT_FALSE(canvas.HighlightVisible());
    EXPECT_FALSE(canvas.HighlightVisible()) << "a later change brings no ring back";

    c->HighlightShape(Ref<automation::Object>(new maphost::Point(70, 70)), 0);
    layer->ClearEvents();
    EXPECT_TRUE(canvas.HighlightVisible()) << "a ring of a bare position stays until cleared";
    canvas.ClearHighlight();
    EXPECT_FALSE(canvas.HighlightVisible());
    c->HighlightShape(Ref<automation::Object>(new maphost::Point(70, 70)), 2);
    canvas.ClearHighlight(); // also while flashing: the timer stops, nothing comes back
    QTest::qWait(400);
    EXPECT_FALSE(canvas.HighlightVisible());
}
