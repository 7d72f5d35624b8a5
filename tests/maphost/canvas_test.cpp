// The map canvas draws events with their symbols where the transform puts
// them, and coalesces the redraws of a burst of changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include "companions/tracking.h"
#include "maphost/MapCanvas.h"
#include "platform/automation/convert.h"

using namespace zz;
using automation::Ref;
namespace ids = companions::dispid;

namespace {

// Writes a symbol exactly as the mapping window does.
void WriteSymbolAsTheWindowDoes(const companions::TrackingLayer& tl, int index, std::int32_t bgr) {
    Ref<automation::Object> s = tl.SymbolAt(index);
    automation::PutProperty(s, ids::symbol::Kind, std::int32_t{0});
    automation::PutProperty(s, ids::symbol::Color, QString::number(bgr));
    automation::PutProperty(s, ids::symbol::Style, std::int32_t{1});
    automation::PutProperty(s, ids::symbol::Size, std::int16_t{3});
    automation::PutProperty(s, ids::symbol::SecondColor,
                            automation::GetProperty(s, ids::symbol::Color).ToI4());
}

} // namespace

TEST(MapCanvas, DrawsEachEventInItsSymbolsColourAtItsPlace) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    const std::int32_t red = 0x0000FF, green = 0x00C000, blue = 0xFF0000;
    WriteSymbolAsTheWindowDoes(tl, 0, red);
    WriteSymbolAsTheWindowDoes(tl, 9, green);
    WriteSymbolAsTheWindowDoes(tl, 18, blue);
    Ref<automation::Object> p(new maphost::Point);
    auto add = [&](double x, double y, int symbol) {
        automation::PutProperty(p, ids::point::PointX, x);
        automation::PutProperty(p, ids::point::PointY, y);
        tl.AddEvent(p, symbol);
    };
    add(-50, 0, 0);
    add(50, 0, 9);
    add(0, 50, 18); // y up: above the centre

    maphost::MapCanvas canvas(layer);
    canvas.resize(200, 200);
    canvas.SetView(QPointF(0, 0), 1.0);
    const QImage img = canvas.RenderImage();
    const QColor background = img.pixelColor(100, 170);
    const struct { QPoint at; std::int32_t bgr; } expect[] = {
        {{50, 100}, red}, {{150, 100}, green}, {{100, 50}, blue}};
    for (const auto& e : expect) {
        SCOPED_TRACE(e.bgr);
        const QColor want = automation::ColorFromBgr(e.bgr);
        // The marker is round, filled and about 8 pixels across (size 3 at 96 dpi).
        for (QPoint d : {QPoint(0, 0), QPoint(2, 0), QPoint(0, -2), QPoint(-2, 2)})
            EXPECT_EQ(img.pixelColor(e.at + d), want) << (e.at + d).x() << "," << (e.at + d).y();
        EXPECT_EQ(img.pixelColor(e.at + QPoint(8, 0)), background);
        EXPECT_NE(img.pixelColor(e.at + QPoint(4, 4)), want); // a corner of its square: round, not square
    }
    EXPECT_NE(background, automation::ColorFromBgr(red));
}

