#pragma once
// A read-only table model over one SQLite query that reads its rows as the
// view scrolls: the first batch on Open, then one batch per fetchMore, so a
// result of any size opens at once and only the rows looked at are held.
//
// While a result is partly read, its statement keeps a read snapshot of the
// database open: rows that another connection commits later are not seen
// until the query runs again (Open or sort), and that writer's checkpoints
// cannot pass the snapshot. Close ends it.
#include <vector>

#include <QAbstractTableModel>
#include <QByteArray>
#include <QMap>
#include <QString>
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

class SqlQueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kFetchBatch = 256;
    static constexpr int kBusyTimeoutMs = 2000; // a writer's commit in progress; readers of a WAL database rarely wait

    explicit SqlQueryModel(QObject* parent = nullptr);
    ~SqlQueryModel() override;

    // Opens the database file read-only, prepares the one statement of `sql`
    // and reads the first batch. False, with the reason in ErrorText(), when the
    // file cannot be opened, the query cannot be prepared or run, or `sql`
    // holds more than one statement; the model is then empty.
    bool Open(const QString& databasePath, const QString& sql);
    // Empties the model and closes the statement and the database.
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const QString& ErrorText() const { return m_error; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent = {}) const override;
    void fetchMore(const QModelIndex& parent = {}) override;
    // Runs the query again ordered by result column `column` (by its position,
    // so no name is pasted into the SQL); a column outside the result restores
    // the query's own order. The view's rows start again from the first batch.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The cell as the viewer shows it: Null empty, numbers in the platform's standard form.
    QString CellText(int row, int column) const;

signals:
    // A query that failed after it had opened (while fetching or sorting); the rows read so far stay.
    void failed(const QString& message);

private:
    bool OpenDatabase(const QString& path);
    bool PrepareOne(const QByteArray& sql);                 // the statement of Open, with its checks
    bool Prepare(const QByteArray& sql, const char** tail); // m_stmt, ready to step
    bool ReadBatch(std::vector<QVariant>& out, int& rows);  // appends up to kFetchBatch rows; false after a failed step
    void FinalizeStatement();
    void CloseHandles();
    QString LastError(const QString& what) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    QByteArray m_query;              // the one statement as given, without its ";"
    std::vector<QString> m_columns;
    std::vector<QVariant> m_cells;   // row-major; a null QVariant is SQL Null
    int m_rows = 0;
    bool m_atEnd = true;
    int m_sortColumn = -1; // -1: the query's own order
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QString m_error;
};

} // namespace zz::viewers
