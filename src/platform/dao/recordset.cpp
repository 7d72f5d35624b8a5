// Recordsets: navigation over a keyset of rowids (tables) or over the rows a
// query has produced so far, a block cache of values, and the edit buffer.
#include <algorithm>
#include <limits>

#include <QLoggingCategory>
#include <QStringList>

#include "platform/dao/impl.h"
#include "platform/automation/text.h"

Q_DECLARE_LOGGING_CATEGORY(lcDao)

namespace zz::dao {

namespace aerr = automation::err;
using automation::AutomationError;
using automation::Excerpt;
using automation::FromUtf8Exact;
using automation::Raise;

namespace {

// Records whose values one read brings into the cache: kBlock at first and
// after any jump; a forward scan that goes on where its block ended doubles
// the next block, up to kScanBlock, so that a long scan pays the statement's
// reset, bind and seek once per thousands of records. A record deleted by
// another process after its block was read still reads as it was: the larger
// block widens that window, not its kind.
constexpr std::int64_t kBlock = 256;
constexpr std::int64_t kScanBlock = 4096;

const QString kSource = QStringLiteral("zz.dao");

bool LooksLikeQuery(const QString& source) {
    const QString t = source.trimmed();
    for (const char* word : {"select", "with", "values"}) {
        const QLatin1String w(word);
        if (t.startsWith(w, Qt::CaseInsensitive) && (t.size() == w.size() || !t.at(w.size()).isLetterOrNumber()))
            return true;
    }
    return t.startsWith(QLatin1Char('('));
}

// Prepares exactly one statement of `sql`. What follows it may only be
// blanks, semicolons and comments (3142 otherwise); it must read and return
// columns (3219 otherwise).
Statement PrepareQuery(sqlite3* db, const QString& sql) {
    // SQLite would stop reading at a NUL and silently ignore the rest.
    if (sql.contains(QChar(0)))
        Raise(aerr::SqlSyntax, QStringLiteral("Characters found after end of SQL statement: the query holds a NUL character."), kSource);
    const QByteArray utf8 = sql.toUtf8();
    const char* begin = utf8.constData();
    const char* end = begin + utf8.size();
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, begin, static_cast<int>(utf8.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        // A damaged file or a disk fault met while reading the schema is no
        // fault of the query: named as such (3049, 3040, ...).
        const int primary = rc & 0xff;
        if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR || primary == SQLITE_FULL)
            RaiseSqlite(db, rc, QStringLiteral("Cannot read the query '%1'").arg(Excerpt(sql)));
        const QString message = Excerpt(FromUtf8Exact(sqlite3_errmsg(db)));
        const int number = message.startsWith(QLatin1String("no such table")) ? err::InputTableMissing : aerr::QueryFailed;
        Raise(number, QStringLiteral("The query '%1' is not valid: %2 (SQLite error %3).").arg(Excerpt(sql), message).arg(rc), kSource);
    }
    if (!stmt) Raise(aerr::QueryFailed, QStringLiteral("The query '%1' holds no statement.").arg(Excerpt(sql)), kSource);
    Statement result = Statement::Adopt(db, stmt);
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* after = nullptr;
        rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, &after);
        sqlite3_finalize(next);
        if (rc != SQLITE_OK || next)
            Raise(aerr::SqlSyntax, QStringLiteral("Characters found after end of SQL statement: '%1'.").arg(Excerpt(FromUtf8Exact(tail, end - tail).trimmed())),
                  kSource);
        if (!after || after == tail) break;
        tail = after;
    }
    if (!sqlite3_stmt_readonly(result.get()) || sqlite3_column_count(result.get()) == 0)
        Raise(err::InvalidOperation, QStringLiteral("Only a query that reads records can be opened as a recordset: '%1'.").arg(Excerpt(sql)),
              kSource);
    return result;
}

// The quoted field names, comma-separated.
QString Join(const std::vector<ColumnInfo>& fields) {
    QString out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += QStringLiteral(", ");
        out += QuoteIdentifier(fields[i].name);
    }
    return out;
}

} // namespace

void RaiseClosed(const char* what) {
    Raise(aerr::ObjectClosed, QStringLiteral("Object invalid or no longer set: the %1 is closed.").arg(QLatin1String(what)), kSource);
}

// ---- Impl ----

