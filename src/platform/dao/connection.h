#pragma once
// Internal to the database layer: the shared SQLite handle, prepared
// statements, error mapping and the grouped-commit transaction.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include "platform/automation/error.h"
#include "platform/automation/yield.h"
#include "platform/dao/dao.h"

namespace zz::dao {

// Our own catalogue of table creation order. Its name holds "!", which
// CheckObjectName refuses, so no table made through this layer can clash.
inline constexpr const char* kCatalogueTable = "zz!tabledefs";
// Our own notes about tables (TableDef::Note): table name, key, text. Kept
// beside the tables, never in their layout; same "!" rule as the catalogue.
inline constexpr const char* kNotesTable = "zz!tablenotes";

// Makes a double-quoted token an identifier only, never a text literal:
// "NoSuchField" is then an error, not the text NoSuchField. For every handle.
void RefuseDoubleQuotedStrings(sqlite3* db, const QString& path);

// While grouped commits are on, the write-ahead log is checkpointed in the
// background each time it has grown by this much (Connection::Checkpointer).
inline constexpr std::int64_t kBulkCheckpointBytes = 32 * 1024 * 1024;

// Raises an AutomationError for a failed SQLite call: the number follows the
// result code (or `number` when given), the description holds `what` and
// SQLite's own message.
[[noreturn]] void RaiseSqlite(sqlite3* db, int rc, const QString& what, int number = 0);

// One prepared statement. Move-only; finalized on destruction.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, const QString& sql);
    // Takes ownership of a statement prepared elsewhere.
    static Statement Adopt(sqlite3* db, sqlite3_stmt* stmt) noexcept;
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    explicit operator bool() const noexcept { return m_stmt != nullptr; }
    sqlite3_stmt* get() const noexcept { return m_stmt; }
    // True when a row is ready, false when done. On error the statement is
    // reset and the error raised, described as `what` and the quoted `subject`
    // (texts built only then: this runs once per record).
    bool Step(const char* what, const QString& subject = {});
    // Resets, keeping the bindings (every user binds all parameters); never
    // fails, since the errors of the last step were raised already.
    void Reset() noexcept;
    void BindDouble(int i, double v);
    void BindNull(int i);
    void BindInt64(int i, std::int64_t v);
    void BindText(int i, const QString& v);
    Variant Column(int i) const;               // Null, a number or text
    void Finalize() noexcept;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

struct TableInfo {
    QString name;
    std::int32_t attributes = 0;
};

struct ColumnInfo {
    QString name;
    std::int16_t type = dbDouble;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Opens an existing file after probing it, or creates a new one.
    static std::shared_ptr<Connection> Open(const QString& path, bool exclusive, bool readOnly);
    static std::shared_ptr<Connection> Create(const QString& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const noexcept { return m_db; }
    const QString& path() const noexcept { return m_path; }
    bool readOnly() const noexcept { return m_readOnly; }

    // Runs SQL without results (one or more statements of our own).
    void Exec(const char* sql, const QString& what);

    // Fails (3027) on a read-only connection, (3049) while the file fails
    // SQLite's quick check (run before the first write), and reports a failure
    // of an earlier commit that ran where it could not raise.
    // `keepHeld`: the records a recordset holds stay held (its own next
    // record is being added); otherwise they are written first.
    void CheckWritable(bool keepHeld = false);
    // Every write goes between BeginWrite and EndWrite. While grouped commits
    // are on, BeginWrite opens the group's transaction (and reports a failure
    // of an earlier commit that ran where it could not raise); EndWrite
    // commits it once it is older than the maximum delay.
    void BeginWrite(bool keepHeld = false);
    void EndWrite();
    // After a failed write: true when the failure rolled back the group's
    // transaction, so that the writes since its last commit are lost.
    bool GroupLost() noexcept;
    // Commits the group's transaction, if one is open; then fails (3024) when
    // the path no longer names the file written (deleted or replaced).
    void CommitPending();
    // Off commits what is pending and, when that fails, rolls back the rest
    // and raises the failure (grouped commits are off in either case).
    void SetGroupedCommits(bool on, int maxDelayMs);
    // 3024 when the path no longer names the file this connection writes.
    void CheckFileInPlace() { CheckInPlace(); }
    bool grouped() const noexcept { return m_grouped; }

    // Records a recordset holds back to write several in one statement
    // (Recordset::SetBatchedAdds): `write` writes them, raising when that
    // fails. The connection calls it before every commit and every other
    // write, so that nothing it commits or does comes before records added
    // earlier. One holder at a time; WriteHeldRecords clears it first, so a
    // write made by `write` itself does not call it again.
    void HoldRecords(std::function<void()> write) { m_writeHeld = std::move(write); }
    void WriteHeldRecords() {
        if (m_writeHeld) std::exchange(m_writeHeld, nullptr)();
    }

    // Counts writes through this connection; cached rows of an older count are re-read.
    std::uint64_t generation() const noexcept { return m_generation; }
    void Touch() noexcept { ++m_generation; }
    // Counts the tables deleted through this connection: a recordset that
    // holds records (HoldRecords) writes at once after one, so that a record
    // of a deleted table fails at its own Update.
    std::uint64_t deletions() const noexcept { return m_deletions; }

    // The tables in enumeration order with their attribute words.
    std::vector<TableInfo> ListTables();
    // The name as stored of the schema object (table, view, index, trigger)
    // of that name in any letter case, and its type; empty when none.
    QString FindObject(const QString& name, QString* type = nullptr);
    std::vector<ColumnInfo> Columns(const QString& table);
    // Creates a table in creation-order catalogue, with its notes, in one
    // transaction; refusals raise before anything changes.
    void CreateTable(const QString& name, const std::vector<ColumnInfo>& columns,
                     const std::vector<std::pair<QString, QString>>& notes = {});
    // Drops the table with its notes.
    void DropTable(const QString& name);
    // A note of a table (name as stored), none when it has none.
    std::optional<QString> ReadNote(const QString& table, const QString& key);
    // Writes a note of an existing table (its own transaction).
    void WriteNote(const QString& table, const QString& key, const QString& value);

private:
    Connection() = default;
    void CommitNoThrow() noexcept;
    QString JournalMode(); // lower case: "wal", "delete", ...
    // PRAGMA quick_check: 3049 unless it finds the file intact.
    void QuickCheck();
    // Notes the device and inode of the file at the path, just opened.
    void RememberFile();
    // 3024 when the path no longer names the file this connection writes.
    void CheckInPlace();
    void SetBulkCheckpoints(bool on);
    class Checkpointer;
    static int OnWalCommit(void* self, sqlite3* db, const char* name, int frames);
    void ApplyOpenSettings(bool exclusive);
    bool HasCatalogue();
    bool HasTable(const char* name);
    // Inside a write transaction: the notes table exists, `table` has no notes
    // left from a table of that name that another program dropped, then `notes`.
    void StoreNotes(const QString& table, const std::vector<std::pair<QString, QString>>& notes, bool replaceAll);
    void EnsureCatalogue(); // inside a write transaction

    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_readOnly = false;
    bool m_checkPending = false; // quick check due before the first write

    bool m_grouped = false;
    bool m_inGroup = false;
    int m_maxDelayMs = 16;
    std::chrono::steady_clock::time_point m_groupStart;
    automation::YieldHookId m_hook = 0;
    bool m_exclusive = false;
    int m_savedAutoCheckpoint = 1000; // wal_autocheckpoint outside grouped commits
    int m_bulkFrames = 0;             // kBulkCheckpointBytes in log frames
    int m_framesAtRequest = 0;        // the log's length at the last checkpoint asked for
    std::unique_ptr<Checkpointer> m_checkpointer;
    std::function<void()> m_writeHeld; // see HoldRecords
    std::uint64_t m_deletions = 0;
    bool m_hasDeferredError = false;
    automation::AutomationError m_deferredError{0, {}};

    std::uint64_t m_generation = 0;
    bool m_fileKnown = false;
    std::uint64_t m_fileDev = 0, m_fileIno = 0;
};

} // namespace zz::dao
