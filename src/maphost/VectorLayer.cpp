/*
 * Reads vector layers through GDAL into flat arrays of vertices and runs, converts them to the
 * map's system with PROJ, and answers questions about the result. Reading goes in stages per
 * layer: the systems are settled first, then the geometries are flattened into a raw buffer, then
 * the whole buffer is converted and filtered into the layer's data. A problem with the source or
 * the map's system ends the read with an error, while a problem with one layer leaves a notice and
 * the others go on. The functions after the reader work on finished layers and need neither GDAL
 * nor PROJ.
 */
#include "maphost/VectorLayer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <QFileInfo>
#include <QPolygonF>

#include <sys/stat.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <proj.h>

namespace zz::maphost {

namespace {

// A source larger than this many vertices would need gigabytes: reading stops there.
constexpr std::size_t kMaxVertices = 50'000'000;
// Nesting of geometry collections followed; deeper parts are skipped (a damaged file may nest without end).
constexpr int kMaxDepth = 32;

void RegisterDrivers() {
    // Registration changes GDAL's process-wide driver list, so it runs once even when several
    // threads read their first source together.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// GDAL's messages go to the caller through the result, not to stderr, for
// as long as this lives (the handler is per thread).
class QuietGdal {
public:
    // The reset clears a message left by earlier GDAL calls on this thread, so that LastMessage()
    // cannot report an old failure as the reason for a new one. Handlers form a stack, so the
    // object must be destroyed on the thread that made it, in reverse order of any others.
    QuietGdal() { CPLPushErrorHandler(CPLQuietErrorHandler); CPLErrorReset(); }
    ~QuietGdal() { CPLPopErrorHandler(); }
    QuietGdal(const QuietGdal&) = delete;
    QuietGdal& operator=(const QuietGdal&) = delete;
    static QString LastMessage() {
        const char* m = CPLGetLastErrorMsg();
        return m && *m ? QString::fromUtf8(m) : QString();
    }
};

// Owns one PROJ context. The PJ objects made in it must be destroyed first, so declare this before
// any PjPtr that uses it: locals are destroyed in reverse order.
struct ProjContext {
    PJ_CONTEXT* ctx = Created();
    static PJ_CONTEXT* Created() {
        PJ_CONTEXT* c = proj_context_create();
        proj_log_level(c, PJ_LOG_NONE); // its reasons reach the caller through the result
        return c;
    }
    ~ProjContext() { proj_context_destroy(ctx); }
    ProjContext() = default;
    ProjContext(const ProjContext&) = delete;
    ProjContext& operator=(const ProjContext&) = delete;
};

// Sole owner of a PJ, which may be null. Copying is deleted because two owners would destroy the
// same object twice.
struct PjPtr {
    PJ* p = nullptr;
    explicit PjPtr(PJ* q = nullptr) : p(q) {}
    ~PjPtr() { if (p) proj_destroy(p); }
    PjPtr(const PjPtr&) = delete;
    PjPtr& operator=(const PjPtr&) = delete;
    // Frees the object held before taking the new one, so passing the pointer already held would
    // leave it dangling.
    void Reset(PJ* q) { if (p) proj_destroy(p); p = q; }
};

// Reads the error number kept in the context, so call it right after the failing PROJ call, before
// another call on the same context replaces it.
QString ProjReason(PJ_CONTEXT* ctx) {
    const int e = proj_context_errno(ctx);
    return e ? QString::fromUtf8(proj_context_errno_string(ctx, e)) : QStringLiteral("unknown reason");
}

// The layer's system as a text PROJ reads: its authority code when it has
// one, else its WKT. Empty when the layer has none.
QString CrsText(OGRSpatialReferenceH srs) {
    if (!srs) return {};
    const char* auth = OSRGetAuthorityName(srs, nullptr);
    const char* code = OSRGetAuthorityCode(srs, nullptr);
    // Both parts are needed to name a system: "EPSG" and "4326" give "EPSG:4326". With either one
    // absent the full definition is exported instead.
    if (auth && code && *auth && *code) return QStringLiteral("%1:%2").arg(QString::fromUtf8(auth), QString::fromUtf8(code));
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2018", nullptr};
    QString text;
    if (OSRExportToWktEx(srs, &wkt, options) == OGRERR_NONE && wkt) text = QString::fromUtf8(wkt);
    // GDAL allocates the text, so it must go back through CPLFree. This runs after a failed export
    // too, where the pointer may still be null, which CPLFree accepts.
    CPLFree(wkt);
    return text;
}

// Vertices of one layer as read, before conversion.
struct RawLayer {
    // Two separate arrays of equal length, because GDAL fills them and PROJ converts them in place
    // with a stride of one double.
    std::vector<double> x, y;
    std::vector<VertexRun> runs;
    bool full = false; // kMaxVertices reached
    std::uint32_t feature = 0; // of the runs added now
};

// Copies the vertices of one simple geometry to the end of the arrays and records them as a run of
// the current feature. Returns false, with nothing added, when there are no points or the limit
// would be passed.
bool AddRun(RawLayer& raw, OGRGeometryH g, RunKind kind) {
    const int n = OGR_G_GetPointCount(g);
    if (n <= 0) return false;
    // A run is taken whole or not at all: with 49,999,990 vertices held, a run of 10 still fits
    // and one of 11 sets `full`. The limit also keeps every start and count within the 32 bits of
    // a VertexRun.
    if (raw.x.size() + static_cast<std::size_t>(n) > kMaxVertices) {
        raw.full = true;
        return false;
    }
    const std::size_t start = raw.x.size();
    raw.x.resize(start + n);
    raw.y.resize(start + n);
    // Null in place of the z array: heights are discarded, and the map works in x and y alone.
    OGR_G_GetPoints(g, raw.x.data() + start, sizeof(double), raw.y.data() + start, sizeof(double), nullptr, 0);
    raw.runs.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(n), kind, raw.feature});
    return true;
}

// Appends the runs of `g`; returns the kind of its first part drawn, if any.
void AddGeometry(RawLayer& raw, OGRGeometryH g, int depth, int& kinds) {
    // Walks nested geometries recursively and sets a bit in `kinds` for each kind that added a
    // run: 1 for rings, 2 for lines, 4 for points. The bits add up over all parts of a feature,
    // and 0 at the end means that nothing of it can be drawn.
    if (!g || depth > kMaxDepth || raw.full || OGR_G_IsEmpty(g)) return;
    // Flattening strips the Z and M variants from the type, so one case label serves a plain, a 3D
    // and a measured geometry.
    const OGRwkbGeometryType t = wkbFlatten(OGR_G_GetGeometryType(g));
    switch (t) {
    case wkbPoint:
        if (AddRun(raw, g, RunKind::Point)) kinds |= 4;
        return;
    case wkbLineString:
    case wkbLinearRing:
        if (AddRun(raw, g, RunKind::Line)) kinds |= 2;
        return;
    case wkbPolygon:
    case wkbTriangle: {
        // Outer ring and holes become separate runs of the same feature, with nothing to tell them
        // apart. Filling them together by the odd-even rule is what leaves the holes open.
        const int rings = OGR_G_GetGeometryCount(g);
        for (int i = 0; i < rings; ++i)
            if (AddRun(raw, OGR_G_GetGeometryRef(g, i), RunKind::Ring)) kinds |= 1;
        return;
    }
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbGeometryCollection:
    case wkbPolyhedralSurface:
    case wkbTIN: {
        const int parts = OGR_G_GetGeometryCount(g);
        for (int i = 0; i < parts && !raw.full; ++i) AddGeometry(raw, OGR_G_GetGeometryRef(g, i), depth + 1, kinds);
        return;
    }
    default: {
        // Curves: drawn from GDAL's linear approximation.
        if (!OGR_GT_IsCurve(t) && !OGR_GT_IsSurface(t) && t != wkbMultiCurve && t != wkbMultiSurface) return;
        OGRGeometryH linear = OGR_G_GetLinearGeometry(g, 0, nullptr);
        if (!linear) return;
        // Recurses only when the approximation has another type; the same type would come straight
        // back to this case and repeat until the depth limit. The approximation is a new geometry
        // owned here, so it is destroyed after its vertices have been copied.
        if (wkbFlatten(OGR_G_GetGeometryType(linear)) != t) AddGeometry(raw, linear, depth + 1, kinds);
        OGR_G_DestroyGeometry(linear);
        return;
    }
    }
}

// Converts `raw` with `transform` (null: as it is) into `out`, dropping the
// vertices PROJ cannot convert and the runs too short to draw after that.
void Convert(RawLayer& raw, PJ* transform, VectorLayerData& out) {
    // Converts the whole layer in one call, overwriting the raw coordinates. PROJ marks a vertex
    // it cannot convert with infinite values, which the finiteness test below picks out.
    if (transform && !raw.x.empty()) {
        proj_errno_reset(transform);
        proj_trans_generic(transform, PJ_FWD, raw.x.data(), sizeof(double), raw.x.size(), raw.y.data(), sizeof(double),
                           raw.y.size(), nullptr, 0, 0, nullptr, 0, 0);
    }
    out.xy.reserve(raw.x.size());
    // Starting from infinities of the opposite sign lets the first kept vertex set all four
    // bounds.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const VertexRun& r : raw.runs) {
        // The start is counted in the output, not in `raw`: once a vertex or run has been dropped,
        // the two positions differ.
        VertexRun kept{static_cast<std::uint32_t>(out.xy.size()), 0, r.kind, r.feature};
        for (std::uint32_t i = r.start; i < r.start + r.count; ++i) {
            const double x = raw.x[i], y = raw.y[i];
            // Runs without a transform as well, so a source's own infinite or NaN coordinates are
            // dropped and counted here too.
            if (!std::isfinite(x) || !std::isfinite(y)) {
                ++out.droppedVertices;
                continue;
            }
            out.xy.emplace_back(x, y);
            ++kept.count;
        }
        const std::uint32_t least = r.kind == RunKind::Ring ? 3 : r.kind == RunKind::Line ? 2 : 1;
        if (kept.count < least) {
            out.xy.resize(kept.start);
            continue;
        }
        for (std::uint32_t i = kept.start; i < kept.start + kept.count; ++i) {
            x0 = std::min(x0, out.xy[i].x());
            x1 = std::max(x1, out.xy[i].x());
            y0 = std::min(y0, out.xy[i].y());
            y1 = std::max(y1, out.xy[i].y());
        }
        out.runs.push_back(kept);
    }
    out.xy.shrink_to_fit();
    // The lowest y becomes the rectangle's top, so top() is the smaller y in map coordinates and
    // width and height are not negative. Code that compares extents relies on this.
    if (!out.runs.empty()) out.extent = QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

} // namespace