std::shared_ptr<Recordset::Impl> Recordset::Impl::Open(const std::shared_ptr<Connection>& conn, const QString& source,
                                                      std::int16_t type) {
    if (type != -1 && type != dbOpenTable && type != dbOpenDynaset && type != dbOpenSnapshot)
        Raise(err::InvalidArgument, QStringLiteral("Invalid argument: %1 is not a recordset type.").arg(type), kSource);
    conn->WriteHeldRecords(); // records held by another recordset of this connection are read too
    auto rs = std::make_shared<Impl>();
    rs->conn = conn;
    QString objectType;
    const QString stored = conn->FindObject(source, &objectType);
    QString sql;
    if (!stored.isEmpty() && objectType == QLatin1String("table")) {
        rs->type = type == -1 ? dbOpenTable : type;
        rs->updatable = rs->type != dbOpenSnapshot && !conn->readOnly();
        rs->table = stored;
        rs->fields = conn->Columns(stored);
        for (const char* alias : {"rowid", "_rowid_", "oid"}) {
            const QString a = QString::fromLatin1(alias);
            if (std::none_of(rs->fields.begin(), rs->fields.end(),
                             [&](const ColumnInfo& c) { return c.name.compare(a, Qt::CaseInsensitive) == 0; })) {
                rs->rowidName = a;
                break;
            }
        }
        if (rs->rowidName.isEmpty())
            Raise(err::InvalidOperation, QStringLiteral("The table '%1' cannot be opened: its fields hide every name of its row key.").arg(Excerpt(stored)),
                  kSource);
        // The first and the last key: two look-ups in the table's tree. The
        // keys are taken to run from one to the other without a gap, as an
        // imported table's do; the first use that needs them checks it
        // (LoadKeys), so that opening a recordset and moving to its last
        // record, as the catalogue rebuild does for every data source, reads
        // no record and counts none, at any size.
        Statement range(conn->db(), QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2), "
                                                   "(SELECT data_version FROM pragma_data_version)")
                                        .arg(rs->rowidName, QuoteIdentifier(stored)));
        if (range.Step("Cannot read the records of", stored) && sqlite3_column_type(range.get(), 0) != SQLITE_NULL) {
            rs->openFirst = sqlite3_column_int64(range.get(), 0);
            rs->openLast = sqlite3_column_int64(range.get(), 1);
            rs->openVersion = sqlite3_column_int64(range.get(), 2);
            rs->openGeneration = conn->generation();
            rs->keysPending = true;
        }
    } else {
        if (!stored.isEmpty() && objectType == QLatin1String("view")) sql = QStringLiteral("SELECT * FROM %1").arg(QuoteIdentifier(stored));
        else if (LooksLikeQuery(source)) sql = source;
        else
            Raise(err::InputTableMissing, QStringLiteral("Cannot find the input table or query '%1'.").arg(Excerpt(source)), kSource);
        rs->isQuery = true;
        rs->type = type == -1 ? dbOpenDynaset : type;
        rs->updatable = false;
        rs->query = PrepareQuery(conn->db(), sql);
        const int n = sqlite3_column_count(rs->query.get());
        for (int i = 0; i < n; ++i) {
            const char* decl = sqlite3_column_decltype(rs->query.get(), i);
            ColumnInfo c;
            c.name = FromUtf8Exact(sqlite3_column_name(rs->query.get(), i));
            const QString d = QString::fromUtf8(decl ? decl : "").toUpper();
            c.type = d.contains(QLatin1String("INT")) ? std::int16_t(4)
                     : (d.contains(QLatin1String("CHAR")) || d.contains(QLatin1String("TEXT"))) ? std::int16_t(10)
                                                                                              : dbDouble;
            rs->fields.push_back(c);
        }
    }
    rs->pos = 0;
    if (rs->keysPending || rs->HasRow(0)) rs->visited = 1;
    return rs;
}

// The keys in order, for a table whose first and last key Open read. When
// the table now holds exactly the records from the first to the last, the
// keys run without a gap and stay as Open took them (the count reads each
// leaf page's header, no record). Otherwise, when nothing was written to the
// database since Open (by this connection or another), the table is as it was
// then and its keys are read one by one. When something was written, the
// table may have lost records since Open: the keys stay as Open took them,
// and a record that is gone reads as deleted (3167), as one deleted after
// the keys were read does. A MoveLast made before lands on the last key.
void Recordset::Impl::LoadKeys() {
    conn->WriteHeldRecords();
    const QString quoted = QuoteIdentifier(table);
    Statement range(conn->db(), QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2), "
                                               "(SELECT count(*) FROM %2), (SELECT data_version FROM pragma_data_version)")
                                    .arg(rowidName, quoted));
    const std::uint64_t span = static_cast<std::uint64_t>(openLast) - static_cast<std::uint64_t>(openFirst);
    bool keep = false;
    if (range.Step("Cannot read the records of", table)) {
        const bool sameRange = sqlite3_column_type(range.get(), 0) != SQLITE_NULL &&
                               sqlite3_column_int64(range.get(), 0) == openFirst &&
                               sqlite3_column_int64(range.get(), 1) == openLast;
        const bool complete = sameRange && static_cast<std::uint64_t>(sqlite3_column_int64(range.get(), 2)) - 1 == span;
        const bool unchanged = sqlite3_column_int64(range.get(), 3) == openVersion && conn->generation() == openGeneration;
        keep = complete || !unchanged;
    }
    range.Finalize();
    keys = {};
    if (keep) {
        keys.AssignRange(openFirst, static_cast<std::size_t>(span + 1));
    } else {
        Statement all(conn->db(), QStringLiteral("SELECT %1 FROM %2 ORDER BY %1").arg(rowidName, quoted));
        while (all.Step("Cannot read the records of", table)) keys.push_back(sqlite3_column_int64(all.get(), 0));
    }
    keysPending = false;
    const auto n = static_cast<std::int64_t>(keys.size());
    visited = std::min(visited, n);
    if (lastPending) {
        lastPending = false;
        pos = n > 0 ? n - 1 : 0;
        visited = n;
    }
}

