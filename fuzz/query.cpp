// One query: OpenRecordset of any text either fails or runs exactly one
// statement that reads, one that a connection refusing double-quoted text
// literals prepares too (a quoted name that is no field is an error). Whatever the text, the database holds the same
// tables and records afterwards (a second statement after the first, a write
// hidden in a "with", an attach: none of them runs), and the recordset can be
// walked to its end.
#include <sqlite3.h>

#include <QTemporaryDir>

#include "fuzz/support.h"
#include "platform/automation/error.h"
#include "platform/dao/dao.h"

using zz::fuzz::Check;
namespace dao = zz::dao;
using zz::automation::AutomationError;

namespace {

// Bounds on what one query may cost, set on every connection SQLite opens: a
// recursive or many-fold joined query would otherwise run for hours, and that
// is the text's doing, not a finding. The counter is reset per input.
long g_steps = 0;
int StopRunaway(void*) { return ++g_steps > 2000 ? 1 : 0; } // x 1000 virtual machine steps
int Bound(sqlite3* db, char**, const sqlite3_api_routines*) {
    sqlite3_progress_handler(db, 1000, StopRunaway, nullptr);
    return SQLITE_OK;
}

// The whole content of the file, read by a connection of its own.
QString Content(const QString& path) {
    sqlite3* raw = nullptr;
    Check(sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "cannot open the file");
    QString out;
    const char* sql =
        "select group_concat(type || name || coalesce(sql, ''), '|') from sqlite_master;"
        "select group_concat(a || ',' || coalesce(F, 'null'), '|') from Wells;"
        "select count(*) from Canary";
    while (*sql) {
        sqlite3_stmt* s = nullptr;
        Check(sqlite3_prepare_v2(raw, sql, -1, &s, &sql) == SQLITE_OK, "cannot read the file", QString::fromUtf8(sqlite3_errmsg(raw)));
        if (!s) break;
        while (sqlite3_step(s) == SQLITE_ROW) out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + u';';
        sqlite3_finalize(s);
    }
    sqlite3_close(raw);
    return out;
}

// Whether a connection of its own, with double-quoted text literals off,
// prepares the first statement of `sql`.
bool StrictPrepares(const QString& path, const QByteArray& sql) {
    static sqlite3* raw = [&] {
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "cannot open the file");
        for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL})
            Check(sqlite3_db_config(db, option, 0, static_cast<int*>(nullptr)) == SQLITE_OK, "cannot set up the file");
        return db;
    }();
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(raw, sql.constData(), static_cast<int>(sql.size()), &s, nullptr);
    sqlite3_finalize(s);
    return rc == SQLITE_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("query.mdb"));
    static dao::Ref<dao::Database> db;
    static QString expected;
    if (!db) {
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(Bound));
        sqlite3_hard_heap_limit64(256 << 20);
        db = dao::CreateDatabase(path, QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0"));
        for (const char* table : {"Wells", "Canary"}) {
            auto def = db->CreateTableDef(QString::fromLatin1(table));
            for (const char* f : {"a", "F"}) def->Fields()->Append(def->CreateField(QString::fromLatin1(f), dao::dbDouble));
            db->TableDefs()->Append(def);
            auto rs = db->OpenRecordset(QString::fromLatin1(table));
            for (int i = 0; i < 3; ++i) {
                rs->AddNew();
                rs->SetValue(0, zz::automation::Variant(double(i)));
                rs->Update();
            }
        }
        db->CommitPending();
        expected = Content(path);
    }
    g_steps = 0;
    const QString sql = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        auto rs = db->OpenRecordset(sql);
        if (rs->Type() != dao::dbOpenTable) // a query, not a table's name
            Check(StrictPrepares(path, sql.toUtf8()), "a query with a double-quoted text literal was accepted:", sql);
        Check(rs->Type() != dao::dbOpenTable || rs->Fields()->Count() > 0, "a recordset without fields for", sql);
        // Walk at most a bounded number of records: a recursive query may be endless.
        for (int i = 0; i < 1000 && !rs->EOF(); ++i) rs->MoveNext();
        rs->Close();
    } catch (const AutomationError& e) {
        Check(e.description().size() < 600, "an error text quotes too much of the query:", e.description());
    }
    db->CommitPending();
    g_steps = 0;
    Check(Content(path) == expected, "the database changed after the query", sql);
    return 0;
}