VectorReadResult ReadVectorSource(const QString& path, const QString& layerName, const QString& mapCrs,
                                  const QString& assumeCrs) {
    VectorReadResult result;
    RegisterDrivers();
    QuietGdal quiet;
    const QFileInfo info(path);
    // Paths starting with "/vsi" name GDAL's virtual file systems, which Qt cannot look into, so
    // GDAL alone decides whether they exist.
    if (!path.startsWith(u"/vsi") && !info.exists()) {
        result.error = QStringLiteral("Cannot open %1: there is no such file").arg(path);
        return result;
    }
    // Local names are encoded the way Qt encodes file names for the system, while virtual paths
    // are passed as UTF-8.
    const QByteArray native = path.startsWith(u"/vsi") ? path.toUtf8() : QFile::encodeName(path);
    // GDAL opens and seeks what it is given: a FIFO with no writer would block
    // it for good, a device or a socket has no file to read. Folders stay
    // (a folder of Shapefiles is a source).
    if (struct stat st{}; !path.startsWith(u"/vsi") && ::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
                          !S_ISDIR(st.st_mode)) {
        const char* what = S_ISFIFO(st.st_mode) ? "a pipe (FIFO)" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
        result.error = QStringLiteral("Cannot open %1: it is %2, not a file of vector data").arg(path, QLatin1String(what));
        return result;
    }
    GDALDatasetH ds = GDALOpenEx(native.constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) {
        const QString why = QuietGdal::LastMessage();
        result.error = QStringLiteral("Cannot open %1 as a vector source: %2")
                           .arg(path, why.isEmpty() ? QStringLiteral("GDAL reads no vector format from it") : why);
        return result;
    }
    // Closes the dataset on every return below. Layer handles and their spatial references belong
    // to the dataset and are valid only while it is open. As `quiet` was declared earlier, it
    // outlives this object, and messages raised while closing are silenced too.
    struct Closer {
        GDALDatasetH ds;
        ~Closer() { GDALClose(ds); }
    } closer{ds};

    const int count = GDALDatasetGetLayerCount(ds);
    std::vector<OGRLayerH> chosen;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        OGRLayerH l = GDALDatasetGetLayer(ds, i);
        if (!l) continue;
        const QString name = QString::fromUtf8(OGR_L_GetName(l));
        // All names are gathered, not just the matching ones, so the error for an unknown layer
        // can list what the source offers.
        names << name;
        if (layerName.isEmpty() || name == layerName) chosen.push_back(l);
    }
    if (count <= 0) {
        result.error = QStringLiteral("%1 holds no vector layer").arg(path);
        return result;
    }
    if (chosen.empty()) {
        result.error = QStringLiteral("%1 has no layer \"%2\"; its layers: %3").arg(path, layerName, names.join(u", "));
        return result;
    }

    ProjContext proj;
    PjPtr target;
    // The map's system is checked once, before any layer is read: each conversion needs it, so a
    // bad one fails the whole source. With an empty `mapCrs` the target stays null, and that alone
    // turns conversion off for every layer below.
    if (!mapCrs.isEmpty()) {
        target.Reset(proj_create(proj.ctx, mapCrs.toUtf8().constData()));
        if (!target.p) {
            result.error = QStringLiteral("The map's system %1 is not known to PROJ: %2").arg(mapCrs, ProjReason(proj.ctx));
            return result;
        }
    }

    for (OGRLayerH l : chosen) {
        auto data = std::make_shared<VectorLayerData>();
        data->sourcePath = path;
        data->layerName = QString::fromUtf8(OGR_L_GetName(l));
        data->layerCrs = CrsText(OGR_L_GetSpatialRef(l));
        data->mapCrs = mapCrs;
        QString fromCrs = data->layerCrs;
        if (fromCrs.isEmpty() && mapCrs.isEmpty() && assumeCrs.isEmpty()) {
            // Neither the layer nor the map has a system: there is nothing to
            // convert, so its numbers are the map's (as points imported into
            // a plain x/y map are).
        } else if (!fromCrs.isEmpty() && mapCrs.isEmpty()) {
            result.notices << QStringLiteral("Layer \"%1\" of %2 is in %3, but the map has no coordinate system "
                                             "(plain x/y): it is drawn in its own coordinates, not converted; give the "
                                             "map a system (--map-crs, or File > Settings) to convert it")
                                  .arg(data->layerName, path, fromCrs);
        } else if (fromCrs.isEmpty()) {
            if (assumeCrs.isEmpty()) {
                result.withoutSystem << data->layerName;
                result.notices << QStringLiteral("Layer \"%1\" of %2 has no coordinate system: it is not shown unless "
                                                 "it is taken to be in the map's system%3")
                                      .arg(data->layerName, path,
                                           mapCrs.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(mapCrs));
                continue;
            }
            // From here the assumed system is treated as the layer's own, while `layerCrs` stays
            // empty and the flag records that it was a choice. On a map without a system the
            // assumption is recorded but converts nothing.
            fromCrs = assumeCrs;
            data->crsAssumed = true;
            data->assumedCrs = assumeCrs;
        }
        PjPtr transform;
        if (target.p && !fromCrs.isEmpty()) {
            PjPtr source(proj_create(proj.ctx, fromCrs.toUtf8().constData()));
            if (!source.p) {
                result.notices << QStringLiteral("Layer \"%1\" of %2 is not shown: PROJ does not know its system (%3)")
                                      .arg(data->layerName, path, ProjReason(proj.ctx));
                continue;
            }
            // This transform follows the axis order of each definition, which for EPSG:4326 is
            // latitude first. The normalized one made from it takes and gives longitude or easting
            // first, matching the x and y that GDAL delivered. It is a separate object, so both
            // are owned and freed independently.
            PjPtr raw(proj_create_crs_to_crs_from_pj(proj.ctx, source.p, target.p, nullptr, nullptr));
            if (raw.p) transform.Reset(proj_normalize_for_visualization(proj.ctx, raw.p));
            if (!transform.p) {
                result.notices << QStringLiteral("Layer \"%1\" of %2 is not shown: PROJ cannot convert from its system "
                                                 "to the map's (%3)")
                                      .arg(data->layerName, path, ProjReason(proj.ctx));
                continue;
            }
        }

        RawLayer raw;
        OGR_L_ResetReading(l);
        while (OGRFeatureH f = OGR_L_GetNextFeature(l)) {
            int kinds = 0;
            // The number is used up only when the feature adds a run. If the first feature is
            // drawn, the second has no geometry and the third is drawn, the runs carry 0 and 1,
            // with no gap.
            raw.feature = static_cast<std::uint32_t>(data->features); // its index if it is kept
            // The geometry is borrowed from the feature and may be null, which AddGeometry skips.
            // Its vertices are copied before the feature is destroyed on the next line.
            AddGeometry(raw, OGR_F_GetGeometryRef(f), 0, kinds);
            OGR_F_Destroy(f);
            if (kinds) {
                ++data->features;
                // A mixed feature counts once, as the highest of polygon, line, point: a
                // collection of a polygon and a point has kinds 5 and counts as a polygon. The
                // three counters therefore add up to `features`.
                if (kinds & 1) ++data->polygons;
                else if (kinds & 2) ++data->lines;
                else ++data->points;
            }
            // Tested after the counting, because a feature cut off by the limit keeps the parts
            // already added and must be counted for them.
            if (raw.full) {
                result.notices << QStringLiteral("Layer \"%1\" of %2 is read only in part: it has more than %L3 vertices")
                                      .arg(data->layerName, path).arg(kMaxVertices);
                break;
            }
        }
        Convert(raw, transform.p, *data);
        if (data->runs.empty())
            result.notices << QStringLiteral("Layer \"%1\" of %2 has no feature to draw").arg(data->layerName, path);
        if (data->droppedVertices > 0)
            result.notices << QStringLiteral("Layer \"%1\" of %2: %L3 vertices lie where the map's system has no "
                                             "coordinates and are left out")
                                  .arg(data->layerName, path).arg(data->droppedVertices);
        result.layers.push_back(std::move(data));
    }
    return result;
}

