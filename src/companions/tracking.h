#pragma once
// The host map's tracking layer, its events, symbols, points and shapes are
// reached by dispatch id only, because a host's own layer binds by them.
// These thin wrappers name the ids; each call goes through Object::Invoke.
#include "platform/automation/dispatch.h"

namespace zz::companions {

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

class TrackingLayer {
public:
    explicit TrackingLayer(Ref<Object> layer) : m_o(std::move(layer)) {}
    void SetSymbolCount(std::int16_t n) const { automation::PutProperty(m_o, dispid::layer::SymbolCount, n); }
    std::int16_t SymbolCount() const { return automation::GetProperty(m_o, dispid::layer::SymbolCount).ToI2(); }
    Ref<Object> SymbolAt(std::int32_t i) const {
        return automation::GetProperty(m_o, dispid::layer::SymbolAt, i).ToObject();
    }
    std::int32_t EventCount() const { return automation::GetProperty(m_o, dispid::layer::EventCount).ToI4(); }
    Ref<Object> EventAt(std::int32_t i) const { return automation::GetProperty(m_o, dispid::layer::EventAt, i).ToObject(); }
    void RemoveEvent(std::int32_t i) const { automation::CallMethod(m_o, dispid::layer::RemoveEvent, {i}); }
    Ref<Object> AddEvent(const Ref<Object>& point, std::int32_t symbol) const {
        return automation::CallMethod(m_o, dispid::layer::AddEvent, {Variant(point), symbol}).ToObject();
    }
    const Ref<Object>& object() const { return m_o; }

private:
    Ref<Object> m_o;
};

class TrackingEvent {
public:
    explicit TrackingEvent(Ref<Object> e) : m_o(std::move(e)) {}
    QString Tag() const { return automation::GetProperty(m_o, dispid::event::Tag).ToText(); }
    void SetTag(const QString& t) const { automation::PutProperty(m_o, dispid::event::Tag, t); }
    double X() const { return automation::GetProperty(m_o, dispid::event::EventX).ToR8(); }
    double Y() const { return automation::GetProperty(m_o, dispid::event::EventY).ToR8(); }
    Ref<Object> Shape() const { return automation::GetProperty(m_o, dispid::event::EventShape).ToObject(); }

private:
    Ref<Object> m_o;
};

// Symbol settings are written through automation::PutProperty with the ids of
// dispid::symbol; points through dispid::point.
inline double PointX(const Ref<Object>& p) { return automation::GetProperty(p, dispid::point::PointX).ToR8(); }
inline double PointY(const Ref<Object>& p) { return automation::GetProperty(p, dispid::point::PointY).ToR8(); }
inline int ShapeType(const Ref<Object>& shape) {
    return automation::GetPropertyByName(shape, QStringLiteral("shapeType")).ToI4();
}

} // namespace zz::companions
