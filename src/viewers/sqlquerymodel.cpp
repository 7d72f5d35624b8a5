#include "viewers/sqlquerymodel.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <thread>

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <sqlite3.h>

#include "platform/automation/convert.h"
#include "platform/automation/text.h"

Q_LOGGING_CATEGORY(lcViewers, "zz.viewers")

namespace zz::viewers {

QMap<QString, QString> ParseConnectionString(const QString& s) {
    QMap<QString, QString> pairs;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = s.indexOf(u'=', i);
        const qsizetype semi = s.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) { // a pair without "="
            if (semi < 0) break;
            i = semi + 1;
            continue;
        }
        const QString key = s.mid(i, eq - i).trimmed().toLower();
        i = eq + 1;
        while (i < n && s[i].isSpace()) ++i;
        QString value;
        if (i < n && (s[i] == u'"' || s[i] == u'\'')) {
            const QChar quote = s[i++];
            while (i < n) {
                if (s[i] == quote) {
                    if (i + 1 < n && s[i + 1] == quote) { // doubled: one quote character
                        value += quote;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value += s[i++];
            }
            const qsizetype next = s.indexOf(u';', i);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype end = semi < 0 ? n : semi;
            value = s.mid(i, end - i).trimmed();
            i = end + 1;
        }
        if (!key.isEmpty()) pairs.insert(key, value);
    }
    return pairs;
}

QString TableOfQuery(const QString& sql) {
    static const QRegularExpression plain(
        QStringLiteral(R"re(^\s*select\s+\*\s+from\s+(?:\[([^\]]+)\]|"((?:[^"]|"")+)"|`((?:[^`]|``)+)`|([A-Za-z_][A-Za-z0-9_$]*))\s*;?\s*$)re"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = plain.match(sql);
    if (!m.hasMatch()) return {};
    if (m.capturedLength(1) > 0) return m.captured(1);
    if (m.capturedLength(2) > 0) return m.captured(2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    if (m.capturedLength(3) > 0) return m.captured(3).replace(QStringLiteral("``"), QStringLiteral("`"));
    return m.captured(4);
}

namespace {

// A double-quoted token is a name only, never a text literal: a query
// naming a field that does not exist fails instead of showing its name.
int NoQuotedTextLiterals(sqlite3* db) {
    for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        const int rc = sqlite3_db_config(db, option, 0, static_cast<int*>(nullptr));
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

QByteArray QuoteName(const QString& name) {
    QByteArray utf8 = name.toUtf8();
    utf8.replace('"', "\"\"");
    return '"' + utf8 + '"';
}

QByteArray Direction(Qt::SortOrder order) { return order == Qt::AscendingOrder ? " ASC" : " DESC"; }

} // namespace

// A sort of a table's keys on a worker thread. The worker writes keys, ok
// and error, then sets done (release); the model reads them after it has
// seen done (acquire) and joined the thread.
struct SortJob {
    int column = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    QByteArray file;
    QByteArray sql;
    qint64 total = 0; // the rows counted at open, for the percentage
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<qint64> seen{0}; // rows read into the sorter
    std::atomic<qint64> read{0}; // keys read out of it
    bool ok = false;
    QString error;
    std::vector<qint64> keys;
    std::thread thread;

    // Reading into the sorter is the first half, reading the keys out the
    // second; in between SQLite sorts and tells nothing: -1.
    int Percent() const {
        if (total <= 0) return 0;
        const qint64 in = std::min(seen.load(std::memory_order_relaxed), total);
        const qint64 out = std::min(read.load(std::memory_order_relaxed), total);
        if (in == total && out == 0) return -1;
        return static_cast<int>(std::min<qint64>(99, (in + out) * 100 / (2 * total)));
    }
};

namespace {

// Reads the keys of `sql` (one integer column) in order. With a job: counts
// them for its progress and stops when it is cancelled.
bool CollectKeys(sqlite3* db, const QByteArray& sql, SortJob* job, std::vector<qint64>& keys, QString& error) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        error = QStringLiteral("The rows cannot be sorted: %1.").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(stmt);
        return false;
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        keys.push_back(sqlite3_column_int64(stmt, 0));
        if (job) {
            job->read.fetch_add(1, std::memory_order_relaxed);
            if (job->cancel.load(std::memory_order_relaxed)) break;
        }
    }
    const bool cancelled = job && job->cancel.load(std::memory_order_relaxed);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && !cancelled)
        error = QStringLiteral("The rows cannot be sorted: %1.").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(stmt); // repeats the step's error, reported above
    return error.isEmpty() && !cancelled;
}

void RowSeen(sqlite3_context* context, int, sqlite3_value**) {
    static_cast<SortJob*>(sqlite3_user_data(context))->seen.fetch_add(1, std::memory_order_relaxed);
    sqlite3_result_int(context, 1);
}

int SortCancelled(void* job) { return static_cast<SortJob*>(job)->cancel.load(std::memory_order_relaxed) ? 1 : 0; }

// The worker: its own read-only connection, so the window's connection is
// never used from two threads.
void RunSortJob(SortJob* job) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(job->file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, SqlQueryModel::kBusyTimeoutMs);
    if (rc == SQLITE_OK) rc = NoQuotedTextLiterals(db);
    if (rc == SQLITE_OK)
        rc = sqlite3_create_function(db, "zz_row_seen", 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, job, RowSeen, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_progress_handler(db, 1000, SortCancelled, job);
        job->ok = CollectKeys(db, job->sql, job, job->keys, job->error);
    } else {
        job->error = QStringLiteral("The rows cannot be sorted: %1.")
                         .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    }
    if (db && sqlite3_close(db) != SQLITE_OK) qCWarning(lcViewers, "sqlite3_close of the sort connection failed");
    job->done.store(true, std::memory_order_release);
}

} // namespace

