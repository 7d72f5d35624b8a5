#include "platform/dao/connection.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include "platform/automation/text.h"

Q_LOGGING_CATEGORY(lcDao, "zz.dao")

namespace zz::dao {

namespace aerr = automation::err;
using automation::AutomationError;
using automation::Excerpt;
using automation::Raise;

namespace {

// The first read of a file waits this long for a lock held by another
// process, so that a locked file fails at once rather than after seconds.
constexpr int kProbeBusyMs = 200;
// Later statements wait this long: a reader and the writer in two processes
// only ever hold the lock for one commit, far less than this.
constexpr int kBusyMs = 3000;

// SQLite text as UTF-16, every character kept (a leading U+FEFF too): what
// the layer writes it reads back equal.
QString Text(const char* s) { return automation::FromUtf8Exact(s); }

// A full disk reaches SQLite as SQLITE_FULL from a write, but as an I/O
// error or a failed open from the other calls that need space (creating a
// file, growing the shared-memory file of the log): the OS error of the
// failing call tells those apart.
bool NoSpace(int rc, int sysErrno) {
    const int primary = rc & 0xff;
    return (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) && (sysErrno == ENOSPC || sysErrno == EDQUOT);
}

// The OS error of `db`'s last failing file call; only meaningful right after
// an SQLITE_IOERR or SQLITE_CANTOPEN of `db`.
int SystemErrno(sqlite3* db) { return db ? sqlite3_system_errno(db) : 0; }

int NumberFor(int rc, int sysErrno = 0) {
    if (NoSpace(rc, sysErrno)) return err::DiskFull;
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return err::RecordLocked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return aerr::CannotOpenDatabase;
    case SQLITE_READONLY: return aerr::ReadOnly;
    case SQLITE_NOMEM: return aerr::OutOfMemory;
    case SQLITE_FULL: return err::DiskFull;
    case SQLITE_IOERR:
        return rc == SQLITE_IOERR_READ || rc == SQLITE_IOERR_SHORT_READ ? err::DiskReadError : err::DiskError;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return err::CannotOpenFile;
    default: return err::EngineError;
    }
}

// SQLite's message for `rc`, led by plain words for the faults of the file
// or the disk, which SQLite's own texts ("database disk image is malformed")
// leave for the reader to decode.
QString Explain(int rc, const QString& message, int sysErrno = 0) {
    const char* plain = nullptr;
    switch (NumberFor(rc, sysErrno)) {
    case aerr::CannotOpenDatabase: plain = "the database file is damaged"; break;
    case err::DiskFull: plain = "the disk is full"; break;
    case err::DiskReadError: plain = "the disk reported a read error"; break;
    case err::DiskError: plain = "the disk reported a write error"; break;
    default: break;
    }
    if (!plain) return QStringLiteral("%1 (SQLite error %2)").arg(message).arg(rc);
    return QStringLiteral("%1 (SQLite error %2: %3)").arg(QLatin1String(plain)).arg(rc).arg(message);
}

std::uintmax_t FileSize(const QString& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path.toStdString(), ec);
    return ec ? 0 : size;
}

std::uint32_t BigEndian(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Refuses, without opening it through SQLite, a file that cannot be an intact
// SQLite database: missing, unreadable, empty, a foreign header, an invalid
// page size, or shorter than the page count its header declares. The size
// check is skipped while a write-ahead log exists, since a crash during a
// checkpoint leaves the file short and the log complete. An empty file is
// refused even beside a log: SQLite would discard the log of a database with
// no pages on its first read, so opening it would destroy the log's data.
void ProbeFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        Raise(err::DatabaseNotFound, QStringLiteral("Could not find file '%1'.").arg(path));
    if (!info.isFile())
        Raise(aerr::CannotOpenDatabase, QStringLiteral("'%1' is not a database file (not a regular file).").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        Raise(err::CannotOpenFile, QStringLiteral("Cannot open the file '%1': %2.").arg(path, f.errorString()));
    unsigned char h[100];
    const qint64 got = f.read(reinterpret_cast<char*>(h), sizeof h);
    const qint64 size = f.size();
    f.close();
    const bool walPresent = FileSize(path + QStringLiteral("-wal")) > 0;
    const auto notADatabase = [&](const QString& why) {
        Raise(aerr::CannotOpenDatabase, QStringLiteral("'%1' is not a database file or is damaged: %2.").arg(path, why));
    };
    if (got < static_cast<qint64>(sizeof h)) notADatabase(QStringLiteral("the file is only %1 bytes long").arg(size));
    if (std::memcmp(h, "SQLite format 3", 16) != 0) notADatabase(QStringLiteral("it has no SQLite 3 header"));
    std::uint32_t pageSize = BigEndian(h + 16, 2);
    if (pageSize == 1) pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        notADatabase(QStringLiteral("its header gives the invalid page size %1").arg(pageSize));
    if (walPresent) return;
    const std::uint32_t pages = BigEndian(h + 28, 4);
    const bool pagesValid = pages > 0 && BigEndian(h + 24, 4) == BigEndian(h + 92, 4);
    if (size % pageSize != 0)
        notADatabase(QStringLiteral("its length %1 is not a whole number of %2-byte pages (truncated)").arg(size).arg(pageSize));
    if (pagesValid && static_cast<quint64>(size) < static_cast<quint64>(pages) * pageSize)
        notADatabase(QStringLiteral("it holds %1 bytes but its header declares %2 pages of %3 bytes (truncated)")
                         .arg(size).arg(pages).arg(pageSize));
}

} // namespace