void Recordset::Impl::Ready() {
    RequireOpen();
    if (heldRecords) WriteHeld(); // any other use sees every record added
    if (keysPending) LoadKeys();
}

Recordset::Impl::~Impl() { Release(); }

void Recordset::Impl::Release() noexcept {
    edit = Edit::None;
    keysPending = lastPending = false;
    fetch.clear();
    insert.Finalize();
    update.Finalize();
    query.Finalize();
    keys = {};
    rows = {};
    blockFields = {};
    blockFound = {};
    blockLoaded = {};
    blockPresent = {};
    conn.reset();
}

void Recordset::Impl::RequireOpen() const {
    if (!conn) RaiseClosed("recordset");
}

bool Recordset::Impl::StepQuery() {
    if (queryDone) return false;
    conn->WriteHeldRecords();
    try {
        if (!query.Step("Cannot read the result of the query")) {
            queryDone = true;
            query.Finalize(); // ends the read transaction of the statement
            return false;
        }
    } catch (const AutomationError&) {
        queryDone = true;
        query.Finalize();
        throw;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) rows.push_back(query.Column(static_cast<int>(i)));
    return true;
}

bool Recordset::Impl::HasRow(std::int64_t p) {
    if (p < 0) return false;
    if (isQuery)
        while (Fetched() <= p && StepQuery()) {}
    return p < Fetched();
}

std::int64_t Recordset::Impl::End() {
    if (isQuery)
        while (StepQuery()) {}
    return Fetched();
}

bool Recordset::Impl::Bof() { return pos < 0 || !HasRow(0); }
bool Recordset::Impl::Eof() { return pos < 0 ? !HasRow(0) : !HasRow(pos); }

void Recordset::Impl::SetPos(std::int64_t p) {
    edit = Edit::None; // moving drops an unsaved edit, as the classic engine did
    pos = p;
    if (HasRow(p)) visited = std::max(visited, p + 1);
}

void Recordset::Impl::RequireCurrent() {
    if (pos < 0 || !HasRow(pos)) Raise(aerr::NoCurrentRecord, QStringLiteral("No current record."), kSource);
}

int Recordset::Impl::FieldIndex(int field) const {
    if (field < 0 || field >= static_cast<int>(fields.size()))
        Raise(aerr::ItemNotFound, QStringLiteral("Item not found in this collection: there is no field %1.").arg(field), kSource);
    return field;
}

// Chooses the block of records around p: starting at p when moving forward,
// ending at p when moving backward. Values are read per field later.
void Recordset::Impl::PlaceBlock(std::int64_t p) {
    const std::int64_t n = static_cast<std::int64_t>(keys.size());
    std::int64_t start = p;
    std::int64_t size = kBlock;
    if (p < blockStart && blockCount > 0) start = std::max<std::int64_t>(0, p - kBlock + 1);
    else if (blockCount > 0 && p == blockStart + blockCount) size = std::min(kScanBlock, 2 * blockCount);
    std::int64_t count = std::min(size, n - start);
    // The merge of LoadField needs ascending keys; a key out of order (a reused rowid) starts a new block.
    for (std::int64_t i = start + 1; i < start + count; ++i)
        if (keys[static_cast<std::size_t>(i)] <= keys[static_cast<std::size_t>(i - 1)]) {
            if (i <= p) start = p;
            count = std::max<std::int64_t>(1, i - start);
            break;
        }
    blockStart = start;
    blockCount = count;
    blockGeneration = conn->generation();
    // The values' storage is kept from block to block; only the marks change.
    blockFields.resize(fields.size());
    blockLoaded.resize(fields.size(), 0);
    fieldsRead = blockLoaded;
    std::fill(blockLoaded.begin(), blockLoaded.end(), 0);
    blockPresent.assign(static_cast<std::size_t>(count), 1);
    Q_ASSERT(BlockIsSound() && blockStart <= p && p < blockStart + blockCount);
}

bool Recordset::Impl::BlockIsSound() const {
    const auto n = static_cast<std::int64_t>(keys.size());
    if (blockCount < 1 || blockStart < 0 || blockStart + blockCount > n) return false;
    for (std::int64_t i = blockStart + 1; i < blockStart + blockCount; ++i)
        if (keys[static_cast<std::size_t>(i)] <= keys[static_cast<std::size_t>(i - 1)]) return false;
    const auto count = static_cast<std::size_t>(blockCount);
    if (blockPresent.size() != count || blockFields.size() != fields.size() || blockLoaded.size() != fields.size())
        return false;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const BlockField& b = blockFields[f];
        if (blockLoaded[f] && (b.kind.size() != count || b.number.size() != count || !(b.other.empty() || b.other.size() == count)))
            return false;
    }
    return true;
}

