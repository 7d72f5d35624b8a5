#pragma once
// Distances and directions on the ground for a map coordinate system, as PROJ
// gives them: what the scale bar, the representative fraction 1:N and the
// north arrow say.
//
// Method. A map point is taken back to longitude and latitude on the map
// system's own geodetic CRS (its base, or itself when geographic) by PROJ's
// inverse projection, and distances between such points are PROJ's geodesics
// (geod_inverse) on that CRS's ellipsoid. The geodesic is used, not the
// projection's point scale factors (proj_factors), because it holds for every
// system alike: a geographic map (degrees, no projection to ask for factors),
// a projection that is not conformal (Web Mercator on the WGS 84 ellipsoid,
// whose scale along x and y differ, an equidistant or equal-area projection),
// and any axis unit, which the inverse converts. A scale bar measured so is
// the ground distance between its two ends laid across the view's centre.
// True north is the direction of a small step north from the centre
// projected forward: it needs no convention of sign for the convergence.
#include <memory>
#include <optional>

#include <QByteArray>
#include <QPointF>
#include <QString>

struct pj_ctx;
struct PJconsts;

namespace zz::maphost {

// The text to hand proj_create for a CRS definition (an authority code or a
// PROJ string): a PROJ string names a CRS only with +type=crs, which users
// write without.
QByteArray ProjCrsDefinition(const QString& crs);

class MapMeasure {
public:
    // Never fails: a system without a ground meaning (empty: plain x/y; a
    // geocentric or engineering CRS; one PROJ does not know) measures nothing.
    explicit MapMeasure(const QString& crs);
    ~MapMeasure();
    MapMeasure(const MapMeasure&) = delete;
    MapMeasure& operator=(const MapMeasure&) = delete;

    // Whether ground distances can be known in this system at all.
    bool Measures() const { return m_toGeographic != nullptr; }
    // A geographic system (its map units are angles).
    bool Geographic() const { return m_geographic; }
    // PROJ's name of the system ("NAD83 / Oregon LCC"); empty when PROJ
    // gives none ("unknown" for most PROJ strings) or does not know it.
    const QString& Name() const { return m_name; }
    // Longitude and latitude in degrees of a map point; none outside the projection's domain.
    std::optional<QPointF> LonLat(QPointF map) const;
    // The geodesic distance in metres between two map points on the ellipsoid.
    std::optional<double> GroundDistance(QPointF a, QPointF b) const;
    // Ground metres per map unit at `map` along the map's x axis (or y),
    // from a segment of `step` map units centred there.
    std::optional<double> MetresPerUnit(QPointF map, double step, bool alongY = false) const;
    // Degrees clockwise from the map's up (+y) to true north at `map`; none
    // at a pole, outside the domain, or without a measure.
    std::optional<double> NorthAngle(QPointF map) const;

private:
    std::optional<QPointF> MapOf(QPointF lonLat) const;
    pj_ctx* m_ctx = nullptr;
    PJconsts* m_toGeographic = nullptr; // map (x, y) to the geodetic CRS's (longitude, latitude)
    double m_degreesPerUnit = 1;        // of that CRS's angular unit
    double m_a = 0, m_f = 0;            // its ellipsoid: semi-major axis (m), flattening
    bool m_geographic = false;
    QString m_name;
};

// The measure of `crs`, kept per thread for the last systems asked (creating
// one reads PROJ's database). A measure is used by one thread at a time.
std::shared_ptr<const MapMeasure> MeasureOf(const QString& crs);

} // namespace zz::maphost