void RefuseDoubleQuotedStrings(sqlite3* db, const QString& path) {
    for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        const int rc = sqlite3_db_config(db, option, 0, static_cast<int*>(nullptr));
        if (rc != SQLITE_OK) RaiseSqlite(db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));
    }
}

void RaiseSqlite(sqlite3* db, int rc, const QString& what, int number) {
    // The engine's message may quote a name or a value of any size.
    const QString message = Excerpt(db ? Text(sqlite3_errmsg(db)) : Text(sqlite3_errstr(rc)));
    const int sysErrno = SystemErrno(db);
    // A full disk is named as such even where the caller gives the number.
    Raise(NoSpace(rc, sysErrno) ? err::DiskFull : number ? number : NumberFor(rc, sysErrno),
          QStringLiteral("%1: %2.").arg(what, Explain(rc, message, sysErrno)),
          QStringLiteral("zz.dao"));
}

// ---- Statement ----

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db) {
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), static_cast<int>(utf8.size()), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        RaiseSqlite(db, rc, QStringLiteral("Cannot prepare the statement %1").arg(Excerpt(sql)));
    }
}

Statement Statement::Adopt(sqlite3* db, sqlite3_stmt* stmt) noexcept {
    Statement s;
    s.m_db = db;
    s.m_stmt = stmt;
    return s;
}

Statement::Statement(Statement&& o) noexcept
    : m_db(std::exchange(o.m_db, nullptr)), m_stmt(std::exchange(o.m_stmt, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        Finalize();
        m_db = std::exchange(o.m_db, nullptr);
        m_stmt = std::exchange(o.m_stmt, nullptr);
    }
    return *this;
}

Statement::~Statement() { Finalize(); }

void Statement::Finalize() noexcept {
    // sqlite3_finalize repeats the error of the last step, which was raised already.
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

bool Statement::Step(const char* what, const QString& subject) {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const QString message = Excerpt(Text(sqlite3_errmsg(m_db)));
    const int sysErrno = SystemErrno(m_db);
    sqlite3_reset(m_stmt);
    QString context = Text(what);
    if (!subject.isEmpty()) context += QStringLiteral(" '%1'").arg(Excerpt(subject));
    Raise(NumberFor(rc, sysErrno), QStringLiteral("%1: %2.").arg(context, Explain(rc, message, sysErrno)),
          QStringLiteral("zz.dao"));
}

void Statement::Reset() noexcept {
    // The result of sqlite3_reset repeats the last step's error, raised by Step already.
    sqlite3_reset(m_stmt);
}

namespace {
void CheckBind(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) RaiseSqlite(db, rc, QStringLiteral("Cannot bind a value"));
}
} // namespace

void Statement::BindDouble(int i, double v) { CheckBind(m_db, sqlite3_bind_double(m_stmt, i, v)); }
void Statement::BindNull(int i) { CheckBind(m_db, sqlite3_bind_null(m_stmt, i)); }
void Statement::BindInt64(int i, std::int64_t v) { CheckBind(m_db, sqlite3_bind_int64(m_stmt, i, v)); }
void Statement::BindText(int i, const QString& v) {
    const QByteArray utf8 = v.toUtf8();
    CheckBind(m_db, sqlite3_bind_text(m_stmt, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT));
}

Variant Statement::Column(int i) const {
    switch (sqlite3_column_type(m_stmt, i)) {
    case SQLITE_NULL: return Variant::Null();
    case SQLITE_INTEGER: {
        const sqlite3_int64 v = sqlite3_column_int64(m_stmt, i);
        if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<std::int32_t>(v));
        return Variant(static_cast<double>(v));
    }
    case SQLITE_FLOAT: return Variant(sqlite3_column_double(m_stmt, i));
    default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i));
        if (!text && sqlite3_errcode(m_db) == SQLITE_NOMEM) Raise(aerr::OutOfMemory, QStringLiteral("Out of memory reading a value."));
        return Variant(text ? automation::FromUtf8Exact(text, sqlite3_column_bytes(m_stmt, i)) : QString());
    }
    }
}

