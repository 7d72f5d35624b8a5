// The host's own CSV reader (Show points, --import) on arbitrary bytes, with
// a map controller that converts nothing (x and y as they are). Afterwards:
// - a file that reads has one outcome per data line of the reference line
//   splitter: a point or a skipped line (added + skipped), and the layer
//   holds exactly the points added, each tagged as a host point of its line;
// - a file without the columns adds nothing and says why;
// - nothing stops a file far below the line limit.
#include <cmath>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "fuzz/support.h"
#include "maphost/MapController.h"
#include "maphost/TrackingLayer.h"
#include "maphost/app/PointImport.h"

using zz::fuzz::Check;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("points.csv"));
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write the input file");
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    zz::maphost::TrackingLayer layer;
    zz::maphost::MapController controller;
    const zz::maphost::ImportCount n = zz::maphost::ImportPoints(layer, controller, path);
    const QString report = zz::maphost::ImportReport(path, n);
    Check(!report.isEmpty(), "an import without a report");
    Check(n.stop.isEmpty(), "reading stopped on a small file:", n.stop);
    if (!n.error.isEmpty()) {
        Check(n.added == 0 && layer.EventCount() == 0, "points added from a file with an error:", n.error);
        return 0;
    }
    const auto lines = zz::fuzz::ReferenceLines(bytes);
    const std::size_t dataLines = lines.empty() ? 0 : lines.size() - 1;
    Check(static_cast<std::size_t>(n.added) + static_cast<std::size_t>(n.skipped) == dataLines,
          "points and skipped lines do not add up to the data lines:", report);
    Check(layer.EventCount() == n.added, "the layer holds another number of points than added:", report);
    for (const zz::maphost::EventRecord& e : layer.Events())
        Check(e.Tag().startsWith(QStringLiteral("-1,")), "a host point without the host's tag:", e.Tag());
    return 0;
}
