#pragma once
// Class registry: creatable classes by class id (CLSID) or ProgID.
// Libraries register their classes (see each library's RegisterClasses());
// a host that dlopens a library calls its exported C entry point instead.
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QUuid>

#include "platform/automation/object.h"

namespace zz::automation {

using Factory = std::function<Ref<Object>()>;

struct ClassInfo {
    QUuid clsid;
    QString progId;     // "Library.Class"
    QString library;    // the library that implements the class
    Factory create;
};

class ClassRegistry {
public:
    static ClassRegistry& Instance();

    // Registers (or replaces) a class under both keys.
    void Register(ClassInfo info);
    void Unregister(const QString& progIdOrClsid);
    bool IsRegistered(const QString& progIdOrClsid) const;
    std::optional<ClassInfo> Lookup(const QString& progIdOrClsid) const;

    // Creates an instance by ProgID (compared without regard to case) or by a
    // CLSID in braces; fails with error 429 when the class is unknown or its
    // factory gives nothing.
    Ref<Object> Create(const QString& progIdOrClsid) const;

private:
    const ClassInfo* Find(const QString& key) const;
    std::vector<ClassInfo> m_classes;
};

[[noreturn]] void ThrowNoInterface(const QString& progIdOrClsid);

// Creates the class and asks it for interface T; 429 when creation fails,
// 13 when the object does not implement T.
template <class T>
Ref<T> CreateObject(const QString& progIdOrClsid) {
    Ref<Object> o = ClassRegistry::Instance().Create(progIdOrClsid);
    Ref<T> t = RefCast<T>(o);
    if (!t) ThrowNoInterface(progIdOrClsid);
    return t;
}

// Swaps a registered class for a test and restores the previous entry on destruction.
class ScopedClassOverride {
public:
    ScopedClassOverride(const QString& progId, Factory f);
    ~ScopedClassOverride();
    ScopedClassOverride(const ScopedClassOverride&) = delete;
    ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

private:
    QString m_progId;
    std::optional<ClassInfo> m_previous;
};

} // namespace zz::automation

// The one C entry point of every library of ours: creates a class of that
// library by ProgID or CLSID (UTF-8) and returns it with one reference added
// (the caller releases it), or null when the library has no such class.
// Each library defines it under its own name: <library>_CreateObject.