// ---- Connection ----

std::shared_ptr<Connection> Connection::Open(const QString& path, bool exclusive, bool readOnly) {
    const QString abs = QFileInfo(path).absoluteFilePath(); // never read as a "file:" URI
    ProbeFile(abs);
    std::shared_ptr<Connection> c(new Connection);
    c->m_path = path;
    c->m_readOnly = readOnly;
    const QByteArray utf8 = abs.toUtf8();
    // No mutex: a connection is used on the user-interface thread only.
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(utf8.constData(), &c->m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (!c->m_db) Raise(aerr::OutOfMemory, QStringLiteral("Out of memory opening '%1'.").arg(path));
        RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot open the database '%1'").arg(path),
                    (rc & 0xff) == SQLITE_CANTOPEN ? err::CannotOpenFile : 0);
    }
    rc = sqlite3_extended_result_codes(c->m_db, 1);
    if (rc != SQLITE_OK) RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));
    RefuseDoubleQuotedStrings(c->m_db, path);
    rc = sqlite3_busy_timeout(c->m_db, kProbeBusyMs);
    if (rc != SQLITE_OK) RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));

    // SQLite opens lazily: reading the whole schema now makes a foreign,
    // damaged or locked file fail here, before anything is written.
    try {
        Statement probe(c->m_db, QStringLiteral("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master"));
        while (probe.Step("Cannot read the schema")) {}
    } catch (const AutomationError& e) {
        const int rc2 = sqlite3_extended_errcode(c->m_db) & 0xff;
        if (rc2 == SQLITE_BUSY || rc2 == SQLITE_LOCKED)
            Raise(aerr::FileLocked, QStringLiteral("The database '%1' is locked by another process: %2")
                                        .arg(path, e.description()), QStringLiteral("zz.dao"));
        if (rc2 == SQLITE_NOTADB || rc2 == SQLITE_CORRUPT)
            Raise(aerr::CannotOpenDatabase, QStringLiteral("'%1' is not a database file or is damaged: %2")
                                                .arg(path, e.description()), QStringLiteral("zz.dao"));
        throw;
    }
    c->RememberFile();
    if (!readOnly) {
        // A damaged file is refused before anything is written to it. The
        // check reads every page (several times the cost of the open), so it
        // runs here only when switching a file to write-ahead logging is about
        // to write its header; otherwise before the first write.
        if (c->JournalMode() == QLatin1String("wal")) c->m_checkPending = true;
        else c->QuickCheck();
        c->ApplyOpenSettings(exclusive);
    }
    rc = sqlite3_busy_timeout(c->m_db, kBusyMs);
    if (rc != SQLITE_OK) RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));
    return c;
}