namespace {
// The box around both; unlike QRectF::united, a box of no size (a point) counts.
QRectF Around(const std::optional<QRectF>& a, const QRectF& b) {
    if (!a) return b;
    return QRectF(QPointF(std::min(a->left(), b.left()), std::min(a->top(), b.top())),
                  QPointF(std::max(a->right(), b.right()), std::max(a->bottom(), b.bottom())));
}
} // namespace

// Lays a grid over the whole extent, marks the cells that the parts' boxes cover, joins
// neighbouring cells into groups, counts features per group and returns the box of the groups that
// hold enough. The pointers must not be null, and each run needs at least one vertex, which the
// reader guarantees, or its box would be infinite.
std::optional<QRectF> MainBody(const std::vector<const VectorLayerData*>& layers) {
    // Cells per side of the grid the parts are grouped on: parts nearer than
    // about one cell join. 256 keeps the lower 48 states apart from Alaska
    // (some 550 km of British Columbia) even on a world-wide extent.
    constexpr int kGrid = 256;
    // A group is kept when it holds at least this share of the largest's features.
    constexpr double kKeptShare = 0.25;
    struct Part {
        QRectF box;
        double size; // the ring's area, else the box's, to find each feature's largest part
        std::size_t layer;
        std::uint32_t feature;
    };
    std::vector<Part> parts;
    std::optional<QRectF> whole;
    for (std::size_t l = 0; l < layers.size(); ++l) {
        const VectorLayerData& d = *layers[l];
        for (const VertexRun& r : d.runs) {
            double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY, twiceArea = 0;
            for (std::uint32_t i = r.start; i < r.start + r.count; ++i) {
                const QPointF& p = d.xy[i];
                x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x()), y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
                // The last vertex pairs with the first, so the shoelace sum closes the ring. For
                // (0,0), (4,0), (4,3) the terms are 0, 12 and 0, an area of 6. A ring that repeats
                // its first vertex at the end adds only a zero term. The sign depends on the
                // winding, hence the absolute value later.
                const QPointF& q = d.xy[i + 1 < r.start + r.count ? i + 1 : r.start];
                twiceArea += p.x() * q.y() - q.x() * p.y();
            }
            const QRectF box(QPointF(x0, y0), QPointF(x1, y1));
            parts.push_back({box, r.kind == RunKind::Ring ? std::abs(twiceArea) / 2 : box.width() * box.height(), l, r.feature});
            whole = Around(whole, box);
        }
    }
    if (!whole) return std::nullopt;
    // The test also guards the divisions below: with no width or no height, a cell would have size
    // zero.
    if (!(whole->width() > 0) || !(whole->height() > 0)) return whole; // a point or a straight line: nothing to leave out

    // Each part's cells; the difference grid marks every cell a box covers
    // in one pass over the parts and one over the grid.
    const double cw = whole->width() / kGrid, ch = whole->height() / kGrid;
    // Clamping matters at the far edge: with an extent from 0 to 512 a cell is 2 wide, and x = 512
    // gives 256, one past the last column, so it becomes 255.
    const auto column = [&](double x) { return std::clamp(static_cast<int>((x - whole->left()) / cw), 0, kGrid - 1); };
    const auto row = [&](double y) { return std::clamp(static_cast<int>((y - whole->top()) / ch), 0, kGrid - 1); };
    // One extra row and column take the marks written just past a box that reaches the last cell.
    constexpr int kSide = kGrid + 1;
    std::vector<int> covered(static_cast<std::size_t>(kSide) * kSide, 0);
    const auto at = [&](int r, int c) -> int& { return covered[static_cast<std::size_t>(r) * kSide + static_cast<std::size_t>(c)]; };
    for (const Part& p : parts) {
        const int c0 = column(p.box.left()), c1 = column(p.box.right()), r0 = row(p.box.top()), r1 = row(p.box.bottom());
        // Four corner marks stand for a whole box, whatever its size. Rows 1 to 3 and columns 2 to
        // 4 give +1 at (1,2), -1 at (1,5), -1 at (4,2) and +1 at (4,5).
        ++at(r0, c0), --at(r0, c1 + 1), --at(r1 + 1, c0), ++at(r1 + 1, c1 + 1);
    }
    // Running sums turn the marks into the number of boxes over each cell. The cells above and to
    // the left are already final, and the diagonal one is subtracted because both include it. In
    // the example above, (2,3) becomes 1 and (2,5) becomes 0.
    for (int r = 0; r < kGrid; ++r)
        for (int c = 0; c < kGrid; ++c)
            at(r, c) += (r > 0 ? at(r - 1, c) : 0) + (c > 0 ? at(r, c - 1) : 0) - (r > 0 && c > 0 ? at(r - 1, c - 1) : 0);
    // Groups: the 4-connected runs of covered cells, each labelled by a flood fill.
    std::vector<int> group(static_cast<std::size_t>(kGrid) * kGrid, -1);
    int groups = 0;
    std::vector<int> stack;
    for (int start = 0; start < kGrid * kGrid; ++start) {
        // Skips cells already labelled and cells that no box covers, so each remaining start opens
        // a new group.
        if (group[static_cast<std::size_t>(start)] >= 0 || at(start / kGrid, start % kGrid) <= 0) continue;
        group[static_cast<std::size_t>(start)] = groups;
        stack.assign(1, start);
        while (!stack.empty()) {
            const int cell = stack.back();
            stack.pop_back();
            const int r = cell / kGrid, c = cell % kGrid;
            const std::pair<int, int> next[] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
            for (const auto& [nr, nc] : next) {
                if (nr < 0 || nr >= kGrid || nc < 0 || nc >= kGrid || at(nr, nc) <= 0) continue;
                int& g = group[static_cast<std::size_t>(nr) * kGrid + static_cast<std::size_t>(nc)];
                // A cell is labelled when it is pushed, not when it is popped, so it enters the
                // stack once even if several neighbours reach it.
                if (g < 0) g = groups, stack.push_back(nr * kGrid + nc);
            }
        }
        ++groups;
    }
    // One corner is enough to find a part's group: the part's box covers a solid block of cells,
    // which are connected and so share one label. That cell is covered by the part itself, so the
    // label is never -1.
    const auto groupOf = [&](const Part& p) {
        return group[static_cast<std::size_t>(row(p.box.top())) * kGrid + static_cast<std::size_t>(column(p.box.left()))];
    };
    // Each feature counts once, in the group of its largest part.
    std::map<std::pair<std::size_t, std::uint32_t>, const Part*> largest;
    for (const Part& p : parts) {
        // The key needs the layer as well, since feature numbers start from 0 in each one. The new
        // entry is null until the first part fills it, and on equal sizes the earlier part stays.
        const Part*& l = largest[{p.layer, p.feature}];
        if (!l || p.size > l->size) l = &p;
    }
    std::vector<std::int64_t> features(static_cast<std::size_t>(groups), 0);
    for (const auto& [key, p] : largest) ++features[static_cast<std::size_t>(groupOf(*p))];
    const std::int64_t most = *std::max_element(features.begin(), features.end());
    std::optional<QRectF> body;
    // Goes over all parts, not just the largest of each feature, so a small part lying in a kept
    // group widens the box even if its feature was counted elsewhere. With 40 features in the
    // largest group, a group of 10 is kept and one of 9 is left out.
    for (const Part& p : parts)
        if (static_cast<double>(features[static_cast<std::size_t>(groupOf(p))]) >= kKeptShare * static_cast<double>(most))
            body = Around(body, p.box);
    return body;
}