// The tool gives each point its fill as its outline; the pale end of a
// sequential ramp, the neutral middle of a diverging one and a light yellow
// must still stand off the map's light background, while a dark colour keeps
// its own edge.
TEST(MapCanvas, ALightClassColourKeepsAVisibleEdge) {
    const struct { std::int32_t bgr; bool darkened; } cases[] = {
        {0xFFFBF7, true},  // #f7fbff, the pale end of Blues
        {0xF7F7F7, true},  // the neutral middle of a diverging ramp
        {0xEBF5FF, true},  // #fff5eb, the pale end of Oranges
        {0x25E7FD, true},  // #fde725, the yellow end of viridis
        {0xFFFFFF, true},  // white
        {0x8B0000, false}, // a dark blue: its edge is its fill
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bgr);
        Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
        companions::TrackingLayer tl(layer);
        tl.SetSymbolCount(1);
        WriteSymbolAsTheWindowDoes(tl, 0, c.bgr);
        Ref<automation::Object> p(new maphost::Point);
        automation::PutProperty(p, ids::point::PointX, 0.0);
        automation::PutProperty(p, ids::point::PointY, 0.0);
        tl.AddEvent(p, 0);
        maphost::MapCanvas canvas(layer);
        canvas.resize(200, 200);
        canvas.SetView(QPointF(0, 0), 1.0);
        const QImage img = canvas.RenderImage();
        const QColor fill = automation::ColorFromBgr(c.bgr), background = img.pixelColor(100, 170);
        EXPECT_EQ(img.pixelColor(100, 100), fill); // the fill itself is unchanged
        // The darkest pixel on the marker's rim, against the background.
        int darkest = 255 * 3;
        for (int y = 92; y <= 108; ++y)
            for (int x = 92; x <= 108; ++x) {
                const QColor q = img.pixelColor(x, y);
                darkest = std::min(darkest, q.red() + q.green() + q.blue());
            }
        const int backgroundSum = background.red() + background.green() + background.blue();
        const int fillSum = fill.red() + fill.green() + fill.blue();
        if (c.darkened) EXPECT_LT(darkest, std::min(backgroundSum, fillSum) - 150);
        else EXPECT_EQ(darkest, fillSum); // no lighter or darker ring than its fill
    }
}

TEST(MapCanvas, ABurstOfAdditionsIsDrawnInOnePaint) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    maphost::MapCanvas canvas(layer);
    canvas.resize(300, 200);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    QTest::qWait(50);
    const int before = canvas.PaintCount();
    // Qt merges update() calls made before the loop runs anyway, so the layer's
    // own notifications are counted too: one per burst, not one per event.
    int changes = 0;
    automation::Connection counting = layer->Changed.Connect([&] { ++changes; });
    companions::TrackingLayer tl(layer);
    Ref<automation::Object> p(new maphost::Point);
    for (int i = 0; i < 100000; ++i) {
        automation::PutProperty(p, ids::point::PointX, double(i % 317));
        automation::PutProperty(p, ids::point::PointY, double(i / 317));
        tl.AddEvent(p, 0);
    }
    QTest::qWait(100);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(canvas.PaintCount() - before, 1);
    // Until the user moves the view, it follows the events: all of them are in sight.
    const QPointF topLeft = canvas.MapToPixel(QPointF(0, 315)), bottomRight = canvas.MapToPixel(QPointF(316, 0));
    EXPECT_TRUE(canvas.rect().contains(topLeft.toPoint()));
    EXPECT_TRUE(canvas.rect().contains(bottomRight.toPoint()));
}

// The wheel zooms about the cursor: the map point under it stays under it,
// and the read-out reports the map point under the pointer.
TEST(MapCanvas, WheelZoomsAboutTheCursorAndTheReadOutFollowsThePointer) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    maphost::MapCanvas canvas(layer);
    canvas.resize(400, 300);
    canvas.SetView(QPointF(500, 500), 4.0);
    const QPointF at(300, 80);
    const QPointF before = canvas.PixelToMap(at);
    QWheelEvent wheel(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&canvas, &wheel);
    EXPECT_NEAR(canvas.View().unitsPerPixel, 4.0 / 2.25, 1e-12); // two notches of 1.5
    EXPECT_NEAR(canvas.PixelToMap(at).x(), before.x(), 1e-9);
    EXPECT_NEAR(canvas.PixelToMap(at).y(), before.y(), 1e-9);

    QPointF reported;
    QObject::connect(&canvas, &maphost::MapCanvas::cursorMoved, [&](QPointF map) { reported = map; });
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), canvas.mapToGlobal(QPointF(10, 20)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &move);
    EXPECT_EQ(reported, canvas.PixelToMap(QPointF(10, 20)));
}

