// Exporting a map of 1,000,000 points, 1000 x 700, with a five-class legend,
// a scale bar and a title, to PNG, SVG and PDF: time and file size, next to
// two plain references in the same run: the picture without overlays written
// as a PNG the way the host did before it had them (the markers drawn, the
// image written), and the points' coordinates written as text lines.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include "maphost/MapExport.h"
#include "platform/automation/convert.h"

using namespace zz;
using namespace zz::maphost;

namespace {

constexpr int kPoints = 1000000;
const QSize kSize(1000, 700);

struct Fixture {
    Ref<TrackingLayer> layer{new TrackingLayer};
    MapPicture picture;
    QTemporaryDir dir;

    Fixture() {
        layer->SetSymbolCount(40);
        const std::int32_t colors[] = {0x00FF00, 0x80FF00, 0xFFFF00, 0xFF8000, 0xFF0000};
        for (int c = 0; c < 5; ++c) {
            SymbolStyle s;
            s.color = s.secondColor = colors[c];
            layer->SymbolAt(c)->SetStyle(s);
        }
        // A cloud of points over 180 x 120 km; the class follows a smooth field.
        std::uint32_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0; };
        for (int k = 0; k < kPoints; ++k) {
            const double x = 180000 + next() * 180000, y = 330000 + next() * 120000;
            const int c = static_cast<int>((x - 180000) / 36000.0001);
            layer->AddEvent(x, y, c, QStringLiteral("0,%1,zinc").arg(k));
        }
        LegendSource s{0, QStringLiteral("points"), QStringLiteral("zinc"), {}, false};
        const char* bounds[] = {"13", "113", "544", "976", "1408", "1839"};
        std::int64_t counts[5] = {};
        for (const EventRecord& e : layer->Events()) ++counts[e.symbol];
        for (int c = 0; c < 5; ++c)
            s.classes.push_back({QString::fromLatin1(bounds[c]), QString::fromLatin1(bounds[c + 1]),
                                 automation::ColorFromBgr(colors[c]), counts[c]});
        picture.layer = layer.get();
        picture.legend = {s};
        picture.overlays.title = QStringLiteral("A million points");
        picture.overlays.units.kind = ScaleUnits::Metres;
        picture.view = FitPicture(layer->Extent(), QSizeF(kSize), picture.legend, picture.overlays);
    }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
};

Fixture& Data() {
    static Fixture f;
    return f;
}

void Export(benchmark::State& state, const char* file, double scale) {
    Fixture& f = Data();
    const QString path = f.Path(file);
    for (auto _ : state) {
        const QString why = ExportPicture(f.picture, path, scale);
        if (!why.isEmpty()) state.SkipWithError(why.toUtf8().constData());
    }
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}

void ExportPng(benchmark::State& state) { Export(state, "map.png", 1); }
void ExportPngScale2(benchmark::State& state) { Export(state, "map2.png", 2); }
void ExportSvg(benchmark::State& state) { Export(state, "map.svg", 1); }
void ExportPdf(benchmark::State& state) { Export(state, "map.pdf", 1); }

// Reference: the plain picture, as the host wrote it before the overlays.
void ReferencePlainPng(benchmark::State& state) {
    Fixture& f = Data();
    const QString path = f.Path("plain.png");
    for (auto _ : state) {
        QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(250, 250, 245));
        DrawEvents(p, *f.layer, f.picture.view, 96);
        p.end();
        QImageWriter(path, "png").write(image);
    }
    state.counters["MB"] = QFileInfo(path).size() / 1e6;
}

// Reference: the points as text, one "x,y,class" line each.
void ReferenceTextLines(benchmark::State& state) {
    Fixture& f = Data();
    const QByteArray path = f.Path("points.csv").toLocal8Bit();
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.constData(), "w");
        for (const EventRecord& e : f.layer->Events()) std::fprintf(out, "%.2f,%.2f,%d\n", e.x, e.y, e.symbol);
        std::fclose(out);
    }
    state.counters["MB"] = QFileInfo(QString::fromLocal8Bit(path)).size() / 1e6;
}

BENCHMARK(ReferencePlainPng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReferenceTextLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportPng)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportPngScale2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ExportSvg)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(ExportPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the overlays' text
    benchmark::Initialize(&argc, argv);
    Data();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