// Settings that write to the file, so only after the probe and never on a
// read-only connection: write-ahead logging, so that a viewer reads while an
// import writes, and synchronous=NORMAL, which in that mode keeps the file
// intact through a crash and loses at most the last commits.
// secure_delete=FAST, whatever the SQLite build's default: a build that
// overwrites every freed page with zeros (some distributions' default) makes
// deleting a table of 1,000,000 records write the whole table once more,
// about 0.3 s, before a replacing import writes it again into the same
// pages. FAST still clears deleted records from the pages that stay in use;
// a freed page keeps its old bytes until it is reused. Crash safety is not
// concerned: a freed page is free either way.
void Connection::ApplyOpenSettings(bool exclusive) {
    m_exclusive = exclusive;
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE", QStringLiteral("Cannot open the database exclusively"));
    Statement mode(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
    try {
        mode.Step("Cannot switch to write-ahead logging");
    } catch (const AutomationError&) {
        // Another process holds the file in rollback mode: keep that mode, it still works.
        if ((sqlite3_extended_errcode(m_db) & 0xff) != SQLITE_BUSY) throw;
        qCWarning(lcDao) << "keeping the rollback journal of" << m_path << "(busy)";
    }
    mode.Finalize();
    Exec("PRAGMA synchronous=NORMAL", QStringLiteral("Cannot set the synchronous mode"));
    Exec("PRAGMA secure_delete=FAST", QStringLiteral("Cannot set the delete mode"));
    if (exclusive) Exec("BEGIN EXCLUSIVE; COMMIT", QStringLiteral("Cannot lock the database exclusively"));
}

std::shared_ptr<Connection> Connection::Create(const QString& path) {
    const QString abs = QFileInfo(path).absoluteFilePath();
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(abs.toStdString(), ec);
    if (!ec && std::filesystem::exists(st))
        Raise(aerr::DatabaseExists, QStringLiteral("Database '%1' already exists.").arg(path), QStringLiteral("zz.dao"));
    if (!QFileInfo(QFileInfo(abs).absolutePath()).isDir())
        Raise(err::InvalidPath, QStringLiteral("'%1' is not a valid path: its folder does not exist.").arg(path),
              QStringLiteral("zz.dao"));
    // O_EXCL: never take over a file that appeared since the test above.
    const QByteArray utf8 = abs.toUtf8();
    const int fd = ::open(utf8.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        if (e == EEXIST)
            Raise(aerr::DatabaseExists, QStringLiteral("Database '%1' already exists.").arg(path), QStringLiteral("zz.dao"));
        Raise(e == ENOSPC || e == EDQUOT ? err::DiskFull : err::CannotOpenFile,
              QStringLiteral("Cannot create the database '%1': %2.").arg(path, Text(std::strerror(e))),
              QStringLiteral("zz.dao"));
    }
    ::close(fd);
    std::shared_ptr<Connection> c(new Connection);
    c->m_path = path;
    try {
        int rc = sqlite3_open_v2(utf8.constData(), &c->m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            if (!c->m_db) Raise(aerr::OutOfMemory, QStringLiteral("Out of memory creating '%1'.").arg(path));
            RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot create the database '%1'").arg(path));
        }
        rc = sqlite3_extended_result_codes(c->m_db, 1);
        if (rc != SQLITE_OK) RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));
        RefuseDoubleQuotedStrings(c->m_db, path);
        rc = sqlite3_busy_timeout(c->m_db, kBusyMs);
        if (rc != SQLITE_OK) RaiseSqlite(c->m_db, rc, QStringLiteral("Cannot set up the database '%1'").arg(path));
        // Pages of 16 KiB: a table of the import's (a few doubles a record)
        // is written and read in a quarter of the pages of SQLite's default
        // 4 KiB, with fewer levels above them; the page cache stays SQLite's
        // default size in bytes. Only a new file takes it.
        c->Exec("PRAGMA page_size=16384", QStringLiteral("Cannot create the database"));
        // The catalogue is written in rollback mode first, so the file has its
        // header and pages before anyone else can look at it.
        c->Exec("BEGIN IMMEDIATE", QStringLiteral("Cannot create the database"));
        c->EnsureCatalogue();
        c->Exec("COMMIT", QStringLiteral("Cannot create the database"));
        c->RememberFile();
        c->ApplyOpenSettings(false);
    } catch (...) {
        c.reset();                // closes the handle
        ::unlink(utf8.constData()); // the file is ours: we made it above
        ::unlink((utf8 + "-wal").constData());
        ::unlink((utf8 + "-shm").constData());
        ::unlink((utf8 + "-journal").constData());
        throw;
    }
    return c;
}

Connection::~Connection() {
    if (m_hook) automation::RemoveBeforeDeliveryHook(m_hook);
    if (m_db) sqlite3_wal_hook(m_db, nullptr, nullptr);
    if (m_inGroup) {
        try {
            CommitPending();
        } catch (const AutomationError& e) {
            qCWarning(lcDao) << "closing" << m_path << ": the last writes could not be committed:" << e.description();
        }
    }
    m_checkpointer.reset(); // its last checkpoint done, so that closing this last handle removes the log
    if (m_db) {
        const int rc = sqlite3_close_v2(m_db);
        if (rc != SQLITE_OK) qCWarning(lcDao) << "closing" << m_path << "failed:" << sqlite3_errstr(rc);
    }
}

void Connection::Exec(const char* sql, const QString& what) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = Excerpt(Text(message ? message : sqlite3_errstr(rc)));
        sqlite3_free(message);
        const int sysErrno = SystemErrno(m_db);
        Raise(NumberFor(rc, sysErrno), QStringLiteral("%1: %2.").arg(what, Explain(rc, text, sysErrno)),
              QStringLiteral("zz.dao"));
    }
}

// ---- grouped commits ----

QString Connection::JournalMode() {
    Statement mode(m_db, QStringLiteral("PRAGMA journal_mode"));
    return mode.Step("Cannot read the journal mode") ? mode.Column(0).ToText().toLower() : QString();
}

void Connection::QuickCheck() {
    QString result;
    try {
        Statement check(m_db, QStringLiteral("PRAGMA quick_check(1)")); // the first problem is enough
        if (check.Step("Cannot check the database")) result = check.Column(0).ToText();
    } catch (const AutomationError& e) {
        if (e.number() != aerr::CannotOpenDatabase) throw;
        result = e.description();
    }
    if (result != QLatin1String("ok"))
        Raise(aerr::CannotOpenDatabase,
              QStringLiteral("The database file '%1' is damaged (SQLite's check of it reports: %2).")
                  .arg(m_path, Excerpt(result)),
              QStringLiteral("zz.dao"));
}