SqlQueryModel::SqlQueryModel(QObject* parent) : QAbstractTableModel(parent) {
    m_pages.reserve(kCachedPages); // PageOf hands out references into it
    m_sortPoll.setInterval(kSortPollMs);
    connect(&m_sortPoll, &QTimer::timeout, this, &SqlQueryModel::PollSort);
}

SqlQueryModel::~SqlQueryModel() { CloseHandles(); }

QString SqlQueryModel::LastError(const QString& what) const {
    return QStringLiteral("%1: %2.").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqlQueryModel::Finalize(sqlite3_stmt*& stmt) {
    // sqlite3_finalize repeats the error of the statement's last step, which
    // has been reported already; finalizing itself cannot fail.
    if (stmt) sqlite3_finalize(stmt);
    stmt = nullptr;
}

void SqlQueryModel::StopSortJob() {
    if (!m_job) return;
    m_job->cancel.store(true, std::memory_order_relaxed);
    if (m_job->thread.joinable()) m_job->thread.join();
    m_job.reset();
    m_sortPoll.stop();
}

void SqlQueryModel::CloseHandles() {
    StopSortJob();
    Finalize(m_lookup);
    Finalize(m_pageStmt);
    if (m_db) {
        const int rc = sqlite3_close(m_db); // every statement is finalized: only a misuse can fail
        if (rc != SQLITE_OK) qCWarning(lcViewers, "sqlite3_close: %s", sqlite3_errstr(rc));
        m_db = nullptr;
    }
    m_file.clear();
    m_query.clear();
    m_columns.clear();
    m_access = Access::None;
    m_count = 0;
    m_table.clear();
    m_key.clear();
    m_firstKey = 0;
    m_ownGapless = true;
    m_ownCount = 0;
    m_ownKeys = {};
    m_sortedKeys = {};
    m_keys = nullptr;
    m_resident = {};
    m_pages.clear();
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
}

void SqlQueryModel::Close() {
    const bool sorting = Sorting();
    beginResetModel();
    CloseHandles();
    m_error.clear();
    m_rowsRead = 0;
    endResetModel();
    if (sorting) emit sortEnded(false);
}

bool SqlQueryModel::Open(const QString& databasePath, const QString& sql) {
    const bool sorting = Sorting();
    beginResetModel();
    CloseHandles();
    m_error.clear();
    m_rowsRead = 0;
    sqlite3_stmt* stmt = nullptr;
    bool ok = OpenDatabase(databasePath) && PrepareOne(sql.toUtf8(), &stmt);
    if (ok) {
        // Run once: a statement that cannot run (a writing one, on this
        // read-only connection) fails here, whatever way its rows are read.
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            m_error = LastError(tr("The query cannot be run"));
            ok = false;
        }
    }
    if (ok) {
        const QString table = TableOfQuery(sql);
        bool read = !table.isEmpty() && UseTable(table);
        if (!read && m_error.isEmpty()) read = UseQuery();
        if (!read && m_error.isEmpty()) {
            if (sqlite3_reset(stmt) == SQLITE_OK)
                read = ReadResident(stmt);
            else
                m_error = LastError(tr("The query cannot be run"));
        }
        ok = read;
    }
    Finalize(stmt);
    if (!ok) CloseHandles();
    endResetModel();
    if (sorting) emit sortEnded(false);
    return ok;
}

