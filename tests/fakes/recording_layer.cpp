#include "fakes/recording_layer.h"

#include <QStringList>

namespace zz::fakes {

using automation::err::SubscriptOutOfRange;
namespace dispid = companions::dispid;

namespace {

constexpr DispId kShapeTypeId = 100;

std::size_t CheckedIndex(const Variant& v, std::size_t size) {
    const std::int32_t i = v.ToI4();
    if (i < 0 || static_cast<std::size_t>(i) >= size) automation::Raise(SubscriptOutOfRange, QStringLiteral("Bad index"));
    return static_cast<std::size_t>(i);
}

DispId ShapeTypeId(const QString& name) {
    if (name.compare(QStringLiteral("shapeType"), Qt::CaseInsensitive) == 0) return kShapeTypeId;
    automation::Raise(automation::err::MemberNotSupported, QStringLiteral("no member ") + name);
}

} // namespace

void CallLog::Record(const QString& target, DispId id, InvokeKind kind, std::span<Variant> args) {
    DispatchCall call{target, id, kind, std::vector<Variant>(args.begin(), args.end())};
    if (beforeCall) beforeCall(call);
    calls.push_back(std::move(call));
}

Variant FakePoint::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    double* coordinate = id == dispid::point::PointX ? &x : id == dispid::point::PointY ? &y : nullptr;
    if (id == kShapeTypeId && kind == InvokeKind::PropertyGet) return std::int32_t{companions::kShapeTypePoint};
    if (!coordinate) automation::RaiseMemberNotSupported(id, QStringLiteral("Point"));
    if (kind == InvokeKind::PropertyGet) return *coordinate;
    automation::RequireArgs(args, 1, "Point coordinate");
    *coordinate = args[0].ToR8();
    return {};
}

DispId FakePoint::IdOfName(const QString& name) const { return ShapeTypeId(name); }

Variant FakeShape::Invoke(DispId id, InvokeKind kind, std::span<Variant>) {
    if (id != kShapeTypeId || kind != InvokeKind::PropertyGet) automation::RaiseMemberNotSupported(id, QStringLiteral("Shape"));
    return type;
}

DispId FakeShape::IdOfName(const QString& name) const { return ShapeTypeId(name); }

Variant FakeSymbol::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    m_log->Record(QStringLiteral("symbol %1").arg(m_index), id, kind, args);
    if (kind == InvokeKind::PropertyGet) {
        const auto it = settings.find(id);
        return it == settings.end() ? Variant(std::int32_t{0}) : it->second;
    }
    automation::RequireArgs(args, 1, "Symbol setting");
    settings[id] = id == dispid::symbol::Color ? Variant(args[0].ToI4()) : args[0];
    return {};
}

Variant FakeEvent::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    m_log->Record(QStringLiteral("event"), id, kind, args);
    switch (id) {
    case dispid::event::Tag:
        if (kind == InvokeKind::PropertyGet) return tag;
        automation::RequireArgs(args, 1, "Tag");
        tag = args[0].ToText();
        return {};
    case dispid::event::EventX: return x;
    case dispid::event::EventY: return y;
    case dispid::event::EventShape:
        if (shapeType == companions::kShapeTypePoint) return Ref<Object>(new FakePoint(x, y));
        return Ref<Object>(new FakeShape(shapeType));
    default: automation::RaiseMemberNotSupported(id, QStringLiteral("Event"));
    }
}

Variant RecordingLayer::Invoke(DispId id, InvokeKind kind, std::span<Variant> args) {
    log->Record(QStringLiteral("layer"), id, kind, args);
    namespace layer = dispid::layer;
    switch (id) {
    case layer::SymbolCount:
        if (kind == InvokeKind::PropertyGet) return static_cast<std::int16_t>(symbols.size());
        automation::RequireArgs(args, 1, "SymbolCount");
        for (std::int32_t n = args[0].ToI2(), i = static_cast<std::int32_t>(symbols.size()); i < n; ++i)
            symbols.push_back(Ref<FakeSymbol>(new FakeSymbol(log, i)));
        symbols.resize(static_cast<std::size_t>(args[0].ToI2()));
        return {};
    case layer::SymbolAt:
        automation::RequireArgs(args, 1, "SymbolAt");
        return Ref<Object>(symbols[CheckedIndex(args[0], symbols.size())]);
    case layer::EventCount: return static_cast<std::int32_t>(events.size());
    case layer::EventAt:
        automation::RequireArgs(args, 1, "EventAt");
        return Ref<Object>(events[CheckedIndex(args[0], events.size())]);
    case layer::RemoveEvent:
        automation::RequireArgs(args, 1, "RemoveEvent");
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(CheckedIndex(args[0], events.size())));
        return {};
    case layer::AddEvent: {
        automation::RequireArgs(args, 2, "AddEvent");
        const Ref<Object> point = args[0].ToObject();
        const std::size_t symbol = CheckedIndex(args[1], symbols.size());
        Ref<FakeEvent> e(new FakeEvent(log, companions::PointX(point), companions::PointY(point),
                                       static_cast<std::int32_t>(symbol), companions::kShapeTypePoint));
        events.push_back(e);
        return Ref<Object>(e);
    }
    default: automation::RaiseMemberNotSupported(id, QStringLiteral("TrackingLayer"));
    }
}

Ref<FakeEvent> RecordingLayer::PutEvent(double x, double y, const QString& tag, std::int32_t shapeType,
                                        std::int32_t symbol) {
    Ref<FakeEvent> e(new FakeEvent(log, x, y, symbol, shapeType));
    e->tag = tag;
    events.push_back(e);
    return e;
}

QStringList RecordingLayer::Tags() const {
    QStringList tags;
    for (const auto& e : events) tags << e->tag;
    return tags;
}

std::vector<DispatchCall> RecordingLayer::CallsTo(const QString& target) const {
    std::vector<DispatchCall> out;
    for (const auto& c : log->calls)
        if (c.target == target) out.push_back(c);
    return out;
}

} // namespace zz::fakes