namespace {
// The one integer that a pragma of ours answers.
std::int64_t QueryInt(sqlite3* db, const char* sql) {
    Statement s(db, QString::fromLatin1(sql));
    if (!s.Step("Cannot read the setting")) return 0;
    return sqlite3_column_int64(s.get(), 0);
}
} // namespace

void Connection::CheckWritable(bool keepHeld) {
    if (m_readOnly)
        Raise(aerr::ReadOnly, QStringLiteral("The database '%1' is opened read-only.").arg(m_path), QStringLiteral("zz.dao"));
    if (m_checkPending) {
        QuickCheck(); // raises again at every write while the file is damaged
        m_checkPending = false;
    }
    if (m_hasDeferredError) {
        m_hasDeferredError = false;
        throw m_deferredError;
    }
    if (!keepHeld) WriteHeldRecords(); // every other write comes after the records added before it
}

void Connection::BeginWrite(bool keepHeld) {
    CheckWritable(keepHeld);
    if (m_inGroup && sqlite3_get_autocommit(m_db)) m_inGroup = false; // rolled back by an error already raised
    if (m_grouped && !m_inGroup) {
        Exec("BEGIN IMMEDIATE", QStringLiteral("Cannot start writing to '%1'").arg(m_path));
        m_inGroup = true;
        m_groupStart = std::chrono::steady_clock::now();
    }
}

void Connection::EndWrite() {
    Touch();
    if (m_inGroup && std::chrono::steady_clock::now() - m_groupStart >= std::chrono::milliseconds(m_maxDelayMs))
        CommitPending();
}

bool Connection::GroupLost() noexcept {
    if (!m_inGroup || !sqlite3_get_autocommit(m_db)) return false;
    m_inGroup = false;
    return true;
}

void Connection::CommitPending() {
    // Held records first, so that a commit holds every record added before
    // it. When they cannot be written, what the group holds before them is
    // still committed, and their failure raised after.
    std::optional<AutomationError> heldFailure;
    try {
        WriteHeldRecords();
    } catch (const AutomationError& e) {
        heldFailure = e;
    }
    if (heldFailure) {
        try {
            CommitPending();
        } catch (const AutomationError& e) {
            qCWarning(lcDao) << "committing the records before a failed write:" << e.description();
        }
        throw *heldFailure;
    }
    if (m_hasDeferredError) {
        m_hasDeferredError = false;
        throw m_deferredError;
    }
    if (!m_inGroup) return;
    if (sqlite3_get_autocommit(m_db)) { // an error rolled the group back and was raised then
        m_inGroup = false;
        return;
    }
    try {
        Exec("COMMIT", QStringLiteral("Cannot commit the pending writes to '%1'").arg(m_path));
    } catch (const AutomationError&) {
        if (sqlite3_get_autocommit(m_db)) m_inGroup = false; // lost; otherwise kept open to retry
        throw;
    }
    m_inGroup = false;
    CheckInPlace();
}

void Connection::RememberFile() {
    struct stat st {};
    if (::stat(QFile::encodeName(QFileInfo(m_path).absoluteFilePath()).constData(), &st) == 0) {
        m_fileDev = st.st_dev;
        m_fileIno = st.st_ino;
        m_fileKnown = true;
    }
}

void Connection::CheckInPlace() {
    // SQLite compares the inode of the file it holds open with the path's;
    // the device is compared with the one the path had at the open.
    int moved = 0;
    const int rc = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    if (rc != SQLITE_OK && rc != SQLITE_NOTFOUND) // NOTFOUND: a file system SQLite cannot ask; the stat below still does
        RaiseSqlite(m_db, rc, QStringLiteral("Cannot check the database file '%1'").arg(m_path));
    if (!moved && m_fileKnown) {
        struct stat st {};
        moved = ::stat(QFile::encodeName(QFileInfo(m_path).absoluteFilePath()).constData(), &st) != 0 ||
                st.st_dev != m_fileDev || st.st_ino != m_fileIno;
    }
    if (moved)
        Raise(err::DatabaseNotFound,
              QStringLiteral("The database file '%1' was deleted or replaced while it was open: what was written "
                             "to it since is not in the file at that path.").arg(m_path),
              QStringLiteral("zz.dao"));
}

void Connection::CommitNoThrow() noexcept {
    try {
        CommitPending();
    } catch (const AutomationError& e) {
        if (!m_inGroup || (sqlite3_extended_errcode(m_db) & 0xff) != SQLITE_BUSY) {
            // Rows were lost: the next write or commit reports it.
            m_hasDeferredError = true;
            m_deferredError = e;
        }
        qCWarning(lcDao) << "grouped commit failed:" << e.description();
    } catch (...) {
        qCWarning(lcDao) << "grouped commit failed";
    }
}

