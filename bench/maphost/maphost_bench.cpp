// The map host's costs at 100,000 events (drawing also at 10,000 and
// 1,000,000), each next to a plain reference on the same data in the same
// run: adding events through dispatch as the mapping window does, the
// identify scan as the window makes it, and drawing the markers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "companions/tracking.h"
#include "maphost/MapRender.h"
#include "platform/automation/convert.h"

using namespace zz;
using automation::Ref;
namespace ids = companions::dispid;

namespace {

constexpr int kEvents = 100000;

double X(int k) { return 180000 + (k % 400) * 7.5; }
double Y(int k) { return 330000 + (k / 400) * 11.0; }

// As AddMapPoints does it: one reused point, AddEvent, then the tag on the event.
Ref<maphost::TrackingLayer> FilledLayer(int n = kEvents) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    Ref<automation::Object> p(new maphost::Point);
    for (int k = 0; k < n; ++k) {
        automation::PutProperty(p, ids::point::PointX, X(k));
        automation::PutProperty(p, ids::point::PointY, Y(k));
        companions::TrackingEvent(tl.AddEvent(p, k % 7)).SetTag(QStringLiteral("0,%1,zinc").arg(k));
    }
    return layer;
}

void AddEventsThroughDispatch(benchmark::State& state) {
    for (auto _ : state) {
        Ref<maphost::TrackingLayer> layer = FilledLayer();
        benchmark::DoNotOptimize(layer->EventCount());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(AddEventsThroughDispatch)->Unit(benchmark::kMillisecond);

// Reference: the same records pushed straight into a std::vector.
void AddEventsReferenceVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<maphost::EventRecord> v;
        for (int k = 0; k < kEvents; ++k)
            v.push_back({static_cast<std::uint64_t>(k), X(k), Y(k), k % 7, QStringLiteral("0,%1,zinc").arg(k)});
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(AddEventsReferenceVector)->Unit(benchmark::kMillisecond);

// What identify does: EventCount, then per event EventAt, its shape's type
// by name (the id looked up once per scan), EventX, EventY.
void IdentifyScanThroughDispatch(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
    const double px = 181000, py = 331000;
    for (auto _ : state) {
        const companions::TrackingLayer tl(layer);
        companions::ShapeTypeReader shapeType;
        const std::int32_t n = tl.EventCount();
        double best = HUGE_VAL;
        std::int32_t chosen = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            const companions::TrackingEvent e = tl.EventAt(i);
            if (shapeType(e.Shape()) != companions::kShapeTypePoint) continue;
            const double dx = e.X() - px, dy = e.Y() - py, d = dx * dx + dy * dy;
            if (d < best) best = d, chosen = i;
        }
        benchmark::DoNotOptimize(chosen);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(IdentifyScanThroughDispatch)->Unit(benchmark::kMillisecond);

// Reference: the nearest event found by a plain loop over the stored records.
void IdentifyScanReferenceVector(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
    const double px = 181000, py = 331000;
    for (auto _ : state) {
        double best = HUGE_VAL;
        std::size_t chosen = 0;
        const auto& ev = layer->Events();
        for (std::size_t i = 0; i < ev.size(); ++i) {
            const double dx = ev[i].x - px, dy = ev[i].y - py, d = dx * dx + dy * dy;
            if (d < best) best = d, chosen = i;
        }
        benchmark::DoNotOptimize(chosen);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(IdentifyScanReferenceVector)->Unit(benchmark::kMillisecond);

// Del Mapping of source 0 while source 1's points lie above it: the window's
// loop from the last event down to 0, reading each Tag and removing source 0's.
// 50,000 events of each source, interleaved.
Ref<maphost::TrackingLayer> TwoSources() {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(40);
    for (int k = 0; k < kEvents; ++k)
        layer->AddEvent(X(k), Y(k), 0, QStringLiteral("%1,%2,zinc").arg(k % 2).arg(k / 2));
    return layer;
}

void RemoveOneSourceThroughDispatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Ref<maphost::TrackingLayer> layer = TwoSources();
        companions::TrackingLayer tl(layer);
        state.ResumeTiming();
        for (std::int32_t j = tl.EventCount() - 1; j >= 0; --j)
            if (companions::TrackingEvent(tl.EventAt(j)).Tag().startsWith(u'0')) tl.RemoveEvent(j);
        benchmark::DoNotOptimize(tl.EventCount());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(RemoveOneSourceThroughDispatch)->Unit(benchmark::kMillisecond);

// Reference: the same records filtered in one pass over a std::vector.
void RemoveOneSourceReferenceVector(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Ref<maphost::TrackingLayer> layer = TwoSources();
        std::vector<maphost::EventRecord> v = layer->Events();
        state.ResumeTiming();
        std::erase_if(v, [](const maphost::EventRecord& e) { return e.tag.startsWith(u'0'); });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(RemoveOneSourceReferenceVector)->Unit(benchmark::kMillisecond);

maphost::ViewTransform WholeView(const maphost::TrackingLayer& layer) {
    maphost::ViewTransform v;
    v.size = QSizeF(1280, 800);
    return v.Fitted(layer.Extent());
}

// The symbols as the window sets them up: filled round markers of size 3,
// one colour per class.
void WindowSymbols(maphost::TrackingLayer& layer) {
    for (int i = 0; i < 7; ++i) {
        maphost::SymbolStyle st;
        st.color = 0x00102030 * (i + 1) & 0xFFFFFF;
        st.secondColor = st.color;
        layer.SymbolAt(i)->SetStyle(st);
    }
}

// The canvas's drawing of the markers into a 1280 x 800 image, on `threads`
// threads (0: as the canvas does, one per core from 8,192 events).
void DrawMarkers(benchmark::State& state, int threads) {
    Ref<maphost::TrackingLayer> layer = FilledLayer(static_cast<int>(state.range(0)));
    WindowSymbols(*layer);
    const maphost::ViewTransform view = WholeView(*layer);
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        maphost::DrawEvents(p, *layer, view, 96, true, threads);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void RenderMarkers(benchmark::State& state) { DrawMarkers(state, 0); }
BENCHMARK(RenderMarkers)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// The same drawing on the calling thread alone.
void RenderMarkersOneThread(benchmark::State& state) { DrawMarkers(state, 1); }
BENCHMARK(RenderMarkersOneThread)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reference: the same points, each one pixel drawn by QPainter::drawPoints,
// one call per symbol with the symbol's colour; the positions are converted
// from map coordinates in the timed part, as any drawing must.
void RenderPointsReference(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer(static_cast<int>(state.range(0)));
    WindowSymbols(*layer);
    const maphost::ViewTransform view = WholeView(*layer);
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    std::vector<std::vector<QPointF>> bySymbol(40);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        for (auto& v : bySymbol) v.clear();
        for (const maphost::EventRecord& e : layer->Events())
            bySymbol[static_cast<std::size_t>(e.symbol)].push_back(view.ToPixel(QPointF(e.x, e.y)));
        for (std::size_t s = 0; s < bySymbol.size(); ++s) {
            if (bySymbol[s].empty()) continue;
            p.setPen(automation::ColorFromBgr(layer->StyleOf(static_cast<std::int32_t>(s)).color));
            p.drawPoints(bySymbol[s].data(), static_cast<int>(bySymbol[s].size()));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RenderPointsReference)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reference: each marker drawn directly with the painter (antialiased circle).
void Render100kMarkersReferenceDirect(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
    WindowSymbols(*layer);
    const maphost::ViewTransform view = WholeView(*layer);
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    const double r = maphost::MarkerRadiusPx(3, 96);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        for (const maphost::EventRecord& e : layer->Events())
            maphost::DrawMarker(p, layer->StyleOf(e.symbol), view.ToPixel(QPointF(e.x, e.y)), r);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Render100kMarkersReferenceDirect)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