// Reads `field` of the block, and with it, in the same statement, every
// field that the block before had read: a scan that reads several fields of
// each record costs one statement per block, not one per field.
void Recordset::Impl::LoadField(int field) {
    conn->WriteHeldRecords();
    std::vector<int> load{field};
    for (std::size_t g = 0; g < fieldsRead.size() && g < fields.size(); ++g)
        if (fieldsRead[g] && static_cast<int>(g) != field && !blockLoaded[g]) load.push_back(static_cast<int>(g));
    std::sort(load.begin(), load.end());
    QString key;
    for (int f : load) key += QString::number(f) + u',';
    // The statement that reads `load` over a range of keys, each row's key
    // first (`keyed`), or the values alone.
    const auto statement = [&](bool keyed) -> Statement& {
        const QString name = keyed ? key : key + u'v';
        auto it = fetch.find(name);
        if (it == fetch.end()) {
            QStringList columns;
            if (keyed) columns << rowidName;
            for (int f : load) columns << QuoteIdentifier(fields[static_cast<std::size_t>(f)].name);
            it = fetch.emplace(name, Statement(conn->db(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 BETWEEN ?1 AND ?2 ORDER BY %3")
                                                               .arg(columns.join(QStringLiteral(", ")), QuoteIdentifier(table), rowidName)))
                     .first;
        }
        return it->second;
    };
    const auto count = static_cast<std::size_t>(blockCount);
    std::vector<BlockField*> out;
    out.reserve(load.size());
    for (int f : load) out.push_back(&blockFields[static_cast<std::size_t>(f)]);
    // Every value starts as Null: a record the statement does not return
    // stays so and is marked missing below.
    const auto clear = [&] {
        for (BlockField* b : out) {
            b->kind.assign(count, BlockField::Null);
            b->number.resize(count);
            b->other.clear();
        }
    };
    // The values of the statement's current row, from column `first` on,
    // into record k of the block.
    const auto readRow = [&](Statement& s, int first, std::size_t k) {
        for (std::size_t j = 0; j < out.size(); ++j) {
            BlockField& b = *out[j];
            const int column = static_cast<int>(j) + first;
            // The common case, a stored double, read with one call into the
            // statement (the connection is used by one thread at a time,
            // opened without a mutex, so the column's value may be read in
            // place) and kept as a plain number.
            sqlite3_value* v = sqlite3_column_value(s.get(), column);
            const int stored = sqlite3_value_type(v);
            if (stored == SQLITE_FLOAT) {
                b.number[k] = sqlite3_value_double(v);
                b.kind[k] = BlockField::Number;
            } else if (stored != SQLITE_NULL) {
                if (b.other.empty()) b.other.resize(count);
                b.other[k] = s.Column(column);
                b.kind[k] = BlockField::Other;
            }
        }
    };
    clear();
    const std::int64_t first = keys[static_cast<std::size_t>(blockStart)];
    const std::int64_t last = keys[static_cast<std::size_t>(blockStart + blockCount - 1)];
    bool placed = false;
    Statement* reading = nullptr;
    try {
        // Keys without a gap (ascending, so from `first` to `last` there are
        // exactly `count`): the statement returns a row for each record that
        // is still there, in key order, and nothing else. When it returns
        // `count` rows, row k is record k, and no key is read; fewer means
        // that some are gone, and the block is read again with the keys.
        if (static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) == count - 1) {
            Statement& values = statement(false);
            reading = &values;
            values.BindInt64(1, first);
            values.BindInt64(2, last);
            std::size_t stepped = 0;
            while (stepped < count && values.Step("Cannot read the records of", table)) readRow(values, 0, stepped++);
            values.Reset(); // holds no read transaction between reads
            placed = stepped == count;
            if (!placed) clear();
        }
        if (!placed) {
            Statement& keyed = statement(true);
            reading = &keyed;
            keyed.BindInt64(1, first);
            keyed.BindInt64(2, last);
            // The storage of the marks is kept from block to block, as the values' is.
            blockFound.assign(count, 0);
            for (std::size_t k = 0; k < count && keyed.Step("Cannot read the records of", table);) {
                const std::int64_t rowid = sqlite3_column_int64(keyed.get(), 0);
                while (k < count && keys[static_cast<std::size_t>(blockStart) + k] < rowid) ++k; // deleted meanwhile
                if (k < count && keys[static_cast<std::size_t>(blockStart) + k] == rowid) {
                    blockFound[k] = 1;
                    readRow(keyed, 1, k);
                    ++k;
                }
            }
            keyed.Reset();
            for (std::size_t i = 0; i < count; ++i) blockPresent[i] = blockPresent[i] && blockFound[i];
        }
    } catch (...) {
        if (reading) reading->Reset();
        for (BlockField* b : out) {
            b->kind.clear();
            b->other.clear();
        }
        throw;
    }
    for (int f : load) blockLoaded[static_cast<std::size_t>(f)] = 1;
    Q_ASSERT(BlockIsSound());
}

std::size_t Recordset::Impl::Locate(int field) {
    if (pos < blockStart || pos >= blockStart + blockCount || blockGeneration != conn->generation()) PlaceBlock(pos);
    if (!blockLoaded[static_cast<std::size_t>(field)]) LoadField(field);
    const std::size_t k = static_cast<std::size_t>(pos - blockStart);
    if (!blockPresent[k]) Raise(err::RecordDeleted, QStringLiteral("Record is deleted."), kSource);
    return k;
}