// Skipping the markers that later ones cover must not change the picture:
// a dense small map with several symbols (sizes, styles, colours, outlines),
// markers half off the edges, and one marker alone, drawn both ways and
// compared through PNG files (kept in the test's folder for a look when the
// comparison fails). The cover rule only skips what shows less than half a
// level, and drawing every copy rounds to 8 bits at each copy where the
// composite keeps 16: within two levels per channel, few pixels off at all,
// a lone marker exactly.
TEST(MapRender, SkippingCoveredMarkersKeepsThePicture) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(40);
    const maphost::SymbolStyle styles[] = {
        {0, 0x0000FF, maphost::marker::FilledCircle, 3, 0x0000FF},
        {0, 0x00C000, maphost::marker::FilledCircle, 3, 0x004000},
        {0, 0xFF8000, maphost::marker::FilledCircle, 5, 0xFF8000},
        {0, 0x808080, maphost::marker::CircleOutline, 2, 0x000000},
        {0, 0x00FFFF, maphost::marker::FilledTriangle, 4, 0x000080},
        {0, 0xFF00FF, maphost::marker::Cross, 3, 0xFF00FF},
    };
    for (int i = 0; i < 6; ++i) layer->SymbolAt(i)->SetStyle(styles[i]);
    std::uint32_t seed = 7;
    const auto next = [&](double span) {
        seed = seed * 1103515245u + 12345u;
        return span * ((seed >> 8) & 0xFFFF) / 65535.0;
    };
    for (int k = 0; k < 4000; ++k) layer->AddEvent(next(130) - 5, next(70) - 5, static_cast<std::int32_t>(next(5.99)));
    layer->AddEvent(160, 40, 2); // alone, right of the crowd

    maphost::ViewTransform view;
    view.size = QSizeF(180, 80);
    view.center = QPointF(85, 35);
    const auto render = [&](bool skipHidden) {
        QImage img(180, 80, QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(250, 250, 245));
        QPainter p(&img);
        maphost::DrawEvents(p, *layer, view, 96, skipHidden);
        p.end();
        return img;
    };
    const QString dir = QDir::temp().filePath(QStringLiteral("zz-render-test"));
    QDir().mkpath(dir);
    const QString everyPath = dir + QStringLiteral("/every-marker.png"), skippedPath = dir + QStringLiteral("/covered-skipped.png");
    ASSERT_TRUE(render(false).save(everyPath));
    ASSERT_TRUE(render(true).save(skippedPath));
    const QImage every(everyPath), skipped(skippedPath);
    ASSERT_EQ(every.size(), skipped.size());

    int largest = 0, changed = 0, inked = 0;
    for (int y = 0; y < every.height(); ++y)
        for (int x = 0; x < every.width(); ++x) {
            const QRgb a = every.pixel(x, y), b = skipped.pixel(x, y);
            const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            largest = std::max(largest, d);
            changed += d != 0;
            inked += a != qRgb(250, 250, 245);
            if (x >= 150) {
                EXPECT_EQ(a, b) << "the lone marker at " << x << "," << y;
            }
        }
    EXPECT_LE(largest, 2) << "see " << dir.toStdString();
    EXPECT_LT(changed, every.width() * every.height() / 10) << "see " << dir.toStdString();
    EXPECT_GT(inked, 130 * 80 / 2) << "the picture holds markers";
}

