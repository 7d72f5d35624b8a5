#pragma once
// The host map's tracking layer, its events, symbols, points and shapes are
// reached by dispatch id only, because a host's own layer binds by them.
// These thin wrappers name the ids; each call goes through Object::Invoke.
#include <span>
#include <typeinfo>

#include "platform/automation/dispatch.h"

namespace zz::companions {

// NearestEvent's answer when the layer has events but shows none of them:
// there is nothing the user could have clicked.
inline constexpr std::int32_t kNoVisibleEvent = -2;

// The host's point class; ours lives in the map host library.
inline const QString kPointProgId = QStringLiteral("KxMapController.Point");
inline constexpr int kShapeTypePoint = 21;

namespace dispid {
namespace layer {
inline constexpr automation::DispId SymbolCount = 3, SymbolAt = 9, EventCount = 2, EventAt = 10, RemoveEvent = 4,
                                    AddEvent = 5;
}
namespace event {
inline constexpr automation::DispId Tag = 1, EventX = 3, EventY = 4, EventShape = 6;
}
namespace symbol {
inline constexpr automation::DispId Color = 1, SecondColor = 3, Size = 6, Style = 7, Kind = 9;
}
namespace point {
inline constexpr automation::DispId PointX = 2, PointY = 1;
}
} // namespace dispid

using automation::Ref;
using automation::Object;
using automation::Variant;

// The typed half of a dual tracking-layer interface. A layer whose objects
// also derive from these is called through them, with no Variant per call;
// any other layer is driven by dispatch id. Both halves answer alike and fail
// with the same error numbers.
class ITrackingEvent : public Object {
public:
    virtual QString Tag() const = 0;
    virtual void SetTag(QString tag) = 0;
    virtual double EventX() const = 0;
    virtual double EventY() const = 0;
    virtual Ref<Object> EventShape() const = 0;
};

class ITrackingPoint : public Object {
public:
    virtual double PointX() const = 0;
    virtual double PointY() const = 0;
    virtual void SetPointX(double x) = 0;
    virtual void SetPointY(double y) = 0;
};

// How a layer keeps an event's tag (EventTagParts).
enum class TagForm {
    NotOffered, // the layer has no such call: read the tag's text
    Text,       // kept as text: read the tag's text
    Parts,      // kept as "source,record,field" parts: source and record given
};

// One point event of AddPointEvents: its position, its symbol index and the
// record number of its tag.
struct TaggedPoint {
    double x, y;
    std::int32_t symbol;
    std::int32_t record;
};

class ITrackingLayer : public Object {
public:
    virtual std::int32_t EventCount() const = 0;
    virtual Ref<ITrackingEvent> EventAt(std::int32_t index) = 0;
    virtual void RemoveEvent(std::int32_t index) = 0;
    virtual Ref<ITrackingEvent> AddEvent(const Ref<Object>& point, std::int32_t symbol) = 0;
    // AddEvent, then the new event's Tag set to `tag`, in one call that hands
    // out no event.
    virtual void AddTaggedEvent(const Ref<Object>& point, std::int32_t symbol, QString tag) = 0;
    // Room for `more` events beyond the present ones, so that adding them
    // moves no event: a hint, which adds nothing and may be ignored.
    virtual void ReserveEvents(std::int32_t more) = 0;

    // ---- Optional calls: a layer that does not offer one answers as below,
    // and the caller does the work by the calls above. ----