Variant Recordset::Impl::Current(int field) {
    RequireCurrent();
    if (isQuery) return rows[static_cast<std::size_t>(pos) * fields.size() + static_cast<std::size_t>(field)];
    const std::size_t k = Locate(field);
    return blockFields[static_cast<std::size_t>(field)].ValueAt(k);
}

bool Recordset::Impl::CurrentNumber(int field, double& value) {
    RequireCurrent();
    if (isQuery) {
        const Variant& v = rows[static_cast<std::size_t>(pos) * fields.size() + static_cast<std::size_t>(field)];
        if (v.IsNull()) return false;
        value = v.ToR8();
        return true;
    }
    const std::size_t k = Locate(field);
    return blockFields[static_cast<std::size_t>(field)].NumberAt(k, value);
}

Variant Recordset::Impl::Value(int field) {
    std::size_t k = 0;
    if (InBlock(field, k)) return blockFields[static_cast<std::size_t>(field)].ValueAt(k);
    Ready();
    const int i = FieldIndex(field);
    if (edit != Edit::None) {
        const std::size_t f = static_cast<std::size_t>(i);
        return bufferNull[f] ? Variant::Null() : Variant(buffer[f]);
    }
    return Current(i);
}

bool Recordset::Impl::Number(int field, double& value) {
    std::size_t k = 0;
    if (InBlock(field, k)) return blockFields[static_cast<std::size_t>(field)].NumberAt(k, value);
    Ready();
    const int i = FieldIndex(field);
    if (edit != Edit::None) {
        const std::size_t f = static_cast<std::size_t>(i);
        if (bufferNull[f]) return false;
        value = buffer[f];
        return true;
    }
    return CurrentNumber(i, value);
}

bool Recordset::Impl::StoredDoubles(std::span<const std::int16_t> wanted, std::span<double> values) const {
    std::size_t k = 0;
    if (wanted.empty() || wanted.size() > values.size() || !InBlock(wanted[0], k)) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto f = static_cast<std::size_t>(wanted[i]);
        // InBlock checked the first field; the others are checked here alike.
        if (wanted[i] < 0 || f >= blockLoaded.size() || !blockLoaded[f]) return false;
        const BlockField& b = blockFields[f];
        if (b.kind[k] != BlockField::Number) return false;
        values[i] = b.number[k];
    }
    return true;
}

std::size_t Recordset::Impl::ReadStoredDoubles(std::span<const std::int16_t> wanted, std::span<double> values) {
    Ready();
    conn->WriteHeldRecords(); // records another recordset of this connection holds are read too
    for (const std::int16_t f : wanted) FieldIndex(f);
    const std::size_t n = keys.size();
    if (isQuery || edit != Edit::None || wanted.empty() || pos < 0 || static_cast<std::size_t>(pos) >= n) return 0;
    const std::size_t nf = wanted.size();
    const auto start = static_cast<std::size_t>(pos);
    // The records asked for, as far as their keys ascend: the statement
    // returns rows in key order, so a key out of order (a reused rowid)
    // ends the read before it.
    std::size_t count = std::min(values.size() / nf, n - start);
    for (std::size_t i = 1; i < count; ++i)
        if (keys[start + i] <= keys[start + i - 1]) count = i;
    if (count == 0) return 0;
    const std::int64_t first = keys[start], last = keys[start + count - 1];
    // The statement of `columns` over the run's range of keys, prepared once
    // per recordset and list of fields.
    const auto statement = [&](const QString& name, const QString& columns) -> Statement& {
        auto it = fetch.find(name);
        if (it == fetch.end())
            it = fetch.emplace(name, Statement(conn->db(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 BETWEEN ?1 AND ?2 ORDER BY %3")
                                                               .arg(columns, QuoteIdentifier(table), rowidName)))
                     .first;
        Statement& st = it->second;
        st.BindInt64(1, first);
        st.BindInt64(2, last);
        return st;
    };
    QString list, names;
    for (const std::int16_t f : wanted) {
        list += QString::number(f) + u',';
        names += QStringLiteral(", ") + QuoteIdentifier(fields[static_cast<std::size_t>(f)].name);
    }
    // Row values into record `done` of the read; false at the first value that is no stored double.
    const auto take = [&](Statement& st, int column, std::size_t done) {
        double* row = values.data() + done * nf;
        for (std::size_t j = 0; j < nf; ++j) {
            // The connection is used by one thread at a time, so the column's
            // value is read in place, as the block reads do.
            sqlite3_value* v = sqlite3_column_value(st.get(), static_cast<int>(j) + column);
            if (sqlite3_value_type(v) != SQLITE_FLOAT) return false;
            row[j] = sqlite3_value_double(v);
        }
        return true;
    };
    std::size_t done = 0;
    Statement* reading = nullptr;
    try {
        bool placed = false;
        // Keys without a gap, as an imported table's: the rows come in key
        // order, one for each record still there, and no other (a row has
        // one key), so row i is record i unless a record before it is gone.
        // Each row read is so when the table holds as many rows from the
        // first key to the last row's key (counted in the same read); else
        // the range is read again with its keys.
        if (static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) == count - 1) {
            Statement& plain = statement(QStringLiteral("v") + list, names.mid(2));
            reading = &plain;
            std::size_t stepped = 0;
            while (done < count && plain.Step("Cannot read the records of", table)) {
                ++stepped;
                if (!take(plain, 0, done)) break;
                ++done;
            }
            placed = done == count;
            if (!placed && stepped > 0) {
                Statement& rows = fetch.try_emplace(QStringLiteral("n"), conn->db(),
                                                    QStringLiteral("SELECT count(*) FROM %1 WHERE %2 BETWEEN ?1 AND ?2")
                                                        .arg(QuoteIdentifier(table), rowidName))
                                      .first->second;
                rows.BindInt64(1, first);
                rows.BindInt64(2, keys[start + stepped - 1]);
                placed = rows.Step("Cannot count the records of", table) &&
                         sqlite3_column_int64(rows.get(), 0) == static_cast<std::int64_t>(stepped);
                rows.Reset();
            } else if (!placed) {
                placed = true; // no row in the range: the current record is gone
            }
            plain.Reset(); // holds no read transaction between calls
            reading = nullptr;
        }
        if (!placed) {
            // Rows of the range that are no record of the keyset (another
            // program's, added since the keys were taken) are passed over; a
            // record whose row does not come in its turn was deleted
            // meanwhile, and ends the read.
            done = 0;
            Statement& keyed = statement(QStringLiteral("k") + list, rowidName + names);
            reading = &keyed;
            while (done < count && keyed.Step("Cannot read the records of", table)) {
                const std::int64_t rowid = sqlite3_column_int64(keyed.get(), 0);
                const std::int64_t key = keys[start + done];
                if (rowid < key) continue;
                if (rowid > key || !take(keyed, 1, done)) break;
                ++done;
            }
            keyed.Reset();
        }
    } catch (...) {
        if (reading) reading->Reset();
        throw;
    }
    SetPos(static_cast<std::int64_t>(start + done));
    return done;
}