// A marker's sprite is copied to whole pixels: its top left is the nearest
// pixel to where the view puts it, halves up (towards the right and down),
// on both sides of zero, at the device's edges, and in both drawings (every
// copy, and the composite that skips covered pixels). The expected place is
// worked out here with floor(); the ink's right and bottom edges are compared,
// since the left and top may lie off the picture.
TEST(MapRender, ASpriteLandsOnTheNearestPixelHalvesUp) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(1);
    layer->SymbolAt(0)->SetStyle({0, 0x0000FF, maphost::marker::FilledSquare, 3, 0x0000FF}); // a 12-pixel sprite
    const auto inkEdges = [&](double x, double y, double unitsPerPixel, bool skipHidden) {
        layer->ClearEvents();
        layer->AddEvent(x, y, 0);
        maphost::ViewTransform view;
        view.size = QSizeF(64, 40);
        view.center = QPointF(32, 20);
        view.unitsPerPixel = unitsPerPixel;
        QImage img(64, 40, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        maphost::DrawEvents(p, *layer, view, 96, skipHidden, 1);
        p.end();
        QPoint last(-1, -1); // the rightmost column and lowest row with ink
        for (int row = 0; row < img.height(); ++row)
            for (int col = 0; col < img.width(); ++col)
                if (img.pixel(col, row) != qRgb(255, 255, 255)) last = QPoint(std::max(last.x(), col), std::max(last.y(), row));
        return last;
    };
    // The sprite's top left for an event at (x, y): 6 pixels up and left of its place.
    const auto topLeft = [](double x, double y, double unitsPerPixel) {
        return QPoint(static_cast<int>(std::floor(32 + (x - 32) / unitsPerPixel - 6 + 0.5)),
                      static_cast<int>(std::floor(20 - (y - 20) / unitsPerPixel - 6 + 0.5)));
    };
    const QPoint reference = inkEdges(30, 26, 1, true); // top left (24, 8)
    ASSERT_GT(reference.x(), 24);
    const struct {
        double x, y, unitsPerPixel;
    } cases[] = {
        {30.5, 26, 1},      {30.4999, 26, 1},  {29.5, 26, 1},    {30, 25.5, 1},   {30, 26.5, 1},
        {-2.5, 26, 1},      {-3.5, 26, 1},     {-2.7, 26, 1},    {30, 38.5, 1},   {30, 38.7, 1},    {63.5, 26, 1},   {30, -12.5, 1},
        {31.25, 26.25, 0.5}, {31.2499, 26, 0.5}, {15.75, 27, 0.5},
        {-14.5, 26, 1}, // wholly off to the left: nothing drawn
        {30, 70.5, 1},  // wholly off the top
    };
    for (const auto& c : cases)
        for (const bool skipHidden : {true, false}) {
            const QPoint at = topLeft(c.x, c.y, c.unitsPerPixel);
            QPoint want = reference + (at - QPoint(24, 8));
            if (want.x() < 0 || want.y() < 0 || at.x() >= 64 || at.y() >= 40) want = QPoint(-1, -1); // no ink shows
            want = QPoint(std::min(want.x(), 63), std::min(want.y(), 39));
            EXPECT_EQ(inkEdges(c.x, c.y, c.unitsPerPixel, skipHidden), want)
                << "event at " << c.x << "," << c.y << ", " << c.unitsPerPixel << " units a pixel, "
                << (skipHidden ? "composite" : "every copy");
        }
}