bool SqlQueryModel::OpenDatabase(const QString& path) {
    if (path.isEmpty()) {
        m_error = tr("No database file is named.");
        return false;
    }
    // An absolute path: the file name is never read as a URI or an option.
    m_file = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int rc = sqlite3_open_v2(m_file.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        m_error = tr("The database %1 cannot be opened: %2.")
                      .arg(path, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
        return false;
    }
    rc = sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (rc == SQLITE_OK) rc = NoQuotedTextLiterals(m_db);
    if (rc != SQLITE_OK) {
        m_error = LastError(tr("The database %1 cannot be opened").arg(path));
        return false;
    }
    return true;
}

bool SqlQueryModel::Prepare(const QByteArray& sql, sqlite3_stmt** stmt, const QString& what) {
    const int rc = sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), stmt, nullptr);
    if (rc != SQLITE_OK) {
        Finalize(*stmt);
        m_error = LastError(what);
        return false;
    }
    return true;
}

bool SqlQueryModel::PrepareOne(const QByteArray& sql, sqlite3_stmt** stmt) {
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), stmt, &tail);
    if (rc != SQLITE_OK) {
        Finalize(*stmt);
        m_error = LastError(tr("The query cannot be run"));
        return false;
    }
    if (!*stmt) {
        m_error = tr("The query is empty.");
        return false;
    }
    const char* const end = sql.constData() + sql.size();
    // After the first statement only blanks and comments may follow: a second
    // statement is refused and nothing runs.
    for (const char* rest = tail; rest && rest < end;) {
        sqlite3_stmt* next = nullptr;
        const char* nextTail = nullptr;
        rc = sqlite3_prepare_v2(m_db, rest, static_cast<int>(end - rest), &next, &nextTail);
        if (next) sqlite3_finalize(next); // never stepped: nothing to report
        // A tail that does not move on is text SQLite stops at (a NUL): refused as well.
        if (rc != SQLITE_OK || next || !nextTail || nextTail <= rest) {
            m_error = tr("The query holds more than one statement; the viewer runs a single query.");
            return false;
        }
        rest = nextTail;
    }
    // The statement's own text, kept for the statements built around it; its ";" would end a subquery.
    QByteArray text(sql.constData(), tail - sql.constData());
    while (!text.isEmpty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back())))) text.chop(1);
    m_query = text;
    const int columns = sqlite3_column_count(*stmt);
    m_columns.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(*stmt, c);
        m_columns.push_back(automation::FromUtf8Exact(name)); // a leading U+FEFF stays
    }
    return true;
}

