#pragma once
// A read-only table model over one SQLite query with random access: the row
// count is known when the query opens, and a row is read when the view asks
// for it, one page of rows at a time, of which a few pages are kept. Going to
// the last row of a million, dragging the scroll bar or Ctrl+End costs one
// page, whatever the size.
//
// How rows are reached (Access):
//   TableKeys   the query is a plain "select * from <table>" of a table with
//               rowids: rows are found by key. The keys of the table's own
//               order are min(rowid) + row when they run without a gap (an
//               imported data source), else read once into a keyset. A sort
//               builds the keyset of the ordered query.
//   QueryPages  any other query: its rows are counted once, then read a page
//               at a time with LIMIT and OFFSET over the query (a page far
//               down costs reading past the rows before it).
//   Resident    a statement that cannot be read as a subquery (a PRAGMA, say):
//               every row is read at open and kept.
// No read transaction stays open between two pages, so a writer's checkpoints
// are never held up; rows another connection commits after the open are not
// counted until the query runs again (Open or a sort), and a row deleted
// since shows empty.
//
// Sorting runs the query again ordered by a result column, named by its
// position (no column name goes into the SQL). A result of more than
// kBackgroundSortRows table rows is sorted on a worker thread with its own
// read-only connection: the rows of the current order stay on screen, the
// progress is reported, and a new sort, CancelSort, Open, Close or the
// model's end stop it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace zz::viewers {

// The key=value pairs of a connection string ("Provider=...;Data Source=...").
// Keys are trimmed and lower-cased; a value in double or single quotes may
// hold ";" (a doubled quote inside stands for one). Pairs without "=" are dropped.
QMap<QString, QString> ParseConnectionString(const QString& connection);

// The table that `sql` reads when it is a plain "select * from <table>" (the
// name in brackets, double quotes, backquotes or bare, a ";" and blanks after
// it allowed); otherwise empty. Only the text is looked at: whether such a
// table exists is the database's to say.
QString TableOfQuery(const QString& sql);

struct SortJob;

class SqlQueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kPageRows = 256;
    static constexpr int kCachedPages = 16;                // 4,096 rows: several screens either side
    static constexpr qint64 kBackgroundSortRows = 20'000;  // a sort of fewer rows takes a few ms: done at once
    static constexpr int kBusyTimeoutMs = 2000; // a writer's commit in progress; readers of a WAL database rarely wait
    static constexpr int kSortPollMs = 50;

    enum class Access { None, TableKeys, QueryPages, Resident };

    explicit SqlQueryModel(QObject* parent = nullptr);
    ~SqlQueryModel() override;

    // Opens the database file read-only, checks that `sql` is one statement,
    // runs it and counts its rows. False, with the reason in ErrorText(), when
    // the file cannot be opened, the query cannot be prepared or run, or `sql`
    // holds more than one statement; the model is then empty.
    bool Open(const QString& databasePath, const QString& sql);
    // Empties the model and closes the statements and the database.
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const QString& ErrorText() const { return m_error; }
    Access Mode() const { return m_access; }
    int PagesHeld() const { return static_cast<int>(m_pages.size()); }
    qint64 RowsRead() const { return m_rowsRead; } // rows read from the database since Open

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Orders the rows by result column `column`; a column outside the result
    // restores the query's own order. Takes effect at once, or when the
    // worker's sort ends (sortEnded) for a large table.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    bool Sorting() const { return m_job != nullptr; }
    void CancelSort();                 // the current order stays; sortEnded(false)
    int SortColumn() const { return m_sortColumn; } // -1: the query's own order
    Qt::SortOrder SortOrder() const { return m_sortOrder; }

    // The cell as the viewer shows it: Null empty, numbers in the platform's standard form.
    QString CellText(int row, int column) const;
    // The number of the record shown in `row`: its position, from 1, in the
    // table's own order, so a record keeps its number through every sort (the
    // row header shows it). Rows of another query are numbered as shown.
    qint64 RecordNumber(int row) const;

signals:
    // A query that failed after it had opened (reading a page, sorting); the rows read so far stay.
    void failed(const QString& message);
    void sortStarted(int column, Qt::SortOrder order);
    void sortProgress(int percent); // 0..99 while the worker sorts; -1 while SQLite sorts with no measure
    void sortEnded(bool applied);   // false: cancelled or failed, the order is as before

private:
    struct Page {
        int index = -1;
        std::vector<QVariant> cells; // row-major; a null QVariant is SQL Null
        quint64 used = 0;
    };

    bool OpenDatabase(const QString& path);
    bool PrepareOne(const QByteArray& sql, sqlite3_stmt** stmt); // the statement of Open, with its checks
    bool Prepare(const QByteArray& sql, sqlite3_stmt** stmt, const QString& what);
    bool UseTable(const QString& name);
    bool UseQuery();
    bool ReadResident(sqlite3_stmt* stmt);
    bool ReadRow(sqlite3_stmt* stmt, int firstColumn, std::vector<QVariant>& out); // false: out of memory
    bool SortTable(int column, Qt::SortOrder order);
    bool SortQuery(int column, Qt::SortOrder order);
    QByteArray SortedKeysSql(int column, Qt::SortOrder order, bool counted) const;
    void StartSortJob(int column, Qt::SortOrder order);
    void PollSort();
    void StopSortJob();
    const Page& PageOf(int row) const;
    bool ReadPage(Page& page) const;
    void Finalize(sqlite3_stmt*& stmt);
    void CloseHandles();
    QString LastError(const QString& what) const;
    const QVariant& Cell(int row, int column) const;

    sqlite3* m_db = nullptr;
    QByteArray m_file;               // absolute, encoded: the worker opens it too
    QByteArray m_query;              // the one statement as given, without its ";"
    std::vector<QString> m_columns;
    Access m_access = Access::None;
    qint64 m_count = 0;

    // TableKeys
    QByteArray m_table;              // the table, quoted as an identifier
    QByteArray m_key;                // rowid, _rowid_ or oid: the one no column shadows
    qint64 m_firstKey = 0;           // own order without gaps: key = m_firstKey + row
    std::vector<qint64> m_ownKeys;   // own order with gaps
    bool m_ownGapless = true;
    qint64 m_ownCount = 0;
    std::vector<qint64> m_sortedKeys;
    const std::vector<qint64>* m_keys = nullptr; // null: m_firstKey + row
    sqlite3_stmt* m_lookup = nullptr;            // SELECT * FROM table WHERE key = ?1

    // QueryPages
    sqlite3_stmt* m_pageStmt = nullptr;          // the query in its order, LIMIT ?1 OFFSET ?2

    // Resident
    std::vector<QVariant> m_resident;

    mutable std::vector<Page> m_pages;
    mutable quint64 m_clock = 0;
    mutable qint64 m_rowsRead = 0;

    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::unique_ptr<SortJob> m_job;
    QTimer m_sortPoll;
    mutable QString m_error; // also set by a page read, from the const path of data()
};

} // namespace zz::viewers
