#pragma once
// Internal to the database layer: the state behind the public objects.
#include <map>
#include <memory>
#include <vector>

#include "platform/dao/connection.h"
#include "platform/dao/dao.h"

namespace zz::dao {

[[noreturn]] void RaiseClosed(const char* what);

struct Field::Impl {
    QString name;
    std::int16_t type = dbDouble;
    std::shared_ptr<Recordset::Impl> rs; // set on a recordset's field
    int index = -1;
};

struct TableDef::Impl {
    QString name;
    std::int32_t attributes = 0;
    bool appended = false;
    bool fieldsLoaded = false;
    std::weak_ptr<Connection> conn;
    std::vector<ColumnInfo> fields;
    std::vector<std::pair<QString, QString>> notes; // set before Append, written with the table

    std::shared_ptr<Connection> Lock() const; // 3420 when the database is closed
    void LoadFields();
};

struct Fields::Impl {
    std::shared_ptr<Recordset::Impl> rs;  // a recordset's fields, or
    std::shared_ptr<TableDef::Impl> def;  // a table definition's
};

struct TableDefs::Impl {
    std::weak_ptr<Connection> conn;
    std::vector<std::shared_ptr<TableDef::Impl>> defs;
    void Load();
};

// A recordset over a table keeps the table's rowids in its order (the
// keyset) and reads the values of one field for a block of records at a
// time, when that field is first read there: a loop over one field reads
// that field only. Over a query it steps the statement as far as the records
// visited so far and keeps them.
struct Recordset::Impl {
    enum class Edit { None, Adding, Editing };

    std::shared_ptr<Connection> conn; // empty once closed
    std::int16_t type = dbOpenTable;
    bool updatable = false;
    bool isQuery = false;
    QString table;   // stored name of the table
    QString rowidName;
    std::vector<ColumnInfo> fields;

    // Position: -1 before the first record, 0..n-1 a record, n after the last.
    std::int64_t pos = 0;
    std::int64_t visited = 0;

    // Table: keyset and block cache. A block is valid for one write
    // generation of the connection; each field of it is read on first use.
    std::vector<std::int64_t> keys;
    std::int64_t blockStart = 0, blockCount = 0;
    std::uint64_t blockGeneration = 0;
    std::vector<std::vector<Variant>> blockValues; // per field: empty until read, else blockCount values
    std::vector<char> blockPresent;                // per record: 0 once a read missed its row (deleted meanwhile)
    std::map<QString, Statement> fetch;            // per list of fields read together ("1,4,")
    std::vector<char> fieldsRead;                  // per field: read in the block before this one
    Statement insert, update;

    // Query: the rows stepped so far.
    Statement query;
    bool queryDone = false;
    std::vector<Variant> rows;

    // The edit buffer of AddNew, or of a change to the current record.
    Edit edit = Edit::None;
    std::vector<double> buffer;  // per field; meaningful where not null
    std::vector<char> bufferNull;
    std::int64_t editKey = 0;

    static std::shared_ptr<Impl> Open(const std::shared_ptr<Connection>& conn, const QString& source, std::int16_t type);
    ~Impl();

    void RequireOpen() const;
    std::int64_t Fetched() const { return isQuery ? static_cast<std::int64_t>(rows.size() / std::max<std::size_t>(1, fields.size())) : static_cast<std::int64_t>(keys.size()); }
    bool HasRow(std::int64_t p);  // steps a query as far as p
    std::int64_t End();           // the record count, stepping a query to its end
    bool Bof();
    bool Eof();
    void SetPos(std::int64_t p);
    void RequireCurrent();
    const Variant& Current(int field); // the current record's value of a field
    Variant Value(int field);
    void SetValue(int field, const Variant& v);
    int FieldIndex(int field) const;
    void AddNew();
    void Update();
    void Close();
    void Release() noexcept;

private:
    void PlaceBlock(std::int64_t p);
    void LoadField(int field);
    bool StepQuery();
};

} // namespace zz::dao