void Recordset::Impl::SetValue(int field, const Variant& v) {
    Ready();
    FieldIndex(field);
    if (!updatable) Raise(aerr::ReadOnly, QStringLiteral("Cannot update: the recordset is read-only."), kSource);
    const bool null = v.IsNull() || v.IsEmpty();
    SetDouble(field, null ? std::nullopt : std::optional<double>(v.ToR8())); // 13 for a non-number
}

void Recordset::Impl::SetDouble(int field, std::optional<double> value) {
    if (edit == Edit::Adding) { // the buffer of AddNew: the held records stay held
        RequireOpen();
        const auto f = static_cast<std::size_t>(FieldIndex(field));
        buffer[f] = value.value_or(0.0);
        bufferNull[f] = !value;
        return;
    }
    Ready();
    const int i = FieldIndex(field);
    if (!updatable) Raise(aerr::ReadOnly, QStringLiteral("Cannot update: the recordset is read-only."), kSource);
    if (edit == Edit::None) {
        const std::size_t nf = fields.size();
        std::vector<double> row(nf, 0.0);
        std::vector<char> rowNull(nf, 1);
        for (std::size_t f = 0; f < nf; ++f) {
            // A field holding text, in a table made elsewhere, fails here (13).
            if (CurrentNumber(static_cast<int>(f), row[f])) rowNull[f] = 0;
        }
        buffer = std::move(row);
        bufferNull = std::move(rowNull);
        editKey = keys[static_cast<std::size_t>(pos)];
        edit = Edit::Editing;
    }
    buffer[static_cast<std::size_t>(i)] = value.value_or(0.0);
    bufferNull[static_cast<std::size_t>(i)] = !value;
}

void Recordset::Impl::AddNew() {
    RequireOpen();
    if (!updatable) Raise(aerr::ReadOnly, QStringLiteral("Cannot add a record: the recordset is read-only."), kSource);
    buffer.assign(fields.size(), 0.0);
    bufferNull.assign(fields.size(), 1);
    edit = Edit::Adding;
}

void Recordset::Impl::PrepareInsert() {
    if (insert) return;
    const int nf = static_cast<int>(fields.size());
    QString marks;
    for (int i = 1; i <= nf; ++i) marks += (i > 1 ? QStringLiteral(", ?") : QStringLiteral("?")) + QString::number(i);
    insert = Statement(conn->db(), QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(QuoteIdentifier(table), Join(fields), marks));
}