// A plain select of an ordinary table with rowids: rows by key. False with no
// error when the table is something else (a view, a table without rowid, a
// virtual table), so the query is read the general way.
bool SqlQueryModel::UseTable(const QString& name) {
    sqlite3_stmt* stmt = nullptr;
    if (!Prepare("SELECT type, wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1 COLLATE NOCASE", &stmt,
                 tr("The table %1 cannot be read").arg(name)))
        return false;
    const QByteArray utf8 = name.toUtf8();
    int rc = sqlite3_bind_text(stmt, 1, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    bool ordinary = false;
    if (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ordinary = qstrcmp(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "table") == 0 &&
                   sqlite3_column_int(stmt, 1) == 0;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_error = LastError(tr("The table %1 cannot be read").arg(name));
    Finalize(stmt);
    if (!ordinary || !m_error.isEmpty()) return false;

    for (const char* key : {"rowid", "_rowid_", "oid"}) { // the first that no column shadows
        const QString k = QString::fromLatin1(key);
        if (std::none_of(m_columns.begin(), m_columns.end(), [&](const QString& c) { return c.compare(k, Qt::CaseInsensitive) == 0; })) {
            m_key = key;
            break;
        }
    }
    if (m_key.isEmpty()) return false;
    m_table = QuoteName(name);

    // min and max come from the ends of the table's tree, each in a query of
    // its own (together with count(*) SQLite would read every row for them);
    // only the count walks the table's pages.
    if (!Prepare("SELECT (SELECT min(" + m_key + ") FROM " + m_table + "), (SELECT max(" + m_key + ") FROM " + m_table +
                     "), (SELECT count(*) FROM " + m_table + ")",
                 &stmt, tr("The rows cannot be counted")))
        return false;
    qint64 first = 0, last = -1, count = 0;
    if ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        first = sqlite3_column_int64(stmt, 0);
        last = sqlite3_column_int64(stmt, 1);
        count = sqlite3_column_int64(stmt, 2);
    } else {
        m_error = LastError(tr("The rows cannot be counted"));
    }
    Finalize(stmt);
    if (!m_error.isEmpty()) return false;
    const bool gapless = count == 0 || static_cast<quint64>(last) - static_cast<quint64>(first) + 1 == static_cast<quint64>(count);
    m_ownGapless = gapless;
    if (gapless) {
        m_firstKey = first;
        m_count = count;
        m_keys = nullptr;
    } else {
        QString error;
        if (!CollectKeys(m_db, "SELECT " + m_key + " FROM " + m_table + " ORDER BY " + m_key, nullptr, m_ownKeys, error)) {
            m_error = error;
            return false;
        }
        m_count = static_cast<qint64>(m_ownKeys.size());
        m_keys = &m_ownKeys;
    }
    m_ownCount = m_count;
    if (!Prepare("SELECT * FROM " + m_table + " WHERE " + m_key + " = ?1", &m_lookup, tr("The table %1 cannot be read").arg(name)))
        return false;
    if (sqlite3_column_count(m_lookup) != static_cast<int>(m_columns.size())) { // cannot differ: the same select
        Finalize(m_lookup);
        m_error = tr("The table %1 cannot be read: its columns changed.").arg(name);
        return false;
    }
    m_access = Access::TableKeys;
    return true;
}

// Any other query: counted once, read by pages. False with no error when the
// statement cannot be a subquery.
bool SqlQueryModel::UseQuery() {
    sqlite3_stmt* stmt = nullptr;
    // Line breaks keep a trailing comment of the query inside the subquery.
    const QByteArray count = "SELECT count(*) FROM (\n" + m_query + "\n)";
    if (sqlite3_prepare_v2(m_db, count.constData(), static_cast<int>(count.size()), &stmt, nullptr) != SQLITE_OK) {
        Finalize(stmt);
        return false;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW)
        m_count = sqlite3_column_int64(stmt, 0);
    else
        m_error = LastError(tr("The rows cannot be counted"));
    Finalize(stmt);
    if (!m_error.isEmpty()) return false;
    if (!SortQuery(-1, Qt::AscendingOrder)) return false;
    m_access = Access::QueryPages;
    return true;
}

bool SqlQueryModel::ReadResident(sqlite3_stmt* stmt) {
    int rc;
    qint64 rows = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!ReadRow(stmt, 0, m_resident)) {
            m_error = LastError(tr("Reading the rows failed"));
            return false;
        }
        ++rows;
    }
    if (rc != SQLITE_DONE) {
        m_error = LastError(tr("Reading the rows failed"));
        return false;
    }
    m_rowsRead += rows;
    m_count = rows;
    m_access = Access::Resident;
    return true;
}

