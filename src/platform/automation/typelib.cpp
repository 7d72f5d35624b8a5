#include "platform/automation/typelib.h"

#include <QStringList>

#include "platform/automation/dispatch.h"
#include "platform/automation/error.h"
#include "platform/automation/text.h"

namespace zz::automation {

namespace {
template <class T>
const T* FindByName(const std::vector<T>& items, const QString& name) noexcept {
    for (const T& t : items)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0) return &t;
    return nullptr;
}

QString Braced(const QUuid& id) { return id.toString(QUuid::WithBraces).toUpper(); }

QString Hex(std::uint32_t v, int width) {
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(width, u'0');
}

QString KindPrefix(InvokeKind k) {
    switch (k) {
    case InvokeKind::PropertyGet: return QStringLiteral("[propget] ");
    case InvokeKind::PropertyPut: return QStringLiteral("[propput] ");
    case InvokeKind::PropertyPutRef: return QStringLiteral("[propputref] ");
    case InvokeKind::Method: break;
    }
    return {};
}

QString ValueText(const Variant& v) {
    if (v.Type() == VarType::Text) return u'"' + v.ToText() + u'"';
    if (v.IsNumeric()) return QString::number(v.ToR8(), 'g', 15);
    return v.IsNull() ? QStringLiteral("Null") : QStringLiteral("Empty");
}

QString Signature(const MemberInfo& m) {
    QStringList params;
    for (const ParamInfo& p : m.params) {
        QStringList attrs{QStringLiteral("in")};
        if (p.out) attrs << QStringLiteral("out");
        if (p.optional) attrs << QStringLiteral("optional");
        if (p.defaultValue) attrs << QStringLiteral("defaultvalue(%1)").arg(ValueText(*p.defaultValue));
        params << QStringLiteral("[%1] %2%3 %4")
                      .arg(attrs.join(QStringLiteral(", ")), TypeName(p.type), p.out ? QStringLiteral("*") : QString(), p.name);
    }
    return QStringLiteral("%1%2 %3(%4)").arg(KindPrefix(m.kind), TypeName(m.result), m.name, params.join(QStringLiteral(", ")));
}

void NoteReferenced(const TypeRef& t, const TypeLibrary& lib, QStringList& out) {
    if (t.kind != TypeKind::Object || t.library.isEmpty() || t.library == lib.name) return;
    const QString line = QStringLiteral("  %1 %2 (%3)").arg(t.name, Braced(t.iid), t.library);
    if (!out.contains(line)) out << line;
}
} // namespace

const MemberInfo* InterfaceInfo::Member(DispId id) const noexcept {
    for (const MemberInfo& m : members)
        if (m.id == id) return &m;
    return nullptr;
}

const MemberInfo* InterfaceInfo::Member(const QString& name) const noexcept { return FindByName(members, name); }

const InterfaceInfo* TypeLibrary::Interface(const QString& n) const noexcept { return FindByName(interfaces, n); }
const CoClassInfo* TypeLibrary::Class(const QString& n) const noexcept { return FindByName(classes, n); }
const EnumInfo* TypeLibrary::Enum(const QString& n) const noexcept { return FindByName(enums, n); }

DispId IdOfNameIn(const InterfaceInfo& itf, const QString& name) {
    if (const MemberInfo* m = itf.Member(name)) return m->id;
    Raise(err::MemberNotSupported, QStringLiteral("Object doesn't support this property or method: %1").arg(Excerpt(name)), itf.name);
}

const MemberInfo& ResolveMember(const InterfaceInfo& itf, DispId id, InvokeKind kind, const QString& className) {
    for (const MemberInfo& m : itf.members) {
        if (m.id != id) continue;
        const bool getLike = kind == InvokeKind::Method || kind == InvokeKind::PropertyGet;
        const bool memberGetLike = m.kind == InvokeKind::Method || m.kind == InvokeKind::PropertyGet;
        if (getLike ? memberGetLike : m.kind == kind) return m;
    }
    RaiseMemberNotSupported(id, className);
}

Variant CoerceTo(const TypeRef& type, const Variant& v) {
    switch (type.kind) {
    case TypeKind::I2: return Variant(v.ToI2());
    case TypeKind::I4:
    case TypeKind::Enum: return Variant(v.ToI4());
    case TypeKind::R4: return Variant(v.ToR4());
    case TypeKind::R8: return Variant(v.ToR8());
    case TypeKind::Text: return Variant(v.ToText());
    case TypeKind::Bool: return Variant::FromVBool(v.ToVBool());
    case TypeKind::Object: return Variant(v.ToObject());
    case TypeKind::Variant:
    case TypeKind::Void: break;
    }
    return v;
}

