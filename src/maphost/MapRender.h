#pragma once
// Drawing of a tracking layer: the view transform between map coordinates and
// canvas pixels, and the marker renderer that the canvas, the PNG export and
// the benchmark share.
#include <algorithm>
#include <vector>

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
// rendered once into a small sprite that is copied for each event drawn;
// events outside the device are skipped. With `skipHidden` (and a painter
// that draws opaquely: full opacity, source-over, no rotation or smoothing),
// events that later events cover are skipped too: a pass from the last event
// down to the first accumulates how much of each pixel the later markers
// already cover, and an event is drawn only when some pixel of its marker
// still shows more than half a colour level; the markers are composited
// under one another in 16 bits per channel and the result is drawn once.
// The picture is that of drawing every event, to within two levels per
// channel where many markers overlap (a lone marker exactly). `skipHidden`
// false copies the sprite for every event (the picture it is compared with).
// The composite runs on `threads` threads (0: one for a few thousand events,
// else one per core, from Qt's global pool and the caller), in bands of the
// picture that give the same picture as one thread; the layer must not change
// meanwhile, which holds while the caller waits in here. Events whose symbol
// `hide` hides are not drawn (and cover nothing); null or empty: all drawn.
void DrawEvents(QPainter& painter, const TrackingLayer& layer, const ViewTransform& view, double dpi,
                bool skipHidden = true, int threads = 0, const HiddenSymbols* hide = nullptr);

// One marker drawn directly with the painter, at pixel position `at` (the
// sprite source; also what a straightforward renderer would do per event).
void DrawMarker(QPainter& painter, const SymbolStyle& style, QPointF at, double radiusPx);

} // namespace zz::maphost
