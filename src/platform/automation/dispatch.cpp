#include "platform/automation/dispatch.h"
#include "platform/automation/text.h"

namespace zz::automation {

Variant Object::Invoke(DispId id, InvokeKind, std::span<Variant>) {
    RaiseMemberNotSupported(id, QStringLiteral("object"));
}

DispId Object::IdOfName(const QString& name) const {
    Raise(err::MemberNotSupported, QStringLiteral("Object doesn't support this property or method: %1").arg(Excerpt(name)));
}

Variant Invoke(const Ref<Object>& obj, DispId id, InvokeKind kind, std::span<Variant> args) {
    if (!obj) Raise(err::ObjectNotSet, QStringLiteral("Object variable not set"));
    Ref<Object> keep = obj; // the callee may drop the caller's reference
    return keep->Invoke(id, kind, args);
}

Variant GetPropertyByName(const Ref<Object>& obj, const QString& name) {
    if (!obj) Raise(err::ObjectNotSet, QStringLiteral("Object variable not set"));
    return Invoke(obj, obj->IdOfName(name), InvokeKind::PropertyGet, {});
}

void RequireArgs(std::span<Variant> args, std::size_t n, const char* member) {
    if (args.size() != n)
        Raise(err::WrongArgumentCount,
              QStringLiteral("Wrong number of arguments for %1: %2 given, %3 expected")
                  .arg(QLatin1String(member)).arg(args.size()).arg(n));
}

void RaiseMemberNotSupported(DispId id, const QString& className) {
    Raise(err::MemberNotSupported,
          QStringLiteral("Object doesn't support this property or method (dispatch id %1)").arg(id), className);
}

} // namespace zz::automation
