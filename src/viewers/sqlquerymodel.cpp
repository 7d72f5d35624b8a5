#include "viewers/sqlquerymodel.h"

#include <cctype>
#include <cstdlib>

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

SqlQueryModel::SqlQueryModel(QObject* parent) : QAbstractTableModel(parent) {}

SqlQueryModel::~SqlQueryModel() { CloseHandles(); }

QString SqlQueryModel::LastError(const QString& what) const {
    return QStringLiteral("%1: %2.").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqlQueryModel::FinalizeStatement() {
    // sqlite3_finalize repeats the error of the statement's last step, which
    // ReadBatch has reported already; finalizing itself cannot fail.
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
}

void SqlQueryModel::CloseHandles() {
    FinalizeStatement();
    if (m_db) {
        const int rc = sqlite3_close(m_db); // every statement is finalized: only a misuse can fail
        if (rc != SQLITE_OK) qCWarning(lcViewers, "sqlite3_close: %s", sqlite3_errstr(rc));
        m_db = nullptr;
    }
    m_query.clear();
    m_columns.clear();
    m_cells.clear();
    m_rows = 0;
    m_atEnd = true;
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
}

void SqlQueryModel::Close() {
    beginResetModel();
    CloseHandles();
    m_error.clear();
    endResetModel();
}

bool SqlQueryModel::Open(const QString& databasePath, const QString& sql) {
    beginResetModel();
    CloseHandles();
    m_error.clear();
    const bool ok = OpenDatabase(databasePath) && PrepareOne(sql.toUtf8()) && ReadBatch(m_cells, m_rows);
    if (!ok) CloseHandles();
    endResetModel();
    return ok;
}

bool SqlQueryModel::OpenDatabase(const QString& path) {
    if (path.isEmpty()) {
        m_error = tr("No database file is named.");
        return false;
    }
    // An absolute path: the file name is never read as a URI or an option.
    const QByteArray file = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int rc = sqlite3_open_v2(file.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        m_error = tr("The database %1 cannot be opened: %2.")
                      .arg(path, QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)));
        return false;
    }
    rc = sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    if (rc != SQLITE_OK) {
        m_error = LastError(tr("The database %1 cannot be opened").arg(path));
        return false;
    }
    // A double-quoted token is a name only, never a text literal: a query
    // naming a field that does not exist fails instead of showing its name.
    for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        rc = sqlite3_db_config(m_db, option, 0, static_cast<int*>(nullptr));
        if (rc != SQLITE_OK) {
            m_error = LastError(tr("The database %1 cannot be opened").arg(path));
            return false;
        }
    }
    return true;
}

bool SqlQueryModel::Prepare(const QByteArray& sql, const char** tail) {
    FinalizeStatement();
    const int rc = sqlite3_prepare_v2(m_db, sql.constData(), static_cast<int>(sql.size()), &m_stmt, tail);
    if (rc != SQLITE_OK) {
        FinalizeStatement();
        m_error = LastError(tr("The query cannot be run"));
        return false;
    }
    if (!m_stmt) {
        m_error = tr("The query is empty.");
        return false;
    }
    m_atEnd = false;
    return true;
}

bool SqlQueryModel::PrepareOne(const QByteArray& sql) {
    const char* tail = nullptr;
    if (!Prepare(sql, &tail)) return false;
    const char* const end = sql.constData() + sql.size();
    // After the first statement only blanks and comments may follow: a second
    // statement is refused and nothing runs.
    for (const char* rest = tail; rest && rest < end;) {
        sqlite3_stmt* next = nullptr;
        const char* nextTail = nullptr;
        const int rc = sqlite3_prepare_v2(m_db, rest, static_cast<int>(end - rest), &next, &nextTail);
        if (next) sqlite3_finalize(next); // never stepped: nothing to report
        // A tail that does not move on is text SQLite stops at (a NUL): refused as well.
        if (rc != SQLITE_OK || next || !nextTail || nextTail <= rest) {
            m_error = tr("The query holds more than one statement; the viewer runs a single query.");
            return false;
        }
        rest = nextTail;
    }
    // The statement's own text, kept for sorting; its ";" would end the subquery.
    QByteArray text(sql.constData(), tail - sql.constData());
    while (!text.isEmpty() && (text.back() == ';' || std::isspace(static_cast<unsigned char>(text.back())))) text.chop(1);
    m_query = text;
    const int columns = sqlite3_column_count(m_stmt);
    m_columns.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(m_stmt, c);
        m_columns.push_back(automation::FromUtf8Exact(name)); // a leading U+FEFF stays
    }
    return true;
}