void Connection::SetGroupedCommits(bool on, int maxDelayMs) {
    if (on) {
        m_maxDelayMs = std::max(0, maxDelayMs);
        if (!m_hook) {
            std::weak_ptr<Connection> weak = weak_from_this();
            m_hook = automation::AddBeforeDeliveryHook([weak] {
                if (auto c = weak.lock()) c->CommitNoThrow();
            });
        }
        if (!m_grouped) {
            m_grouped = true;
            SetBulkCheckpoints(true);
        }
        return;
    }
    // Off: what is pending is committed. When that fails, what is left of the
    // group is rolled back, so that no write made after a failed commit can
    // reach the file later and leave a hole before it.
    std::optional<AutomationError> failure;
    try {
        CommitPending();
        if (m_grouped) CheckInPlace();
    } catch (const AutomationError& e) {
        failure = e;
    }
    if (failure) {
        m_hasDeferredError = false;
        if (!sqlite3_get_autocommit(m_db)) {
            const int rc = sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) qCWarning(lcDao) << "rolling back after a failed commit to" << m_path << "failed:" << sqlite3_errstr(rc);
        }
        m_inGroup = false;
    }
    if (m_grouped) SetBulkCheckpoints(false);
    m_grouped = false;
    if (m_hook) automation::RemoveBeforeDeliveryHook(std::exchange(m_hook, 0));
    if (failure) throw *failure;
}

// SQLite copies the write-ahead log into the database (a checkpoint) from
// the commit that leaves the log longer than wal_autocheckpoint pages (1000,
// 4 MB of 4 KB pages); each checkpoint syncs the log and the file, tens of
// milliseconds for a few megabytes, during which the committing thread (the
// user-interface thread: the yield's hook commits) handles no event. While
// grouped commits are on, that thread makes no checkpoint: a worker with its
// own handle on the file copies the log each time it has grown by
// kBulkCheckpointBytes, and once more after the group ends, while the writes
// go on (SQLite lets a checkpoint run beside a writer and readers). A
// checkpoint only copies what is committed; every commit stays visible to
// every reader meanwhile. The log's file is reused from its start by the
// first write after a complete checkpoint.
class Connection::Checkpointer {
public:
    // nullptr when the file cannot be opened a second time (then the
    // committing thread keeps checkpointing as usual).
    static std::unique_ptr<Checkpointer> Start(const QString& path) {
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(QFileInfo(path).absoluteFilePath().toUtf8().constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // A handle learns that the file is in WAL mode when it first reads it;
        // until then a checkpoint through it does nothing.
        bool wal = false;
        if (rc == SQLITE_OK) {
            sqlite3_stmt* mode = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
                sqlite3_step(mode) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode, 0));
                wal = text && std::strcmp(text, "wal") == 0;
            }
            sqlite3_finalize(mode);
        }
        if (!wal) {
            qCWarning(lcDao) << "no background checkpoints for" << path << ":"
                             << (rc == SQLITE_OK ? "not in WAL mode" : sqlite3_errstr(rc));
            sqlite3_close_v2(db);
            return nullptr;
        }
        return std::unique_ptr<Checkpointer>(new Checkpointer(db, path));
    }
    // Finishes a checkpoint asked for, then ends the worker and closes its handle.
    ~Checkpointer() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_worker.join();
        const int rc = sqlite3_close_v2(m_db);
        if (rc != SQLITE_OK) qCWarning(lcDao) << "closing the checkpoint handle failed:" << sqlite3_errstr(rc);
    }
    void Request() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_requested = true;
        }
        m_wake.notify_one();
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

private:
    Checkpointer(sqlite3* db, const QString& path) : m_db(db), m_path(path), m_worker([this] { Run(); }) {}

    void Run() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_requested || m_stop; });
            if (!m_requested) return;
            m_requested = false;
            lock.unlock();
            // Passive: waits for nobody; what a reader still needs stays in
            // the log for the next checkpoint. A failure loses nothing (the
            // records are committed in the log), so it is only logged.
            int logFrames = 0, copied = 0;
            const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
            if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED)
                qCWarning(lcDao) << "checkpoint of" << m_path << "failed:" << sqlite3_errstr(rc);
        }
    }

    sqlite3* m_db;
    QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stop = false;
    std::thread m_worker; // last: starts once the rest is set up
};

// After each commit of this handle while grouped commits are on: asks for a
// background checkpoint each time the log has grown by kBulkCheckpointBytes.
int Connection::OnWalCommit(void* self, sqlite3*, const char*, int frames) {
    auto* c = static_cast<Connection*>(self);
    if (frames < c->m_framesAtRequest) c->m_framesAtRequest = 0; // the log started afresh
    if (frames - c->m_framesAtRequest >= c->m_bulkFrames) {
        c->m_framesAtRequest = frames;
        c->m_checkpointer->Request();
    }
    return SQLITE_OK;
}

