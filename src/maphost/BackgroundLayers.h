#pragma once
// The map's background layers (library KxMapController, no widgets): vector
// layers drawn below the tracking layer, each with its style and visibility,
// in order (the first is drawn first, at the bottom).
//
// Drawing is for a view: every layer is simplified for the view's scale,
// dropping vertices nearer than half a pixel to the last one kept (so the
// outline moves by at most half a pixel), and kept as painter paths in pixels
// until the scale or the layers change; a pan only moves the paths. The
// canvas also keeps the drawn background as a picture somewhat larger than
// the view (BackgroundCache), so a pan that stays inside it draws no layer.
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainterPath>

#include "maphost/MapRender.h"
#include "maphost/VectorLayer.h"
#include "platform/automation/events.h"

class QPainter;

namespace zz::maphost {

struct LayerStyle {
    QColor fill;            // polygons' inside (its alpha is used as given)
    QColor outline;         // polygons' edges, lines and point marks
    double opacity = 1.0;   // of the whole layer, 0 to 1
    double outlineWidth = 0.8; // logical pixels
    friend bool operator==(const LayerStyle&, const LayerStyle&) = default;
};
// The default style of the n-th layer added: a small palette of quiet
// colours that the points stand out against, in turn; the first layer is
// filled, later ones are drawn as outlines (states over counties).
LayerStyle DefaultLayerStyle(int n);

struct BackgroundLayer {
    VectorLayerPtr data;
    LayerStyle style;
    bool visible = true;
    bool remembered = true; // kept for later runs (false: given on this run's command line only)
    // A name for lists: "counties (us-counties-10m.json)".
    QString Title() const;
};

// Who made a layer's data, for the credit line: the maker of the layers of
// the shipped boundaries (data/boundaries.gpkg and the TopoJSON files it was
// made from: "U.S. Census Bureau" for counties, states and nation, "Natural
// Earth" for countries and land), else the source's file name.
QString LayerCredit(const VectorLayerData& layer);

class BackgroundLayers {
public:
    const std::vector<BackgroundLayer>& Layers() const { return m_layers; }
    int Count() const { return static_cast<int>(m_layers.size()); }
    // Appends on top of the others, with the next default style unless given.
    void Add(VectorLayerPtr data, std::optional<LayerStyle> style = std::nullopt, bool visible = true,
             bool remembered = true);
    void Remove(int index);
    // Moves the layer at `from` to position `to` (both 0..Count()-1).
    void Move(int from, int to);
    void SetVisible(int index, bool visible);
    void SetStyle(int index, const LayerStyle& style);
    void Clear();
    // Changes with every change of the list, a style or a visibility.
    std::uint64_t Revision() const { return m_revision; }
    // The union of the visible layers' extents; none when nothing is shown.
    std::optional<QRectF> Extent() const;
    // MainBody of the visible layers: what a view without points shows.
    std::optional<QRectF> MainExtent() const;
    // LayerCredit of the visible layers, each named once, bottom first.
    QStringList Credits() const;
    // The indices of the layers named `name` (GDAL's layer name, without
    // regard to case), bottom first.
    std::vector<int> Named(const QString& name) const;
    // Raised after every change.
    automation::Event<> Changed;

    // Draws the visible layers for `view` in the painter's logical pixels
    // (each polygon filled and outlined, lines stroked, points as small
    // squares). Vector devices receive paths.
    // `lineScale` widens outlines and marks for a picture at that many
    // device pixels per logical pixel (a PNG at a scale).
    void Draw(QPainter& painter, const ViewTransform& view, double lineScale = 1) const;

private:
    struct Simplified {
        double unitsPerPixel = 0;
        QPointF origin; // map point at pixel (0, 0) of the paths
        QPainterPath fills, lines;
        std::vector<QPointF> points; // in pixels from the origin
    };
    void Changes();
    const Simplified& SimplifiedFor(std::size_t index, const ViewTransform& view) const;

    std::vector<BackgroundLayer> m_layers;
    mutable std::vector<std::shared_ptr<Simplified>> m_simplified; // parallel to m_layers
    std::uint64_t m_revision = 1;
    mutable std::optional<QRectF> m_mainExtent; // MainExtent at m_mainRevision
    mutable std::uint64_t m_mainRevision = 0;
    int m_added = 0;
};

// The background of a canvas (fill colour and layers) drawn once into a
// picture that reaches a quarter of the view beyond each edge; redrawn only
// when the layers, the scale, the size or the colour change, or a pan leaves
// the picture.
class BackgroundCache {
public:
    // Draws the background of `view` at the painter's origin.
    void Draw(QPainter& painter, const BackgroundLayers* layers, const ViewTransform& view, QColor fill,
              double devicePixelRatio);
    int Rebuilds() const { return m_rebuilds; }

private:
    QImage m_image;
    ViewTransform m_view; // of the picture (larger than the canvas's)
    std::uint64_t m_revision = 0;
    const BackgroundLayers* m_layers = nullptr;
    QColor m_fill;
    double m_ratio = 0;
    int m_rebuilds = 0;
};

} // namespace zz::maphost
