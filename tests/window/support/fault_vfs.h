#pragma once
// A SQLite VFS for fault tests: a shim over the default VFS, registered as
// the default while it exists, that passes every call through until it is
// armed, and then makes writes fail with a given code (SQLITE_FULL, as a full
// disk gives, or SQLITE_IOERR_WRITE) once a budget of bytes is written. From
// the first failing write on, every write fails, as on a disk that stays
// full or failing; a transient fault ends with the statement it hit, as when
// a rollback frees space or a write error does not repeat.
//
// A write is told apart as part of a commit (from SQLite's commit hook on)
// or of a statement (a page spilled from a full cache, from the start of the
// next statement on), so that a test can fail one kind only. When asked,
// connections opened while it exists get a small page cache and SQLite a
// soft heap limit, so that a transaction spills pages to the log before its
// commit.
#include <cstdint>

namespace zz::testing {

class FaultVfs {
public:
    enum class Phase { Any, Statement, Commit };

    explicit FaultVfs(bool smallCache = false);
    ~FaultVfs();
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    // Writes of `phase` fail with `code` once `bytes` more bytes are written.
    // `sysErrno`, when given, is the OS error SQLite reads for the failing
    // call (ENOSPC: the unix VFS's I/O error of a full disk).
    void Arm(int code, Phase phase = Phase::Any, std::int64_t bytes = 0, bool transient = false, int sysErrno = 0);
    // Every open that may create its file (a log, a journal) fails with
    // `code` and the OS error `sysErrno`, as on a disk with no space left.
    void FailCreatingOpens(int code, int sysErrno);
    void Disarm();

    bool Failed() const;            // a write failed since Arm
    Phase FailedPhase() const;      // the phase of the first failing write
    std::int64_t BytesWritten() const; // through the shim since it was made
};

} // namespace zz::testing
