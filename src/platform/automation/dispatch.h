#pragma once
// Late-bound calls by dispatch id, for the objects that a host binds by id
// (the tracking layer, its events, symbols, points and shapes).
#include <initializer_list>
#include <vector>

#include "platform/automation/error.h"
#include "platform/automation/variant.h"

namespace zz::automation {

// Invoke on a possibly empty reference: an empty one fails with 91.
Variant Invoke(const Ref<Object>& obj, DispId id, InvokeKind kind, std::span<Variant> args);

inline Variant GetProperty(const Ref<Object>& obj, DispId id) {
    return Invoke(obj, id, InvokeKind::PropertyGet, {});
}
inline Variant GetProperty(const Ref<Object>& obj, DispId id, Variant index) {
    return Invoke(obj, id, InvokeKind::PropertyGet, std::span<Variant>(&index, 1));
}
inline void PutProperty(const Ref<Object>& obj, DispId id, Variant value) {
    Invoke(obj, id, InvokeKind::PropertyPut, std::span<Variant>(&value, 1));
}
// A method call; arguments are copied in and the copies' outputs are dropped.
// Use Invoke with your own vector when an output must be read back.
inline Variant CallMethod(const Ref<Object>& obj, DispId id, std::initializer_list<Variant> args = {}) {
    std::vector<Variant> a(args);
    return Invoke(obj, id, InvokeKind::Method, a);
}
// Property read by name, as a late-bound host does for `shapeType`.
Variant GetPropertyByName(const Ref<Object>& obj, const QString& name);

// Helpers for implementers of Invoke.
void RequireArgs(std::span<Variant> args, std::size_t n, const char* member); // 450 otherwise
[[noreturn]] void RaiseMemberNotSupported(DispId id, const QString& className);

} // namespace zz::automation
