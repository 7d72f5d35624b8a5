#include "maphost/TrackingLayer.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <typeinfo>
#include <utility>

namespace zz::maphost {

namespace ids = companions::dispid;
using automation::err::InvalidProcedureCall;
using automation::err::SubscriptOutOfRange;
using automation::err::TypeMismatch;
using automation::Raise;
using automation::RequireArgs;

namespace {

struct NamedId {
    const char* name;
    DispId id;
};

DispId LookUp(std::initializer_list<NamedId> names, const QString& name, const char* className) {
    for (const NamedId& n : names)
        if (name.compare(QLatin1String(n.name), Qt::CaseInsensitive) == 0) return n.id;
    Raise(automation::err::MemberNotSupported,
          QStringLiteral("Object doesn't support this property or method: %1").arg(name), QLatin1String(className));
}

// Late-bound callers read a property either as a property get or as a method call.
bool IsGet(InvokeKind k) { return k == InvokeKind::PropertyGet || k == InvokeKind::Method; }
bool IsPut(InvokeKind k) { return k == InvokeKind::PropertyPut; }

[[noreturn]] void Unsupported(DispId id, const char* className) {
    automation::RaiseMemberNotSupported(id, QLatin1String(className));
}

std::int32_t CheckedRange(std::int32_t v, std::int32_t lo, std::int32_t hi, const char* what) {
    if (v < lo || v > hi)
        Raise(InvalidProcedureCall, QStringLiteral("Invalid %1: %2 (allowed %3 to %4)")
                                        .arg(QLatin1String(what)).arg(v).arg(lo).arg(hi));
    return v;
}

} // namespace

// ---- Point ----

Variant Point::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::point::PointX:
    case ids::point::PointY: {
        double& v = id == ids::point::PointX ? m_x : m_y;
        if (IsGet(kind)) {
            RequireArgs(args, 0, "PointX/PointY");
            return v;
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "PointX/PointY");
            v = args[0].ToR8();
            return {};
        }
        break;
    }
    case dispid::ShapeType:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "shapeType");
            return std::int32_t{companions::kShapeTypePoint};
        }
        break;
    default: break;
    }
    Unsupported(id, "Point");
}

DispId Point::IdOfName(const QString& name) const {
    return LookUp({{"PointX", ids::point::PointX}, {"PointY", ids::point::PointY}, {"shapeType", dispid::ShapeType}},
                  name, "Point");
}

// ---- Symbol ----

void Symbol::SetStyle(const SymbolStyle& s) {
    if (s == m_style) return;
    m_style = s;
    if (m_layer) m_layer->NoteChange();
}

Variant Symbol::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    const bool get = IsGet(kind), put = IsPut(kind);
    if (!get && !put) Unsupported(id, "Symbol");
    RequireArgs(args, put ? 1 : 0, "symbol setting");
    SymbolStyle s = m_style;
    switch (id) {
    case ids::symbol::Kind:
        if (get) return s.kind;
        s.kind = CheckedRange(args[0].ToI4(), marker::KindMarker, marker::KindMarker, "symbol kind");
        break;
    case ids::symbol::Color:
    case ids::symbol::SecondColor: {
        std::int32_t& c = id == ids::symbol::Color ? s.color : s.secondColor;
        if (get) return c;
        // A colour arrives as text holding the number, or as the number itself.
        c = CheckedRange(args[0].ToI4(), 0, 0xFFFFFF, "colour number");
        break;
    }
    case ids::symbol::Style:
        if (get) return s.style;
        s.style = CheckedRange(args[0].ToI4(), marker::CircleOutline, marker::Cross, "marker style");
        break;
    case ids::symbol::Size:
        if (get) return s.size;
        s.size = static_cast<std::int16_t>(CheckedRange(args[0].ToI2(), 0, marker::MaxSize, "marker size"));
        break;
    default: Unsupported(id, "Symbol");
    }
    SetStyle(s);
    return {};
}

DispId Symbol::IdOfName(const QString& name) const {
    return LookUp({{"SymbolColor", ids::symbol::Color},
                   {"SymbolSecondColor", ids::symbol::SecondColor},
                   {"SymbolSize", ids::symbol::Size},
                   {"SymbolStyle", ids::symbol::Style},
                   {"SymbolKind", ids::symbol::Kind}},
                  name, "Symbol");
}

// ---- EventStore ----

void EventStore::DropMarked() const {
    std::erase_if(m_events, [](const EventRecord& r) { return r.serial == 0; });
    m_removed = 0;
}

void EventStore::Reserve(std::int32_t more) {
    if (more <= 0) return;
    Compact();
    try {
        m_events.reserve(m_events.size() + static_cast<std::size_t>(more));
    } catch (const std::bad_alloc&) { // a hint: the vector stays as it was
    }
}