bool SqlQueryModel::ReadBatch(std::vector<QVariant>& out, int& rows) {
    if (!m_stmt) return true; // nothing left to read
    const int columns = static_cast<int>(m_columns.size());
    for (int read = 0; read < kFetchBatch; ++read) {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(m_stmt, c)) {
                case SQLITE_NULL: out.emplace_back(); break;
                case SQLITE_INTEGER: out.emplace_back(static_cast<qlonglong>(sqlite3_column_int64(m_stmt, c))); break;
                case SQLITE_FLOAT: out.emplace_back(sqlite3_column_double(m_stmt, c)); break;
                case SQLITE_BLOB: out.emplace_back(tr("(binary, %1 bytes)").arg(sqlite3_column_bytes(m_stmt, c))); break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
                    if (!text && sqlite3_errcode(m_db) == SQLITE_NOMEM) {
                        out.resize(out.size() - static_cast<std::size_t>(c));
                        m_error = LastError(tr("Reading the rows failed"));
                        FinalizeStatement();
                        m_atEnd = true;
                        return false;
                    }
                    out.emplace_back(automation::FromUtf8Exact(text, sqlite3_column_bytes(m_stmt, c)));
                }
                }
            }
            ++rows;
            continue;
        }
        m_atEnd = true;
        const bool done = rc == SQLITE_DONE;
        if (!done) m_error = LastError(tr("Reading the rows failed"));
        FinalizeStatement(); // ends the read snapshot as soon as the result is read
        return done;
    }
    return true;
}

int SqlQueryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int SqlQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QString SqlQueryModel::CellText(int row, int column) const {
    const int columns = static_cast<int>(m_columns.size());
    if (row < 0 || row >= m_rows || column < 0 || column >= columns) return {};
    const QVariant& v = m_cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(column)];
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
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const int columns = static_cast<int>(m_columns.size());
        const QVariant& v = m_cells[static_cast<std::size_t>(index.row()) * static_cast<std::size_t>(columns) +
                                    static_cast<std::size_t>(index.column())];
        const bool number = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
        return QVariant::fromValue(Qt::Alignment((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return {};
}

QVariant SqlQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= static_cast<int>(m_columns.size())) return {};
    return m_columns[static_cast<std::size_t>(section)];
}

bool SqlQueryModel::canFetchMore(const QModelIndex& parent) const { return !parent.isValid() && !m_atEnd; }

void SqlQueryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || m_atEnd) return;
    std::vector<QVariant> batch;
    int rows = 0;
    const bool ok = ReadBatch(batch, rows);
    if (rows > 0) {
        beginInsertRows({}, m_rows, m_rows + rows - 1);
        m_cells.insert(m_cells.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        m_rows += rows;
        endInsertRows();
    }
    if (!ok) emit failed(m_error);
}

void SqlQueryModel::sort(int column, Qt::SortOrder order) {
    if (!m_db || m_query.isEmpty()) return;
    if (column < 0 || column >= static_cast<int>(m_columns.size())) {
        column = -1;
        order = Qt::AscendingOrder;
    }
    if (column == m_sortColumn && order == m_sortOrder) return; // already in that order
    m_sortColumn = column;
    m_sortOrder = order;
    QByteArray sql = m_query;
    if (column >= 0) {
        // The ordinal names the result column; line breaks keep a trailing comment of the query inside it.
        sql = "SELECT * FROM (\n" + m_query + "\n) ORDER BY " + QByteArray::number(column + 1) +
              (order == Qt::AscendingOrder ? " ASC" : " DESC");
    }
    beginResetModel();
    m_cells.clear();
    m_rows = 0;
    m_error.clear();
    const bool ok = Prepare(sql, nullptr) && ReadBatch(m_cells, m_rows);
    if (!ok) m_atEnd = true;
    endResetModel();
    if (!ok) emit failed(m_error);
}

} // namespace zz::viewers
