// The map host's costs at 100,000 events, each next to a plain reference on
// the same data: adding events through dispatch as the mapping window does,
// the identify scan through dispatch, and drawing the markers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "companions/tracking.h"
#include "maphost/MapRender.h"

using namespace zz;
using automation::Ref;
namespace ids = companions::dispid;

namespace {

constexpr int kEvents = 100000;

double X(int k) { return 180000 + (k % 400) * 7.5; }
double Y(int k) { return 330000 + (k / 400) * 11.0; }

// As AddMapPoints does it: one reused point, AddEvent, then the tag on the event.
Ref<maphost::TrackingLayer> FilledLayer() {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    Ref<automation::Object> p(new maphost::Point);
    for (int k = 0; k < kEvents; ++k) {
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

// What identify does: EventCount, then per event its shape's type by name and EventX, EventY.
void IdentifyScanThroughDispatch(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
    companions::TrackingLayer tl(layer);
    const double px = 181000, py = 331000;
    for (auto _ : state) {
        const std::int32_t n = tl.EventCount();
        double best = HUGE_VAL;
        std::int32_t chosen = 0;
        for (std::int32_t i = 0; i < n; ++i) {
            companions::TrackingEvent e(tl.EventAt(i));
            if (companions::ShapeType(e.Shape()) != companions::kShapeTypePoint) continue;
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

// The canvas's drawing of 100,000 markers into a 1280 x 800 image.
void Render100kMarkers(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
    const maphost::ViewTransform view = WholeView(*layer);
    QImage img(1280, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        img.fill(Qt::white);
        QPainter p(&img);
        maphost::DrawEvents(p, *layer, view, 96);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Render100kMarkers)->Unit(benchmark::kMillisecond);

// Reference: each marker drawn directly with the painter (antialiased circle).
void Render100kMarkersReferenceDirect(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = FilledLayer();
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
