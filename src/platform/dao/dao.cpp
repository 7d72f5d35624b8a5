// Names, table definitions, fields and the database object.
#include <algorithm>

#include "platform/dao/impl.h"
#include "platform/automation/text.h"

namespace zz::dao {

namespace aerr = automation::err;
using automation::Excerpt;
using automation::Raise;

namespace {
const QString kSource = QStringLiteral("zz.dao");

// Folds case across all of Unicode, whereas SQLite folds only ASCII letters in names, so this is
// the stricter test: "Ä" and "ä" count as one name here.
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool IsRowidAlias(const QString& name) {
    return SameName(name, QStringLiteral("rowid")) || SameName(name, QStringLiteral("_rowid_")) ||
           SameName(name, QStringLiteral("oid"));
}

// Being noreturn, it lets the Item overloads end in this call without a return value.
[[noreturn]] void RaiseNotFound(const QString& what) {
    Raise(aerr::ItemNotFound, QStringLiteral("Item not found in this collection: %1.").arg(what), kSource);
}
} // namespace

// Doubles each quote inside the name, so a"b becomes "a""b". This matters because CheckObjectName
// lets a double quote through; without it such a name would end the identifier early and the rest
// would be read as SQL.
QString QuoteIdentifier(const QString& name) {
    QString out;
    out.reserve(name.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : name) {
        if (c == QLatin1Char('"')) out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Raises at the first rule the name breaks and returns normally when it breaks none. The empty
// test has to stay first, since at(0) below needs at least one character.
void CheckObjectName(const QString& name, const char* what) {
    const auto refuse = [&](const QString& why) {
        Raise(aerr::InvalidName, QStringLiteral("'%1' is not a valid %2 name: %3.").arg(Excerpt(name), QLatin1String(what), why), kSource);
    };
    if (name.isEmpty()) refuse(QStringLiteral("the name is empty"));
    // The size counts UTF-16 units, so a character outside the basic plane uses up two of the
    // allowed length.
    if (name.size() > kMaxNameLength) refuse(QStringLiteral("it is longer than %1 characters").arg(kMaxNameLength));
    if (name.at(0) == QLatin1Char(' ')) refuse(QStringLiteral("it begins with a blank"));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // UTF-8, as SQLite stores names, has no form for half a surrogate pair:
        // the name would be stored as another and never found again.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            // Steps over the low half, which the next turn would otherwise refuse as unpaired.
            // With a pair at positions 1 and 2, i goes to 2 here and the loop goes on at 3.
            ++i;
            continue;
        }
        if (c.isSurrogate()) refuse(QStringLiteral("it holds half of a surrogate pair"));
        if (c.unicode() < 0x20) refuse(QStringLiteral("it holds a control character"));
        if (c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('`') || c == QLatin1Char('[') ||
            c == QLatin1Char(']'))
            refuse(QStringLiteral("it holds the character '%1'").arg(c));
    }
}

// ---- Field ----

QString Field::Name() const { return m_impl->name; }
std::int16_t Field::Type() const { return m_impl->type; }

Variant Field::Value() const {
    if (!m_impl->rs)
        Raise(err::InvalidOperation, QStringLiteral("Invalid operation: the field '%1' of a table definition has no value.").arg(Excerpt(m_impl->name)),
              kSource);
    // The value is fetched on each call and not kept in the Field, so a Field held for long
    // doesn't go stale.
    return m_impl->rs->Value(m_impl->index);
}

void Field::SetValue(const Variant& v) {
    if (!m_impl->rs)
        Raise(err::InvalidOperation, QStringLiteral("Invalid operation: the field '%1' of a table definition has no value.").arg(Excerpt(m_impl->name)),
              kSource);
    m_impl->rs->SetValue(m_impl->index, v);
}

// ---- Fields ----

std::int16_t Fields::Count() const {
    // A Fields object stands on either a recordset or a table definition. Here and in Item the
    // recordset is tested first, and def is used only when there is none.
    if (m_impl->rs) {
        m_impl->rs->RequireOpen();
        return static_cast<std::int16_t>(m_impl->rs->fields.size());
    }
    m_impl->def->LoadFields();
    return static_cast<std::int16_t>(m_impl->def->fields.size());
}

// Name and type are copied into a new Field, so the pointer into the owner's vector isn't needed
// after the return. Valid indexes run from 0 to size - 1; others raise ItemNotFound.
Ref<Field> Fields::Item(std::int16_t index) const {
    const std::vector<ColumnInfo>* cols;
    if (m_impl->rs) {
        m_impl->rs->RequireOpen();
        cols = &m_impl->rs->fields;
    } else {
        m_impl->def->LoadFields();
        cols = &m_impl->def->fields;
    }
    if (index < 0 || index >= static_cast<int>(cols->size())) RaiseNotFound(QStringLiteral("there is no field %1").arg(index));
    Ref<Field> f(new Field);
    f->m_impl = std::make_shared<Field::Impl>();
    f->m_impl->name = (*cols)[static_cast<std::size_t>(index)].name;
    f->m_impl->type = (*cols)[static_cast<std::size_t>(index)].type;
    // Null when the fields belong to a table definition, which is what makes Value and SetValue
    // refuse such a field.
    f->m_impl->rs = m_impl->rs;
    f->m_impl->index = index;
    return f;
}

// Letter case is ignored and the first match wins. Each step builds a Field through Item, so the
// cost grows with the position; look a field up once and keep it when going through many records.
Ref<Field> Fields::Item(const QString& name) const {
    const std::int16_t n = Count();
    for (std::int16_t i = 0; i < n; ++i) {
        Ref<Field> f = Item(i);
        if (SameName(f->m_impl->name, name)) return f;
    }
    RaiseNotFound(QStringLiteral("there is no field '%1'").arg(Excerpt(name)));
}

// Takes over only the name and type, and only after every check has passed, so a refused field
// leaves the definition as it was.
void Fields::Append(const Ref<Field>& field) {
    if (!field) Raise(aerr::ObjectNotSet, QStringLiteral("Object variable not set: no field to append."), kSource);
    // Once the table exists its layout is in the database, and adding here would change only the
    // copy in memory.
    if (m_impl->rs || m_impl->def->appended)
        Raise(err::InvalidOperation, QStringLiteral("Invalid operation: fields are appended only to a new table definition."), kSource);
    std::vector<ColumnInfo>& cols = m_impl->def->fields;
    const QString& name = field->m_impl->name;
    CheckObjectName(name, "field");
    if (std::any_of(cols.begin(), cols.end(), [&](const ColumnInfo& c) { return SameName(c.name, name); }))
        Raise(aerr::NameExists, QStringLiteral("The field '%1' already exists in the definition of '%2'.").arg(Excerpt(name), Excerpt(m_impl->def->name)),
              kSource);
    if (static_cast<int>(cols.size()) >= kMaxFields)
        Raise(aerr::TooManyFields, QStringLiteral("Too many fields defined: a table holds at most %1.").arg(kMaxFields), kSource);
    // SQLite reaches a record's key by one of three names; a table must leave one free.
    if (IsRowidAlias(name) && std::count_if(cols.begin(), cols.end(), [](const ColumnInfo& c) { return IsRowidAlias(c.name); }) >= 2)
        Raise(aerr::InvalidName, QStringLiteral("'%1' is not a valid field name: the names rowid, _rowid_ and oid cannot all be fields.").arg(Excerpt(name)),
              kSource);
    cols.push_back({name, field->m_impl->type});
}

// ---- TableDef ----

std::shared_ptr<Connection> TableDef::Impl::Lock() const {
    // The definition holds the connection weakly, so it doesn't keep the database open. The
    // returned pointer keeps it alive for the length of the caller's expression.
    auto c = conn.lock();
    if (!c) RaiseClosed("database");
    return c;
}

void TableDef::Impl::LoadFields() {
    // A definition not yet appended has its fields in memory alone, so there is nothing to read.
    // For an existing table the columns are read on first use and then kept.
    if (!appended || fieldsLoaded) return;
    fields = Lock()->Columns(name);
    fieldsLoaded = true;
}

QString TableDef::Name() const { return m_impl->name; }
std::int32_t TableDef::Attributes() const { return m_impl->attributes; }

// The field is not yet part of this definition; it joins through Fields::Append, which is also
// where its name is checked.
Ref<Field> TableDef::CreateField(const QString& name, std::int16_t type) const {
    if (type != dbDouble)
        Raise(err::InvalidFieldType, QStringLiteral("Invalid field data type %1: this database stores 8-byte floating point (7) only.").arg(type),
              kSource);
    Ref<Field> f(new Field);
    f->m_impl = std::make_shared<Field::Impl>();
    f->m_impl->name = name;
    f->m_impl->type = type;
    return f;
}

// Before the table is appended, notes live in the definition; afterwards they are read from the
// database on each call, and the list in memory is no longer consulted. Keys in that list match by
// exact letter case.
std::optional<QString> TableDef::Note(const QString& key) const {
    if (!m_impl->appended) {
        for (const auto& [k, v] : m_impl->notes)
            if (k == key) return v;
        return std::nullopt;
    }
    return m_impl->Lock()->ReadNote(m_impl->name, key);
}

void TableDef::SetNote(const QString& key, const QString& value) {
    if (m_impl->appended) {
        m_impl->Lock()->WriteNote(m_impl->name, key, value);
        return;
    }
    auto& notes = m_impl->notes;
    // Replacing the text in place keeps each key once in the list that TableDefs::Append later
    // hands to CreateTable. The binding must be a reference, or only a copy would change.
    for (auto& [k, v] : notes)
        if (k == key) {
            v = value;
            return;
        }
    notes.emplace_back(key, value);
}

Ref<dao::Fields> TableDef::Fields() const {
    m_impl->LoadFields();
    Ref<dao::Fields> f(new dao::Fields);
    f->m_impl = std::make_shared<dao::Fields::Impl>();
    // Shared, not copied: a field appended through the returned object lands in this definition.
    f->m_impl->def = m_impl;
    return f;
}

// ---- TableDefs ----

void TableDefs::Impl::Load() {
    // Builds the new list aside and swaps it in last, so a failure while reading leaves the old
    // list in place. The entries are new objects; a TableDef handed out earlier keeps its old one.
    auto c = conn.lock();
    if (!c) RaiseClosed("database");
    std::vector<std::shared_ptr<TableDef::Impl>> out;
    for (TableInfo& t : c->ListTables()) {
        auto d = std::make_shared<TableDef::Impl>();
        d->name = std::move(t.name);
        d->attributes = t.attributes;
        d->appended = true;
        d->conn = c;
        out.push_back(std::move(d));
    }
    defs = std::move(out);
}

// Capped to fit the 16-bit result: with 40000 tables it returns 32767 rather than a negative
// number. Tables beyond that can still be reached by name.
std::int16_t TableDefs::Count() const { return static_cast<std::int16_t>(std::min<std::size_t>(m_impl->defs.size(), 32767)); }

Ref<TableDef> TableDefs::Item(std::int16_t index) const {
    if (index < 0 || index >= static_cast<int>(m_impl->defs.size())) RaiseNotFound(QStringLiteral("there is no table %1").arg(index));
    Ref<TableDef> t(new TableDef);
    t->m_impl = m_impl->defs[static_cast<std::size_t>(index)];
    return t;
}

// Searches the list as last loaded, so a table another program has made since is found only after
// Refresh.
Ref<TableDef> TableDefs::Item(const QString& name) const {
    for (const auto& d : m_impl->defs)
        if (SameName(d->name, name)) {
            Ref<TableDef> t(new TableDef);
            t->m_impl = d;
            return t;
        }
    RaiseNotFound(QStringLiteral("there is no table '%1'").arg(Excerpt(name)));
}

void TableDefs::Append(const Ref<TableDef>& def) {
    if (!def) Raise(aerr::ObjectNotSet, QStringLiteral("Object variable not set: no table definition to append."), kSource);
    auto c = m_impl->conn.lock();
    if (!c) RaiseClosed("database");
    TableDef::Impl& d = *def->m_impl;
    if (d.appended) Raise(err::InvalidOperation, QStringLiteral("The table '%1' is already part of a database.").arg(Excerpt(d.name)), kSource);
    CheckObjectName(d.name, "table");
    if (d.name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        Raise(aerr::InvalidName, QStringLiteral("'%1' is not a valid table name: names beginning with sqlite_ are reserved by the engine.").arg(Excerpt(d.name)),
              kSource);
    // Looks among views, indexes and triggers as well as tables, because a new table's name may
    // clash with those too. It asks the database itself, not the loaded list.
    const QString existing = c->FindObject(d.name);
    if (!existing.isEmpty()) Raise(aerr::TableExists, QStringLiteral("Table '%1' already exists.").arg(Excerpt(existing)), kSource);
    if (d.fields.empty()) Raise(err::NoFieldDefined, QStringLiteral("No field defined: cannot append the table '%1'.").arg(Excerpt(d.name)), kSource);
    c->CreateTable(d.name, d.fields, d.notes);
    // Set only after CreateTable has returned: if that raises, the definition still counts as new
    // and can be corrected and appended again.
    d.appended = true;
    d.fieldsLoaded = true;
    d.conn = c;
    // The caller's definition and the list entry are now one object, so what either loads or
    // changes is seen through both.
    m_impl->defs.push_back(def->m_impl);
}

void TableDefs::Delete(const QString& name) {
    auto c = m_impl->conn.lock();
    if (!c) RaiseClosed("database");
    QString stored;
    // Asks the database rather than the loaded list, so a table added since the last load can be
    // deleted, and DropTable gets the name as stored.
    for (const TableInfo& t : c->ListTables())
        if (SameName(t.name, name)) stored = t.name;
    if (stored.isEmpty()) RaiseNotFound(QStringLiteral("there is no table '%1'").arg(Excerpt(name)));
    if (stored == QLatin1String(kCatalogueTable) || stored == QLatin1String(kNotesTable))
        Raise(err::InvalidOperation, QStringLiteral("The table catalogue '%1' cannot be deleted.").arg(Excerpt(stored)), kSource);
    c->DropTable(stored);
    auto& defs = m_impl->defs;
    // Finds nothing to remove when the table was not in the loaded list, which is harmless.
    defs.erase(std::remove_if(defs.begin(), defs.end(), [&](const auto& d) { return d->name == stored; }), defs.end());
}

void TableDefs::Refresh() { m_impl->Load(); }

// ---- Database ----

namespace {
const std::shared_ptr<Connection>& Require(const std::shared_ptr<Connection>& c) {
    if (!c) RaiseClosed("database");
    return c;
}
} // namespace

Database::~Database() = default;

QString Database::Name() const { return Require(m_conn)->path(); }

// Every call reads the table list anew and returns a separate snapshot; a table appended through
// one doesn't show in another until that one is refreshed.
Ref<dao::TableDefs> Database::TableDefs() const {
    Ref<dao::TableDefs> t(new dao::TableDefs);
    t->m_impl = std::make_shared<dao::TableDefs::Impl>();
    t->m_impl->conn = Require(m_conn);
    t->m_impl->Load();
    return t;
}

Ref<TableDef> Database::CreateTableDef(const QString& name) const {
    // Called only to refuse a closed database. The definition gets its connection later, in
    // TableDefs::Append, where the name is checked too.
    Require(m_conn);
    Ref<TableDef> t(new TableDef);
    t->m_impl = std::make_shared<TableDef::Impl>();
    t->m_impl->name = name;
    return t;
}

Ref<Recordset> Database::OpenRecordset(const QString& source, std::int16_t type, std::int32_t /*options*/) const {
    Ref<Recordset> rs(new Recordset);
    rs->m_impl = Recordset::Impl::Open(Require(m_conn), source, type);
    return rs;
}

std::vector<double> Database::FieldNumbers(const QString& table, const QString& field) const {
    const std::shared_ptr<Connection>& c = Require(m_conn);
    // Records held back for a batched add are not in the table yet, and the SELECT would miss
    // them.
    c->WriteHeldRecords();
    Statement st(c->db(), QStringLiteral("SELECT %1 FROM %2").arg(QuoteIdentifier(field), QuoteIdentifier(table)));
    std::vector<double> out;
    while (st.Step("Cannot read the field", field)) {
        const int type = sqlite3_column_type(st.get(), 0);
        // Nulls and text are left out, so positions don't match records: 1.5, null, 3 gives {1.5,
        // 3}. The type is read before the value because SQLite leaves it undefined after a
        // conversion.
        if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) out.push_back(sqlite3_column_double(st.get(), 0));
    }
    return out;
}

void Database::Close() {
    Require(m_conn);
    // The connection leaves the member before the commit, so the database counts as closed even
    // when CommitPending raises. A second Close raises the closed error.
    const std::shared_ptr<Connection> c = std::move(m_conn);
    m_conn.reset();
    c->CommitPending(); // the handle closes when the last recordset lets it go
}

void Database::SetGroupedCommits(bool on, int maxDelayMs) { Require(m_conn)->SetGroupedCommits(on, maxDelayMs); }
void Database::CheckFileInPlace() { Require(m_conn)->CheckFileInPlace(); }

void Database::CommitPending() { Require(m_conn)->CommitPending(); }

Ref<Database> OpenDatabase(const QString& path, bool exclusive, bool readOnly, const QString& /*connect*/) {
    Ref<Database> db(new Database);
    db->m_conn = Connection::Open(path, exclusive, readOnly);
    return db;
}

Ref<Database> CreateDatabase(const QString& path, const QString& /*locale*/, std::int32_t /*options*/) {
    Ref<Database> db(new Database);
    db->m_conn = Connection::Create(path);
    return db;
}

} // namespace zz::dao
