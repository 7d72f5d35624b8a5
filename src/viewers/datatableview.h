#pragma once
// The data table viewer (library VeDizoZaviz): a window showing the rows of
// one query on a database file, read as the user scrolls.
//   SetTableMode(mode)        0 is read-only browsing, the one mode there is: the viewer never
//                             writes, and any other value browses the same way.
//   SetTableText(text)        a note line above the table; none when the text is empty.
//   SetTableCaption(caption)  the window title, followed by the table shown ("Mapping Datasource - Wells").
//   OpenTableQuery(connection, kind, query)
//                             connection: "key=value;..." whose Data Source names the database
//                             file (the Provider is not looked at); kind 2: query is SQL text,
//                             the only kind. The file is opened read-only and the one statement
//                             of query runs; True when it ran. Otherwise False and the reason is
//                             shown in the window in place of rows.
//   SetTableSwitches(grid, sort, copy)
//                             automation Booleans (nonzero is on): draw the grid, sort by a click
//                             on a column header, copy the selected cells with Ctrl+C (as
//                             tab-separated lines under a line of their column names). All three
//                             are on until set. Returns Empty.
//   ShowTable(left, top)      shows the window; twips, 0, 0 for no position (CompanionForm::ShowAt).
// The close box, Esc and Ctrl+W hide the window and raise CloseMe; releasing
// the last reference closes the window and the database.
#include <QTableView>

#include "companions/viewers.h"
#include "viewers/companionform.h"

class QLabel;
class QAction;
class QProgressBar;

namespace zz::viewers {

class SqlQueryModel;
class ColumnFit;

inline const QString kDataTableViewClsid = QStringLiteral("{4D8A2F16-7B3C-4E95-A0D1-C52E9F6B8374}");
inline constexpr std::int16_t kQueryKindSql = 2;

// The table: Ctrl+C copies the selected cells when copying is allowed.
class DataGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool copyAllowed = true;
    // The selected cells as lines of tab-separated texts, from the leftmost to
    // the rightmost selected column, under a line of those columns' names;
    // cells of that span that are not selected are empty, tabs and line breaks
    // inside a name or a value become blanks.
    QString SelectionText() const;
    void CopySelection();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class DataTableView final : public companions::IDataTableView {
public:
    DataTableView();
    ~DataTableView() override;

    void SetTableMode(std::int16_t mode) override;
    void SetTableText(const QString& text) override;
    void SetTableCaption(const QString& caption) override;
    std::int16_t OpenTableQuery(const QString& connection, std::int16_t kind, const QString& query) override;
    automation::Variant SetTableSwitches(std::int16_t grid, std::int16_t sort, std::int16_t copy) override;
    std::int16_t ShowTable(std::int16_t left, std::int16_t top) override;

    CompanionForm* Form() const { return m_form; }
    DataGrid* Grid() const { return m_grid; }
    SqlQueryModel* Model() const { return m_model; }
    QString Message() const; // the failure shown in the window; empty when the rows are shown
    QString Note() const;
    std::int16_t Mode() const { return m_mode; }

private:
    static constexpr int kTitleQueryChars = 60;
    void ShowMessage(const QString& message);
    void ShowTitle();
    void FitColumns();

    CompanionForm* m_form; // owned; see CompanionForm::Dispose
    QLabel* m_note;
    QLabel* m_message;
    QWidget* m_sortBar;          // shown while a large table sorts
    QLabel* m_sortLabel;
    QProgressBar* m_sortProgress;
    DataGrid* m_grid;
    SqlQueryModel* m_model;
    QAction* m_copy;
    ColumnFit* m_columns;
    QString m_caption;
    QString m_query;
    std::int16_t m_mode = 0;
    bool m_shownOnce = false;
};

} // namespace zz::viewers