void EventStore::Remove(std::int32_t index) {
    EventRecord& r = RecordAt(index); // compacts first unless index lies below every mark
    r.serial = 0;
    r.tag = QString();
    m_lowestMark = static_cast<std::size_t>(index);
    ++m_removed;
}

std::int32_t EventStore::FindSerial(std::uint64_t serial) const {
    if (serial == 0) return -1;
    Compact();
    auto it = std::lower_bound(m_events.begin(), m_events.end(), serial,
                               [](const EventRecord& r, std::uint64_t s) { return r.serial < s; });
    if (it == m_events.end() || it->serial != serial) return -1;
    return static_cast<std::int32_t>(it - m_events.begin());
}

Point* EventStore::NewShape(double x, double y) const {
    m_spareShape = Ref<Point>(new Point(x, y)); // a caller keeps the old spare, if any
    return m_spareShape.get();
}

// ---- EventObject ----

void EventObject::Gone() {
    Raise(InvalidProcedureCall, QStringLiteral("The event has been removed from the tracking layer"));
}

Variant EventObject::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::event::Tag:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "Tag");
            return Tag();
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "Tag");
            SetTag(args[0].ToText());
            return {};
        }
        break;
    case ids::event::EventX:
    case ids::event::EventY:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventX/EventY");
            return id == ids::event::EventX ? EventX() : EventY();
        }
        break;
    case ids::event::EventShape:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventShape");
            return EventShape();
        }
        break;
    default: break;
    }
    Unsupported(id, "Event");
}

DispId EventObject::IdOfName(const QString& name) const {
    return LookUp({{"Tag", ids::event::Tag},
                   {"EventX", ids::event::EventX},
                   {"EventY", ids::event::EventY},
                   {"EventShape", ids::event::EventShape}},
                  name, "Event");
}

// ---- TrackingLayer ----

TrackingLayer::TrackingLayer() : m_store(new EventStore) { SetSymbolCount(1); }

TrackingLayer::~TrackingLayer() {
    for (const Ref<Symbol>& s : m_symbols) s->m_layer = nullptr; // a caller may still hold a symbol
}

void TrackingLayer::NoteChange() {
    ++m_revision;
    if (m_changePending) return;
    m_changePending = true;
    Changed.Raise();
}

std::int32_t TrackingLayer::AddEvent(double x, double y, std::int32_t symbol, QString tag) {
    if (!std::isfinite(x) || !std::isfinite(y))
        Raise(InvalidProcedureCall, QStringLiteral("An event needs finite coordinates"));
    if (symbol < 0 || symbol >= SymbolCount())
        Raise(SubscriptOutOfRange, QStringLiteral("Symbol index %1 out of range 0 to %2").arg(symbol).arg(SymbolCount() - 1));
    if (m_store->Count() >= INT32_MAX)
        Raise(automation::err::OutOfMemory, QStringLiteral("The tracking layer is full"));
    m_store->Append(EventRecord{m_store->NextSerial(), x, y, symbol, std::move(tag)});
    NoteChange();
    return EventCount() - 1;
}

void TrackingLayer::RemoveEvent(std::int32_t index) {
    if (index < 0 || index >= EventCount()) BadEventIndex(index);
    m_store->Remove(index);
    NoteChange();
}

void TrackingLayer::ClearEvents() {
    if (m_store->Events().empty()) return;
    m_store->Clear();
    NoteChange();
}

EventObject* TrackingLayer::NewProxy(std::uint64_t serial, std::int32_t index) {
    m_spareEvent = Ref<EventObject>(new EventObject(m_store, serial, index)); // a caller keeps the old spare, if any
    return m_spareEvent.get();
}

void TrackingLayer::BadEventIndex(std::int32_t index) const {
    Raise(SubscriptOutOfRange, QStringLiteral("Event index %1 out of range 0 to %2").arg(index).arg(EventCount() - 1));
}

void TrackingLayer::SetSymbolCount(std::int16_t n) {
    if (n < 0) Raise(InvalidProcedureCall, QStringLiteral("Invalid symbol count: %1").arg(n));
    const auto count = static_cast<std::size_t>(n);
    if (count == m_symbols.size()) return;
    for (std::size_t i = count; i < m_symbols.size(); ++i) m_symbols[i]->m_layer = nullptr;
    if (count < m_symbols.size()) m_symbols.resize(count);
    while (m_symbols.size() < count) {
        Ref<Symbol> s(new Symbol);
        s->m_layer = this;
        m_symbols.push_back(std::move(s));
    }
    NoteChange();
}

Ref<Symbol> TrackingLayer::SymbolAt(std::int32_t index) const {
    if (index < 0 || index >= SymbolCount())
        Raise(SubscriptOutOfRange, QStringLiteral("Symbol index %1 out of range 0 to %2").arg(index).arg(SymbolCount() - 1));
    return m_symbols[static_cast<std::size_t>(index)];
}

