// ReadVectorSource on any bytes, as the file GDAL opens (the first byte picks
// the name's extension, which some drivers look at): never a crash, a hang or
// undefined behaviour, and what it answers is consistent: either an error and
// no layer, or layers whose runs lie inside their vertices, every vertex
// finite and inside the layer's extent.
#include <algorithm>
#include <cmath>

#include <cpl_vsi.h>

#include "fuzz/support.h"
#include "maphost/VectorLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const char* const kExtensions[] = {"geojson", "json", "gpkg", "kml", "gml", "fgb", "csv", "shp"};
    const QString path = QStringLiteral("/vsimem/fuzz.%1").arg(QString::fromLatin1(kExtensions[data[0] % 8]));
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    VSILFILE* f = VSIFileFromMemBuffer(path.toUtf8().constData(),
                                       reinterpret_cast<GByte*>(const_cast<char*>(bytes.constData())),
                                       static_cast<vsi_l_offset>(bytes.size()), FALSE);
    if (!f) return 0;
    VSIFCloseL(f);
    const auto r = zz::maphost::ReadVectorSource(path, {}, QStringLiteral("EPSG:3857"), QStringLiteral("EPSG:4326"));
    VSIUnlink(path.toUtf8().constData());
    if (!r.error.isEmpty()) {
        zz::fuzz::Check(r.layers.empty(), "layers beside an error:", r.error);
        return 0;
    }
    for (const auto& l : r.layers) {
        zz::fuzz::Check(l != nullptr, "a null layer");
        int kinds = l->polygons + l->lines + l->points;
        zz::fuzz::Check(kinds == l->features, "features by kind do not add up:", l->layerName);
        for (const auto& run : l->runs)
            zz::fuzz::Check(run.count > 0 && std::size_t(run.start) + run.count <= l->xy.size(), "a run beyond the vertices");
        // QRectF keeps a width, so its right edge may differ from the largest x by a rounding.
        const QRectF e = l->extent;
        const double slack = 1e-12 * std::max({1.0, std::fabs(e.left()), std::fabs(e.right()), std::fabs(e.top()), std::fabs(e.bottom())});
        const QRectF loose = e.adjusted(-slack, -slack, slack, slack);
        for (const QPointF& p : l->xy) {
            zz::fuzz::Check(std::isfinite(p.x()) && std::isfinite(p.y()), "a vertex that is not finite");
            zz::fuzz::Check(p.x() >= loose.left() && p.x() <= loose.right() && p.y() >= loose.top() && p.y() <= loose.bottom(),
                            "a vertex outside the extent");
        }
    }
    return 0;
}