// Drawing on several threads cuts the picture into bands of tile rows by
// where the markers lie; a marker that reaches over a band's edge is
// composited in each band it reaches, in the same order as every other. The
// picture must be the very one of one thread: a crowd, markers crossing every
// band edge and the picture's edges, several symbols (one far taller than a
// tile row), pictures whose sides are no multiple of 8, one pixel tall, and
// drawings of other views on the same thread (whose kept memory the one
// before left dirty). A picture with no pixels draws nothing.
TEST(MapRender, DrawingOnSeveralThreadsGivesThePictureOfOne) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(8);
    const maphost::SymbolStyle styles[] = {
        {0, 0x0000FF, maphost::marker::FilledCircle, 3, 0x0000FF},
        {0, 0x00C000, maphost::marker::FilledSquare, 6, 0x004000},
        {0, 0x808080, maphost::marker::CircleOutline, 2, 0x000000},
        {0, 0xFF00FF, maphost::marker::Cross, 4, 0xFF00FF},
        {0, 0x00FFFF, maphost::marker::FilledTriangle, 8, 0x000080},
    };
    for (int i = 0; i < 5; ++i) layer->SymbolAt(i)->SetStyle(styles[i]);
    std::uint32_t seed = 11;
    const auto next = [&](double span) {
        seed = seed * 1103515245u + 12345u;
        return span * ((seed >> 8) & 0xFFFF) / 65535.0;
    };
    // Most markers in a band across the middle, the rest anywhere and past the edges.
    for (int k = 0; k < 30000; ++k) {
        const double y = k % 3 ? 40 + next(30) : next(130) - 10;
        // 5: the default style; the tall triangles (4) only one in twenty.
        const int symbol = static_cast<int>(next(5.99));
        layer->AddEvent(next(230) - 15, y, symbol == 4 && k % 20 ? 0 : symbol);
    }
    const auto render = [&](QSize size, QPointF center, int threads) {
        maphost::ViewTransform view;
        view.size = QSizeF(size);
        view.center = center;
        QImage img(std::max(size.width(), 1), std::max(size.height(), 1), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(250, 250, 245));
        QPainter p(&img);
        maphost::DrawEvents(p, *layer, view, 96, true, threads);
        p.end();
        return img;
    };
    const struct {
        QSize size;
        QPointF center;
    } views[] = {{{200, 330}, {100, 55}}, {{200, 330}, {130, 20}}, {{97, 61}, {60, 50}}, {{150, 1}, {100, 55}}};
    for (const auto& v : views) {
        const QImage one = render(v.size, v.center, 1);
        for (const int threads : {2, 5, 13}) {
            const QImage several = render(v.size, v.center, threads);
            ASSERT_EQ(one.size(), several.size());
            int differing = 0;
            for (int y = 0; y < one.height(); ++y)
                for (int x = 0; x < one.width(); ++x) differing += one.pixel(x, y) != several.pixel(x, y);
            EXPECT_EQ(differing, 0) << threads << " threads, " << v.size.width() << " x " << v.size.height()
                                    << " at " << v.center.x() << "," << v.center.y();
        }
    }
    for (const QSize empty : {QSize(0, 5), QSize(5, 0)}) {
        const QImage img = render(empty, {0, 0}, 1);
        EXPECT_EQ(img.pixel(0, 0), qRgb(250, 250, 245)) << empty.width() << " x " << empty.height();
    }
}

namespace {
// The layer's markers drawn over the map's light background in a picture of
// `size` centred on `center` (one unit a pixel): FNV-1a of its pixels, row by row.
std::uint64_t DrawnDigest(const maphost::TrackingLayer& layer, QSize size, QPointF center, double dpi, int threads) {
    maphost::ViewTransform view;
    view.size = QSizeF(size);
    view.center = center;
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(250, 250, 245));
    QPainter p(&img);
    maphost::DrawEvents(p, layer, view, dpi, true, threads);
    p.end();
    std::uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) h = (h ^ img.pixel(x, y)) * 1099511628211ull;
    return h;
}
} // namespace

// The picture of each layout the drawing meets, kept as a digest of its
// pixels as the drawing made it before its events were stored field by field
// and its bins bounded: random places, a dense grid, every marker on one
// pixel, a few large clusters; on one thread and on several. A change of the
// drawing's order or rounding changes the digest.
TEST(MapRender, EachLayoutKeepsItsPicture) {
    struct Layout {
        const char* name;
        std::uint64_t digest; // FNV-1a of the picture's pixels
    };
    // Recorded again once a light outline (the last symbol's) got its darker
    // edge: only the sprites changed, the drawing's order and rounding not.
    const Layout layouts[] = {{"random", 16129927158367993166ull},
                             {"grid", 16194940858700358311ull},
                             {"one pixel", 14181547616599605014ull},
                             {"clusters", 12574075245302764253ull}};
    for (const Layout& l : layouts) {
        Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
        layer->SetSymbolCount(7);
        for (int s = 0; s < 7; ++s)
            layer->SymbolAt(s)->SetStyle({0, 0x102030 * (s + 1) & 0xFFFFFF, maphost::marker::FilledCircle, 3,
                                          0x302010 * (s + 1) & 0xFFFFFF});
        std::uint32_t seed = 7;
        const auto next = [&](double span) {
            seed = seed * 1103515245u + 12345u;
            return span * ((seed >> 8) & 0xFFFF) / 65535.0;
        };
        const std::string name = l.name;
        for (int k = 0; k < 40000; ++k) {
            double x = 0, y = 0;
            if (name == "random") x = next(640), y = next(400);
            else if (name == "grid") x = 40 + (k % 200) * 2.8, y = 30 + (k / 200) * 1.7;
            else if (name == "one pixel") x = 320.2, y = 199.7;
            else {
                const int c = k % 4;
                const double a = next(6.2832), r = next(60);
                x = 120 + 140 * c + r * std::cos(a), y = 100 + 60 * (c % 2) + r * std::sin(a);
            }
            layer->AddEvent(x, y, static_cast<std::int32_t>(next(6.99)));
        }
        for (const int threads : {1, 6}) {
            const std::uint64_t h = DrawnDigest(*layer, QSize(640, 400), QPointF(320, 200), 96, threads);
            EXPECT_EQ(h, l.digest) << l.name << ", " << threads << " threads";
        }
    }
}