    // The index of the event that the plain identify loop picks for the map
    // point (x, y): event 0 to start with, replaced by each later event that
    // is a point strictly nearer by squared distance, so of equally near
    // points the lowest index. A host that does not show some events (a data
    // source the user ticked off) answers as if they were absent: the first
    // shown event to start with, and kNoVisibleEvent when it shows none, so
    // that no click picks a point the user cannot see. A host that hides
    // nothing answers exactly the plain loop's choice. -1: not offered (nor
    // for a layer without events).
    virtual std::int32_t NearestEvent(double /*x*/, double /*y*/) const { return -1; }
    // Event `index`'s tag, when the layer keeps it as its parts: the text
    // "source,record,field" with both numbers in plain decimals (no leading
    // zero or "+", a leading "-" on the source only) and a field without a
    // comma. Parts: `source` and `record` set; Text or NotOffered: read Tag().
    virtual TagForm EventTagParts(std::int32_t /*index*/, std::int32_t& /*source*/, std::int64_t& /*record*/) const {
        return TagForm::NotOffered;
    }
    // Adds the points in order, each as AddTaggedEvent(a point at (x, y),
    // symbol, "source,record,field") would add it, in one call that makes no
    // tag's text. Returns how many it added, from the first: all of them, or
    // fewer when it stops before one that it does not take (one that
    // AddTaggedEvent would refuse, or any it would rather keep by its text);
    // the caller adds that one by AddTaggedEvent, which gives its error if it
    // has one, and may go on with the rest. Never raises. -1: not offered,
    // nothing added.
    virtual std::int32_t AddPointEvents(std::int16_t /*source*/, const QString& /*field*/,
                                        std::span<const TaggedPoint> /*points*/) {
        return -1;
    }
};

class TrackingEvent {
public:
    explicit TrackingEvent(Ref<Object> e) : m_typed(automation::RefCast<ITrackingEvent>(e)) {
        if (!m_typed) m_o = std::move(e);
    }
    explicit TrackingEvent(Ref<ITrackingEvent> e) noexcept : m_typed(std::move(e)) {}
    TrackingEvent() = default;

