/*
 * Converts points from a source coordinate reference system to the map's with PROJ, and carries
 * clicks, screen distances and highlights between the mapping component and a map view. SetCrs
 * builds the transform in the controller's own context; ConvertCoordinates then applies it point
 * by point and tallies failures until TakeConversionFailures collects them. The static CRS queries
 * work in short-lived contexts of their own and leave the controller's settings alone. Problems
 * are raised as automation errors, so a failed SetCrs keeps the previous transform.
 */
#include "maphost/MapController.h"

#include <cmath>
#include <memory>
#include <utility>

#include <QRegularExpression>

#include <proj.h>

#include "maphost/MapScale.h"
#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"

namespace zz::maphost {

using automation::err::InvalidProcedureCall;
using automation::err::ObjectNotSet;
using automation::err::TypeMismatch;
using automation::Raise;

namespace {

const QString kSource = QStringLiteral("KxMapController");

using ContextPtr = std::unique_ptr<PJ_CONTEXT, MapController::ProjContextDeleter>;
using PjPtr = std::unique_ptr<PJ, MapController::ProjDeleter>;

ContextPtr NewContext() {
    ContextPtr ctx(proj_context_create());
    proj_log_level(ctx.get(), PJ_LOG_NONE); // failures are reported as errors, not on stderr
    return ctx;
}

QByteArray Definition(const QString& crs) { return ProjCrsDefinition(crs); }

// Call it straight after the PROJ call that failed: it reads the context's last error, which later
// calls can replace. Without an error code it falls back to the fixed advice below.
QString Reason(PJ_CONTEXT* ctx) {
    const int e = proj_context_errno(ctx);
    const char* s = e ? proj_context_errno_string(ctx, e) : nullptr;
    const QString why = s ? QString::fromUtf8(s) : QString();
    // PROJ answers a code it cannot find with a bare "Unknown error".
    if (why.isEmpty() || why.startsWith(QStringLiteral("Unknown error")))
        return QStringLiteral("PROJ knows no coordinate reference system by that name (use e.g. EPSG:28992, or a PROJ string)");
    return why;
}

// The CRS object of a definition; error 5 naming it when it is not in one of
// the two accepted forms or PROJ does not know it.
PjPtr CreateCrs(PJ_CONTEXT* ctx, const QString& crs) {
    // Empty text passes this form check, so callers test for it before coming here.
    if (const QString why = MapController::CrsFormError(crs); !why.isEmpty())
        Raise(InvalidProcedureCall, why, kSource);
    PjPtr p(proj_create(ctx, Definition(crs).constData()));
    // PROJ can also create objects that are no CRS, such as operations and ellipsoids, so creation
    // alone proves nothing.
    if (!p || !proj_is_crs(p.get()))
        Raise(InvalidProcedureCall,
              QStringLiteral("Unknown coordinate reference system \"%1\": %2").arg(automation::Excerpt(crs), Reason(ctx)), kSource);
    return p;
}

} // namespace

// The deleters are defined here because the header only forward-declares the PROJ types and does
// not include proj.h.
void MapController::ProjContextDeleter::operator()(PJ_CONTEXT* ctx) const noexcept { proj_context_destroy(ctx); }
void MapController::ProjDeleter::operator()(PJ* pj) const noexcept { proj_destroy(pj); }

MapController::MapController() : m_ctx(NewContext()) {}

// The transform goes before the context it was made in (members in reverse order).
MapController::~MapController() = default;

QString MapController::CrsFormError(const QString& crs) {
    // PROJ also takes loose object names ("rd", "wgs84", "amersfoort") and
    // picks whichever object matches best, which may not be the system meant.
    static const QRegularExpression authorityCode(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*:[A-Za-z0-9_.-]+$"));
    // "EPSG:28992" passes, while "rd" has no colon and is refused. So is a URN such as
    // "urn:ogc:def:crs:EPSG::28992", as no second colon may follow.
    const QString d = crs.trimmed();
    if (d.isEmpty() || authorityCode.match(d).hasMatch()) return {};
    if (d.startsWith(u'+') && d.contains(QStringLiteral("+proj="))) return {};
    return QStringLiteral("Coordinate reference system \"%1\" refused: give an authority code such as EPSG:28992, "
                          "or a PROJ string such as \"+proj=longlat +datum=WGS84\"")
        .arg(automation::Excerpt(crs));
}

QString MapController::CrsName(const QString& crs) {
    if (crs.trimmed().isEmpty()) return QStringLiteral("plain x/y");
    // Declared before the object made in it, so that it is destroyed after it.
    ContextPtr ctx = NewContext();
    PjPtr p = CreateCrs(ctx.get(), crs);
    const char* name = proj_get_name(p.get());
    return name && *name ? QString::fromUtf8(name) : QStringLiteral("unnamed");
}

bool MapController::SameCrs(const QString& a, const QString& b) {
    const QString x = a.trimmed(), y = b.trimmed();
    // Equal text needs no PROJ, so two copies of an unknown definition are the same, as are two
    // empty ones.
    if (x.compare(y, Qt::CaseInsensitive) == 0) return true;
    if (x.isEmpty() || y.isEmpty()) return false;
    try {
        ContextPtr ctx = NewContext();
        PjPtr p = CreateCrs(ctx.get(), x), q = CreateCrs(ctx.get(), y);
        // The order of latitude and longitude is ignored, in keeping with SetCrs, which puts
        // longitude in x whatever the CRS declares.
        return proj_is_equivalent_to_with_ctx(ctx.get(), p.get(), q.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
    } catch (const automation::AutomationError&) {
        return false;
    }
}

QString MapController::ProjVersion() { return QString::fromUtf8(proj_info().release); }

void MapController::CheckCrs(const QString& crs) {
    if (crs.trimmed().isEmpty()) return;
    ContextPtr ctx = NewContext();
    // The object is discarded at once; what matters is whether CreateCrs raises an error.
    CreateCrs(ctx.get(), crs);
}

std::int32_t MapController::EpsgCode(const QString& crs) {
    if (crs.trimmed().isEmpty()) return 0;
    ContextPtr ctx = NewContext();
    PjPtr p = CreateCrs(ctx.get(), crs);
    const char* auth = proj_get_id_auth_name(p.get(), 0);
    // "EPSG:28992" ends here with 28992. A CRS of another authority goes on to the search below.
    if (auth && qstrcmp(auth, "EPSG") == 0) return QByteArray(proj_get_id_code(p.get(), 0)).toInt();
    // A PROJ string carries no identifier: ask PROJ which EPSG CRS it is, if any.
    int* confidence = nullptr;
    PJ_OBJ_LIST* list = proj_identify(ctx.get(), p.get(), "EPSG", nullptr, &confidence);
    std::int32_t code = 0;
    // PROJ lists the best match first. Full confidence is required, so a match at 90 gives 0
    // rather than a code for a system that is merely similar.
    if (list && proj_list_get_count(list) > 0 && confidence && confidence[0] == 100) {
        // proj_list_get hands out an object of its own, which must be released apart from the
        // list.
        PjPtr best(proj_list_get(ctx.get(), list, 0));
        if (const char* c = best ? proj_get_id_code(best.get(), 0) : nullptr) code = QByteArray(c).toInt();
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(list);
    return code;
}

void MapController::SetCrs(const QString& sourceCrs, const QString& mapCrs) {
    // Built in a local, so an error raised below leaves the members as they were.
    PjPtr transform;
    if (!sourceCrs.trimmed().isEmpty() && !mapCrs.trimmed().isEmpty()) {
        PjPtr src = CreateCrs(m_ctx.get(), sourceCrs);
        PjPtr dst = CreateCrs(m_ctx.get(), mapCrs);
        PjPtr raw(proj_create_crs_to_crs_from_pj(m_ctx.get(), src.get(), dst.get(), nullptr, nullptr));
        if (!raw)
            Raise(InvalidProcedureCall,
                  QStringLiteral("No transformation from \"%1\" to \"%2\": %3").arg(sourceCrs, mapCrs, Reason(m_ctx.get())),
                  kSource);
        // x is always easting or longitude, whatever axis order the CRS declares.
        transform.reset(proj_normalize_for_visualization(m_ctx.get(), raw.get()));
        if (!transform)
            Raise(InvalidProcedureCall, QStringLiteral("No usable transformation from \"%1\" to \"%2\": %3")
                                            .arg(sourceCrs, mapCrs, Reason(m_ctx.get())),
                  kSource);
    } else {
        // A lone setting converts nothing, but a typo in it must still be reported.
        if (!sourceCrs.trimmed().isEmpty()) CreateCrs(m_ctx.get(), sourceCrs);
        if (!mapCrs.trimmed().isEmpty()) CreateCrs(m_ctx.get(), mapCrs);
    }
    // Reached when both settings were accepted. With one of them empty the transform is null, and
    // ConvertCoordinates copies its input.
    m_transform = std::move(transform);
    m_sourceCrs = sourceCrs.trimmed();
    m_mapCrs = mapCrs.trimmed();
}

std::int16_t MapController::ConvertCoordinates(double x, double y, double& xOut, double& yOut) {
    if (!m_transform) {
        xOut = x;
        yOut = y;
        return 0;
    }
    // Counted after the pass-through above, so plain x/y data never adds to the tally.
    ++m_failures.tried;
    // The error number stays set on the transform, so without this reset an earlier bad point
    // could make a good one look failed.
    proj_errno_reset(m_transform.get());
    PJ_COORD c = proj_coord(x, y, 0, 0);
    c = proj_trans(m_transform.get(), PJ_FWD, c);
    const int e = proj_errno(m_transform.get());
    // Both signs of failure are tested: an error number, and a result that is infinite or NaN
    // without one.
    if (e != 0 || !std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) {
        const char* why = e ? proj_context_errno_string(m_ctx.get(), e) : nullptr;
        // Details are kept for the first failure alone. If the third and fifth of five calls fail,
        // the tally reads tried 5, failed 2, firstOrdinal 3.
        if (m_failures.failed++ == 0) {
            m_failures.firstOrdinal = m_failures.tried;
            m_failures.x = x;
            m_failures.y = y;
            m_failures.reason = why ? QString::fromUtf8(why) : QStringLiteral("no finite result");
            // A line without a file names nothing: both or neither.
            const bool located = !m_convertingFile.isEmpty() && m_convertingLine > 0;
            m_failures.file = located ? m_convertingFile : QString();
            m_failures.line = located ? m_convertingLine : 0;
        }
        // Raised before the outputs are assigned, so the caller's values stay as they were.
        Raise(InvalidProcedureCall,
              QStringLiteral("The point (%1, %2) cannot be converted from %3 to %4%5")
                  .arg(x, 0, 'g', 15).arg(y, 0, 'g', 15).arg(m_sourceCrs, m_mapCrs,
                                                             why ? QStringLiteral(": ") + QString::fromUtf8(why) : QString()),
              kSource);
    }
    xOut = c.xy.x;
    yOut = c.xy.y;
    return 0;
}

ConversionFailures MapController::TakeConversionFailures() {
    // The systems are filled in from the current settings, so collect the failures before SetCrs
    // changes them. The file and line last announced are kept.
    ConversionFailures f = std::exchange(m_failures, {});
    f.from = m_sourceCrs;
    f.to = m_mapCrs;
    return f;
}

double MapController::ConvertDistance(double twips) {
    const MapView* view = Canvas();
    if (!view) Raise(ObjectNotSet, QStringLiteral("The map controller has no map view"), kSource);
    // 1440 twips make an inch: at 96 dpi, 150 twips are 10 pixels, which at 2 map units per pixel
    // gives 20 units.
    const double pixels = twips * view->Dpi() / 1440.0;
    return pixels * view->View().unitsPerPixel;
}

Ref<Object> MapController::ClickToMapPoint(float x, float y) {
    const MapView* view = Canvas();
    if (!view) Raise(ObjectNotSet, QStringLiteral("The map controller has no map view"), kSource);
    // View() first brings the transform up to date, so the click is read against the widget's
    // present size and fit.
    const QPointF p = view->View().ToMap(QPointF(x, y));
    return Ref<Object>(new Point(p.x(), p.y()));
}

void MapController::ClearHighlight() {
    if (m_canvas) m_canvas->ClearHighlight();
}

Variant MapController::HighlightShape(const Ref<Object>& shape, std::int16_t n) {
    // Tested before the shape's type is asked for, so a null shape gives its own error rather than
    // a type mismatch.
    if (!shape) Raise(ObjectNotSet, QStringLiteral("No shape to highlight"), kSource);
    if (companions::ShapeType(shape) != companions::kShapeTypePoint)
        Raise(TypeMismatch, QStringLiteral("Only point shapes can be highlighted"), kSource);
    MapView* view = Canvas();
    if (!view) Raise(ObjectNotSet, QStringLiteral("The map controller has no map view"), kSource);
    const QPointF at(companions::PointX(shape), companions::PointY(shape));
    // The shape is a copy of an event's position: the ring belongs to the
    // first event there (the identify's choice among equally near points), so
    // that it goes when that event is taken off the map.
    std::uint64_t serial = 0;
    for (const EventRecord& e : view->Layer()->Events()) {
        // Exact comparison works because the coordinates are copies, not recomputed. If no event
        // matches, the serial stays 0 and the ring marks a bare position that does not go with an
        // event.
        if (e.x == at.x() && e.y == at.y()) {
            serial = e.serial;
            break;
        }
    }
    // The count goes on unchecked; the canvas treats a negative one as no flashing.
    view->Highlight(at, n, serial);
    return {};
}

} // namespace zz::maphost