// A crowd denser than a pixel (0.75 pixels apart, as a dense grid of a
// million points on a screen), of every marker style and of sizes 1 to 8,
// reaching over every edge of a picture whose sides are no multiple of 8:
// the drawing's blend takes the open pixels of a row two at a time and
// writes a closed neighbour back as it was, and the digests are those of
// the drawing that blended pixel by pixel.
TEST(MapRender, ADenseCrowdOfEveryStyleKeepsItsPicture) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(8);
    for (int s = 0; s < 8; ++s)
        layer->SymbolAt(s)->SetStyle({0, 0x203040 * (s + 1) & 0xFFFFFF, static_cast<std::int16_t>(s % 5),
                                      static_cast<std::int16_t>(1 + s), 0x403020 * (s + 1) & 0xFFFFFF});
    for (int k = 0; k < 24000; ++k)
        layer->AddEvent(-6 + (k % 200) * 0.75, -6 + (k / 200) * 0.75, (k * 5 + k / 200) % 8);
    const struct {
        double dpi;
        std::uint64_t digest; // FNV-1a of the picture's pixels
    } cases[] = {{96, 4165828726135326420ull}, {150, 16525599660287570160ull}};
    for (const auto& c : cases)
        for (const int threads : {1, 5})
            EXPECT_EQ(DrawnDigest(*layer, QSize(141, 83), QPointF(70, 40), c.dpi, threads), c.digest)
                << c.dpi << " dpi, " << threads << " threads";
}

// While the view follows the extent: it follows what the fitter keeps clear
// (a legend that grew) once told, and an emptied layer leaves it where it was
// rather than at a default place and scale; the next points are fitted again.
// A view the user has moved stays through both.
TEST(MapCanvas, AFollowingViewRefitsForTheOverlaysAndStaysWhenTheLayerEmpties) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(1);
    layer->AddEvent(0, 0, 0);
    layer->AddEvent(1000, 500, 0);
    maphost::MapCanvas canvas(layer);
    canvas.resize(400, 300);
    double margin = 10;
    canvas.SetFitter([&](const std::optional<QRectF>& extent, QSizeF size) {
        maphost::ViewTransform v;
        v.size = size;
        return v.Fitted(extent, margin);
    });
    const double upp = canvas.View().unitsPerPixel;
    EXPECT_NEAR(upp, 1000.0 / 380, 1e-9);
    margin = 100; // the legend grew
    EXPECT_EQ(canvas.View().unitsPerPixel, upp) << "refits only when told";
    canvas.Refit();
    EXPECT_NEAR(canvas.View().unitsPerPixel, 1000.0 / 200, 1e-9);

    const maphost::ViewTransform before = canvas.View();
    layer->ClearEvents();
    EXPECT_EQ(canvas.View().center, before.center);
    EXPECT_EQ(canvas.View().unitsPerPixel, before.unitsPerPixel);
    layer->AddEvent(5000, 5000, 0);
    layer->AddEvent(5100, 5050, 0);
    EXPECT_EQ(canvas.View().center, QPointF(5050, 5025)) << "still follows";

    canvas.PanByPixels(QPointF(10, 0));
    const maphost::ViewTransform moved = canvas.View();
    margin = 10;
    canvas.Refit();
    layer->ClearEvents();
    EXPECT_EQ(canvas.View().center, moved.center);
    EXPECT_EQ(canvas.View().unitsPerPixel, moved.unitsPerPixel);
}