std::pair<QString, QString> SplitLayerArgument(const QString& text) {
    const qsizetype colon = text.lastIndexOf(u':');
    // A position of -1 means there is no colon, and 1 is the colon after a drive letter.
    // "C:/a.gpkg:roads" still splits, because its last colon comes later, giving "C:/a.gpkg" and
    // "roads".
    if (colon <= 1 || QFileInfo::exists(text)) return {text, {}}; // "C:..." is a drive
    return {text.left(colon), text.mid(colon + 1)};
}

QString OverlapNotice(const VectorLayerData& layer, const QRectF& mapExtent) {
    if (layer.runs.empty()) return {};
    const QRectF a = layer.extent, b = mapExtent;
    // The comparisons are strict, so extents that share just an edge or a corner count as
    // overlapping. They rely on top() being the smaller y in both rectangles.
    const bool apart = a.right() < b.left() || b.right() < a.left() || a.bottom() < b.top() || b.bottom() < a.top();
    if (!apart) return {};
    return QStringLiteral("Layer \"%1\" of %2 lies wholly outside the map's extent: nothing of it shows there")
        .arg(layer.layerName, layer.sourcePath);
}

std::optional<QRectF> ExtentAround(const VectorLayerData& layer, const std::vector<QPointF>& points) {
    std::optional<QRectF> around;
    for (const VertexRun& run : layer.runs) {
        // Each ring is tested by itself, so a point inside a hole is also inside the outer ring
        // and the whole outline is still found.
        if (run.kind != RunKind::Ring || run.count < 3) continue;
        const auto first = layer.xy.begin() + run.start;
        const QPolygonF ring(QList<QPointF>(first, first + run.count));
        const QRectF box = ring.boundingRect();
        // The box test comes first because it is cheap and spares most rings the walk over all
        // their vertices.
        const bool holds = std::any_of(points.begin(), points.end(), [&](QPointF at) {
            return box.contains(at) && ring.containsPoint(at, Qt::OddEvenFill);
        });
        if (!holds) continue;
        // Plain united() is enough here, unlike in MainBody: a ring that holds a point has a box
        // with real width and height.
        around = around ? around->united(box) : box;
    }
    return around;
}

} // namespace zz::maphost
