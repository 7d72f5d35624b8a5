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
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// Symbols whose events the host does not show (a data source ticked off in
// the layers panel): drawings leave them out and the nearest-event search
// passes them over. Empty: every symbol shows, and no one asks per event.
struct HiddenSymbols {
    std::vector<bool> hidden; // by symbol; symbols past its end show

    bool Empty() const { return std::find(hidden.begin(), hidden.end(), true) == hidden.end(); }
    bool Hides(std::int32_t symbol) const {
        return symbol >= 0 && static_cast<std::size_t>(symbol) < hidden.size() && hidden[static_cast<std::size_t>(symbol)];
    }
    // Hides (or shows again) symbols [first, first + count).
    void Set(std::int32_t first, std::int32_t count, bool hide) {
        if (first < 0 || count <= 0) return;
        const auto end = static_cast<std::size_t>(first) + static_cast<std::size_t>(count);
        if (hidden.size() < end) hidden.resize(end, false);
        for (std::size_t s = static_cast<std::size_t>(first); s < end; ++s) hidden[s] = hide;
    }
    bool operator==(const HiddenSymbols&) const = default;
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

class EventStore;

// A tag of the tool's own form "source,record,field", as its parts: the
// source and record in plain decimals (no sign but a leading "-" on the
// source, no leading zero), the field any text without a comma.
struct ToolTagParts {
    std::int16_t source;
    std::uint32_t record;
    const QString* field; // the layer's own copy; valid while the layer lives
};

// A copy of one event's fields, as the layer's view hands them out.
struct EventRecord {
    std::uint64_t serial; // increasing in event order, never reused
    double x, y;
    std::int32_t symbol;
    const EventStore* store;
    std::size_t index; // in the store's vectors

    // The tag exactly as it was set (formatted when read, for a tag kept as parts).
    QString Tag() const;
    // The tag's parts when it has the tool's form; none for any other tag.
    std::optional<ToolTagParts> ToolTag() const;
};

// The events of a layer, shared by the layer and its event proxies.
//
// Stored field by field (a vector per field, 28 bytes an event): the
// position, the symbol (16 bits: a layer has at most 32767 symbols), the low
// 32 bits of the serial, and the tag. A tag of the tool's form is kept as a
// form number (16 bits: its source and field, the few pairs of a layer held
// once in `m_forms`) and its record number (32 bits); any other tag is form
// kTextTag with its text in `m_texts`, the record field its slot there; no
// tag at all is form kNoTag. The high words of the serials change rarely
// (once per 2^32 events added): `m_highs` lists, in vector order, where each
// high word starts. A removed record is marked by a NaN x (events have finite
// positions) until the next compaction.
class EventStore : public Object {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(m_x.size() - m_removed); }
    class View;
    // The events in order, without removed ones.
    View Events() const;
    // Appends an event; x and y finite, symbol in 0..32767.
    void Append(double x, double y, std::int32_t symbol, const QString& tag);
    // The form that Append gives the tags "source,<record>,field" (taken
    // now when the pair is new), for AppendTool; none when such tags are
    // kept as text (a field with a comma, or no room for another pair).
    std::optional<std::uint16_t> ToolForm(std::int16_t source, const QString& field);
    // Append with the tag "source,record,field" of a form that ToolForm gave:
    // the same event, without the tag's text.
    void AppendTool(double x, double y, std::int32_t symbol, std::uint16_t form, std::uint32_t record) {
        Q_ASSERT(form >= kFirstForm && static_cast<std::size_t>(form - kFirstForm) < m_forms.size());
        AppendEncoded(x, y, symbol, form, record);
    }
    std::uint64_t NextSerial() const { return m_nextSerial; }
    // Room for `more` records beyond the present ones; none when that much
    // memory cannot be had (the additions then grow the vectors as they go).
    void Reserve(std::int32_t more);
    void Remove(std::int32_t index); // 0 <= index < Count()
    void Clear();
    // Index of the event with this serial, -1 when it is gone. `hint` is tried first.
    std::int32_t IndexOfSerial(std::uint64_t serial, std::int32_t hint) const {
        if (serial != 0 && hint >= 0 && static_cast<std::size_t>(hint) < Clean() &&
            SerialAt(static_cast<std::size_t>(hint)) == serial)
            return hint;
        return FindSerial(serial);
    }
    // Fields of event `index` (0 <= index < Count()).
    double XAt(std::int32_t index) const { return m_x[Slot(index)]; }
    double YAt(std::int32_t index) const { return m_y[Slot(index)]; }
    std::int32_t SymbolAt(std::int32_t index) const { return m_symbol[Slot(index)]; }
    std::uint64_t SerialOf(std::int32_t index) const { return SerialAt(Slot(index)); }
    QString TagAt(std::int32_t index) const { return TagOfSlot(Slot(index)); }
    void SetTagAt(std::int32_t index, const QString& tag);
    std::optional<ToolTagParts> ToolTagAt(std::int32_t index) const { return ToolTagOfSlot(Slot(index)); }
    // The index of the event nearest to (x, y) by squared distance, the
    // lowest index of equally near ones; the first candidate when none is
    // strictly nearer than it (a NaN or infinite click point). Events whose
    // symbol `hide` hides are no candidates (null: all are). -1 for no
    // events, companions::kNoVisibleEvent when every event is hidden.
    std::int32_t Nearest(double x, double y, const HiddenSymbols* hide = nullptr) const;

