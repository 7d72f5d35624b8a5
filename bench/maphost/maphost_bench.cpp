// The map host's costs, each next to a plain reference on the same data in
// the same run: adding events as the mapping window does (typed setters of a
// reused point, one tagged add), identify through the layer's NearestEvent
// (and the event-by-event scan of a layer without it), Del Mapping's loop,
// and drawing the markers on every layout, on all cores and on one thread.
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

// A record as a plain program would keep it: the reference of the rows below.
struct PlainRecord {
    std::uint64_t serial;
    double x, y;
    std::int32_t symbol;
    QString tag;
};

// As AddMapPoints does it for a layer without AddPointEvents: one reused
// point moved by its typed setters, then the event and its tag in one typed
// call (AddTaggedEvent).
Ref<maphost::TrackingLayer> FilledLayer(int n = kEvents) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    companions::TrackingLayer tl(layer);
    tl.SetSymbolCount(40);
    tl.ReserveEvents(n);
    const companions::TrackingPoint p(Ref<automation::Object>(new maphost::Point));
    for (int k = 0; k < n; ++k) {
        p.SetX(X(k));
        p.SetY(Y(k));
        tl.AddTaggedEvent(p.object(), k % 7, QStringLiteral("0,%1,zinc").arg(k));
    }
    return layer;
}