std::vector<Variant> BindArguments(const MemberInfo& m, std::span<Variant> args) {
    if (args.size() > m.params.size())
        Raise(err::WrongArgumentCount, QStringLiteral("Wrong number of arguments for %1: %2 given, at most %3 taken")
                                           .arg(m.name).arg(args.size()).arg(m.params.size()));
    std::vector<Variant> bound;
    bound.reserve(m.params.size());
    for (std::size_t i = 0; i < m.params.size(); ++i) {
        const ParamInfo& p = m.params[i];
        if (i < args.size() && !args[i].IsMissing()) {
            bound.push_back(CoerceTo(p.type, args[i]));
        } else if (p.optional) {
            bound.push_back(p.defaultValue ? *p.defaultValue : Variant::Missing());
        } else {
            Raise(err::ArgumentNotOptional, QStringLiteral("Argument not optional: %1 of %2").arg(p.name, m.name));
        }
    }
    return bound;
}

QString TypeName(const TypeRef& t) {
    switch (t.kind) {
    case TypeKind::Void: return QStringLiteral("void");
    case TypeKind::I2: return QStringLiteral("short");
    case TypeKind::I4: return QStringLiteral("long");
    case TypeKind::R4: return QStringLiteral("float");
    case TypeKind::R8: return QStringLiteral("double");
    case TypeKind::Text: return QStringLiteral("BSTR");
    case TypeKind::Bool: return QStringLiteral("VARIANT_BOOL");
    case TypeKind::Variant: return QStringLiteral("VARIANT");
    case TypeKind::Object: return (t.name.isEmpty() ? QStringLiteral("IDispatch") : t.name) + u'*';
    case TypeKind::Enum: return QStringLiteral("enum ") + t.name;
    }
    return {};
}

QString PrintTypeLibrary(const TypeLibrary& lib) {
    QStringList out;
    out << QStringLiteral("library %1").arg(lib.name);
    out << QStringLiteral("  uuid %1").arg(Braced(lib.libid));
    out << QStringLiteral("  helpstring \"%1\"").arg(lib.helpString);
    out << QStringLiteral("  version %1.%2").arg(lib.majorVersion).arg(lib.minorVersion);
    out << QStringLiteral("  lcid %1").arg(Hex(lib.lcid, 4));
    for (const EnumInfo& e : lib.enums) {
        out << QString() << QStringLiteral("enum %1 %2").arg(e.name, Braced(e.id));
        for (const EnumMember& m : e.members) out << QStringLiteral("  %1 = %2").arg(m.name).arg(m.value);
    }
    QStringList referenced;
    for (const InterfaceInfo& itf : lib.interfaces) {
        QStringList attrs;
        if (itf.dual) attrs << QStringLiteral("dual");
        if (itf.hidden) attrs << QStringLiteral("hidden");
        if (itf.nonExtensible) attrs << QStringLiteral("nonextensible");
        out << QString()
            << QStringLiteral("%1 %2 %3%4")
                   .arg(itf.dual ? QStringLiteral("interface") : QStringLiteral("dispinterface"), itf.name, Braced(itf.iid),
                        attrs.isEmpty() ? QString() : u' ' + attrs.join(u' '));
        int slot = 0;
        for (const MemberInfo& m : itf.members) {
            const QString where = itf.dual ? QStringLiteral("slot %1  ").arg(++slot) : QString();
            out << QStringLiteral("  %1id %2  %3").arg(where, Hex(static_cast<std::uint32_t>(m.id), 8), Signature(m));
            for (const ParamInfo& p : m.params) NoteReferenced(p.type, lib, referenced);
            NoteReferenced(m.result, lib, referenced);
        }
    }
    for (const CoClassInfo& c : lib.classes) {
        out << QString() << QStringLiteral("coclass %1 %2%3").arg(c.name, Braced(c.clsid), c.creatable ? QStringLiteral(" creatable") : QString());
        if (const InterfaceInfo* d = lib.Interface(c.defaultInterface))
            out << QStringLiteral("  [default] %1 %2").arg(d->dual ? QStringLiteral("interface") : QStringLiteral("dispinterface"), d->name);
        if (const InterfaceInfo* s = lib.Interface(c.sourceInterface))
            out << QStringLiteral("  [default, source] %1 %2").arg(s->dual ? QStringLiteral("interface") : QStringLiteral("dispinterface"), s->name);
    }
    if (!referenced.isEmpty()) out << QString() << QStringLiteral("referenced interfaces") << referenced;
    return out.join(u'\n') + u'\n';
}

} // namespace zz::automation