void Connection::SetBulkCheckpoints(bool on) {
    if (m_exclusive) return; // no second handle can open the file
    if (on) {
        if (!m_checkpointer) m_checkpointer = Checkpointer::Start(m_path);
        if (!m_checkpointer) return;
        m_savedAutoCheckpoint = static_cast<int>(QueryInt(m_db, "PRAGMA wal_autocheckpoint"));
        const std::int64_t pageSize = std::max<std::int64_t>(512, QueryInt(m_db, "PRAGMA page_size"));
        m_bulkFrames = static_cast<int>(kBulkCheckpointBytes / pageSize);
        m_framesAtRequest = 0;
        sqlite3_wal_hook(m_db, &Connection::OnWalCommit, this); // replaces the automatic checkpoints
        return;
    }
    if (!m_checkpointer) return;
    m_checkpointer->Request(); // what the group left in the log
    // The automatic checkpoints again. Never fails (it only installs SQLite's
    // own hook); raising here would hide the outcome of the group's commit.
    const int rc = sqlite3_wal_autocheckpoint(m_db, m_savedAutoCheckpoint);
    if (rc != SQLITE_OK) qCWarning(lcDao) << "restoring the checkpoints of" << m_path << "failed:" << sqlite3_errstr(rc);
}

// ---- schema ----

bool Connection::HasTable(const char* name) {
    Statement s(m_db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    s.BindText(1, QString::fromLatin1(name));
    return s.Step("Cannot read the schema");
}

bool Connection::HasCatalogue() { return HasTable(kCatalogueTable); }

// Creates the catalogue when missing and brings it in line with the schema:
// tables made by others join it in their schema order, dropped ones leave it.
void Connection::EnsureCatalogue() {
    const QString cat = QuoteIdentifier(QString::fromLatin1(kCatalogueTable));
    if (!HasCatalogue())
        Exec(QStringLiteral("CREATE TABLE %1 (seq INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)").arg(cat).toUtf8().constData(),
             QStringLiteral("Cannot create the table catalogue"));
    const QByteArray sync = QStringLiteral(
        "DELETE FROM %1 WHERE name NOT IN (SELECT name FROM sqlite_master WHERE type = 'table');"
        "INSERT INTO %1 (name) SELECT name FROM sqlite_master WHERE type = 'table' AND name <> '%2'"
        " AND name <> '%3' AND name NOT IN (SELECT name FROM %1) ORDER BY rowid")
                                .arg(cat, QString::fromLatin1(kCatalogueTable), QString::fromLatin1(kNotesTable))
                                .toUtf8();
    Exec(sync.constData(), QStringLiteral("Cannot update the table catalogue"));
}

std::vector<TableInfo> Connection::ListTables() {
    const QString cat = QuoteIdentifier(QString::fromLatin1(kCatalogueTable));
    const bool hasCat = HasCatalogue();
    const QString sql =
        QStringLiteral("SELECT m.name, coalesce(l.type, 'table') FROM sqlite_master AS m"
                       " LEFT JOIN pragma_table_list AS l ON l.schema = 'main' AND l.name = m.name") +
        (hasCat ? QStringLiteral(" LEFT JOIN %1 AS c ON c.name = m.name WHERE m.type = 'table'"
                                 " ORDER BY c.seq IS NULL, c.seq, m.rowid").arg(cat)
                : QStringLiteral(" WHERE m.type = 'table' ORDER BY m.rowid"));
    Statement s(m_db, sql);
    std::vector<TableInfo> out;
    while (s.Step("Cannot list the tables")) {
        TableInfo t;
        t.name = s.Column(0).ToText();
        const QString type = s.Column(1).ToText();
        if (t.name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive) || t.name == QLatin1String(kCatalogueTable) ||
            t.name == QLatin1String(kNotesTable))
            t.attributes = dbSystemObject;
        else if (type == QLatin1String("virtual"))
            t.attributes = dbAttachedTable;
        else if (type == QLatin1String("shadow"))
            t.attributes = dbHiddenObject;
        out.push_back(std::move(t));
    }
    return out;
}

QString Connection::FindObject(const QString& name, QString* type) {
    // Every schema object shares one name space in SQLite; letter case is
    // compared in full Unicode, as the classic engine did, not ASCII only.
    Statement s(m_db, QStringLiteral("SELECT name, type FROM sqlite_master ORDER BY type <> 'table', rowid"));
    while (s.Step("Cannot read the schema")) {
        QString n = s.Column(0).ToText();
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            if (type) *type = s.Column(1).ToText();
            return n;
        }
    }
    return {};
}

namespace {
std::int16_t FieldTypeOf(const QString& declared) {
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT"))) return 4; // long integer
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return 10; // text
    return dbDouble;
}
} // namespace

