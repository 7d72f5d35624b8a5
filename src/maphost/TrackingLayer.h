#pragma once
// The map host's tracking layer and the objects reached through it: events,
// symbols, points and shapes. Each is a dispatch object answering the ids of
// companions/tracking.h, so the mapping window drives ours exactly as it
// would drive any host's layer.
//
// Events are stored as small records in one vector (100,000 of them cost a
// few megabytes); EventAt and AddEvent hand out a small proxy that names its
// event by a serial number, so a proxy stays bound to its event when lower
// events are removed, and fails cleanly once its own event is gone.
//
// Proxies are cheap: the layer keeps one spare event proxy and the events one
// spare shape, and hands the spare out again, rebound, once nobody but the
// layer holds it (its reference count is 1). A proxy that a caller still
// holds is never rebound, so it keeps naming what it named. The events live
// in a counted store that the layer and every proxy share, so a proxy held
// after the layer is released still answers, and the spares make no cycle.
// The objects also derive from the typed interfaces of companions/tracking.h,
// through which the mapping window calls them without a Variant per call.
//
// Removal is lazy: RemoveEvent marks the record (serial 0) and the vector is
// compacted in one pass when an index at or above the lowest mark is used.
// Removing from the last event down to the first, as the mapping window
// does, therefore costs one pass in all instead of one shift per event.
#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QString>

#include "companions/tracking.h"
#include "platform/automation/events.h"

namespace zz::maphost {

using automation::DispId;
using automation::InvokeKind;
using automation::Object;
using automation::Ref;
using automation::Variant;

namespace dispid {
// `shapeType` of a shape; callers read it by name, so the number is ours.
inline constexpr DispId ShapeType = 100;
} // namespace dispid

// What the symbol settings select.
//   9 kind:  0 = marker. The layer holds point events only, so 0 is the one
//            kind accepted (error 5 otherwise).
//   7 style: marker style, 0 = circle outline, 1 = filled circle,
//            2 = filled square, 3 = filled triangle, 4 = cross (5 otherwise).
//   6 size:  marker radius in points (1/72 inch), 0 to 100 (5 otherwise);
//            size 3 is a round marker 8 pixels across at 96 dpi.
//   1 colour:        fill, 0x00BBGGRR, 0 to 0xFFFFFF (5 otherwise); set as
//                    text or number, read back as a 32-bit number.
//   3 second colour: outline, same encoding.
// The mapping window writes kind 0, style 1, size 3: a filled round marker.
namespace marker {
inline constexpr std::int32_t KindMarker = 0;
inline constexpr std::int32_t CircleOutline = 0, FilledCircle = 1, FilledSquare = 2, FilledTriangle = 3, Cross = 4;
inline constexpr std::int16_t MaxSize = 100;
} // namespace marker

struct SymbolStyle {
    std::int32_t kind = marker::KindMarker;
    std::int32_t color = 0x00A05000;       // a mid blue
    std::int32_t style = marker::FilledCircle;
    std::int16_t size = 3;
    std::int32_t secondColor = 0x00402000; // a dark blue outline
    friend bool operator==(const SymbolStyle&, const SymbolStyle&) = default;
};

class TrackingLayer;

// A point: PointX (2) and PointY (1), doubles, read and written; shapeType 21.
// It is also the shape of a point event (EventShape gives a copy: changing it
// does not move the event).
class Point : public companions::ITrackingPoint {
public:
    Point() = default;
    Point(double x, double y) : m_x(x), m_y(y) {}
    double X() const { return m_x; }
    double Y() const { return m_y; }
    void MoveTo(double x, double y) { m_x = x, m_y = y; }
    double PointX() const override { return m_x; }
    double PointY() const override { return m_y; }
    void SetPointX(double x) override { m_x = x; }
    void SetPointY(double y) override { m_y = y; }
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;

private:
    double m_x = 0, m_y = 0;
};

// One symbol of a layer. Settings written to it hold for every event drawn
// with it; each change asks the layer for a redraw.
class Symbol : public Object {
public:
    const SymbolStyle& Style() const { return m_style; }
    void SetStyle(const SymbolStyle& s);
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;

private:
    friend class TrackingLayer;
    TrackingLayer* m_layer = nullptr; // cleared when the layer drops the symbol or dies
    SymbolStyle m_style;
};

struct EventRecord {
    std::uint64_t serial; // increasing in vector order: the vector stays sorted by it; 0 marks a removed one
    double x, y;
    std::int32_t symbol;
    QString tag;
};

// The events of a layer, shared by the layer and its event proxies.
class EventStore : public Object {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(m_events.size() - m_removed); }
    // The events in order, without removed ones.
    const std::vector<EventRecord>& Events() const {
        Compact();
        return m_events;
    }
    void Append(EventRecord r) {
        Compact();
        m_events.push_back(std::move(r));
    }
    std::uint64_t NextSerial() { return m_nextSerial++; }
    // Room for `more` records beyond the present ones; none when that much
    // memory cannot be had (the additions then grow the vector as they go).
    void Reserve(std::int32_t more);
    void Remove(std::int32_t index); // 0 <= index < Count()
    void Clear() {
        m_events.clear();
        m_removed = 0;
    }
    // Index of the event with this serial, -1 when it is gone. `hint` is tried first.
    std::int32_t IndexOfSerial(std::uint64_t serial, std::int32_t hint) const {
        if (serial != 0 && hint >= 0 && static_cast<std::size_t>(hint) < Clean() &&
            m_events[static_cast<std::size_t>(hint)].serial == serial)
            return hint;
        return FindSerial(serial);
    }
    // Event `index` (0 <= index < Count()).
    EventRecord& RecordAt(std::int32_t index) {
        if (static_cast<std::size_t>(index) >= Clean()) Compact();
        return m_events[static_cast<std::size_t>(index)];
    }
    // The shape of an event at (x, y): the spare point, moved there, unless a
    // caller still holds it. The store holds it; the caller takes its own reference.
    Point* ShapeAt(double x, double y) const {
        if (m_spareShape && m_spareShape->RefCount() == 1) {
            m_spareShape->MoveTo(x, y);
            return m_spareShape.get();
        }
        return NewShape(x, y);
    }

private:
    std::int32_t FindSerial(std::uint64_t serial) const;
    Point* NewShape(double x, double y) const;
    // Drops the marked records; afterwards vector index == event index.
    void Compact() const {
        if (m_removed) DropMarked();
    }
    void DropMarked() const;
    // Below this vector index no record is marked, so vector and event indices agree.
    std::size_t Clean() const { return m_removed ? m_lowestMark : m_events.size(); }

