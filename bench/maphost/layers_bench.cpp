// Background layers: reading the U.S. counties (the shipped GeoPackage and the
// TopoJSON it was converted from, in the same run) and panning a canvas-sized
// picture over all counties with 1,000,000 points, against the same pan over
// the points alone.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "maphost/BackgroundLayers.h"
#include "maphost/MapRender.h"

using namespace zz;
using automation::Ref;

namespace {

const QString kGeoPackage = QStringLiteral(ZZ_PROJECT_DATA "/boundaries.gpkg");
const QString kTopoJson = QStringLiteral(ZZ_SHARED_DATA "/../context/us-counties-10m.json");

void ReadCounties(benchmark::State& state, const QString& path, const QString& assume) {
    for (auto _ : state) {
        const auto r = maphost::ReadVectorSource(path, QStringLiteral("counties"), QStringLiteral("EPSG:3857"), assume);
        if (r.layers.size() != 1 || r.layers[0]->features != 3230) {
            state.SkipWithError(qPrintable(r.error + r.notices.join(u' ') + QString::number(r.layers.empty() ? -1 : r.layers[0]->features)));
            break;
        }
        benchmark::DoNotOptimize(r.layers.data());
    }
}
void ReadCountiesGeoPackage(benchmark::State& state) { ReadCounties(state, kGeoPackage, {}); }
void ReadCountiesTopoJson(benchmark::State& state) { ReadCounties(state, kTopoJson, QStringLiteral("EPSG:4326")); }
BENCHMARK(ReadCountiesGeoPackage)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCountiesTopoJson)->Unit(benchmark::kMillisecond);

// 1,000,000 points over the lower 48 states (web mercator), seven symbols.
Ref<maphost::TrackingLayer> MillionPoints() {
    Ref<maphost::TrackingLayer> layer(new maphost::TrackingLayer);
    layer->SetSymbolCount(7);
    for (int s = 0; s < 7; ++s) {
        maphost::SymbolStyle st;
        st.color = 0x000000FF + s * 0x00002200;
        layer->SymbolAt(s)->SetStyle(st);
    }
    std::uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return (seed >> 8) / double(1 << 24); };
    for (int k = 0; k < 1'000'000; ++k)
        layer->AddEvent(-13.8e6 + next() * 6.2e6, 2.9e6 + next() * 3.3e6, k % 7);
    return layer;
}

// A canvas's paint while panning: the background (from the cache, as the
// canvas draws it) then the points, 8 pixels further right each time, back
// and forth over 800 pixels.
void Pan(benchmark::State& state, bool withCounties, bool withPoints = true) {
    static Ref<maphost::TrackingLayer> points = MillionPoints();
    maphost::BackgroundLayers layers;
    if (withCounties) {
        auto r = maphost::ReadVectorSource(kGeoPackage, QStringLiteral("counties"), QStringLiteral("EPSG:3857"));
        if (r.layers.empty()) { state.SkipWithError("counties not read"); return; }
        layers.Add(r.layers[0]);
    }
    maphost::ViewTransform view;
    view.size = QSizeF(1600, 1000);
    view = view.Fitted(QRectF(QPointF(-13.9e6, 2.8e6), QPointF(-7.5e6, 6.3e6)));
    const QPointF start = view.center;
    maphost::BackgroundCache cache;
    QImage img(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const int k = step++ % 200;
        view.center = start + QPointF((k < 100 ? k : 200 - k) * 8 * view.unitsPerPixel, 0);
        QPainter p(&img);
        cache.Draw(p, withCounties ? &layers : nullptr, view, QColor(250, 250, 245), 1);
        if (withPoints) maphost::DrawEvents(p, *points, view, 96);
    }
    state.counters["rebuilds"] = cache.Rebuilds();
}
void PanPointsAlone(benchmark::State& state) { Pan(state, false); }
void PanPointsOverCounties(benchmark::State& state) { Pan(state, true); }
// What the counties add to each frame: the cached background alone.
void PanCountiesAlone(benchmark::State& state) { Pan(state, true, false); }
BENCHMARK(PanCountiesAlone)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(PanPointsAlone)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(PanPointsOverCounties)->Unit(benchmark::kMillisecond)->Iterations(200);

// The background drawn for every frame without the canvas's cache (what the
// cache saves), and with the points.
void PanPointsOverCountiesUncached(benchmark::State& state) {
    static Ref<maphost::TrackingLayer> points = MillionPoints();
    maphost::BackgroundLayers layers;
    auto r = maphost::ReadVectorSource(kGeoPackage, QStringLiteral("counties"), QStringLiteral("EPSG:3857"));
    if (r.layers.empty()) { state.SkipWithError("counties not read"); return; }
    layers.Add(r.layers[0]);
    maphost::ViewTransform view;
    view.size = QSizeF(1600, 1000);
    view = view.Fitted(QRectF(QPointF(-13.9e6, 2.8e6), QPointF(-7.5e6, 6.3e6)));
    const QPointF start = view.center;
    QImage img(1600, 1000, QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        const int k = step++ % 200;
        view.center = start + QPointF((k < 100 ? k : 200 - k) * 8 * view.unitsPerPixel, 0);
        img.fill(QColor(250, 250, 245));
        QPainter p(&img);
        layers.Draw(p, view);
        maphost::DrawEvents(p, *points, view, 96);
    }
}
BENCHMARK(PanPointsOverCountiesUncached)->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