bool SqlQueryModel::ReadRow(sqlite3_stmt* stmt, int firstColumn, std::vector<QVariant>& out) {
    const int columns = static_cast<int>(m_columns.size());
    for (int c = firstColumn; c < firstColumn + columns; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_NULL: out.emplace_back(); break;
        case SQLITE_INTEGER: out.emplace_back(static_cast<qlonglong>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: out.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_BLOB: out.emplace_back(tr("(binary, %1 bytes)").arg(sqlite3_column_bytes(stmt, c))); break;
        default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            if (!text && sqlite3_errcode(m_db) == SQLITE_NOMEM) return false;
            out.emplace_back(automation::FromUtf8Exact(text, sqlite3_column_bytes(stmt, c)));
        }
        }
    }
    return true;
}

const SqlQueryModel::Page& SqlQueryModel::PageOf(int row) const {
    const int index = row / kPageRows;
    ++m_clock;
    for (Page& page : m_pages)
        if (page.index == index) {
            page.used = m_clock;
            return page;
        }
    Page* slot;
    if (static_cast<int>(m_pages.size()) < kCachedPages) {
        slot = &m_pages.emplace_back();
    } else {
        slot = &*std::min_element(m_pages.begin(), m_pages.end(), [](const Page& a, const Page& b) { return a.used < b.used; });
    }
    slot->index = index;
    slot->used = m_clock;
    if (!ReadPage(*slot)) {
        // Shown once per page read; the page stays, empty, so a repaint does not read it again.
        const QString message = m_error;
        auto* self = const_cast<SqlQueryModel*>(this); // emitted later, outside the view's painting
        QMetaObject::invokeMethod(self, [self, message] { emit self->failed(message); }, Qt::QueuedConnection);
    }
    return *slot;
}

bool SqlQueryModel::ReadPage(Page& page) const {
    const int columns = static_cast<int>(m_columns.size());
    const qint64 first = static_cast<qint64>(page.index) * kPageRows;
    const int rows = static_cast<int>(std::clamp<qint64>(m_count - first, 0, kPageRows));
    page.cells.clear();
    page.cells.reserve(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    auto* self = const_cast<SqlQueryModel*>(this); // reading fills the cache; the rows shown do not change
    const auto fail = [&](sqlite3_stmt* stmt) {
        self->m_error = LastError(tr("Reading the rows failed"));
        sqlite3_reset(stmt); // repeats the error just reported
        page.cells.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
        return false;
    };
    if (m_access == Access::TableKeys) {
        for (int r = 0; r < rows; ++r) {
            const qint64 key = m_keys ? (*m_keys)[static_cast<std::size_t>(first + r)] : m_firstKey + first + r;
            if (sqlite3_bind_int64(m_lookup, 1, key) != SQLITE_OK) return fail(m_lookup);
            const int rc = sqlite3_step(m_lookup);
            if (rc == SQLITE_ROW) {
                if (!self->ReadRow(m_lookup, 0, page.cells)) return fail(m_lookup);
            } else if (rc == SQLITE_DONE) {
                page.cells.resize(page.cells.size() + static_cast<std::size_t>(columns)); // deleted since: empty
            } else {
                return fail(m_lookup);
            }
            if (sqlite3_reset(m_lookup) != SQLITE_OK) return fail(m_lookup);
            ++m_rowsRead;
        }
        return true;
    }
    if (m_access != Access::QueryPages) return true;
    if (sqlite3_bind_int(m_pageStmt, 1, rows) != SQLITE_OK || sqlite3_bind_int64(m_pageStmt, 2, first) != SQLITE_OK)
        return fail(m_pageStmt);
    int rc, read = 0;
    while (read < rows && (rc = sqlite3_step(m_pageStmt)) == SQLITE_ROW) {
        if (!self->ReadRow(m_pageStmt, 0, page.cells)) return fail(m_pageStmt);
        ++read;
    }
    if (read < rows && rc != SQLITE_DONE) return fail(m_pageStmt);
    // Fewer rows than counted: the result changed since; the rest shows empty.
    page.cells.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    m_rowsRead += read;
    if (sqlite3_reset(m_pageStmt) != SQLITE_OK) return fail(m_pageStmt); // ends the read transaction
    return true;
}

const QVariant& SqlQueryModel::Cell(int row, int column) const {
    const std::size_t columns = m_columns.size();
    if (m_access == Access::Resident) return m_resident[static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column)];
    const Page& page = PageOf(row);
    const std::size_t at = static_cast<std::size_t>(row - page.index * kPageRows) * columns + static_cast<std::size_t>(column);
    static const QVariant null;
    return at < page.cells.size() ? page.cells[at] : null;
}

int SqlQueryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(std::min<qint64>(m_count, INT_MAX));
}

int SqlQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QString SqlQueryModel::CellText(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    const QVariant& v = Cell(row, column);
    switch (v.typeId()) {
    case QMetaType::UnknownType: return {}; // Null
    case QMetaType::LongLong: {
        const qlonglong i = v.toLongLong();
        // Beyond 15 digits the standard form would round; the integer is shown whole.
        return std::llabs(i) < 1'000'000'000'000'000LL ? automation::NumberToText(static_cast<double>(i)) : QString::number(i);
    }
    case QMetaType::Double: return automation::NumberToText(v.toDouble());
    default: return v.toString();
    }
}

QVariant SqlQueryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const QVariant& v = Cell(index.row(), index.column());
        const bool number = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

qint64 SqlQueryModel::RecordNumber(int row) const {
    if (m_access != Access::TableKeys || !m_keys || m_keys == &m_ownKeys || row < 0 || row >= rowCount())
        return row + 1; // the table's own order, or a query that is no table's
    const qint64 key = (*m_keys)[static_cast<std::size_t>(row)];
    if (m_ownGapless) return key - m_firstKey + 1;
    // Own keys are in ascending order; a key another connection added since the open has none.
    const auto it = std::lower_bound(m_ownKeys.begin(), m_ownKeys.end(), key);
    return it != m_ownKeys.end() && *it == key ? (it - m_ownKeys.begin()) + 1 : 0;
}

QVariant SqlQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) {
        const qint64 n = RecordNumber(section);
        return n > 0 ? QVariant(n) : QVariant();
    }
    if (section < 0 || section >= static_cast<int>(m_columns.size())) return {};
    return m_columns[static_cast<std::size_t>(section)];
}

// The keys of the table in the order of result column `column`, ties in key
// order. The query's columns get names of our own (c1, c2, ...) in a common
// table expression, so the order is by position, no column name goes into
// the SQL, and the sorter holds only the key and the one value.
QByteArray SqlQueryModel::SortedKeysSql(int column, Qt::SortOrder order, bool counted) const {
    QByteArray names = "k";
    for (std::size_t c = 1; c <= m_columns.size(); ++c) names += ", c" + QByteArray::number(static_cast<qulonglong>(c));
    return "WITH s(" + names + ") AS (SELECT " + m_key + ", * FROM " + m_table + (counted ? " WHERE zz_row_seen()" : "") +
           ") SELECT k FROM s ORDER BY c" + QByteArray::number(column + 1) + Direction(order) + ", k ASC";
}

