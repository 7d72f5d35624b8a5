#pragma once
// What the map controller needs of the view that shows a tracking layer: its
// view transform and dots per inch (clicks and distances), the layer it shows
// and the highlight ring. The map core knows views only through this; the
// canvas widget (MapCanvas.h, in the map's GUI library) is the one the host shows.
#include <cstdint>

#include <QPointF>

#include "maphost/MapRender.h"

class QObject;

namespace zz::maphost {

class MapView {
public:
    virtual ~MapView() = default;

    // The current view; its size is the view's, in logical pixels.
    virtual const ViewTransform& View() const = 0;
    // Logical dots per inch, for points and twips.
    virtual double Dpi() const = 0;
    virtual const Ref<TrackingLayer>& Layer() const = 0;
    // Rings the map point `at`, flashing `flashes` times; with the serial of
    // the event there, the ring goes when that event leaves the layer.
    virtual void Highlight(QPointF at, int flashes, std::uint64_t eventSerial) = 0;
    // Takes the ring off the map (identify turned off, its list closed).
    virtual void ClearHighlight() = 0;
    // The object whose destruction ends the view (the widget itself), so
    // that a controller that still names the view finds it gone (a QPointer).
    virtual QObject* LifetimeObject() = 0;

protected:
    MapView() = default;
    MapView(const MapView&) = default;
    MapView& operator=(const MapView&) = default;
};

} // namespace zz::maphost
