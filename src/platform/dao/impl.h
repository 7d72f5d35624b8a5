#pragma once
// Internal to the database layer: the state behind the public objects.
#include <map>
#include <memory>
#include <optional>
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

// The rowids of a table recordset, in its order. While they run without a
// gap, as an imported table's do and as the records added through the
// recordset continue them, only the first and the count are kept, so a
// recordset over a million records, or one that an import fills, holds no
// list; the first key that breaks the run turns it into one.
class KeySet {
public:
    std::size_t size() const noexcept { return m_dense ? m_count : m_list.size(); }
    std::int64_t operator[](std::size_t i) const noexcept {
        return m_dense ? m_first + static_cast<std::int64_t>(i) : m_list[i];
    }
    // first, first + 1, ..., first + count - 1.
    void AssignRange(std::int64_t first, std::size_t count) noexcept {
        *this = KeySet{};
        m_first = first;
        m_count = count;
    }
    void push_back(std::int64_t key) {
        // key > first: the unsigned difference is the exact one.
        if (m_dense && (m_count == 0 || (key > m_first && static_cast<std::uint64_t>(key) -
                                                                static_cast<std::uint64_t>(m_first) == m_count))) {
            if (m_count == 0) m_first = key;
            ++m_count;
            return;
        }
        if (m_dense) {
            m_list.reserve(m_count + 1);
            for (std::size_t i = 0; i < m_count; ++i) m_list.push_back(m_first + static_cast<std::int64_t>(i));
            m_dense = false;
        }
        m_list.push_back(key);
    }
    bool dense() const noexcept { return m_dense; }

private:
    bool m_dense = true;
    std::int64_t m_first = 0;
    std::size_t m_count = 0;
    std::vector<std::int64_t> m_list; // once not dense
};

// One field's values over a block of records. A stored double, by far the
// most common value, is kept as a plain number, so reading one builds no
// Variant; Null is a mark; any other value (an integer, a text) is kept as
// the Variant that the statement's column gives, in storage made only for a
// block that holds one.
struct BlockField {
    enum Kind : std::uint8_t { Null, Number, Other };
    std::vector<double> number; // where kind is Number
    std::vector<Kind> kind;     // per record of the block
    std::vector<Variant> other; // where kind is Other; empty when the block holds none

    Variant ValueAt(std::size_t k) const {
        switch (kind[k]) {
        case Number: return Variant(number[k]);
        case Other: return other[k];
        default: return Variant::Null();
        }
    }
    // ValueAt(k).ToR8() into `value`; false for Null.
    bool NumberAt(std::size_t k, double& value) const {
        if (kind[k] == Number) {
            value = number[k];
            return true;
        }
        if (kind[k] == Null) return false; // an Other is never Null: SQLITE_NULL is marked Null
        value = other[k].ToR8();
        return true;
    }
};

// A recordset over a table keeps the table's rowids in its order (the
// keyset) and reads the values of one field for a block of records at a
// time, when that field is first read there: a loop over one field reads
// that field only. Over a query it steps the statement as far as the records
// visited so far and keeps them.
struct Recordset::Impl : std::enable_shared_from_this<Recordset::Impl> {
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
    KeySet keys;
    // A table recordset with records takes its keys at its first use that
    // needs them (LoadKeys); a MoveLast before then lands on the last of them.
    bool keysPending = false;
    bool lastPending = false;
    std::int64_t openFirst = 0, openLast = 0; // the first and last key at Open
    std::int64_t openVersion = 0;             // the database's data_version then
    std::uint64_t openGeneration = 0;         // and the connection's write count
    std::int64_t blockStart = 0, blockCount = 0;
    std::uint64_t blockGeneration = 0;
    std::vector<BlockField> blockFields;           // per field: blockCount values where blockLoaded
    std::vector<char> blockLoaded;                 // per field: read for the current block
    std::vector<char> blockPresent;                // per record: 0 once a read missed its row (deleted meanwhile)
    std::vector<char> blockFound;                  // per record: its row met by the read under way
    std::map<QString, Statement> fetch;            // per list of fields read together ("1,4,")
    std::vector<char> fieldsRead;                  // per field: read in the block before this one
    Statement insert, update;
    // Batched adds (SetBatchedAdds): records added and not yet written, their
    // values record after record (fields.size() each), held until kAddBatch
    // are there or the connection writes them (before any commit or other
    // write), or any other use of this recordset. batchInsert writes
    // kAddBatch in one statement: SQLite's cost per statement (a cursor
    // opened and moved to the end of the table, the statement's end) is most
    // of an insert's.
    static constexpr std::size_t kAddBatch = 16;
    bool batchAdds = false;
    std::uint64_t deletionsSeen = 0; // the connection's deletions() at the last held record
    std::size_t heldRecords = 0;
    std::vector<double> heldValues;
    std::vector<char> heldNull;
    Statement batchInsert;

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
    // Writes the held records: all of them in order, or, when that fails,
    // none, raising the failure (named as Update names its own). Never
    // writes them twice: they are no longer held once it began.
    void WriteHeld();
    void PrepareInsert();
    // RequireOpen, and the keys taken if they are still to come.
    void Ready();
    std::int64_t Fetched() const { return isQuery ? static_cast<std::int64_t>(rows.size() / std::max<std::size_t>(1, fields.size())) : static_cast<std::int64_t>(keys.size()); }
    bool HasRow(std::int64_t p);  // steps a query as far as p
    std::int64_t End();           // the record count, stepping a query to its end
    bool Bof();
    bool Eof();
    void SetPos(std::int64_t p);
    void RequireCurrent();
    Variant Current(int field); // the current record's value of a field
    bool CurrentNumber(int field, double& value); // the same as a number (ToR8); false for Null
    Variant Value(int field);
    bool Number(int field, double& value);
    bool StoredDoubles(std::span<const std::int16_t> fields, std::span<double> values) const;
    std::size_t ReadStoredDoubles(std::span<const std::int16_t> fields, std::span<double> values);
    void SetValue(int field, const Variant& v);
    void SetDouble(int field, std::optional<double> v); // nullopt: Null
    int FieldIndex(int field) const;
    void AddNew();
    void Update();
    void Close();
    void Release() noexcept;

private:
    // True when the current record is a table's, inside the block, its field
    // read there and no edit under way: then `k` is its place in the block
    // and its value is the one the full checks would come to.
    bool InBlock(int field, std::size_t& k) const {
        if (!conn || isQuery || keysPending || edit != Edit::None || pos < blockStart || pos >= blockStart + blockCount ||
            field < 0 || static_cast<std::size_t>(field) >= blockLoaded.size() || !blockLoaded[static_cast<std::size_t>(field)] ||
            blockGeneration != conn->generation() || pos >= static_cast<std::int64_t>(keys.size()))
            return false;
        k = static_cast<std::size_t>(pos - blockStart);
        Q_ASSERT(k < blockPresent.size());
        return blockPresent[k] != 0;
    }
    // The block's invariant: records [blockStart, blockStart + blockCount)
    // of the keyset, at least one, their keys ascending (the merge of
    // LoadField needs them so); a presence mark per record; the marks per
    // field sized to the fields; each field read for the block holding a
    // value mark and a number per record. Reads every key of the block: for
    // Q_ASSERT, once per block placed or field read.
    bool BlockIsSound() const;
    // The current record's place in the block, the block read as far as `field`
    // (3167 when the record is gone). A table's current record only.
    std::size_t Locate(int field);
    void LoadKeys();
    void PlaceBlock(std::int64_t p);
    void LoadField(int field);
    bool StepQuery();
};

} // namespace zz::dao
