#include "window/support/fault_vfs.h"

#include <cstring>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zz::testing {

namespace {

// One shim at a time; the tests run on one thread.
struct State {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    bool smallCache = false;
    bool armed = false;
    int code = SQLITE_FULL;
    FaultVfs::Phase phase = FaultVfs::Phase::Any;
    std::int64_t budget = 0;
    bool failing = false;
    bool transient = false;
    bool failed = false;
    std::uint64_t statements = 0, failingSince = 0;
    FaultVfs::Phase failedPhase = FaultVfs::Phase::Any;
    FaultVfs::Phase now = FaultVfs::Phase::Statement;
    std::int64_t written = 0;
    sqlite3_int64 heapLimit = 0;
    int sysErrno = 0;       // the OS error of a failing call, 0 for the real one
    int failCreating = 0;   // the code of a failing open that may create its file
} g;

struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real; // placed right after this struct
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
    if (g.failing && g.transient && g.statements != g.failingSince) {
        g.failing = false; // a transient fault is over with the statement it hit
        g.armed = false;
    }
    if (g.armed && !g.failing && (g.phase == FaultVfs::Phase::Any || g.phase == g.now)) {
        if (g.budget < n) {
            g.failing = g.failed = true;
            g.failedPhase = g.now;
            g.failingSince = g.statements;
        } else {
            g.budget -= n;
        }
    }
    if (g.failing) return g.code;
    g.written += n;
    return Real(f)->pMethods->xWrite(Real(f), data, n, offset);
}

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* data, int n, sqlite3_int64 offset) { return Real(f)->pMethods->xRead(Real(f), data, n, offset); }
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (g.failing) return g.code;
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) { return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags); }
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) { return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag); }
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int n, void** out) { return Real(f)->pMethods->xFetch(Real(f), offset, n, out); }
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), offset, p); }

// Version 3 of the methods: the real files of the unix VFS have all of them
// (checked at each open).
const sqlite3_io_methods kMethods = {
    3,        Close,    Read,      Write,    Truncate,   Sync,     FileSize, Lock,  Unlock, CheckReservedLock,
    FileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->real->pMethods = nullptr;
    shim->base.pMethods = nullptr;
    if (g.failCreating && (flags & SQLITE_OPEN_CREATE)) {
        g.failed = true;
        return g.failCreating;
    }
    const int rc = g.real->xOpen(g.real, name, shim->real, flags, outFlags);
    if (shim->real->pMethods && shim->real->pMethods->iVersion < 3) ADD_FAILURE() << "the default VFS's files lack methods";
    shim->base.pMethods = shim->real->pMethods ? &kMethods : nullptr;
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g.real->xDelete(g.real, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g.real->xAccess(g.real, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) { return g.real->xFullPathname(g.real, name, n, out); }
void* DlOpen(sqlite3_vfs*, const char* name) { return g.real->xDlOpen(g.real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g.real->xDlError(g.real, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g.real->xDlSym(g.real, h, sym); }
void DlClose(sqlite3_vfs*, void* h) { g.real->xDlClose(g.real, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g.real->xRandomness(g.real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g.real->xSleep(g.real, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g.real->xCurrentTime(g.real, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
    if (g.sysErrno && g.failed) return g.sysErrno;
    return g.real->xGetLastError(g.real, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g.real->xCurrentTimeInt64(g.real, out); }

// Phase tracking: a commit's writes follow its commit hook; the next
// statement's start ends it.
int OnCommit(void*) {
    g.now = FaultVfs::Phase::Commit;
    return 0;
}
int OnTrace(unsigned, void*, void*, void*) {
    g.now = FaultVfs::Phase::Statement;
    ++g.statements;
    return 0;
}
int OnConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(db, OnCommit, nullptr);
    if (sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnTrace, nullptr) != SQLITE_OK) return SQLITE_ERROR;
    if (g.smallCache) return sqlite3_exec(db, "PRAGMA cache_size=10", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}
using EntryPoint = void (*)();
EntryPoint Entry() { return reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(&OnConnection)); }

} // namespace

FaultVfs::FaultVfs(bool smallCache) {
    g = State{};
    g.smallCache = smallCache;
    g.real = sqlite3_vfs_find(nullptr);
    EXPECT_TRUE(g.real && g.real->iVersion >= 2);
    g.vfs.iVersion = 2;
    g.vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + g.real->szOsFile;
    g.vfs.mxPathname = g.real->mxPathname;
    g.vfs.zName = "zz-fault";
    g.vfs.xOpen = Open;
    g.vfs.xDelete = Delete;
    g.vfs.xAccess = Access;
    g.vfs.xFullPathname = FullPathname;
    g.vfs.xDlOpen = DlOpen;
    g.vfs.xDlError = DlError;
    g.vfs.xDlSym = DlSym;
    g.vfs.xDlClose = DlClose;
    g.vfs.xRandomness = Randomness;
    g.vfs.xSleep = Sleep;
    g.vfs.xCurrentTime = CurrentTime;
    g.vfs.xGetLastError = GetLastError;
    g.vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    EXPECT_EQ(sqlite3_vfs_register(&g.vfs, 1), SQLITE_OK);
    EXPECT_EQ(sqlite3_auto_extension(Entry()), SQLITE_OK);
    // Under memory pressure the page cache spills a dirty page for almost
    // every new one, whatever the speed of the build.
    if (smallCache) g.heapLimit = sqlite3_soft_heap_limit64(1);
}

FaultVfs::~FaultVfs() {
    // Connections still open keep using the shim's functions, which stay;
    // only new ones get the default VFS again.
    Disarm();
    if (g.smallCache) sqlite3_soft_heap_limit64(g.heapLimit);
    sqlite3_cancel_auto_extension(Entry());
    sqlite3_vfs_register(g.real, 1);
    sqlite3_vfs_unregister(&g.vfs);
}

void FaultVfs::Arm(int code, Phase phase, std::int64_t bytes, bool transient, int sysErrno) {
    g.armed = true;
    g.sysErrno = sysErrno;
    g.failing = g.failed = false;
    g.transient = transient;
    g.code = code;
    g.phase = phase;
    g.budget = bytes;
}

void FaultVfs::FailCreatingOpens(int code, int sysErrno) {
    g.failCreating = code;
    g.sysErrno = sysErrno;
    g.failed = false;
}

void FaultVfs::Disarm() {
    g.armed = false;
    g.failCreating = 0;
    g.failing = false;
}

bool FaultVfs::Failed() const { return g.failed; }
FaultVfs::Phase FaultVfs::FailedPhase() const { return g.failedPhase; }
std::int64_t FaultVfs::BytesWritten() const { return g.written; }

} // namespace zz::testing