std::vector<ColumnInfo> Connection::Columns(const QString& table) {
    Statement s(m_db, QStringLiteral("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"));
    s.BindText(1, table);
    std::vector<ColumnInfo> out;
    while (s.Step("Cannot read the fields of", table))
        out.push_back({s.Column(0).ToText(), FieldTypeOf(s.Column(1).ToText())});
    return out;
}

void Connection::StoreNotes(const QString& table, const std::vector<std::pair<QString, QString>>& notes, bool replaceAll) {
    const QString tn = QuoteIdentifier(QString::fromLatin1(kNotesTable));
    if (!HasTable(kNotesTable)) {
        if (notes.empty()) return;
        Exec(QStringLiteral("CREATE TABLE %1 (name TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
                            "PRIMARY KEY (name, key))").arg(tn).toUtf8().constData(),
             QStringLiteral("Cannot create the table notes"));
    }
    if (replaceAll) {
        Statement del(m_db, QStringLiteral("DELETE FROM %1 WHERE name = ?1").arg(tn));
        del.BindText(1, table);
        del.Step("Cannot update the notes of", table);
    }
    Statement put(m_db, QStringLiteral("INSERT OR REPLACE INTO %1 (name, key, value) VALUES (?1, ?2, ?3)").arg(tn));
    for (const auto& [key, value] : notes) {
        put.BindText(1, table);
        put.BindText(2, key);
        put.BindText(3, value);
        put.Step("Cannot write a note of", table);
        put.Reset();
    }
}

std::optional<QString> Connection::ReadNote(const QString& table, const QString& key) {
    if (!HasTable(kNotesTable)) return std::nullopt;
    Statement s(m_db, QStringLiteral("SELECT value FROM %1 WHERE name = ?1 AND key = ?2")
                          .arg(QuoteIdentifier(QString::fromLatin1(kNotesTable))));
    s.BindText(1, table);
    s.BindText(2, key);
    if (!s.Step("Cannot read the notes of", table)) return std::nullopt;
    return s.Column(0).ToText();
}

void Connection::WriteNote(const QString& table, const QString& key, const QString& value) {
    CheckWritable();
    CommitPending();
    Exec("BEGIN IMMEDIATE", QStringLiteral("Cannot write a note of '%1'").arg(Excerpt(table)));
    try {
        StoreNotes(table, {{key, value}}, false);
        Exec("COMMIT", QStringLiteral("Cannot write a note of '%1'").arg(Excerpt(table)));
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); // result: the error raised below
        throw;
    }
    Touch();
}

void Connection::CreateTable(const QString& name, const std::vector<ColumnInfo>& columns,
                             const std::vector<std::pair<QString, QString>>& notes) {
    CheckWritable();
    CommitPending();
    QString sql = QStringLiteral("CREATE TABLE %1 (").arg(QuoteIdentifier(name));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) sql += QStringLiteral(", ");
        sql += QuoteIdentifier(columns[i].name) + QStringLiteral(" REAL");
    }
    sql += QLatin1Char(')');
    Exec("BEGIN IMMEDIATE", QStringLiteral("Cannot create the table '%1'").arg(Excerpt(name)));
    try {
        EnsureCatalogue();
        Exec(sql.toUtf8().constData(), QStringLiteral("Cannot create the table '%1'").arg(Excerpt(name)));
        Statement add(m_db, QStringLiteral("INSERT INTO %1 (name) VALUES (?1)").arg(QuoteIdentifier(QString::fromLatin1(kCatalogueTable))));
        add.BindText(1, name);
        add.Step("Cannot record the table", name);
        add.Finalize();
        StoreNotes(name, notes, true);
        Exec("COMMIT", QStringLiteral("Cannot create the table '%1'").arg(Excerpt(name)));
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); // result: the error raised below
        throw;
    }
    Touch();
}

void Connection::DropTable(const QString& name) {
    CheckWritable();
    CommitPending();
    ++m_deletions; // also when the drop fails: the next held record is written at once either way
    Exec("BEGIN IMMEDIATE", QStringLiteral("Cannot delete the table '%1'").arg(Excerpt(name)));
    try {
        Exec(QStringLiteral("DROP TABLE %1").arg(QuoteIdentifier(name)).toUtf8().constData(),
             QStringLiteral("Cannot delete the table '%1'").arg(Excerpt(name)));
        if (HasCatalogue()) {
            Statement del(m_db, QStringLiteral("DELETE FROM %1 WHERE name = ?1").arg(QuoteIdentifier(QString::fromLatin1(kCatalogueTable))));
            del.BindText(1, name);
            del.Step("Cannot update the table catalogue");
        }
        if (HasTable(kNotesTable)) StoreNotes(name, {}, true);
        Exec("COMMIT", QStringLiteral("Cannot delete the table '%1'").arg(Excerpt(name)));
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    Touch();
}

} // namespace zz::dao