void Recordset::Impl::WriteHeld() {
    const std::size_t n = std::exchange(heldRecords, 0);
    if (n == 0) return;
    conn->HoldRecords(nullptr);
    struct Clear { // the values go in every case: written, or failed with the cause raised
        Impl& r;
        ~Clear() {
            r.heldValues.clear();
            r.heldNull.clear();
        }
    } clear{*this};
    const std::size_t nf = fields.size();
    conn->BeginWrite();
    const auto bind = [&](Statement& stmt, std::size_t first, std::size_t count) {
        for (std::size_t k = 0; k < count * nf; ++k) {
            if (heldNull[first * nf + k]) stmt.BindNull(static_cast<int>(k + 1));
            else stmt.BindDouble(static_cast<int>(k + 1), heldValues[first * nf + k]);
        }
    };
    const bool atEnd = pos >= static_cast<std::int64_t>(keys.size());
    Statement* stmt = &insert;
    try {
        if (n == kAddBatch) {
            // One statement: SQLite undoes all of it when it fails.
            if (!batchInsert) {
                QString rows;
                for (std::size_t r = 0; r < n; ++r) {
                    rows += r ? QStringLiteral(", (") : QStringLiteral("(");
                    for (std::size_t i = 0; i < nf; ++i) rows += i ? QStringLiteral(", ?") : QStringLiteral("?");
                    rows += u')';
                }
                batchInsert = Statement(conn->db(), QStringLiteral("INSERT INTO %1 (%2) VALUES %3").arg(QuoteIdentifier(table), Join(fields), rows));
            }
            stmt = &batchInsert;
            bind(batchInsert, 0, n);
            batchInsert.Step("Cannot store the record in", table);
            batchInsert.Reset();
            // Rowids follow the table's largest one: the n records have the n up to the last.
            const std::int64_t last = sqlite3_last_insert_rowid(conn->db());
            for (std::size_t r = 0; r < n; ++r) keys.push_back(last - static_cast<std::int64_t>(n - 1 - r));
        } else {
            // Fewer (a commit comes): record by record, as Update writes one.
            for (std::size_t r = 0; r < n; ++r) {
                bind(insert, r, 1);
                insert.Step("Cannot store the record in", table);
                insert.Reset();
                keys.push_back(sqlite3_last_insert_rowid(conn->db()));
            }
        }
    } catch (const AutomationError& e) {
        stmt->Reset();
        if (atEnd) pos = static_cast<std::int64_t>(keys.size());
        if (conn->GroupLost())
            Raise(e.number(), e.description() + QStringLiteral(" The records stored since the last commit were lost."), e.source());
        throw;
    }
    if (atEnd) pos = static_cast<std::int64_t>(keys.size()); // stays after the last record
    visited += static_cast<std::int64_t>(n);
    conn->EndWrite();
}

