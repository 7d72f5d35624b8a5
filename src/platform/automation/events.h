#pragma once
// Events. A source owns an Event<A...> member; a sink connects a function and
// keeps the returned Connection: destroying or resetting it disconnects.
// Raising is re-entrant and safe against a sink that disconnects itself, or
// destroys the source, from inside its handler: the handler list is
// snapshotted and the source is not touched after the last call.
#include <functional>
#include <memory>
#include <vector>

#include <QUuid>

#include "platform/automation/dispatch.h"

namespace zz::automation {

class Connection {
public:
    Connection() = default;
    explicit Connection(std::shared_ptr<std::function<void()>> disconnect) : m_disconnect(std::move(disconnect)) {}
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&& o) noexcept { Disconnect(); m_disconnect = std::move(o.m_disconnect); return *this; }
    ~Connection() { Disconnect(); }
    void Disconnect() { if (auto d = std::move(m_disconnect)) (*d)(); }
    bool Connected() const { return m_disconnect != nullptr; }

private:
    std::shared_ptr<std::function<void()>> m_disconnect;
};

template <class... A>
class Event {
public:
    using Handler = std::function<void(A...)>;

    [[nodiscard]] Connection Connect(Handler h) {
        auto slot = std::make_shared<Slot>(Slot{std::move(h), true});
        std::erase_if(m_slots, [](const auto& s) { return !s->live; });
        m_slots.push_back(slot);
        std::weak_ptr<Slot> weak = slot;
        return Connection(std::make_shared<std::function<void()>>([weak] {
            if (auto s = weak.lock()) { s->live = false; s->handler = nullptr; }
        }));
    }
    // A dispatch sink: the event arrives as a method call of `id` with the
    // event's arguments, as a host that binds by dispatch id expects.
    [[nodiscard]] Connection ConnectDispatch(Ref<Object> sink, DispId id) {
        return Connect([sink, id](A... a) {
            std::vector<Variant> args{Variant(a)...};
            sink->Invoke(id, InvokeKind::Method, args);
        });
    }

    void Raise(A... a) const {
        auto snapshot = m_slots; // handlers may connect, disconnect or destroy us
        for (const auto& s : snapshot) {
            if (!s->live) continue;
            Handler h = s->handler; // keep the callable alive while it runs
            if (h) h(a...);
        }
    }
    bool HasSinks() const {
        for (const auto& s : m_slots) if (s->live) return true;
        return false;
    }

private:
    struct Slot { Handler handler; bool live; };
    std::vector<std::shared_ptr<Slot>> m_slots;
};

// An object with event interfaces that a late-bound host connects to by the
// interface's IID (reach it with dynamic_cast from the created Object). The
// sink receives each event as a method call of the event's dispatch id.
class IConnectable {
public:
    virtual ~IConnectable() = default;
    // Fails with 438 when the object has no event interface `iid`.
    [[nodiscard]] virtual Connection Advise(const QUuid& iid, Ref<Object> sink) = 0;
};

} // namespace zz::automation
