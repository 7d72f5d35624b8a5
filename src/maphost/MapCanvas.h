#pragma once
// The map canvas: draws a tracking layer's events with their symbols, pans by
// dragging, zooms with the wheel (about the cursor) and with ZoomIn/ZoomOut,
// fits the extent of all events, reports the map position under the cursor
// and a click (a press and release without a drag) in canvas pixels.
//
// Redraws are coalesced: the layer signals the first change after each
// drawing, and the canvas schedules one update for the whole burst.
// Until the user pans or zooms, the view follows the extent of the events.
#include <functional>

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "maphost/BackgroundLayers.h"
#include "maphost/MapRender.h"
#include "maphost/MapView.h"
#include "platform/automation/events.h"

namespace zz::maphost {

class MapCanvas : public QWidget, public MapView {
    Q_OBJECT
public:
    explicit MapCanvas(Ref<TrackingLayer> layer, QWidget* parent = nullptr);
    ~MapCanvas() override;

    const Ref<TrackingLayer>& Layer() const override { return m_layer; }
    // The current view, its size kept equal to the widget's.
    const ViewTransform& View() const override { Sync(); return m_view; }
    void SetView(QPointF center, double unitsPerPixel);
    QPointF PixelToMap(QPointF px) const { return View().ToMap(px); }
    QPointF MapToPixel(QPointF map) const { return View().ToPixel(map); }
    // Logical dots per inch, for points and twips.
    double Dpi() const override;
    QObject* LifetimeObject() override { return this; }

    void PanByPixels(QPointF delta);             // the map moves with the pointer
    void ZoomBy(double factor, QPointF anchorPx); // factor > 1 zooms in; the anchor stays put
    void ZoomIn();
    void ZoomOut();
    void ZoomToExtent();
    // True until the user pans or zooms (or SetView): the view follows the points.
    bool FollowsExtent() const { return m_followExtent; }

    // Marks the map point `at` with a ring that flashes `flashes` times and
    // then stays until the next highlight or ClearHighlight (0 or less: no
    // flashing). A point outside the view is brought to its centre, at the
    // same scale. With the serial of the event at that point, the ring also
    // goes when that event leaves the layer (its points were taken off the map).
    void Highlight(QPointF at, int flashes, std::uint64_t eventSerial = 0) override;
    void ClearHighlight() override;
    bool HighlightVisible() const;

    // Draws over the points and under the highlight ring, in canvas pixels
    // (the legend, scale bar and title; MapOverlays.h). Empty: nothing.
    using OverlayPainter = std::function<void(QPainter&, const ViewTransform&)>;
    void SetOverlayPainter(OverlayPainter painter) {
        m_overlay = std::move(painter);
        update();
    }

    // The background layers drawn below the points (not owned; null: none).
    // With no points, the view follows their main body (MainBody in
    // VectorLayer.h: the outlying parts that hold few features left out).
    void SetBackgroundLayers(BackgroundLayers* layers);
    // Symbols whose points are not drawn (sources ticked off in the layers
    // panel), kept by the layer so that its nearest-event search (identify)
    // passes them over too.
    void SetHiddenSymbols(HiddenSymbols hidden);
    const HiddenSymbols& Hidden() const { return m_layer->Hidden(); }
    BackgroundLayers* Background() const { return m_background; }
    int BackgroundRebuilds() const { return m_backgroundCache.Rebuilds(); }
    // Fits an extent into a picture of the given size. By default the view
    // keeps a plain margin; a host that draws overlays fits the points into
    // the part they leave free, as its exports do, so that Zoom to all puts
    // no point under the legend or the scale bar.
    using Fitter = std::function<ViewTransform(const std::optional<QRectF>& extent, QSizeF size)>;
    void SetFitter(Fitter fitter) {
        m_fitter = std::move(fitter);
        Refit();
    }
    // The fitter's answer may have changed (the overlays it keeps clear grew
    // or moved): a view that follows the extent is fitted again at the next
    // paint; a view the user has moved stays. Also repaints.
    void Refit();

    // The current view drawn into an image of the widget's size (also when hidden).
    QImage RenderImage() const;
    // How many times the canvas has painted itself (for checking coalescing).
    int PaintCount() const { return m_paintCount; }

signals:
    void clicked(QPointF pixel);
    void cursorMoved(QPointF map);
    void viewChanged();
    // After a paint that shows a change of the layer: what the canvas shows
    // is then the layer as it is, so a count beside it may be read again. (The
    // layer's Changed comes once until the canvas paints, so a listener that
    // reads during a burst would miss the rest of it.)
    void layerDrawn();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;

private:
    void Render(QPainter& p) const;
    // While the view follows the extent, refits it once the layer has changed.
    void Sync() const;
    void LayerChanged();
    void UserMovedView();

    Ref<TrackingLayer> m_layer;
    automation::Connection m_layerChanged;
    mutable ViewTransform m_view;
    mutable std::uint64_t m_fittedRevision = ~std::uint64_t{0};
    bool m_followExtent = true;
    bool m_dragging = false;
    bool m_dragMoved = false;
    QPointF m_pressPos, m_lastPos;
    // The ring's event is looked up once per layer revision.
    void DropRingOfRemovedEvent() const;

    mutable std::optional<QPointF> m_highlight;
    std::uint64_t m_highlightSerial = 0; // 0: the ring marks a position only
    mutable std::int32_t m_highlightIndex = 0;
    mutable std::uint64_t m_ringCheckedRevision = 0;
    bool m_highlightOn = false;
    int m_flashPhases = 0;
    QTimer m_flashTimer;
    int m_paintCount = 0;
    std::uint64_t m_drawnRevision = ~std::uint64_t{0}; // the layer's revision at the last paint
    OverlayPainter m_overlay;
    BackgroundLayers* m_background = nullptr;
    automation::Connection m_backgroundChanged;
    mutable BackgroundCache m_backgroundCache;
    mutable std::uint64_t m_fittedBackground = 0;
    std::optional<QRectF> FitExtent() const;
    Fitter m_fitter;
};

} // namespace zz::maphost