void AddEventsAsTheWindowDoes(benchmark::State& state) {
    for (auto _ : state) {
        Ref<maphost::TrackingLayer> layer = FilledLayer();
        benchmark::DoNotOptimize(layer->EventCount());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(AddEventsAsTheWindowDoes)->Unit(benchmark::kMillisecond);

// Reference: the same records, their tags made the same way, pushed straight into a std::vector.
void AddEventsReferenceVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<PlainRecord> v;
        v.reserve(kEvents);
        for (int k = 0; k < kEvents; ++k)
            v.push_back({static_cast<std::uint64_t>(k), X(k), Y(k), k % 7, QStringLiteral("0,%1,zinc").arg(k)});
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(AddEventsReferenceVector)->Unit(benchmark::kMillisecond);

// Seeded numbers uniform in [0, 1), the same in every run.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : m_seed(seed) {}
    double operator()() {
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(m_seed >> 11) / 9007199254740992.0;
    }

private:
    std::uint64_t m_seed;
};

// A layer of range(0) events at random places (seeded), for identify; with
// `sources` > 1 the events belong to the tool's sources in turn (symbol 8 x source).
Ref<maphost::TrackingLayer> RandomLayer(std::int64_t n, int sources = 1) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(40);
    Uniform next(42);
    layer->ReserveEvents(static_cast<std::int32_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
        layer->AddEvent(180000 + 300000 * next(), 330000 + 300000 * next(), 8 * static_cast<std::int32_t>(k % sources));
    return layer;
}

// Clicks near one corner of `layer`, a pixel apart, each asking NearestEvent.
void TimeNearestEvent(benchmark::State& state, const Ref<maphost::TrackingLayer>& layer) {
    const companions::TrackingLayer tl(layer);
    double px = 181000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tl.NearestEvent(px, 331000));
        px += 1;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// What identify asks the layer: the nearest event to a click (NearestEvent).
void IdentifyNearestEvent(benchmark::State& state) { TimeNearestEvent(state, RandomLayer(state.range(0))); }
BENCHMARK(IdentifyNearestEvent)->Arg(100000)->Arg(1000000)->Arg(5000000)->Arg(20000000)->Unit(benchmark::kMillisecond);

// The same with two mapped sources, one ticked off in the layers panel
// (every other event hidden): what the symbol test per event costs.
void IdentifyNearestEventOneSourceHidden(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = RandomLayer(state.range(0), 2);
    maphost::HiddenSymbols hidden;
    hidden.Set(8, 8, true);
    layer->SetHiddenSymbols(hidden);
    TimeNearestEvent(state, layer);
}
BENCHMARK(IdentifyNearestEventOneSourceHidden)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reference: the nearest of the same points by a plain loop over a vector of positions.
void IdentifyReferenceLoop(benchmark::State& state) {
    Ref<maphost::TrackingLayer> layer = RandomLayer(state.range(0));
    std::vector<QPointF> v;
    for (const maphost::EventRecord& e : layer->Events()) v.emplace_back(e.x, e.y);
    double px = 181000;
    for (auto _ : state) {
        double best = HUGE_VAL;
        std::size_t chosen = 0;
        for (std::size_t i = 0; i < v.size(); ++i) {
            const double dx = v[i].x() - px, dy = v[i].y() - 331000, d = dx * dx + dy * dy;
            if (d < best) best = d, chosen = i;
        }
        benchmark::DoNotOptimize(chosen);
        px += 1;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(IdentifyReferenceLoop)->Arg(100000)->Arg(1000000)->Arg(5000000)->Arg(20000000)->Unit(benchmark::kMillisecond);

// The identify scan the window makes of a layer that offers no NearestEvent
// (as for a host's layer reached by its typed calls): EventCount, then per
// event EventAt, its shape's type by name (the id looked up once per scan),
// EventX, EventY.
void IdentifyScanEventByEvent(benchmark::State& state) {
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
BENCHMARK(IdentifyScanEventByEvent)->Unit(benchmark::kMillisecond);

// Del Mapping of source 0 while source 1's points lie above it: the window's
// loop from the last event down to 0, reading each tag's source
// (EventTagParts, the text for a tag kept as text) and removing source 0's.
// range(0) events, the two sources interleaved.
Ref<maphost::TrackingLayer> TwoSources(std::int64_t n) {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(40);
    for (std::int64_t k = 0; k < n; ++k)
        layer->AddEvent(X(static_cast<int>(k % kEvents)), Y(static_cast<int>(k % kEvents)), 0,
                        QStringLiteral("%1,%2,zinc").arg(k % 2).arg(k / 2));
    return layer;
}

void RemoveOneSourceAsTheWindowDoes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Ref<maphost::TrackingLayer> layer = TwoSources(state.range(0));
        companions::TrackingLayer tl(layer);
        state.ResumeTiming();
        for (std::int32_t j = tl.EventCount() - 1; j >= 0; --j) {
            std::int32_t source = -1;
            std::int64_t record = 0;
            const bool ofSource = tl.EventTagParts(j, source, record) == companions::TagForm::Parts
                                      ? source == 0
                                      : companions::TrackingEvent(tl.EventAt(j)).Tag().startsWith(u"0,");
            if (ofSource) tl.RemoveEvent(j);
        }
        benchmark::DoNotOptimize(tl.EventCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RemoveOneSourceAsTheWindowDoes)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reference: the same records filtered in one pass over a std::vector by their tags' text.
void RemoveOneSourceReferenceVector(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Ref<maphost::TrackingLayer> layer = TwoSources(state.range(0));
        std::vector<PlainRecord> v;
        for (const maphost::EventRecord& e : layer->Events()) v.push_back({e.serial, e.x, e.y, e.symbol, e.Tag()});
        layer.reset();
        state.ResumeTiming();
        std::erase_if(v, [](const PlainRecord& e) { return e.tag.startsWith(u"0,"); });
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(RemoveOneSourceReferenceVector)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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

// The layouts a drawing meets, 1,000,000 markers each in 1280 x 800 pixels
// once fitted: 0 random places, 1 a dense grid of 1000 x 1000, 2 every
// marker on one pixel, 3 a few (five) large clusters.
Ref<maphost::TrackingLayer> Layout(int layout, int n) {
    if (layout < 0) return FilledLayer(n); // the 400-column grid of the other rows
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(40);
    Uniform next(7);
    layer->ReserveEvents(n);
    for (int k = 0; k < n; ++k) {
        double x = 0, y = 0;
        switch (layout) {
        case 0: x = next() * 1000, y = next() * 1000; break;
        case 1: x = k % 1000, y = k / 1000; break;
        case 2: x = 500, y = 500; break;
        default: {
            const int c = k % 5;
            const double a = next() * 6.283185307179586, r = 60 * std::sqrt(next());
            x = 150 + 180 * c + r * std::cos(a), y = 300 + 120 * (c % 2) + r * std::sin(a);
        }
        }
        layer->AddEvent(x, y, k % 7);
    }
    if (layout == 2) layer->AddEvent(0, 0, 0), layer->AddEvent(1000, 1000, 0); // an extent to fit
    return layer;
}

// The canvas's drawing of the markers into a 1280 x 800 image, on `threads`
// threads (0: as the canvas does, one per core from 8,192 events).
void DrawMarkers(benchmark::State& state, int threads, int layout) {
    Ref<maphost::TrackingLayer> layer = Layout(layout, static_cast<int>(state.range(0)));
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

// Reference: the same points, each one pixel drawn by QPainter::drawPoints,
// one call per symbol with the symbol's colour; the positions are converted
// from map coordinates in the timed part, as any drawing must.
void DrawPoints(benchmark::State& state, int layout) {
    Ref<maphost::TrackingLayer> layer = Layout(layout, static_cast<int>(state.range(0)));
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

void RenderMarkers(benchmark::State& state) { DrawMarkers(state, 0, -1); }
BENCHMARK(RenderMarkers)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// The same drawing on the calling thread alone.
void RenderMarkersOneThread(benchmark::State& state) { DrawMarkers(state, 1, -1); }
BENCHMARK(RenderMarkersOneThread)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
void RenderPointsReference(benchmark::State& state) { DrawPoints(state, -1); }
BENCHMARK(RenderPointsReference)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Each layout at 1,000,000: all cores, one thread, the drawPoints reference.
#define ZZ_LAYOUT_ROWS(NAME, LAYOUT)                                                                  \
    void Render##NAME(benchmark::State& state) { DrawMarkers(state, 0, LAYOUT); }                     \
    BENCHMARK(Render##NAME)->Arg(1000000)->Unit(benchmark::kMillisecond);                             \
    void Render##NAME##OneThread(benchmark::State& state) { DrawMarkers(state, 1, LAYOUT); }          \
    BENCHMARK(Render##NAME##OneThread)->Arg(1000000)->Unit(benchmark::kMillisecond);                  \
    void Render##NAME##PointsReference(benchmark::State& state) { DrawPoints(state, LAYOUT); }        \
    BENCHMARK(Render##NAME##PointsReference)->Arg(1000000)->Unit(benchmark::kMillisecond);
ZZ_LAYOUT_ROWS(Random, 0)
ZZ_LAYOUT_ROWS(DenseGrid, 1)
ZZ_LAYOUT_ROWS(OnePixel, 2)
ZZ_LAYOUT_ROWS(Clusters, 3)
#undef ZZ_LAYOUT_ROWS
// Growth: the random layout at 5,000,000 and 20,000,000 markers.
BENCHMARK(RenderRandom)->Arg(5000000)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderRandomOneThread)->Arg(5000000)->Arg(20000000)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderRandomPointsReference)->Arg(5000000)->Arg(20000000)->Unit(benchmark::kMillisecond);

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