    mutable std::vector<EventRecord> m_events;
    mutable std::size_t m_removed = 0;    // marked records in m_events
    mutable std::size_t m_lowestMark = 0; // vector index of the lowest mark, when m_removed > 0
    std::uint64_t m_nextSerial = 1;
    mutable Ref<Point> m_spareShape;
};

// The dispatch face of one event: Tag (1, text, read and written), EventX (3),
// EventY (4), EventShape (6). Holds the layer's events alive.
class EventObject : public companions::ITrackingEvent {
public:
    EventObject(Ref<EventStore> store, std::uint64_t serial, std::int32_t indexHint)
        : m_store(std::move(store)), m_serial(serial), m_hint(indexHint) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;

    QString Tag() const override { return Record().tag; }
    void SetTag(QString tag) override { Record().tag = std::move(tag); } // the tag does not affect drawing: no redraw
    double EventX() const override { return Record().x; }
    double EventY() const override { return Record().y; }
    Ref<Object> EventShape() const override {
        const EventRecord& r = Record();
        return Ref<Object>(m_store->ShapeAt(r.x, r.y)); // one reference taken, none moved between types
    }

private:
    friend class TrackingLayer;
    // Error 5 once the event has been removed.
    EventRecord& Record() const {
        const std::int32_t i = m_store->IndexOfSerial(m_serial, m_hint);
        if (i < 0) Gone();
        m_hint = i;
        return m_store->RecordAt(i);
    }
    [[noreturn]] static void Gone();
    Ref<EventStore> m_store;
    std::uint64_t m_serial;
    mutable std::int32_t m_hint;
};

class TrackingLayer : public companions::ITrackingLayer {
public:
    TrackingLayer();
    ~TrackingLayer() override;