    QString Tag() const { return m_typed ? m_typed->Tag() : automation::GetProperty(m_o, dispid::event::Tag).ToText(); }
    void SetTag(QString t) const {
        if (m_typed) m_typed->SetTag(std::move(t));
        else automation::PutProperty(m_o, dispid::event::Tag, t);
    }
    double X() const { return m_typed ? m_typed->EventX() : automation::GetProperty(m_o, dispid::event::EventX).ToR8(); }
    double Y() const { return m_typed ? m_typed->EventY() : automation::GetProperty(m_o, dispid::event::EventY).ToR8(); }
    Ref<Object> Shape() const {
        return m_typed ? m_typed->EventShape() : automation::GetProperty(m_o, dispid::event::EventShape).ToObject();
    }
    Ref<Object> object() const { return m_typed ? Ref<Object>(m_typed) : m_o; }
    operator Ref<Object>() const { return object(); } // NOLINT: an event is an object wherever one is wanted
    explicit operator bool() const noexcept { return m_typed || m_o; }

private:
    // Exactly one is set; the typed one calls through a caller's own reference,
    // so no call-long extra reference is taken.
    Ref<ITrackingEvent> m_typed;
    Ref<Object> m_o;
};

class TrackingLayer {
public:
    // The interface query is made once, here: callers build one wrapper per
    // procedure, not one per event.
    explicit TrackingLayer(Ref<Object> layer)
        : m_typed(dynamic_cast<ITrackingLayer*>(layer.get())), m_o(std::move(layer)) {}
    void SetSymbolCount(std::int16_t n) const { automation::PutProperty(m_o, dispid::layer::SymbolCount, n); }
    std::int16_t SymbolCount() const { return automation::GetProperty(m_o, dispid::layer::SymbolCount).ToI2(); }
    Ref<Object> SymbolAt(std::int32_t i) const {
        return automation::GetProperty(m_o, dispid::layer::SymbolAt, i).ToObject();
    }
    std::int32_t EventCount() const {
        return m_typed ? m_typed->EventCount() : automation::GetProperty(m_o, dispid::layer::EventCount).ToI4();
    }
    TrackingEvent EventAt(std::int32_t i) const {
        if (m_typed) return TrackingEvent(m_typed->EventAt(i));
        return TrackingEvent(automation::GetProperty(m_o, dispid::layer::EventAt, i).ToObject());
    }
    void RemoveEvent(std::int32_t i) const {
        if (m_typed) m_typed->RemoveEvent(i);
        else automation::CallMethod(m_o, dispid::layer::RemoveEvent, {i});
    }
    TrackingEvent AddEvent(const Ref<Object>& point, std::int32_t symbol) const {
        if (m_typed) return TrackingEvent(m_typed->AddEvent(point, symbol));
        return TrackingEvent(automation::CallMethod(m_o, dispid::layer::AddEvent, {Variant(point), symbol}).ToObject());
    }
    // AddEvent(point, symbol).SetTag(tag): by dispatch, those two calls; by
    // the typed interface, one call with no event proxy taken and dropped.
    void AddTaggedEvent(const Ref<Object>& point, std::int32_t symbol, QString tag) const {
        if (m_typed) m_typed->AddTaggedEvent(point, symbol, std::move(tag));
        else AddEvent(point, symbol).SetTag(std::move(tag));
    }
    // A layer reached by dispatch has no such call: nothing is asked of it.
    void ReserveEvents(std::int32_t more) const {
        if (m_typed) m_typed->ReserveEvents(more);
    }
    // The layer's NearestEvent, -1 when it offers none (then loop over the
    // events), kNoVisibleEvent when it shows none.
    std::int32_t NearestEvent(double x, double y) const { return m_typed ? m_typed->NearestEvent(x, y) : -1; }
    // The layer's EventTagParts; NotOffered for a layer reached by dispatch.
    TagForm EventTagParts(std::int32_t i, std::int32_t& source, std::int64_t& record) const {
        return m_typed ? m_typed->EventTagParts(i, source, record) : TagForm::NotOffered;
    }
    // The layer's AddPointEvents; -1 (not offered) for a layer reached by dispatch.
    std::int32_t AddPointEvents(std::int16_t source, const QString& field, std::span<const TaggedPoint> points) const {
        return m_typed ? m_typed->AddPointEvents(source, field, points) : -1;
    }
    const Ref<Object>& object() const { return m_o; }

private:
    ITrackingLayer* m_typed; // m_o's typed face, or null; m_o keeps it alive
    Ref<Object> m_o;
};

// A point moved from record to record, by its typed interface when it has
// one, else by dispatch id.
class TrackingPoint {
public:
    explicit TrackingPoint(Ref<Object> p) : m_typed(dynamic_cast<ITrackingPoint*>(p.get())), m_o(std::move(p)) {}
    void SetX(double x) const {
        if (m_typed) m_typed->SetPointX(x);
        else automation::PutProperty(m_o, dispid::point::PointX, x);
    }
    void SetY(double y) const {
        if (m_typed) m_typed->SetPointY(y);
        else automation::PutProperty(m_o, dispid::point::PointY, y);
    }
    const Ref<Object>& object() const { return m_o; }

private:
    ITrackingPoint* m_typed; // m_o's typed face, or null; m_o keeps it alive
    Ref<Object> m_o;
};

// Symbol settings are written through automation::PutProperty with the ids of
// dispid::symbol; points through dispid::point.
inline double PointX(const Ref<Object>& p) { return automation::GetProperty(p, dispid::point::PointX).ToR8(); }
inline double PointY(const Ref<Object>& p) { return automation::GetProperty(p, dispid::point::PointY).ToR8(); }
inline int ShapeType(const Ref<Object>& shape) {
    return automation::GetPropertyByName(shape, QStringLiteral("shapeType")).ToI4();
}

// `shapeType` read by name over many shapes: the name is resolved once per
// class of shape (a class answers one id for a name), not once per shape.
// One reader per procedure; it holds no object.
class ShapeTypeReader {
public:
    int operator()(const Ref<Object>& shape);

private:
    const std::type_info* m_class = nullptr;
    automation::DispId m_id = 0;
};

inline int ShapeTypeReader::operator()(const Ref<Object>& shape) {
    if (!shape) automation::Raise(automation::err::ObjectNotSet, QStringLiteral("Object variable not set"));
    const Object& object = *shape; // typeid of a plain reference: no call inside it
    const std::type_info& c = typeid(object);
    if (!m_class || (&c != m_class && c != *m_class)) {
        m_id = shape->IdOfName(QStringLiteral("shapeType"));
        m_class = &c;
    }
    // `shape` is the caller's own reference for the whole call.
    return shape->Invoke(m_id, automation::InvokeKind::PropertyGet, {}).ToI4();
}

} // namespace zz::companions