    // The position and symbol vectors, for drawing (compacted: index = event index).
    std::span<const double> Xs() const { Compact(); return m_x; }
    std::span<const double> Ys() const { Compact(); return m_y; }
    std::span<const std::int16_t> Symbols() const { Compact(); return m_symbol; }

    // The shape of an event at (x, y): the spare point, moved there, unless a
    // caller still holds it. The store holds it; the caller takes its own reference.
    Point* ShapeAt(double x, double y) const {
        if (m_spareShape && m_spareShape->RefCount() == 1) {
            m_spareShape->MoveTo(x, y);
            return m_spareShape.get();
        }
        return NewShape(x, y);
    }

    // For tests: the next serial given out (at least the present one), to
    // reach the serials past 2^32 without adding that many events.
    void SkipSerialsTo(std::uint64_t next) { m_nextSerial = std::max(m_nextSerial, next); }

    QString TagOfSlot(std::size_t slot) const;
    std::optional<ToolTagParts> ToolTagOfSlot(std::size_t slot) const;
    std::uint64_t SerialAt(std::size_t slot) const {
        if (m_highs.size() == 1) return std::uint64_t{m_highs.front().high} << 32 | m_serialLow[slot];
        return SerialWithHighOf(slot);
    }

private:
    static constexpr std::uint16_t kNoTag = 0, kTextTag = 1, kFirstForm = 2;
    struct Form {
        std::int16_t source;
        QString field;
    };
    struct HighRun {
        std::size_t first; // vector index where this high word starts
        std::uint32_t high;
    };
    // The vector index of event `index`, compacting first unless it lies below every mark.
    std::size_t Slot(std::int32_t index) const {
        if (static_cast<std::size_t>(index) >= Clean()) Compact();
        return static_cast<std::size_t>(index);
    }
    std::uint64_t SerialWithHighOf(std::size_t slot) const;
    std::int32_t FindSerial(std::uint64_t serial) const;
    Point* NewShape(double x, double y) const;
    // The form and record of `tag`; a text slot taken for any other tag.
    void Encode(const QString& tag, std::uint16_t& form, std::uint32_t& record);
    // The form of the pair (source, field), the last one used tried first;
    // kNoTag when it is new and there is no room for it.
    std::uint16_t FormOf(std::int16_t source, QStringView field);
    // Appends an event whose tag is encoded already; a text slot it holds is
    // given back when the event cannot be stored.
    void AppendEncoded(double x, double y, std::int32_t symbol, std::uint16_t form, std::uint32_t record);
    void FreeText(std::size_t slot);
    // Drops the marked records; afterwards vector index == event index.
    void Compact() const {
        if (m_removed) DropMarked();
    }
    void DropMarked() const;
    // Below this vector index no record is marked, so vector and event indices agree.
    std::size_t Clean() const { return m_removed ? m_lowestMark : m_x.size(); }

    mutable std::vector<double> m_x, m_y;
    mutable std::vector<std::int16_t> m_symbol;
    mutable std::vector<std::uint32_t> m_serialLow;
    mutable std::vector<std::uint16_t> m_form;
    mutable std::vector<std::uint32_t> m_record;
    mutable std::vector<HighRun> m_highs; // not empty while there are records
    std::vector<Form> m_forms;            // form kFirstForm + i
    std::vector<QString> m_texts;         // the other tags, by slot
    std::vector<std::uint32_t> m_freeTexts;
    std::uint16_t m_lastForm = kNoTag;    // the form the last tool tag had, tried first
    mutable std::size_t m_removed = 0;    // marked records in the vectors
    mutable std::size_t m_lowestMark = 0; // vector index of the lowest mark, when m_removed > 0
    std::uint64_t m_nextSerial = 1;
    mutable Ref<Point> m_spareShape;
};

// The events of a store in order, each as an EventRecord copy. Valid until
// the layer changes.
class EventStore::View {
public:
    explicit View(const EventStore& s) : m_s(&s) {}
    std::size_t size() const { return m_s->m_x.size(); }
    bool empty() const { return m_s->m_x.empty(); }
    EventRecord operator[](std::size_t i) const {
        return {m_s->SerialAt(i), m_s->m_x[i], m_s->m_y[i], m_s->m_symbol[i], m_s, i};
    }
    EventRecord front() const { return (*this)[0]; }
    EventRecord back() const { return (*this)[size() - 1]; }
    class Iterator {
    public:
        using value_type = EventRecord;
        using difference_type = std::ptrdiff_t;
        Iterator(const EventStore* s, std::size_t i) : m_s(s), m_i(i) {}
        EventRecord operator*() const { return View(*m_s)[m_i]; }
        Iterator& operator++() {
            ++m_i;
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_i == o.m_i; }

