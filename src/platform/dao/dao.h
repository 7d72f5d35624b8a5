#pragma once
// The database layer the window speaks: data access objects over SQLite 3.
// Names follow the classic data access objects. Every failure raises an
// AutomationError with a clear description (numbers in automation/error.h).
// All SQL built here quotes identifiers with QuoteIdentifier and binds values.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QString>

#include "platform/automation/variant.h"

// <cstdio> defines EOF as a macro, which would hide Recordset::EOF. It is
// included above so that its include guard keeps the macro from coming back;
// code that needs the value writes std::char_traits<char>::eof().
#undef EOF

namespace zz::dao {

using automation::Ref;
using automation::Variant;

// Recordset types.
inline constexpr std::int16_t dbOpenTable = 1, dbOpenDynaset = 2, dbOpenSnapshot = 4;
// Field types: the layer stores dbDouble (7) as REAL.
inline constexpr std::int16_t dbDouble = 7;
// TableDef attribute bits.
inline constexpr std::int32_t dbSystemObject = static_cast<std::int32_t>(0x80000002u);
inline constexpr std::int32_t dbHiddenObject = 0x1;
inline constexpr std::int32_t dbAttachedTable = 0x40000000;
// The engine's column limit: fields beyond it are refused.
inline constexpr int kMaxFields = 255;
inline constexpr int kMaxNameLength = 64;

// Numbers this layer raises beyond those of automation/error.h.
namespace err {
inline constexpr int EngineError = 3000;       // any other SQLite failure (its message is in the description)
inline constexpr int InvalidArgument = 3001;   // e.g. an unknown recordset type
inline constexpr int DatabaseNotFound = 3024;  // OpenDatabase of a missing file; the open file deleted or replaced
inline constexpr int DiskFull = 3026;          // the disk is full
inline constexpr int DiskReadError = 3040;     // the disk reported a read error
inline constexpr int DiskError = 3043;         // the disk reported a write (or other I/O) error
inline constexpr int InvalidPath = 3044;       // CreateDatabase in a missing folder
inline constexpr int CannotOpenFile = 3051;    // no permission to read the file
inline constexpr int InputTableMissing = 3078; // OpenRecordset of a name that is no table and no query
inline constexpr int RecordDeleted = 3167;     // the current record was deleted meanwhile
inline constexpr int RecordLocked = 3218;      // another process holds the write lock too long
inline constexpr int InvalidOperation = 3219;  // e.g. an action query given to OpenRecordset
inline constexpr int InvalidFieldType = 3259;  // CreateField with a type other than dbDouble
inline constexpr int NoFieldDefined = 3264;    // TableDefs.Append of a definition without fields
} // namespace err

class Database;
class Connection; // the open SQLite handle, shared by a database and its recordsets

// "name" quoted for SQLite: double quotes, inner quotes doubled. Safe for every name.
QString QuoteIdentifier(const QString& name);
// Throws (3125) unless the classic engine would accept `name` for a table or field.
void CheckObjectName(const QString& name, const char* what);

class Field : public automation::Object {
public:
    QString Name() const;
    std::int16_t Type() const;
    // On a recordset's field: the current record's value, Null or a number.
    // Setting is allowed between AddNew and Update (and on a dynaset's current record).
    Variant Value() const;
    void SetValue(const Variant& v);

private:
    friend class TableDef; friend class Recordset; friend class Fields;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class Fields : public automation::Object {
public:
    std::int16_t Count() const;
    Ref<Field> Item(std::int16_t index) const;      // 3265 out of range
    Ref<Field> Item(const QString& name) const;     // without regard to case; 3265 when missing
    // On a table definition that is not appended yet: adds the field (3191 for
    // a duplicate name without regard to case, 3125 for a refused name, 3190
    // beyond kMaxFields). Refused fields change nothing.
    void Append(const Ref<Field>& field);

private:
    friend class TableDef; friend class Recordset;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class TableDef : public automation::Object {
public:
    QString Name() const;
    std::int32_t Attributes() const; // 0 for a plain table
    Ref<Field> CreateField(const QString& name, std::int16_t type) const;
    Ref<dao::Fields> Fields() const;
    // Notes of our own about the table, kept by the layer in a table of its
    // own beside the catalogue (never in the table's layout): the text under
    // `key`, none when the table has no such note (a table made by another
    // program has none). Set before Append, a note is written in the same
    // transaction as the table; after it, at once. Deleting the table deletes
    // its notes; a new table of that name starts without any.
    std::optional<QString> Note(const QString& key) const;
    void SetNote(const QString& key, const QString& value);

private:
    friend class TableDefs; friend class Database; friend class dao::Fields;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class TableDefs : public automation::Object {
public:
    // Enumeration order: creation order, stable for an unchanged file; SQLite's
    // own tables are listed with dbSystemObject, virtual tables with
    // dbAttachedTable, shadow tables of virtual tables with dbHiddenObject.
    std::int16_t Count() const;
    Ref<TableDef> Item(std::int16_t index) const;
    Ref<TableDef> Item(const QString& name) const;  // without regard to case
    // Creates the table of a new definition (3010 when a table of that name
    // exists in any letter case, 3125 for a refused name).
    void Append(const Ref<TableDef>& def);
    void Delete(const QString& name);                // 3265 when missing
    void Refresh();

private:
    friend class Database;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// A recordset keeps its connection alive while it exists, even when the
// Database object was released. After Close every use fails with 3420.
class Recordset : public automation::Object {
public:
    ~Recordset() override;
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    void Move(std::int32_t rows);
    bool BOF() const;
    bool EOF() const;
    // Records visited so far for a dynaset (all of them after MoveLast), all records for a table.
    std::int32_t RecordCount() const;
    // The type it was opened with: dbOpenTable by default for a table name, dbOpenDynaset for a query.
    std::int16_t Type() const;
    Ref<dao::Fields> Fields() const;
    void AddNew();
    void Update();
    // Batched adds, for a loop that adds many records while grouped commits
    // are on (the import): Update of a new record then holds it, and the held
    // records are written together, 16 in one statement, which costs SQLite
    // about half as much a record. They are written before any commit
    // of the database (so before the events of a yield, at the maximum delay
    // and when grouped commits end), before any other write through it, at
    // any other use of this recordset, at Close, and when batches are turned
    // off: whatever can look at the table or the file sees every record
    // added before. A failure to write them raises from the call that wrote
    // them (an Update, a commit; from a yield's commit at the next write):
    // then the records written before stay, a batch written in one statement
    // is written entirely or not at all, and no later record is written.
    // Without grouped commits, Update writes at once as always.
    void SetBatchedAdds(bool on);
    void Close();
    // Shortcuts for hot loops: the current record's value by field position.
    Variant Value(std::int16_t field) const;
    // The same as a number into `value`, as Value(field).ToR8() gives it (13
    // for a text that is no number); false, `value` untouched, for Null. A
    // stored double is read without a Variant.
    bool Number(std::int16_t field, double& value) const;
    // Several fields of a table's current record at once, into `values` (one
    // per field), when each holds a stored double that the scan has read
    // already: the record's checks made once. False when any does not (Null,
    // another kind of value, a field not yet read there, an edit under way, a
    // query's record), `values` then to be ignored: Number reads each, with
    // its own errors.
    bool StoredDoubles(std::span<const std::int16_t> fields, std::span<double> values) const;
    // A forward read for scans of millions of records: from the current
    // record of a table's recordset on, the values of `fields` of one record
    // after another, in the recordset's order, into `values` (row-major:
    // fields.size() values a record), as many records as `values` holds
    // rows, while each of them holds a stored double in every one of those
    // fields. Returns how many records were read, each value the one that
    // Number gives, and makes the record after the last one read current
    // (the position after the last record when it read to the end). It
    // stops before a record where a field holds anything else (Null, an
    // integer, a text) or that was deleted meanwhile, which is then the
    // current record, for Number to read with its own answer or error. Reads
    // nothing (0) on a query's recordset, during an edit, or without a
    // current record; 3265 for a field position out of range. One statement
    // a call, stepped and reset within it: no read is held open between calls.
    std::size_t ReadStoredDoubles(std::span<const std::int16_t> fields, std::span<double> values);
    void SetValue(std::int16_t field, const Variant& v);
    // The same for a number, without a Variant: the import writes every value this way.
    void SetDouble(std::int16_t field, double v);

private:
    friend class Database; friend class Field; friend class dao::Fields;
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

class Database : public automation::Object {
public:
    ~Database() override; // closes the database unless recordsets still hold it
    QString Name() const;  // the file path
    Ref<dao::TableDefs> TableDefs() const;
    Ref<TableDef> CreateTableDef(const QString& name) const;
    // A table name (type defaults to dbOpenTable) or one SQL query (read-only
    // result). Text after the first statement is refused (3142).
    Ref<Recordset> OpenRecordset(const QString& source, std::int16_t type = -1, std::int32_t options = 0) const;
    // Every number stored in `field` of `table` (both names quoted as
    // identifiers), in the table's order, in one forward read that keeps no
    // record: Nulls and values that are no number are left out. For readers
    // of millions of values (the legend's histogram). A missing table or
    // field fails as a query that names it does.
    std::vector<double> FieldNumbers(const QString& table, const QString& field) const;
    void Close();

    // Grouped commits (see docs/architecture.md): while on, Update writes into
    // an open transaction that is committed before the next event of a yield,
    // at least every `maxDelayMs`, and on Close. A commit fails (3024) when
    // the file at the path is no longer the one written (deleted or replaced).
    // Turning them off commits what is pending; when that fails, the rest is
    // rolled back and the failure raised: a failed commit is never followed
    // by a later one that would store writes made after it.
    void SetGroupedCommits(bool on, int maxDelayMs = 16);
    // 3024 when the path no longer names the file this database writes
    // (deleted or replaced since it was opened), as a commit finds it.
    void CheckFileInPlace();
    void CommitPending();

private:
    friend Ref<Database> OpenDatabase(const QString&, bool, bool, const QString&);
    friend Ref<Database> CreateDatabase(const QString&, const QString&, std::int32_t);
    std::shared_ptr<Connection> m_conn;
};

// Opens an existing database: shared, read-write unless readOnly. Fails at
// once (3049 not a database or damaged, 3045 locked, 3024/53 missing) and
// never changes a file that fails to open. A read-write database must pass
// SQLite's quick check before anything is written to it: at the open when it
// is not yet in write-ahead-log mode, else before its first write, which then
// fails (3049) and every later one too, leaving the file as it was.
// Corruption and I/O errors met later raise 3049, 3026 (disk full), 3040
// (read error) or 3043 (write error), their descriptions led by plain words.
Ref<Database> OpenDatabase(const QString& path, bool exclusive = false, bool readOnly = false,
                           const QString& connect = {});
// Creates a new database; `locale` is the collating-locale text
// (";LANGID=0x0409;CP=1252;COUNTRY=0"). Fails (3204) when the file exists.
Ref<Database> CreateDatabase(const QString& path, const QString& locale, std::int32_t options = 0);

} // namespace zz::dao