const SymbolStyle& TrackingLayer::StyleOf(std::int32_t symbolIndex) const {
    static const SymbolStyle fallback;
    if (symbolIndex < 0 || symbolIndex >= SymbolCount()) return fallback;
    return m_symbols[static_cast<std::size_t>(symbolIndex)]->Style();
}

std::optional<QRectF> TrackingLayer::Extent() const {
    const std::vector<EventRecord>& events = Events();
    if (events.empty()) return std::nullopt;
    double x0 = events.front().x, x1 = x0, y0 = events.front().y, y1 = y0;
    for (const EventRecord& e : events) {
        x0 = std::min(x0, e.x), x1 = std::max(x1, e.x);
        y0 = std::min(y0, e.y), y1 = std::max(y1, e.y);
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

std::int32_t TrackingLayer::CheckedEventIndex(const Variant& v) const {
    const std::int32_t i = v.ToI4();
    if (i < 0 || i >= EventCount()) BadEventIndex(i);
    return i;
}

void TrackingLayer::PositionOf(const Ref<Object>& shape, double& x, double& y) {
    if (!shape) Raise(automation::err::ObjectNotSet, QStringLiteral("Object variable not set"));
    if (typeid(*shape) == typeid(Point)) {
        const auto& p = static_cast<const Point&>(*shape);
        x = p.X(), y = p.Y();
    } else if (auto p = automation::RefCast<Point>(shape)) {
        x = p->X(), y = p->Y();
    } else {
        try {
            x = automation::GetProperty(shape, ids::point::PointX).ToR8();
            y = automation::GetProperty(shape, ids::point::PointY).ToR8();
        } catch (const automation::AutomationError& e) {
            if (e.number() != automation::err::MemberNotSupported) throw;
            Raise(TypeMismatch, QStringLiteral("AddEvent needs a point"));
        }
    }
}

Ref<companions::ITrackingEvent> TrackingLayer::AddEvent(const Ref<Object>& shape, std::int32_t symbol) {
    // The position is copied now: the caller moves the same point for the next event.
    double x = 0, y = 0;
    PositionOf(shape, x, y);
    const std::int32_t index = AddEvent(x, y, symbol);
    return Ref<companions::ITrackingEvent>(Proxy(m_store->Events().back().serial, index));
}

void TrackingLayer::AddTaggedEvent(const Ref<Object>& shape, std::int32_t symbol, QString tag) {
    double x = 0, y = 0;
    PositionOf(shape, x, y);
    AddEvent(x, y, symbol, std::move(tag));
}

Variant TrackingLayer::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    switch (id) {
    case ids::layer::SymbolCount:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "SymbolCount");
            return SymbolCount();
        }
        if (IsPut(kind)) {
            RequireArgs(args, 1, "SymbolCount");
            SetSymbolCount(args[0].ToI2());
            return {};
        }
        break;
    case ids::layer::SymbolAt:
        if (IsGet(kind)) {
            RequireArgs(args, 1, "SymbolAt");
            return Ref<Object>(SymbolAt(args[0].ToI4()));
        }
        break;
    case ids::layer::EventCount:
        if (IsGet(kind)) {
            RequireArgs(args, 0, "EventCount");
            return EventCount();
        }
        break;
    case ids::layer::EventAt:
        if (IsGet(kind)) {
            RequireArgs(args, 1, "EventAt");
            const std::int32_t i = CheckedEventIndex(args[0]);
            return Ref<Object>(EventAt(i));
        }
        break;
    case ids::layer::RemoveEvent:
        if (kind == InvokeKind::Method) {
            RequireArgs(args, 1, "RemoveEvent");
            RemoveEvent(CheckedEventIndex(args[0]));
            return {};
        }
        break;
    case ids::layer::AddEvent:
        if (kind == InvokeKind::Method) {
            RequireArgs(args, 2, "AddEvent");
            const Ref<Object> shape = args[0].ToObject();
            return Ref<Object>(AddEvent(shape, args[1].ToI4()));
        }
        break;
    default: break;
    }
    Unsupported(id, "TrackingLayer");
}

DispId TrackingLayer::IdOfName(const QString& name) const {
    return LookUp({{"SymbolCount", ids::layer::SymbolCount},
                   {"SymbolAt", ids::layer::SymbolAt},
                   {"EventCount", ids::layer::EventCount},
                   {"EventAt", ids::layer::EventAt},
                   {"RemoveEvent", ids::layer::RemoveEvent},
                   {"AddEvent", ids::layer::AddEvent}},
                  name, "TrackingLayer");
}

} // namespace zz::maphost
