#include "maphost/app/SystemLock.h"

#include <QDir>
#include <QFile>

namespace zz::maphost {

QString SystemLockFileOf(const QString& systemFolder) { return systemFolder + QStringLiteral("/maphost.lock"); }

SystemLock::SystemLock(const QString& path, QString name) : m_file(path), m_name(std::move(name)) {
    // A host runs for hours: only a holder that no longer runs makes the lock stale, never its age.
    m_file.setStaleLockTime(0);
}

std::unique_ptr<SystemLock> SystemLock::Take(const QString& folder, const QString& systemName, QString* why) {
    std::unique_ptr<SystemLock> lock(new SystemLock(SystemLockFileOf(folder), systemName));
    if (lock->m_file.tryLock(0)) return lock;
    if (why) {
        qint64 pid = 0;
        QString host, app;
        if (lock->m_file.error() == QLockFile::LockFailedError && lock->m_file.getLockInfo(&pid, &host, &app))
            *why = QStringLiteral("The system \"%1\" is in use by %2 (process %3 on %4), which would not see what "
                                  "this run changes. Close it first, or give this run a system of its own "
                                  "(--system NAME). Lock file: %5")
                       .arg(systemName, app.isEmpty() ? QStringLiteral("another program") : app)
                       .arg(pid)
                       .arg(host.isEmpty() ? QStringLiteral("this computer") : host,
                            QDir::toNativeSeparators(SystemLockFileOf(folder)));
        else
            *why = QStringLiteral("The system \"%1\" cannot be locked for this run (lock file %2): %3")
                       .arg(systemName, QDir::toNativeSeparators(SystemLockFileOf(folder)),
                            lock->m_file.error() == QLockFile::PermissionError ? QStringLiteral("no permission")
                                                                                : QStringLiteral("it is in use"));
    }
    return nullptr;
}

QString SchemeFileOf(const QString& systemFolder, const QString& sharedFile) {
    const QString file = systemFolder + QStringLiteral("/schemes.json");
    // A failed copy leaves the system without schemes: the tool then builds them again.
    if (!QFile::exists(file) && !sharedFile.isEmpty() && QFile::exists(sharedFile)) QFile::copy(sharedFile, file);
    return file;
}

} // namespace zz::maphost
