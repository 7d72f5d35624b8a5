#pragma once
// A tracking layer for tests, driven by dispatch id like a host's layer, with
// events, symbols, points and shapes that behave as the host contract says.
// Every Invoke on the layer, its symbols and its events is recorded in order
// with its id, kind and arguments; a hook can fail any call before it runs.
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>

#include "companions/tracking.h"

namespace zz::fakes {

using automation::DispId;
using automation::InvokeKind;
using automation::Object;
using automation::Ref;
using automation::Variant;

struct DispatchCall {
    QString target; // "layer", "symbol <index>", "event"
    DispId id;
    InvokeKind kind;
    std::vector<Variant> args;
};

class CallLog {
public:
    std::vector<DispatchCall> calls;
    // Runs before each recorded call; throw an AutomationError from it to fail that call.
    std::function<void(const DispatchCall&)> beforeCall;
    void Record(const QString& target, DispId id, InvokeKind kind, std::span<Variant> args);
};

// A point: PointX (2), PointY (1), doubles; `shapeType` (by name) 21.
class FakePoint : public Object {
public:
    FakePoint() = default;
    FakePoint(double x, double y) : x(x), y(y) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;
    double x = 0, y = 0;
};

// A shape of any type: only `shapeType`, read by name.
class FakeShape : public Object {
public:
    explicit FakeShape(std::int32_t type) : type(type) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    DispId IdOfName(const QString& name) const override;
    std::int32_t type;
};

class FakeSymbol : public Object {
public:
    FakeSymbol(std::shared_ptr<CallLog> log, std::int32_t index) : m_log(std::move(log)), m_index(index) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    // Settings by dispatch id; the colour (1) is kept as the number it converts to.
    std::map<DispId, Variant> settings;

private:
    std::shared_ptr<CallLog> m_log;
    std::int32_t m_index;
};

class FakeEvent : public Object {
public:
    FakeEvent(std::shared_ptr<CallLog> log, double x, double y, std::int32_t symbol, std::int32_t shapeType)
        : x(x), y(y), symbol(symbol), shapeType(shapeType), m_log(std::move(log)) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;
    double x, y;
    std::int32_t symbol;
    std::int32_t shapeType; // 21 point; anything else is drawn by the host as another shape
    QString tag;

private:
    std::shared_ptr<CallLog> m_log;
};

class RecordingLayer : public Object {
public:
    RecordingLayer() : log(std::make_shared<CallLog>()) {}
    Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) override;

    // Test access, not recorded.
    Ref<FakeEvent> PutEvent(double x, double y, const QString& tag, std::int32_t shapeType = 21,
                            std::int32_t symbol = 0);
    QStringList Tags() const;
    std::vector<DispatchCall> CallsTo(const QString& target) const;

    std::shared_ptr<CallLog> log;
    std::vector<Ref<FakeSymbol>> symbols;
    std::vector<Ref<FakeEvent>> events;
};

} // namespace zz::fakes
