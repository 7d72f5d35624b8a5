#pragma once
// Counted objects. Every platform and companion object derives from Object and
// is held through Ref<T>. Releasing the last reference destroys the object, and
// the destructor of a window, recordset or database closes it. A procedure that
// may yield holds a Ref to its own object (`Ref self{this};`) so that a release
// by an event handler during the yield cannot destroy it under its feet.
#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include <QString>

namespace zz::automation {

class Variant;
using DispId = std::int32_t;

enum class InvokeKind : std::uint16_t { Method = 1, PropertyGet = 2, PropertyPut = 4, PropertyPutRef = 8 };

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    void AddRef() const noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    long RefCount() const noexcept { return m_refs.load(std::memory_order_relaxed); }

    // Late binding. Arguments are in declaration order (not reversed) and are
    // passed by reference: a member with an output parameter writes into it.
    // The defaults fail with error 438 (member not supported).
    virtual Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args);
    // Dispatch id of a member by name, compared without regard to case; fails with 438.
    virtual DispId IdOfName(const QString& name) const;

private:
    mutable std::atomic<long> m_refs{0};
};

// Smart reference: adds a reference on copy, releases it on destruction.
// Taking a raw pointer is explicit (`Ref<T>(p)`, `Ref self{this}`), so that a
// pointer never becomes a counted reference, or a new object is never
// released, behind the reader's back.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    explicit Ref(T* p) noexcept : m_p(p) { if (m_p) m_p->AddRef(); }
    Ref(const Ref& o) noexcept : Ref(o.m_p) {}
    Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& o) noexcept : Ref(o.get()) {}
    ~Ref() { if (m_p) m_p->Release(); }

    Ref& operator=(Ref o) noexcept { std::swap(m_p, o.m_p); return *this; }
    // Drops the reference. The pointer is cleared before the release, so a
    // destructor that reaches this Ref again finds it empty.
    void reset() noexcept { if (T* p = std::exchange(m_p, nullptr)) p->Release(); }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.m_p == b.m_p; }

private:
    T* m_p = nullptr;
};

template <class T, class... A>
Ref<T> MakeRef(A&&... a) { return Ref<T>(new T(std::forward<A>(a)...)); }

// The interface query: an empty Ref when the object does not implement T.
template <class T, class U>
Ref<T> RefCast(const Ref<U>& o) { return Ref<T>(dynamic_cast<T*>(o.get())); }

} // namespace zz::automation
