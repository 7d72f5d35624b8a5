#include "maphost/MapScale.h"

#include <cmath>
#include <map>

#include <geodesic.h>
#include <proj.h>


namespace zz::maphost {

namespace {

struct PjDeleter {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

// The horizontal CRS of a definition: a bound CRS (+towgs84) gives its
// source, a compound one its first part. Null when PROJ does not know it.
// (The host refuses other forms than an authority code or a PROJ string
// before a definition reaches a map.)
PjPtr HorizontalCrs(PJ_CONTEXT* ctx, const QString& crs) {
    PjPtr p(proj_create(ctx, ProjCrsDefinition(crs).constData()));
    if (p && !proj_is_crs(p.get())) p.reset();
    for (int depth = 0; p && depth < 4; ++depth) {
        const PJ_TYPE t = proj_get_type(p.get());
        if (t == PJ_TYPE_BOUND_CRS) p.reset(proj_get_source_crs(ctx, p.get()));
        else if (t == PJ_TYPE_COMPOUND_CRS) p.reset(proj_crs_get_sub_crs(ctx, p.get(), 0));
        else break;
    }
    return p;
}

bool IsGeographic(PJ_TYPE t) {
    return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS || t == PJ_TYPE_GEOGRAPHIC_CRS;
}

// Degrees per unit of the first axis of a geographic CRS; 0 when unknown.
double DegreesPerUnit(PJ_CONTEXT* ctx, PJ* geographic) {
    PjPtr cs(proj_crs_get_coordinate_system(ctx, geographic));
    double radians = 0;
    if (!cs || !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &radians, nullptr, nullptr, nullptr))
        return 0;
    return radians > 0 ? radians * 180 / M_PI : 0;
}

constexpr double kPoleDegrees = 90 - 1e-7;
constexpr double kNorthStepDegrees = 1e-4; // about 11 m: a direction, not a distance

} // namespace

QByteArray ProjCrsDefinition(const QString& crs) {
    QString d = crs.trimmed();
    if (d.startsWith(u'+') && !d.contains(QStringLiteral("+type=crs"))) d += QStringLiteral(" +type=crs");
    return d.toUtf8();
}

MapMeasure::MapMeasure(const QString& crs) : m_ctx(proj_context_create()) {
    proj_log_level(m_ctx, PJ_LOG_NONE); // a system without a measure is an answer, not an error
    if (crs.trimmed().isEmpty()) return;
    PjPtr map = HorizontalCrs(m_ctx, crs);
    if (!map) return;
    const char* name = proj_get_name(map.get());
    m_name = name ? QString::fromUtf8(name) : QString();
    if (m_name == u"unknown" || m_name == u"unnamed") m_name.clear();
    const PJ_TYPE type = proj_get_type(map.get());
    m_geographic = IsGeographic(type);
    if (type != PJ_TYPE_PROJECTED_CRS && !IsGeographic(type)) return; // geocentric, engineering, ...: no ground
    // The geodetic CRS the map's coordinates come from. A derived geographic
    // CRS (rotated pole, +proj=ob_tran) is its own geodetic CRS to PROJ:
    // its base is the one whose degrees lie on the ground.
    PjPtr geo(proj_crs_get_geodetic_crs(m_ctx, map.get()));
    for (int depth = 0; geo && proj_crs_is_derived(m_ctx, geo.get()) && depth < 4; ++depth)
        geo.reset(proj_get_source_crs(m_ctx, geo.get()));
    if (!geo || !IsGeographic(proj_get_type(geo.get()))) return;
    PjPtr ellipsoid(proj_get_ellipsoid(m_ctx, geo.get()));
    double a = 0, b = 0, invFlattening = 0;
    int computed = 0;
    if (!ellipsoid || !proj_ellipsoid_get_parameters(m_ctx, ellipsoid.get(), &a, &b, &computed, &invFlattening) ||
        !(a > 0))
        return;
    const double degrees = DegreesPerUnit(m_ctx, geo.get());
    if (!(degrees > 0)) return;
    PjPtr raw(proj_create_crs_to_crs_from_pj(m_ctx, map.get(), geo.get(), nullptr, nullptr));
    if (!raw) return;
    // (x, y) in, (longitude, latitude) out, as the map controller orders them.
    PjPtr op(proj_normalize_for_visualization(m_ctx, raw.get()));
    if (!op) return;
    m_a = a;
    m_f = invFlattening > 0 ? 1 / invFlattening : 0;
    m_degreesPerUnit = degrees;
    m_toGeographic = op.release();
}

MapMeasure::~MapMeasure() {
    if (m_toGeographic) proj_destroy(m_toGeographic);
    proj_context_destroy(m_ctx);
}

std::optional<QPointF> MapMeasure::LonLat(QPointF map) const {
    if (!m_toGeographic || !std::isfinite(map.x()) || !std::isfinite(map.y())) return std::nullopt;
    proj_errno_reset(m_toGeographic);
    const PJ_COORD c = proj_trans(m_toGeographic, PJ_FWD, proj_coord(map.x(), map.y(), 0, 0));
    if (proj_errno(m_toGeographic) != 0 || !std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return std::nullopt;
    const QPointF d(c.xy.x * m_degreesPerUnit, c.xy.y * m_degreesPerUnit);
    if (std::abs(d.y()) > 90 + 1e-9) return std::nullopt;
    return d;
}

std::optional<QPointF> MapMeasure::MapOf(QPointF lonLat) const {
    proj_errno_reset(m_toGeographic);
    const PJ_COORD c = proj_trans(m_toGeographic, PJ_INV,
                                  proj_coord(lonLat.x() / m_degreesPerUnit, lonLat.y() / m_degreesPerUnit, 0, 0));
    if (proj_errno(m_toGeographic) != 0 || !std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return std::nullopt;
    return QPointF(c.xy.x, c.xy.y);
}

std::optional<double> MapMeasure::GroundDistance(QPointF a, QPointF b) const {
    const auto p = LonLat(a), q = LonLat(b);
    if (!p || !q) return std::nullopt;
    geod_geodesic g;
    geod_init(&g, m_a, m_f);
    double s12 = 0;
    geod_inverse(&g, p->y(), p->x(), q->y(), q->x(), &s12, nullptr, nullptr);
    if (!std::isfinite(s12)) return std::nullopt;
    return s12;
}

std::optional<double> MapMeasure::MetresPerUnit(QPointF map, double step, bool alongY) const {
    if (!(step > 0)) return std::nullopt;
    const QPointF half = alongY ? QPointF(0, step / 2) : QPointF(step / 2, 0);
    const auto d = GroundDistance(map - half, map + half);
    if (!d || !(*d > 0)) return std::nullopt;
    return *d / step;
}

std::optional<double> MapMeasure::NorthAngle(QPointF map) const {
    const auto at = LonLat(map);
    if (!at || std::abs(at->y()) > kPoleDegrees) return std::nullopt; // every way is south (or north) there
    // Both ends projected forward: the inverse's own round-off stays out of the direction.
    const double step = at->y() + kNorthStepDegrees <= 90 ? kNorthStepDegrees : -kNorthStepDegrees;
    const auto from = MapOf(*at), to = MapOf(QPointF(at->x(), at->y() + step));
    if (!from || !to) return std::nullopt;
    const QPointF d = (*to - *from) * (step > 0 ? 1 : -1);
    if (!(std::hypot(d.x(), d.y()) > 0)) return std::nullopt;
    return std::atan2(d.x(), d.y()) * 180 / M_PI;
}

std::shared_ptr<const MapMeasure> MeasureOf(const QString& crs) {
    thread_local std::map<QString, std::shared_ptr<const MapMeasure>> kept;
    const QString key = crs.trimmed();
    if (auto it = kept.find(key); it != kept.end()) return it->second;
    if (kept.size() >= 8) kept.clear(); // a few systems per session; never many
    auto m = std::make_shared<const MapMeasure>(key);
    kept.emplace(key, m);
    return m;
}

} // namespace zz::maphost
