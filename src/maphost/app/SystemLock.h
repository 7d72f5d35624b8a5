#pragma once
// One process per system. A system (its folder below the component folder:
// the mapping database and, for this host, its legend schemes) is changed by
// one map host or headless run at a time. The process that uses it holds a
// lock file in the folder for as long as it does; a second one is refused
// with the name and process id of the holder, before it changes anything.
// A lock left by a process that died is taken over (QLockFile looks whether
// its process still runs), so a crash never locks a system for good.
#include <memory>

#include <QLockFile>
#include <QString>

namespace zz::maphost {

class SystemLock {
public:
    // Locks the system `systemName` whose folder is `folder` (it must exist).
    // Null when another process holds it or the lock file cannot be made;
    // `why` then says so, naming the holder and the ways out.
    static std::unique_ptr<SystemLock> Take(const QString& folder, const QString& systemName, QString* why);
    const QString& SystemName() const { return m_name; }

private:
    SystemLock(const QString& path, QString name);
    QLockFile m_file;
    QString m_name;
};

// The lock file of a system folder.
QString SystemLockFileOf(const QString& systemFolder);

// The legend schemes of a system: the scheme store's file in its folder, so
// that a map made in one system never changes the legends of another (the
// scheme names, "Mapping0" to "Mapping4", name only the data source's place).
// When the file is missing and the user's shared scheme file (what earlier
// versions used for every system) exists, it starts as a copy of that one.
QString SchemeFileOf(const QString& systemFolder, const QString& sharedFile);

} // namespace zz::maphost
