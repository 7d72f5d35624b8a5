/*
 * Paints a tracking layer's events over their background in a widget and turns mouse input into
 * pans, zooms and clicks. One view transform serves both drawing and pixel-to-map conversion. Sync
 * brings its size and fit up to date just before use, so a layer change merely schedules a
 * repaint. Pans, zooms and SetView call Sync first, change the transform and end in UserMovedView,
 * which stops the view following the extent until ZoomToExtent. The highlight ring is separate
 * state driven by a timer.
 */
#include "maphost/MapCanvas.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace zz::maphost {

namespace {
constexpr double kZoomStep = 1.5;
constexpr int kFlashIntervalMs = 160;
constexpr double kClickSlopPx = 4; // a press that moves less than this is a click
// Zoom limits in map units per pixel: far inside what doubles resolve.
constexpr double kMinUnitsPerPixel = 1e-9, kMaxUnitsPerPixel = 1e12;
} // namespace

MapCanvas::MapCanvas(Ref<TrackingLayer> layer, QWidget* parent) : QWidget(parent), m_layer(std::move(layer)) {
    setMouseTracking(true);
    setMinimumSize(200, 150);
    // Qt then does not erase the widget before a paint, so Render has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_view.size = size();
    m_layerChanged = m_layer->Changed.Connect([this] { LayerChanged(); });
    m_flashTimer.setInterval(kFlashIntervalMs);
    connect(&m_flashTimer, &QTimer::timeout, this, [this] {
        m_highlightOn = !m_highlightOn;
        // Highlight starts with the ring on and two phases per flash. For 2 flashes the ticks give
        // off, on, off, on; the fourth brings the count to 0 and stops the timer after 640 ms with
        // the ring showing.
        if (--m_flashPhases <= 0) {
            m_highlightOn = true;
            m_flashTimer.stop();
        }
        update();
    });
    LayerChanged();
}

MapCanvas::~MapCanvas() = default;

double MapCanvas::Dpi() const { return logicalDpiX() > 0 ? logicalDpiX() : 96.0; }

void MapCanvas::LayerChanged() { update(); }

// Const because View() and Render call it; the view and the fit marks are mutable for that reason.
void MapCanvas::Sync() const {
    // A hidden widget gets its resize event only when shown: take the size here.
    if (m_view.size != QSizeF(size())) {
        m_view.size = size();
        // No fit counts as done for this revision value, so a following view is fitted again to
        // the new size.
        m_fittedRevision = ~std::uint64_t{0};
    }
    const std::uint64_t background = m_background ? m_background->Revision() : 0;
    if (!m_followExtent || (m_fittedRevision == m_layer->Revision() && m_fittedBackground == background)) return;
    // Nothing to fit (the last points left the layer): the view stays where it
    // was and still follows, so the next points are fitted again.
    if (const std::optional<QRectF> extent = FitExtent()) {
        if (m_fitter) {
            const QSizeF size = m_view.size;
            m_view = m_fitter(extent, size);
            // The view's size must equal the widget's whatever the fitter returned, or the next
            // Sync would see a resize and fit again.
            m_view.size = size;
        } else {
            m_view = m_view.Fitted(extent);
        }
    }
    m_fittedRevision = m_layer->Revision();
    m_fittedBackground = background;
}

std::optional<QRectF> MapCanvas::FitExtent() const {
    if (auto e = m_layer->ShownExtent()) return e;
    if (auto e = m_background ? m_background->MainExtent() : std::nullopt) return e;
    return m_layer->Extent(); // only hidden points: the view stays where they are
}

void MapCanvas::SetBackgroundLayers(BackgroundLayers* layers) {
    m_background = layers;
    m_backgroundChanged = layers ? layers->Changed.Connect([this] { update(); }) : automation::Connection();
    update();
}

void MapCanvas::SetView(QPointF center, double unitsPerPixel) {
    // Written as a negated test so that NaN is refused along with zero and negative scales.
    if (!(unitsPerPixel > 0) || !std::isfinite(unitsPerPixel)) return;
    Sync();
    m_view.center = center;
    m_view.unitsPerPixel = unitsPerPixel;
    UserMovedView();
}

void MapCanvas::UserMovedView() {
    // Cleared before the signal: a listener that calls View() runs Sync, which would otherwise be
    // free to refit and undo the move.
    m_followExtent = false;
    update();
    emit viewChanged();
}

void MapCanvas::PanByPixels(QPointF delta) {
    Sync();
    // Pixel y runs down and map y up, hence the sign change. At 2 units per pixel, a drag of (10,
    // 5) moves the centre by (-20, +10).
    m_view.center -= QPointF(delta.x() * m_view.unitsPerPixel, -delta.y() * m_view.unitsPerPixel);
    UserMovedView();
}

void MapCanvas::ZoomBy(double factor, QPointF anchorPx) {
    if (!(factor > 0)) return;
    Sync();
    const QPointF anchorMap = m_view.ToMap(anchorPx);
    // The anchor correction below uses the clamped scale, so at a zoom limit the view stays put
    // instead of drifting.
    m_view.unitsPerPixel = std::clamp(m_view.unitsPerPixel / factor, kMinUnitsPerPixel, kMaxUnitsPerPixel);
    // Keep the anchor's map point under the same pixel.
    m_view.center += anchorMap - m_view.ToMap(anchorPx);
    UserMovedView();
}

void MapCanvas::ZoomIn() { ZoomBy(kZoomStep, QPointF(width() / 2.0, height() / 2.0)); }
void MapCanvas::ZoomOut() { ZoomBy(1 / kZoomStep, QPointF(width() / 2.0, height() / 2.0)); }

