#pragma once
// Drawing of a tracking layer: the view transform between map coordinates and
// canvas pixels, and the marker renderer that the canvas, the PNG export and
// the benchmark share.
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "maphost/TrackingLayer.h"

class QPainter;
class QImage;

namespace zz::maphost {

// Map coordinates have y up; canvas pixels have their origin at the top left
// with y down. `center` is the map point at the middle of the canvas and
// `unitsPerPixel` the map units one pixel spans (the same in x and y).
struct ViewTransform {
    QPointF center{0, 0};
    double unitsPerPixel = 1.0;
    QSizeF size{640, 480};

    QPointF ToPixel(QPointF map) const {
        return {size.width() / 2 + (map.x() - center.x()) / unitsPerPixel,
                size.height() / 2 - (map.y() - center.y()) / unitsPerPixel};
    }
    QPointF ToMap(QPointF px) const {
        return {center.x() + (px.x() - size.width() / 2) * unitsPerPixel,
                center.y() - (px.y() - size.height() / 2) * unitsPerPixel};
    }
    // The view that shows `extent` whole with a margin of `marginPx` pixels on
    // each side; a single point keeps the current scale, no extent the whole view.
    ViewTransform Fitted(const std::optional<QRectF>& extent, double marginPx = 24) const;
};

// Marker radius in pixels of a symbol size (points) on a device of `dpi`.
double MarkerRadiusPx(std::int16_t size, double dpi);

// Draws every event of `layer` inside the painter's device with its symbol,
// in event order (later events on top), for the view `view`. Each symbol is
// rendered once into a small sprite that is then copied for each event, and
// events outside the device are skipped, so 100,000 markers draw in a few
// milliseconds.
void DrawEvents(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view, double dpi);

// One marker drawn directly with the painter, at pixel position `at` (the
// sprite source; also what a straightforward renderer would do per event).
void DrawMarker(QPainter& painter, const SymbolStyle& style, QPointF at, double radiusPx);

} // namespace zz::maphost
