#pragma once
// Type library data: what a library tells its hosts about itself. Its identity
// (name, help string, version, locale, library id), its enumerations, its
// interfaces with their members in table-slot order and their dispatch ids,
// and its creatable classes. A class implements IdOfName from its interface's
// description (IdOfNameIn) and binds the arguments of Invoke with it
// (BindArguments); PrintTypeLibrary gives the description as text, which the
// command zz_typelib prints for a library file.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <QString>
#include <QUuid>

#include "platform/automation/variant.h"

namespace zz::automation {

enum class TypeKind : std::uint16_t { Void, I2, I4, R4, R8, Text, Bool, Variant, Object, Enum };

// The type of a parameter or a result. Object and Enum name the interface or
// enumeration; an interface of another library carries that library's name and
// its IID.
struct TypeRef {
    TypeKind kind = TypeKind::Void;
    QString name;
    QUuid iid;
    QString library;
};

struct ParamInfo {
    QString name;
    TypeRef type;
    bool out = false;      // [in, out]: passed by reference
    bool optional = false;
    std::optional<Variant> defaultValue; // the value an omitted optional argument takes
};

struct MemberInfo {
    QString name;
    DispId id = 0;
    InvokeKind kind = InvokeKind::Method;
    std::vector<ParamInfo> params;
    TypeRef result; // Void: no result
};

struct InterfaceInfo {
    QString name;
    QUuid iid;
    bool dual = false;          // false: dispatch only
    bool hidden = false;
    bool nonExtensible = false;
    std::vector<MemberInfo> members; // in table-slot order (behind the standard dispatch slots)

    const MemberInfo* Member(DispId id) const noexcept;
    const MemberInfo* Member(const QString& name) const noexcept; // without regard to case
};

struct CoClassInfo {
    QString name;
    QUuid clsid;
    bool creatable = true;
    QString defaultInterface;
    QString sourceInterface; // the default event interface; empty when none
};

struct EnumMember {
    QString name;
    std::int32_t value = 0;
};

struct EnumInfo {
    QString name;
    QUuid id;
    std::vector<EnumMember> members;
};

struct TypeLibrary {
    QString name;
    QString helpString;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 0;
    std::uint32_t lcid = 0;
    QUuid libid;
    std::vector<EnumInfo> enums;
    std::vector<InterfaceInfo> interfaces;
    std::vector<CoClassInfo> classes;

    const InterfaceInfo* Interface(const QString& name) const noexcept;
    const CoClassInfo* Class(const QString& name) const noexcept;
    const EnumInfo* Enum(const QString& name) const noexcept;
};

// Builders that keep a library's description short and readable.
inline TypeRef Scalar(TypeKind kind) { return TypeRef{kind, {}, {}, {}}; }
inline TypeRef ObjectType(QString name, QUuid iid = {}, QString library = {}) {
    return TypeRef{TypeKind::Object, std::move(name), iid, std::move(library)};
}
inline TypeRef EnumType(QString name) { return TypeRef{TypeKind::Enum, std::move(name), {}, {}}; }
inline ParamInfo In(QString name, TypeRef type) { return ParamInfo{std::move(name), std::move(type), false, false, std::nullopt}; }
inline ParamInfo InOut(QString name, TypeRef type) { return ParamInfo{std::move(name), std::move(type), true, false, std::nullopt}; }
inline ParamInfo OptionalInOut(QString name, TypeRef type, Variant defaultValue) {
    return ParamInfo{std::move(name), std::move(type), true, true, std::move(defaultValue)};
}
inline MemberInfo Method(QString name, DispId id, std::vector<ParamInfo> params, TypeRef result = {}) {
    return MemberInfo{std::move(name), id, InvokeKind::Method, std::move(params), std::move(result)};
}
inline MemberInfo PropertyGet(QString name, DispId id, TypeRef result, std::vector<ParamInfo> params = {}) {
    return MemberInfo{std::move(name), id, InvokeKind::PropertyGet, std::move(params), std::move(result)};
}
inline MemberInfo PropertyPut(QString name, DispId id, ParamInfo value) {
    return MemberInfo{std::move(name), id, InvokeKind::PropertyPut, {std::move(value)}, {}};
}

// The dispatch id of a member of `itf` by name, compared without regard to
// case; fails with 438 when the interface has no such member.
DispId IdOfNameIn(const InterfaceInfo& itf, const QString& name);

// The member that Invoke(id, kind) reaches, or error 438: a method answers a
// method call or a property get (a late-bound caller cannot tell them apart);
// a property put reaches only a member declared as put.
const MemberInfo& ResolveMember(const InterfaceInfo& itf, DispId id, InvokeKind kind, const QString& className);

// The arguments of a call, coerced to the member's parameter types, one per
// parameter: an omitted optional one (absent at the end, or Missing) takes its
// default. Fails with 450 for too many arguments or an omitted required one,
// and with the coercion's error (13 type mismatch, 6 overflow, 91 object not set).
std::vector<Variant> BindArguments(const MemberInfo& member, std::span<Variant> args);

// The value converted to `type` (Variant and Void keep it as it is).
Variant CoerceTo(const TypeRef& type, const Variant& value);

// The description as text, one line per item, in declaration order.
QString PrintTypeLibrary(const TypeLibrary& lib);
// A type as the printer shows it ("short", "BSTR", "VARIANT_BOOL", an interface name ...).
QString TypeName(const TypeRef& type);

} // namespace zz::automation
