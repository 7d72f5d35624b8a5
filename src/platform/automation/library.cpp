#include "platform/automation/library.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "platform/automation/error.h"
#include "platform/automation/registry.h"

Q_LOGGING_CATEGORY(lcAutomation, "zz.automation")

namespace zz::automation {

Object* CreateObjectForEntryPoint(const char* library, const char* key) noexcept {
    try {
        if (!key) return nullptr;
        const QString k = QString::fromUtf8(key);
        const auto info = ClassRegistry::Instance().Lookup(k);
        if (!info || info->library != QLatin1String(library)) return nullptr;
        Ref<Object> o = ClassRegistry::Instance().Create(k);
        o->AddRef(); // the caller's reference; ours goes with `o`
        return o.get();
    } catch (const AutomationError& e) {
        qCDebug(lcAutomation, "%s_CreateObject(%s): error %d: %s", library, key, e.number(), qUtf8Printable(e.description()));
    } catch (const std::exception& e) {
        qCDebug(lcAutomation, "%s_CreateObject(%s): %s", library, key, e.what());
    }
    return nullptr;
}

std::optional<LoadedLibrary> LoadedLibrary::Open(const QString& path, QString* error, const QString& name) {
    auto fail = [&](const QString& why) -> std::optional<LoadedLibrary> {
        if (error) *error = why;
        return std::nullopt;
    };
    LoadedLibrary lib;
    lib.m_name = name;
    if (lib.m_name.isEmpty()) {
        lib.m_name = QFileInfo(path).fileName().section(u'.', 0, 0);
        if (lib.m_name.startsWith(QLatin1String("lib"))) lib.m_name.remove(0, 3);
    }
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail(QString::fromLocal8Bit(dlerror()));
    const QByteArray create = (lib.m_name + QStringLiteral("_CreateObject")).toUtf8();
    const QByteArray typeLib = (lib.m_name + QStringLiteral("_TypeLibrary")).toUtf8();
    lib.m_create = reinterpret_cast<CreateObjectEntry>(dlsym(handle, create.constData()));
    lib.m_typeLib = reinterpret_cast<TypeLibraryEntry>(dlsym(handle, typeLib.constData()));
    if (!lib.m_create) return fail(QStringLiteral("%1 exports no %2").arg(path, QString::fromUtf8(create)));
    return lib;
}

Ref<Object> LoadedLibrary::CreateObject(const QString& key) const {
    Object* raw = m_create(key.toUtf8().constData());
    if (!raw) Raise(err::CannotCreateObject, QStringLiteral("Cannot create object: %1").arg(key), m_name);
    Ref<Object> o(raw);
    raw->Release(); // adopt the reference the entry point added
    return o;
}

const TypeLibrary* LoadedLibrary::TypeLib() const { return m_typeLib ? m_typeLib() : nullptr; }

} // namespace zz::automation