    private:
        const EventStore* m_s;
        std::size_t m_i;
    };
    Iterator begin() const { return {m_s, 0}; }
    Iterator end() const { return {m_s, size()}; }

private:
    const EventStore* m_s;
};

inline EventStore::View EventStore::Events() const {
    Compact();
    return View(*this);
}

// The dispatch face of one event: Tag (1, text, read and written), EventX (3),
// EventY (4), EventShape (6). Holds the layer's events alive.
class EventObject : public companions::ITrackingEvent {
public:
    EventObject(Ref<EventStore> store, std::uint64_t serial, std::int32_t indexHint)
        : m_store(std::move(store)), m_serial(serial), m_hint(indexHint) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;

    QString Tag() const override { return m_store->TagAt(Index()); }
    void SetTag(QString tag) override { m_store->SetTagAt(Index(), tag); } // the tag does not affect drawing: no redraw
    double EventX() const override { return m_store->XAt(Index()); }
    double EventY() const override { return m_store->YAt(Index()); }
    Ref<Object> EventShape() const override {
        const std::int32_t i = Index();
        return Ref<Object>(m_store->ShapeAt(m_store->XAt(i), m_store->YAt(i))); // one reference taken, none moved between types
    }

private:
    friend class TrackingLayer;
    // The event's index now; error 5 once the event has been removed.
    std::int32_t Index() const {
        const std::int32_t i = m_store->IndexOfSerial(m_serial, m_hint);
        if (i < 0) Gone();
        m_hint = i;
        return i;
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
        return Ref<companions::ITrackingEvent>(Proxy(m_store->SerialOf(index), index));
    }
    // Removes event `index`; those above it move down by one.
    void RemoveEvent(std::int32_t index) override;
    // A point (ours, or any object answering PointX and PointY; 13 otherwise)
    // and a symbol index; the position is copied now.
    Ref<companions::ITrackingEvent> AddEvent(const Ref<Object>& point, std::int32_t symbol) override;
    // The same with the event's tag, handing out no proxy.
    void AddTaggedEvent(const Ref<Object>& point, std::int32_t symbol, QString tag) override;
    void ReserveEvents(std::int32_t more) override { m_store->Reserve(more); }
    // The nearest of the events the host shows (SetHiddenSymbols).
    std::int32_t NearestEvent(double x, double y) const override {
        return m_store->Nearest(x, y, m_hidden.Empty() ? nullptr : &m_hidden);
    }
    companions::TagForm EventTagParts(std::int32_t index, std::int32_t& source, std::int64_t& record) const override;
    std::int32_t AddPointEvents(std::int16_t source, const QString& field,
                                std::span<const companions::TaggedPoint> points) override;

    // ---- The host's own access ----
    // The events in order, without removed ones.
    EventStore::View Events() const { return m_store->Events(); }
    // The positions and symbols in event order, for drawing.
    std::span<const double> Xs() const { return m_store->Xs(); }
    std::span<const double> Ys() const { return m_store->Ys(); }
    std::span<const std::int16_t> Symbols() const { return m_store->Symbols(); }
    // Appends an event; x and y must be finite, symbol in 0..SymbolCount-1. Returns its index.
    std::int32_t AddEvent(double x, double y, std::int32_t symbol, QString tag = {});
    void ClearEvents();
    // Event `index` (0 <= index < EventCount()).
    EventRecord RecordAt(std::int32_t index) const { return m_store->Events()[static_cast<std::size_t>(index)]; }
    // The store itself (for tests that need serials past 2^32).
    EventStore& Store() const { return *m_store; }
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

    // Symbols the host does not show (data sources ticked off): its
    // drawings leave their events out and NearestEvent passes them over, as
    // if absent. The events themselves are unchanged, so this is no change
    // of the layer (no revision, no Changed): the caller redraws.
    void SetHiddenSymbols(HiddenSymbols hidden) { m_hidden = std::move(hidden); }
    const HiddenSymbols& Hidden() const { return m_hidden; }

    // Bounding box of all events; none when the layer has no events.
    std::optional<QRectF> Extent() const;
    // Bounding box of the events shown (Extent when nothing is hidden); none
    // when no event is shown: the extent a view of the points fits.
    std::optional<QRectF> ShownExtent() const;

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
    HiddenSymbols m_hidden;
    std::uint64_t m_revision = 0;
    bool m_changePending = false;
};

} // namespace zz::maphost
