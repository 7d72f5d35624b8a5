#pragma once
// What a map carries besides its points: the legend of the mapped data
// sources, a scale bar and a title. The canvas, the PNG/SVG/PDF export and
// the headless thematic map draw them with the same code.
//
// The legend is read, never told: the tracking layer says which data sources
// are mapped, with which field and how many points fall in each class (the
// tool tags each point "source,record,field" and draws it with symbol
// 8 x source + class); the legend component's scheme store holds each
// source's classes, bounds and colours under "Mapping" + source. So the
// legend follows Add Mapping, Del Mapping and every legend edit that the
// tool saves, without the tool knowing that a legend is drawn.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>

#include "companions/legend.h"
#include "maphost/MapRender.h"
#include "maphost/MapScale.h"

class QPainter;

namespace zz::maphost {

struct LegendClass {
    QString lower, upper; // the bounds as the legend holds them ("13", "113")
    QColor color;
    std::int64_t count = 0; // points of this class on the map
    // The text the map shows for the bounds: "13 – 113", "−97 – 3": an en
    // dash between them and a real minus sign (U+2212) before a negative
    // bound, so that "-97 - 3" cannot read as a subtraction.
    QString BoundsText() const;
};

struct LegendSource {
    int index = 0;  // the tool's data source index, 0 to 4
    QString name;   // the data source's name, "Data source <index + 1>" when unknown
    QString field;  // the field the points were mapped on
    std::vector<LegendClass> classes;
    // The stored legend no longer matches the points: a colour or the
    // number of classes differs from their symbols, or (seen by
    // LegendOverlay) a bound changed since the points were placed. The rows
    // are still those drawn; the legend window holds the changes.
    bool changedSinceMapping = false;
    // Changes whenever the source's points are placed again (their serials).
    std::uint64_t placement = 0;
    // The stored scheme as read (bounds, then colours), to tell a later edit.
    QStringList scheme{};
};

// The tool's points on a layer, per data source index (0 to 4) and class.
struct PointTally {
    // The tool's layout of the layer: five data sources of eight symbols each.
    static constexpr int kSources = 5, kSymbolsPerSource = 8;
    struct Source {
        bool mapped = false;
        QString field; // of the first point seen
        std::array<std::int64_t, kSymbolsPerSource> counts{};
        std::uint64_t placement = 0; // from the points' serials
    };
    std::array<Source, kSources> sources;
    Source& operator[](std::size_t s) { return sources[s]; }
    const Source& operator[](std::size_t s) const { return sources[s]; }
};
PointTally CountPoints(const TrackingLayer& layer);
// The legend of a tally: classes, bounds and colours from the store.
std::vector<LegendSource> LegendOfTally(const PointTally& tally, const TrackingLayer& layer,
                                        companions::ISchemeStore* store, const std::function<QString(int)>& nameOf);

// Counts the tool's points on `layer` per data source and class, and names
// each class from the scheme store (`store` may be null: then the classes
// have no bounds). Each class has the colour its points are drawn with.
// Sources in index order. Events whose tag is not one of the tool's (the
// host's own points) are left out.
std::vector<LegendSource> ReadLegend(const TrackingLayer& layer, companions::ISchemeStore* store,
                                     const std::function<QString(int)>& nameOf);

// Units of the scale bar: what one map unit is.
struct ScaleUnits {
    enum Kind { MapUnits, Metres, Degrees } kind = MapUnits;
    double metresPerUnit = 1; // for Metres: a map unit in metres (1 for metres, 0.3048 for feet)
};
// The units of a CRS definition as PROJ reads it: degrees for a geographic
// CRS, metres for a projected one, map units when empty or unknown.
ScaleUnits ScaleUnitsOf(const QString& crs);

struct ScaleBar {
    double mapLength = 0; // map units
    double pixels = 0;    // its length on the picture
    QString label;        // "500 m", "2 km", "0.5°", "200 map units"
    // Where the scale varies across the view by more than kScaleVariation:
    // "at centre", or "horizontally, at centre" when it also differs between
    // the picture's horizontal and vertical (a geographic map away from the
    // equator). Empty otherwise.
    QString note;
    double groundMetresPerPixel = 0; // at the centre along the bar; 0: no ground distance
    // The label as drawn: "100 km", "2000 km at centre".
    QString Text() const { return note.isEmpty() ? label : label + u' ' + note; }
};
// The longest round length (1, 2 or 5 times a power of ten, in the label's
// unit) that is at most `maxPixels` long at `unitsPerPixel`.
ScaleBar ChooseScaleBar(double unitsPerPixel, const ScaleUnits& units, double maxPixels);

inline constexpr double kScaleVariation = 0.05;
// The bar of the view in ground distance: the longest round length in m/km
// whose geodesic, laid across the view's centre horizontally, fits in
// `maxPixels`; its pixels are those of that geodesic (to 1e-9). Without a
// ground measure at the centre (plain x/y, a geocentric system, a centre
// outside the projection's domain), `fallback`'s map distance ("map units",
// degrees) instead.
ScaleBar GroundScaleBar(const ViewTransform& view, const MapMeasure& measure, double maxPixels,
                        const ScaleUnits& fallback = {});

// The representative fraction "1:3,120,000" of a ground distance per pixel
// for pixels of `pixelMetres` (0.0254 / 96 on an export's page; the screen's
// real pixel size on a screen), to three significant digits. Empty when
// either is not positive.
QString RatioText(double groundMetresPerPixel, double pixelMetres);
// A count with its noun, singular for one, in the map's English with its
// thousands grouped: "1 feature", "3,231 features", "0 points".
QString CountText(std::int64_t n, const QString& one, const QString& many);

// The credit line: the map system by its definition and PROJ's name, the
// data's names and the background layers' sources: "EPSG:2991 NAD83 / Oregon
// LCC · data: oregon-stations.csv · boundaries: U.S. Census Bureau".
QString CreditText(const QString& mapCrs, const QStringList& data, const QStringList& boundaries = {});

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
// "top-left", "top-right", "bottom-left", "bottom-right"; nullopt otherwise.
std::optional<Corner> CornerOfName(const QString& name);

inline constexpr double kExportPixelMetres = 0.0254 / 96; // a logical pixel of a picture: 1/96 inch

struct OverlaySettings {
    Corner legendCorner = Corner::TopRight;
    QString title;      // empty: no title
    // Set: the scale bar in ground distance and the north arrow, from PROJ.
    // Empty (plain x/y): the bar in `units`' map distance, no arrow.
    QString mapCrs;
    ScaleUnits units;
    bool scaleBar = true;
    bool northArrow = true;  // beside the scale bar, to true north at the centre
    bool scaleRatio = false; // "1:N" under the bar, for pixels of `pixelMetres`
    double pixelMetres = kExportPixelMetres;
    QString credit;          // the credit line at the bottom; empty: none
    // Per data source index: the title of its legend; empty: "source: field".
    std::array<QString, 5> legendTitles;
};

// The scale bar that DrawOverlays draws for `view`: what the headless
// command reports. An empty bar when the settings draw none.
ScaleBar ScaleBarFor(const ViewTransform& view, const OverlaySettings& settings);

// Where each overlay landed, in the painter's coordinates (empty when not drawn).
struct OverlayRects {
    QRectF legend, scaleBar, title, credit; // the north arrow is in the scale bar's box
    ScaleBar bar;                           // as drawn (no pixels when not drawn)
    std::optional<double> north;            // the arrow's angle, clockwise from up, when drawn
};

// The legend box's size for `legend` (empty when there is nothing mapped),
// the height the title takes at the top (0 without a title) and the gap
// between an overlay and the picture's edge, all in logical pixels.
QSizeF LegendBoxSize(const std::vector<LegendSource>& legend, const std::array<QString, 5>& titles = {});
double TitleBandHeight(const QString& title);
// The height the bottom overlays take: the scale bar's box (with the north
// arrow and the ratio as set) and the credit line; 0 when neither is drawn.
double BottomBandHeight(const OverlaySettings& settings);
double OverlayMargin();

// Draws the title (top centre), the scale bar with the north arrow (bottom
// left, or bottom right when the legend is there), the legend box (hidden
// when `legend` is empty) and the credit line along the bottom edge, over a
// picture of `view.size` logical pixels. Text is drawn as text, so vector
// formats keep it searchable.
OverlayRects DrawOverlays(QPainter& painter, const ViewTransform& view, const std::vector<LegendSource>& legend,
                          const OverlaySettings& settings);

// The legend of a layer as drawn, for a viewer: a record of each source's
// last placement (Add Mapping), taken when the overlay first sees it: the
// bounds the scheme store held then, the colours and counts of the points.
// Later edits of the scheme (Reset, the legend window) change no row; they
// only set changedSinceMapping until the points are placed again. A source
// whose points are gone (Del Mapping) leaves the legend. The points are
// counted again when the layer's revision changed, the store read again by
// Refresh() (cheap: the count is kept while the layer is unchanged).
class LegendOverlay {
public:
    explicit LegendOverlay(Ref<TrackingLayer> layer);
    // Names of the data sources by index (the tool's list); the last name
    // seen for an index is kept when the lookup has none.
    void SetNameLookup(std::function<QString(int)> nameOf) { m_nameOf = std::move(nameOf); }
    // The store to read; by default the legend component's, from the class registry.
    void SetSchemeStore(Ref<companions::ISchemeStore> store) { m_store = std::move(store); m_triedStore = true; }
    const std::vector<LegendSource>& Current();
    // The next Current() reads the store again; true when the legend changed.
    bool Refresh();

private:
    std::vector<LegendSource> Read();
    Ref<TrackingLayer> m_layer;
    Ref<companions::ISchemeStore> m_store;
    bool m_triedStore = false;
    std::function<QString(int)> m_nameOf;
    std::vector<QString> m_knownNames;
    // Per source: its last placement as first seen, with its rows.
    std::array<std::optional<LegendSource>, PointTally::kSources> m_drawn;
    std::uint64_t m_revision = ~std::uint64_t{0};
    std::vector<LegendSource> m_current;
    PointTally m_tally;
    std::uint64_t m_tallyRevision = ~std::uint64_t{0};
};

bool operator==(const LegendClass& a, const LegendClass& b);
bool operator==(const LegendSource& a, const LegendSource& b);

} // namespace zz::maphost
