// File > Open map on arbitrary bytes as the map file, in a host window that
// is not shown (map CRS EPSG:3857). Its working folder holds one small layer
// file, "l.geojson", that a map file may name, and the map one point.
// Afterwards:
// - a file that does not open says why and leaves the layers shown as they were;
// - a file that opens leaves every layer's opacity within 0..1 and its
//   outline width within 0..20, and a view whose centre is finite and whose
//   units per pixel are positive and finite;
// - the map draws (the canvas rendered into an image) without a fault.
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "maphost/app/HostWindow.h"

using zz::fuzz::Check;
namespace maphost = zz::maphost;

namespace {

QTemporaryDir* g_dir = nullptr;
maphost::HostWindow* g_window = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.warning=false");
    static QApplication app(*argc, *argv);
    g_dir = new QTemporaryDir;
    // Nothing of the user's: settings go below a folder of our own.
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(v, (g_dir->path() + u'/' + QString::fromLatin1(v)).toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz-fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("map-file"));
    QFile layer(g_dir->filePath(QStringLiteral("l.geojson")));
    Check(layer.open(QIODevice::WriteOnly) &&
              layer.write("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
                          "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[1,0],[1,1],[0,0]]]}}]}") > 0,
          "cannot write the layer file");
    layer.close();
    g_window = new maphost::HostWindow(
        maphost::HostSettings{QStringLiteral("Fuzz"), QStringLiteral("EPSG:4326"), QStringLiteral("EPSG:3857")});
    g_window->resize(320, 240);
    g_window->Layer()->AddEvent(0.5, 0.5, 0, QStringLiteral("0,1,f")); // drawn beside the layer
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = g_dir->filePath(QStringLiteral("m.zzmap.json"));
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    maphost::HostWindow& w = *g_window;
    const std::vector<maphost::BackgroundLayer> before = w.Background().Layers();
    bool opened = false;
    // Relative layer paths are found in the folder of l.geojson; the fuzzer's
    // own paths (corpus, findings) stay relative to the folder it was started in.
    const QString started = QDir::currentPath();
    Check(QDir::setCurrent(g_dir->path()), "cannot enter the working folder");
    const QString text = w.OpenMapFile(path, &opened);
    Check(QDir::setCurrent(started), "cannot return to the working folder");
    if (!opened) {
        Check(!text.isEmpty(), "a map file that did not open says nothing");
        const auto& after = w.Background().Layers();
        bool same = after.size() == before.size();
        for (std::size_t i = 0; same && i < after.size(); ++i) same = after[i].data == before[i].data;
        Check(same, "a map file that did not open changed the layers:", text);
    }
    for (const maphost::BackgroundLayer& l : w.Background().Layers()) {
        Check(l.style.opacity >= 0 && l.style.opacity <= 1, "a layer's opacity beyond 0..1");
        Check(l.style.outlineWidth >= 0 && l.style.outlineWidth <= 20, "a layer's outline width beyond 0..20");
    }
    const maphost::ViewTransform& v = w.Canvas()->View();
    Check(std::isfinite(v.center.x()) && std::isfinite(v.center.y()), "a view centre that is not finite");
    Check(std::isfinite(v.unitsPerPixel) && v.unitsPerPixel > 0, "units per pixel that are not positive and finite");
    QImage image(w.Canvas()->size(), QImage::Format_ARGB32_Premultiplied);
    w.Canvas()->render(&image);
    return 0;
}
