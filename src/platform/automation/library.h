#pragma once
// The entry points of our libraries, for a host that loads one with dlopen.
// Every library exports
//     extern "C" zz::automation::Object* <Library>_CreateObject(const char* progIdOrClsidUtf8);
// which creates one of the classes that the library registered (by ProgID or
// by a CLSID in braces) and returns it with one reference added, the caller's
// to release; null when the library has no such class or creating it failed.
// A library with a type library also exports
//     extern "C" const zz::automation::TypeLibrary* <Library>_TypeLibrary();
// Define them with ZZ_DEFINE_CREATE_OBJECT(Library) and
// ZZ_DEFINE_TYPE_LIBRARY(Library, expression giving a const TypeLibrary*).
#include <optional>

#include <QString>

#include "platform/automation/object.h"

namespace zz::automation {

struct TypeLibrary;
using CreateObjectEntry = Object* (*)(const char* progIdOrClsidUtf8);
using TypeLibraryEntry = const TypeLibrary* (*)();

// The body of <library>_CreateObject: a class registered by `library` only;
// never throws (a failure gives null and is logged to "zz.automation").
Object* CreateObjectForEntryPoint(const char* library, const char* progIdOrClsidUtf8) noexcept;

// A library opened with dlopen and its entry points. The library is never
// closed: its classes stay registered and its objects valid for the process's life.
class LoadedLibrary {
public:
    // `name` defaults to the file name without "lib" and its extensions
    // (libZoZudoroz.so.8 -> ZoZudoroz). nullopt, with the reason in `error`,
    // when the file cannot be loaded or has no <name>_CreateObject.
    static std::optional<LoadedLibrary> Open(const QString& path, QString* error = nullptr, const QString& name = {});

    const QString& Name() const noexcept { return m_name; }
    // Through <name>_CreateObject, adopting the reference it added; 429 when it gives null.
    Ref<Object> CreateObject(const QString& progIdOrClsid) const;
    // Null when the library exports no type library.
    const TypeLibrary* TypeLib() const;

private:
    QString m_name;
    CreateObjectEntry m_create = nullptr;
    TypeLibraryEntry m_typeLib = nullptr;
};

} // namespace zz::automation

#define ZZ_EXPORT_C extern "C" __attribute__((visibility("default")))

#define ZZ_DEFINE_CREATE_OBJECT(Library)                                                                    \
    ZZ_EXPORT_C ::zz::automation::Object* Library##_CreateObject(const char* progIdOrClsidUtf8) {          \
        return ::zz::automation::CreateObjectForEntryPoint(#Library, progIdOrClsidUtf8);                   \
    }

#define ZZ_DEFINE_TYPE_LIBRARY(Library, expression)                                                         \
    ZZ_EXPORT_C const ::zz::automation::TypeLibrary* Library##_TypeLibrary() {                              \
        try {                                                                                               \
            return (expression);                                                                            \
        } catch (...) {                                                                                     \
            return nullptr;                                                                                 \
        }                                                                                                   \
    }