void Recordset::Impl::Update() {
    if (edit == Edit::Adding && batchAdds && conn && conn->grouped()) {
        // Held: the values are copied, the record is written with others.
        conn->BeginWrite(/*keepHeld=*/true); // a failure of an earlier commit raises here, before the record is taken
        if (keysPending) LoadKeys();
        PrepareInsert(); // a table that cannot take records fails at its first one, as without batches
        heldValues.insert(heldValues.end(), buffer.begin(), buffer.end());
        heldNull.insert(heldNull.end(), bufferNull.begin(), bufferNull.end());
        edit = Edit::None;
        if (heldRecords++ == 0) {
            std::weak_ptr<Impl> weak = weak_from_this();
            conn->HoldRecords([weak] {
                if (auto self = weak.lock()) self->WriteHeld();
            });
        }
        // After a table was deleted (perhaps this one, in a yield), this
        // record is written at once, so that it fails at its own Update.
        const bool deleted = std::exchange(deletionsSeen, conn->deletions()) != conn->deletions();
        if (heldRecords == kAddBatch || deleted) WriteHeld();
        else conn->EndWrite(); // the maximum delay: commits, the held records first
        return;
    }
    Ready();
    if (edit == Edit::None)
        Raise(aerr::UpdateWithoutAddNew, QStringLiteral("Update without AddNew or a changed field."), kSource);
    const int nf = static_cast<int>(fields.size());
    Statement& stmt = edit == Edit::Adding ? insert : update;
    if (!stmt) {
        if (edit == Edit::Adding) {
            PrepareInsert();
        } else {
            QString sets;
            for (int i = 0; i < nf; ++i)
                sets += (i ? QStringLiteral(", ") : QString()) + QuoteIdentifier(fields[static_cast<std::size_t>(i)].name) +
                        QStringLiteral(" = ?") + QString::number(i + 1);
            update = Statement(conn->db(), QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?%4").arg(QuoteIdentifier(table), sets, rowidName).arg(nf + 1));
        }
    }
    conn->BeginWrite();
    try {
        for (int i = 0; i < nf; ++i) {
            const std::size_t f = static_cast<std::size_t>(i);
            if (bufferNull[f]) stmt.BindNull(i + 1);
            else stmt.BindDouble(i + 1, buffer[f]);
        }
        if (edit == Edit::Editing) stmt.BindInt64(nf + 1, editKey);
        stmt.Step("Cannot store the record in", table);
    } catch (const AutomationError& e) {
        stmt.Reset();
        if (conn->GroupLost())
            Raise(e.number(), e.description() + QStringLiteral(" The records stored since the last commit were lost."), e.source());
        throw;
    }
    stmt.Reset();
    if (edit == Edit::Adding) {
        const bool atEnd = pos >= static_cast<std::int64_t>(keys.size());
        keys.push_back(sqlite3_last_insert_rowid(conn->db()));
        if (atEnd) pos = static_cast<std::int64_t>(keys.size()); // stays after the last record
        ++visited;
    } else if (sqlite3_changes(conn->db()) == 0) {
        edit = Edit::None;
        conn->EndWrite();
        Raise(err::RecordDeleted, QStringLiteral("Record is deleted."), kSource);
    }
    edit = Edit::None;
    conn->EndWrite();
}

void Recordset::Impl::Close() {
    RequireOpen();
    WriteHeld(); // a failure raises here, the recordset still open
    const std::shared_ptr<Connection> c = conn;
    Release();
    c->CommitPending();
}

// ---- Recordset ----

Recordset::~Recordset() {
    if (!m_impl || !m_impl->conn) return;
    const std::shared_ptr<Connection> c = m_impl->conn;
    try {
        m_impl->WriteHeld();
    } catch (const AutomationError& e) {
        qCWarning(lcDao) << "releasing a recordset: the records it held could not be stored:" << e.description();
    }
    m_impl->Release(); // fields that outlive the recordset find it closed
    try {
        c->CommitPending();
    } catch (const AutomationError& e) {
        qCWarning(lcDao) << "releasing a recordset: the pending writes could not be committed:" << e.description();
    }
}

void Recordset::MoveFirst() {
    m_impl->Ready();
    if (!m_impl->HasRow(0)) Raise(aerr::NoCurrentRecord, QStringLiteral("No current record: the recordset is empty."), kSource);
    m_impl->SetPos(0);
}

void Recordset::MoveLast() {
    m_impl->RequireOpen();
    if (m_impl->keysPending) { // a table that holds records: its last, once its keys are taken
        m_impl->edit = Impl::Edit::None;
        m_impl->lastPending = true;
        return;
    }
    const std::int64_t n = m_impl->End();
    if (n == 0) Raise(aerr::NoCurrentRecord, QStringLiteral("No current record: the recordset is empty."), kSource);
    m_impl->SetPos(n - 1);
}

void Recordset::MoveNext() {
    Impl& r = *m_impl;
    // A table's record before its last: the checks below pass, and SetPos
    // comes to this.
    if (r.conn && !r.isQuery && !r.keysPending && r.pos >= 0 && r.pos + 1 < static_cast<std::int64_t>(r.keys.size())) {
        r.edit = Impl::Edit::None;
        ++r.pos;
        r.visited = std::max(r.visited, r.pos + 1);
        return;
    }
    m_impl->Ready();
    if (m_impl->Eof()) Raise(aerr::NoCurrentRecord, QStringLiteral("No current record: already after the last record."), kSource);
    m_impl->SetPos(m_impl->pos + 1);
}

void Recordset::MovePrevious() {
    m_impl->Ready();
    if (m_impl->Bof()) Raise(aerr::NoCurrentRecord, QStringLiteral("No current record: already before the first record."), kSource);
    m_impl->SetPos(m_impl->pos - 1);
}

void Recordset::Move(std::int32_t rows) {
    Impl& r = *m_impl;
    r.Ready();
    const bool bof = r.Bof(), eof = r.Eof();
    if (rows == 0 || (bof && eof) || (bof && rows < 0) || (eof && rows > 0)) {
        r.RequireCurrent();
        r.SetPos(r.pos);
        return;
    }
    const std::int64_t target = r.pos + rows;
    if (target < 0) r.SetPos(-1);
    else if (!r.HasRow(target)) r.SetPos(r.Fetched());
    else r.SetPos(target);
}

bool Recordset::BOF() const {
    m_impl->Ready();
    return m_impl->Bof();
}

bool Recordset::EOF() const {
    m_impl->Ready();
    return m_impl->Eof();
}

std::int32_t Recordset::RecordCount() const {
    m_impl->Ready();
    const std::int64_t n = (m_impl->type == dbOpenTable && !m_impl->isQuery) ? m_impl->Fetched() : m_impl->visited;
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

std::int16_t Recordset::Type() const {
    m_impl->RequireOpen();
    return m_impl->type;
}

Ref<dao::Fields> Recordset::Fields() const {
    m_impl->RequireOpen();
    Ref<dao::Fields> f(new dao::Fields);
    f->m_impl = std::make_shared<dao::Fields::Impl>();
    f->m_impl->rs = m_impl;
    return f;
}

void Recordset::SetBatchedAdds(bool on) {
    m_impl->RequireOpen();
    if (!on) m_impl->WriteHeld();
    m_impl->batchAdds = on;
    m_impl->deletionsSeen = m_impl->conn->deletions();
}
void Recordset::AddNew() { m_impl->AddNew(); }
void Recordset::Update() { m_impl->Update(); }
void Recordset::Close() { m_impl->Close(); }
Variant Recordset::Value(std::int16_t field) const { return m_impl->Value(field); }
bool Recordset::Number(std::int16_t field, double& value) const { return m_impl->Number(field, value); }
bool Recordset::StoredDoubles(std::span<const std::int16_t> fields, std::span<double> values) const {
    return m_impl->StoredDoubles(fields, values);
}
std::size_t Recordset::ReadStoredDoubles(std::span<const std::int16_t> fields, std::span<double> values) {
    return m_impl->ReadStoredDoubles(fields, values);
}
void Recordset::SetValue(std::int16_t field, const Variant& v) { m_impl->SetValue(field, v); }
void Recordset::SetDouble(std::int16_t field, double v) { m_impl->SetDouble(field, v); }

} // namespace zz::dao