void MapCanvas::ZoomToExtent() {
    m_followExtent = true;
    m_fittedRevision = ~std::uint64_t{0};
    // Fitted now rather than at the next paint, so that listeners of viewChanged already see the
    // new view.
    Sync();
    update();
    emit viewChanged();
}

void MapCanvas::Refit() {
    m_fittedRevision = ~std::uint64_t{0};
    update();
}

void MapCanvas::Highlight(QPointF at, int flashes, std::uint64_t eventSerial) {
    // A ring outside the view would show nothing: bring the point to the centre.
    if (!QRectF(rect()).contains(MapToPixel(at))) SetView(at, View().unitsPerPixel);
    m_highlight = at;
    m_highlightSerial = eventSerial;
    m_highlightIndex = 0;
    m_ringCheckedRevision = m_layer->Revision();
    m_highlightOn = true;
    m_flashPhases = 2 * std::max(0, flashes);
    if (m_flashPhases > 0) m_flashTimer.start();
    else m_flashTimer.stop();
    update();
}

void MapCanvas::ClearHighlight() {
    // Stopped before the test, because a ring dropped with its event leaves the timer running.
    m_flashTimer.stop();
    if (!m_highlight) return;
    m_highlight.reset();
    m_highlightSerial = 0;
    update();
}

bool MapCanvas::HighlightVisible() const {
    DropRingOfRemovedEvent();
    return m_highlight && m_highlightOn;
}

void MapCanvas::DropRingOfRemovedEvent() const {
    if (!m_highlight || m_highlightSerial == 0 || m_ringCheckedRevision == m_layer->Revision()) return;
    m_ringCheckedRevision = m_layer->Revision();
    const std::int32_t index = m_layer->IndexOfSerial(m_highlightSerial, m_highlightIndex);
    if (index >= 0) m_highlightIndex = index;
    else m_highlight.reset(); // the timer, if still flashing, only repaints until it stops
}

void MapCanvas::SetHiddenSymbols(HiddenSymbols hidden) {
    if (hidden == m_layer->Hidden()) return;
    m_layer->SetHiddenSymbols(std::move(hidden));
    m_fittedRevision = ~std::uint64_t{0}; // a view that follows the points fits those shown
    // The ring marks a point drawn: one of a source now hidden goes with it.
    if (m_highlight && m_highlightSerial != 0) {
        const std::int32_t index = m_layer->IndexOfSerial(m_highlightSerial, m_highlightIndex);
        // Asks the layer, since `hidden` was moved from above.
        if (index >= 0 && m_layer->Hidden().Hides(m_layer->RecordAt(index).symbol)) ClearHighlight();
    }
    update();
}

void MapCanvas::Render(QPainter& p) const {
    Sync();
    // Must come before the ring is drawn, or a removed event's ring would show in this paint.
    DropRingOfRemovedEvent();
    m_backgroundCache.Draw(p, m_background, m_view, QColor(250, 250, 245), p.device()->devicePixelRatioF());
    DrawEvents(p, *m_layer, m_view, Dpi(), true, 0, &m_layer->Hidden());
    if (m_overlay) m_overlay(p, m_view);
    if (m_highlight && m_highlightOn) {
        const QPointF at = m_view.ToPixel(*m_highlight);
        const double r = MarkerRadiusPx(3, Dpi()) + 6;
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        // The wide white circle lies under the narrower coloured one, leaving a 1-pixel white edge
        // on both sides that sets the ring off from dark backgrounds.
        p.setPen(QPen(QColor(255, 255, 255), 5));
        p.drawEllipse(at, r, r);
        p.setPen(QPen(QColor(230, 0, 120), 3));
        p.drawEllipse(at, r, r);
    }
}

QImage MapCanvas::RenderImage() const {
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    Render(p);
    return image;
}

void MapCanvas::paintEvent(QPaintEvent*) {
    ++m_paintCount;
    m_layer->AcknowledgeChanges(); // the next change asks for a new redraw
    const bool fresh = m_layer->Revision() != m_drawnRevision;
    m_drawnRevision = m_layer->Revision();
    {
        // The painter's scope ends before layerDrawn is emitted, so listeners run when painting on
        // the widget is over.
        QPainter p(this);
        Render(p);
    }
    if (fresh) emit layerDrawn();
}

void MapCanvas::resizeEvent(QResizeEvent*) { Sync(); }

void MapCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    m_dragging = true;
    m_dragMoved = false;
    m_pressPos = m_lastPos = e->position();
}

void MapCanvas::mouseMoveEvent(QMouseEvent* e) {
    emit cursorMoved(PixelToMap(e->position()));
    if (!m_dragging) return;
    if (!m_dragMoved && (e->position() - m_pressPos).manhattanLength() < kClickSlopPx) return;
    if (!m_dragMoved) setCursor(Qt::ClosedHandCursor);
    m_dragMoved = true;
    // m_lastPos is still the press position when the slop is first exceeded, so the first pan
    // includes those pixels and the grabbed map point stays under the pointer.
    PanByPixels(e->position() - m_lastPos);
    m_lastPos = e->position();
}

void MapCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    if (m_dragMoved) {
        unsetCursor();
        return;
    }
    emit clicked(e->position());
}

void MapCanvas::wheelEvent(QWheelEvent* e) {
    // A usual wheel notch reports 120. Finer devices give fractions: 60 is half a step, a factor
    // of about 1.22.
    const double steps = e->angleDelta().y() / 120.0;
    if (steps == 0) return;
    ZoomBy(std::pow(kZoomStep, steps), e->position());
    e->accept();
}

} // namespace zz::maphost