    // Dispatch: SymbolCount (3, get and put, 16-bit), SymbolAt (9, get, index),
    // EventCount (2, get), EventAt (10, get, 0-based index), RemoveEvent (4),
    // AddEvent (5, point, symbol index). Bad index 9, wrong type 13,
    // wrong argument count 450.
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;

    // ---- Typed members (the same as by dispatch) ----
    std::int32_t EventCount() const override { return m_store->Count(); }
    Ref<companions::ITrackingEvent> EventAt(std::int32_t index) override { // 9 outside 0..EventCount-1
        if (index < 0 || index >= EventCount()) BadEventIndex(index);
        return Ref<companions::ITrackingEvent>(Proxy(RecordAt(index).serial, index));
    }
    // Removes event `index`; those above it move down by one.
    void RemoveEvent(std::int32_t index) override;
    // A point (ours, or any object answering PointX and PointY; 13 otherwise)
    // and a symbol index; the position is copied now.
    Ref<companions::ITrackingEvent> AddEvent(const Ref<Object>& point, std::int32_t symbol) override;
    // The same with the event's tag, handing out no proxy.
    void AddTaggedEvent(const Ref<Object>& point, std::int32_t symbol, QString tag) override;
    void ReserveEvents(std::int32_t more) override { m_store->Reserve(more); }

    // ---- The host's own access ----
    // The events in order, without removed ones.
    const std::vector<EventRecord>& Events() const { return m_store->Events(); }
    // Appends an event; x and y must be finite, symbol in 0..SymbolCount-1. Returns its index.
    std::int32_t AddEvent(double x, double y, std::int32_t symbol, QString tag = {});
    void ClearEvents();
    // Event `index` (0 <= index < EventCount()).
    EventRecord& RecordAt(std::int32_t index) { return m_store->RecordAt(index); }
    // Index of the event with this serial, -1 when it is gone. `hint` is tried first.
    std::int32_t IndexOfSerial(std::uint64_t serial, std::int32_t hint) const {
        return m_store->IndexOfSerial(serial, hint);
    }

    std::int16_t SymbolCount() const { return static_cast<std::int16_t>(m_symbols.size()); }
    // Grows with default symbols or drops the last ones; 0..32767.
    void SetSymbolCount(std::int16_t n);
    Ref<Symbol> SymbolAt(std::int32_t index) const; // 9 outside 0..SymbolCount-1
    // The style an event of that symbol index is drawn with; the default
    // style for an index that no longer exists.
    const SymbolStyle& StyleOf(std::int32_t symbolIndex) const;

    // Bounding box of all events; none when the layer has no events.
    std::optional<QRectF> Extent() const;

    // Change notification for viewers. Changed is raised on the first change
    // after the last AcknowledgeChanges(), not on every change, so a burst of
    // 100,000 additions asks for one redraw. A viewer acknowledges when it
    // draws. Revision counts every change that affects drawing.
    automation::Event<> Changed;
    void AcknowledgeChanges() { m_changePending = false; }
    std::uint64_t Revision() const { return m_revision; }

private:
    friend class Symbol;
    void NoteChange();
    // The position of a point given to AddEvent (13 for an object that is none).
    static void PositionOf(const Ref<Object>& point, double& x, double& y);
    [[noreturn]] void BadEventIndex(std::int32_t index) const;
    std::int32_t CheckedEventIndex(const Variant& v) const;
    // A proxy for event `index` with `serial`: the spare, rebound, when only
    // the layer holds it, so no caller sees it change. The layer holds it;
    // the caller takes its own reference.
    EventObject* Proxy(std::uint64_t serial, std::int32_t index) {
        if (m_spareEvent && m_spareEvent->RefCount() == 1) {
            m_spareEvent->m_serial = serial;
            m_spareEvent->m_hint = index;
            return m_spareEvent.get();
        }
        return NewProxy(serial, index);
    }
    EventObject* NewProxy(std::uint64_t serial, std::int32_t index);

    Ref<EventStore> m_store;
    Ref<EventObject> m_spareEvent;
    std::vector<Ref<Symbol>> m_symbols;
    std::uint64_t m_revision = 0;
    bool m_changePending = false;
};

} // namespace zz::maphost
