#include "platform/automation/registry.h"

#include "platform/automation/error.h"
#include "platform/automation/text.h"

namespace zz::automation {

ClassRegistry& ClassRegistry::Instance() {
    static ClassRegistry registry;
    return registry;
}

const ClassInfo* ClassRegistry::Find(const QString& key) const {
    const bool byClsid = key.startsWith(u'{');
    const QUuid id = byClsid ? QUuid::fromString(key) : QUuid();
    if (byClsid && id.isNull()) return nullptr; // not a class id: must not match classes registered without one
    for (auto it = m_classes.rbegin(); it != m_classes.rend(); ++it) {
        if (byClsid ? it->clsid == id : it->progId.compare(key, Qt::CaseInsensitive) == 0) return &*it;
    }
    return nullptr;
}

void ClassRegistry::Register(ClassInfo info) {
    std::erase_if(m_classes, [&](const ClassInfo& c) {
        return c.progId.compare(info.progId, Qt::CaseInsensitive) == 0 || (!c.clsid.isNull() && c.clsid == info.clsid);
    });
    m_classes.push_back(std::move(info));
}

void ClassRegistry::Unregister(const QString& key) {
    if (const ClassInfo* c = Find(key)) {
        const QString progId = c->progId;
        std::erase_if(m_classes, [&](const ClassInfo& x) { return x.progId == progId; });
    }
}

bool ClassRegistry::IsRegistered(const QString& key) const { return Find(key) != nullptr; }

std::optional<ClassInfo> ClassRegistry::Lookup(const QString& key) const {
    if (const ClassInfo* c = Find(key)) return *c;
    return std::nullopt;
}

Ref<Object> ClassRegistry::Create(const QString& key) const {
    const ClassInfo* c = Find(key);
    if (!c) Raise(err::CannotCreateObject, QStringLiteral("Cannot create object: %1 is not registered").arg(Excerpt(key)));
    Factory f = c->create; // the factory may register classes itself
    Ref<Object> o = f ? f() : Ref<Object>();
    if (!o) Raise(err::CannotCreateObject, QStringLiteral("Cannot create object: %1").arg(Excerpt(key)));
    return o;
}

void ThrowNoInterface(const QString& key) {
    Raise(err::TypeMismatch, QStringLiteral("The object created as %1 does not implement the interface asked for").arg(Excerpt(key)));
}

ScopedClassOverride::ScopedClassOverride(const QString& progId, Factory f) : m_progId(progId) {
    auto& r = ClassRegistry::Instance();
    m_previous = r.Lookup(progId);
    r.Register(ClassInfo{m_previous ? m_previous->clsid : QUuid(), progId, QStringLiteral("test"), std::move(f)});
}

ScopedClassOverride::~ScopedClassOverride() {
    auto& r = ClassRegistry::Instance();
    r.Unregister(m_progId);
    if (m_previous) r.Register(*m_previous);
}

} // namespace zz::automation