bool SqlQueryModel::SortQuery(int column, Qt::SortOrder order) {
    QByteArray sql = "SELECT * FROM (\n" + m_query + "\n)";
    if (column >= 0) sql += " ORDER BY " + QByteArray::number(column + 1) + Direction(order); // the ordinal names the result column
    sql += " LIMIT ?1 OFFSET ?2";
    sqlite3_stmt* stmt = nullptr;
    if (!Prepare(sql, &stmt, tr("The rows cannot be sorted"))) return false;
    Finalize(m_pageStmt);
    m_pageStmt = stmt;
    return true;
}

bool SqlQueryModel::SortTable(int column, Qt::SortOrder order) {
    if (column < 0) {
        m_sortedKeys = {};
        m_keys = m_ownGapless ? nullptr : &m_ownKeys;
        m_count = m_ownCount;
        return true;
    }
    std::vector<qint64> keys;
    QString error;
    if (!CollectKeys(m_db, SortedKeysSql(column, order, false), nullptr, keys, error)) {
        m_error = error;
        return false;
    }
    m_sortedKeys = std::move(keys);
    m_keys = &m_sortedKeys;
    m_count = static_cast<qint64>(m_sortedKeys.size());
    return true;
}

void SqlQueryModel::StartSortJob(int column, Qt::SortOrder order) {
    auto job = std::make_unique<SortJob>();
    job->column = column;
    job->order = order;
    job->file = m_file;
    job->sql = SortedKeysSql(column, order, true);
    job->total = m_count;
    job->keys.reserve(static_cast<std::size_t>(m_count));
    SortJob* raw = job.get();
    m_job = std::move(job);
    m_job->thread = std::thread([raw] { RunSortJob(raw); });
    m_sortPoll.start();
    emit sortStarted(column, order);
}

void SqlQueryModel::PollSort() {
    if (!m_job) return;
    if (!m_job->done.load(std::memory_order_acquire)) {
        emit sortProgress(m_job->Percent());
        return;
    }
    m_job->thread.join();
    m_sortPoll.stop();
    std::unique_ptr<SortJob> job = std::move(m_job);
    if (!job->ok) {
        if (!job->error.isEmpty()) emit failed(job->error);
        emit sortEnded(false);
        return;
    }
    beginResetModel();
    m_sortedKeys = std::move(job->keys);
    m_keys = &m_sortedKeys;
    m_count = static_cast<qint64>(m_sortedKeys.size()); // the worker's snapshot
    m_sortColumn = job->column;
    m_sortOrder = job->order;
    m_pages.clear();
    endResetModel();
    emit sortEnded(true);
}

void SqlQueryModel::CancelSort() {
    if (!m_job) return;
    StopSortJob();
    emit sortEnded(false);
}

void SqlQueryModel::sort(int column, Qt::SortOrder order) {
    if (!m_db || m_access == Access::None) return;
    if (column < 0 || column >= static_cast<int>(m_columns.size())) {
        column = -1;
        order = Qt::AscendingOrder;
    }
    if (m_job && m_job->column == column && m_job->order == order) return; // on its way
    const bool replaced = Sorting();
    StopSortJob(); // a newer request replaces it, without a sortEnded that would undo the view's new indicator
    if (column == m_sortColumn && order == m_sortOrder) {
        if (replaced) emit sortEnded(false); // back to the order shown
        return;
    }
    if (m_access == Access::Resident) {
        emit failed(tr("These rows cannot be sorted: the statement cannot be run again in another order."));
        emit sortEnded(false);
        return;
    }
    if (m_access == Access::TableKeys && column >= 0 && m_count > kBackgroundSortRows) {
        StartSortJob(column, order);
        return;
    }
    m_error.clear();
    beginResetModel();
    const bool ok = m_access == Access::TableKeys ? SortTable(column, order) : SortQuery(column, order);
    if (ok) {
        m_sortColumn = column;
        m_sortOrder = order;
        m_pages.clear();
    }
    endResetModel();
    if (!ok) emit failed(m_error);
    emit sortEnded(ok);
}

} // namespace zz::viewers
