// The data table viewer on real SQLite files: lazy reading of a large table,
// sorting, copying, and failures shown inside the viewer.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "platform/automation/convert.h"
#include "platform/forms/scripted.h"
#include "viewers/closing.h"
#include "viewers/datatableview.h"
#include "viewers/sqlquerymodel.h"

namespace {

using zz::automation::NumberToText;
using zz::automation::Ref;
using zz::automation::VFalse;
using zz::automation::VTrue;
using zz::viewers::DataTableView;
using zz::viewers::SqlQueryModel;

constexpr int kRows = 100'000;

void Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
}

// Wells: the layout of an imported data source, kRows records; X counts up
// from 0 by 0.5, zinc is Null on every 1000th record.
// Odd: column names that must never be pasted into SQL.
void CreateDatabase(const QString& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    Exec(db, "CREATE TABLE Wells (dX REAL, dY REAL, X REAL, Y REAL, zinc REAL)");
    Exec(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO Wells VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK);
    for (int i = 0; i < kRows; ++i) {
        ASSERT_EQ(sqlite3_bind_double(insert, 1, 1000.0 + i), SQLITE_OK);
        ASSERT_EQ(sqlite3_bind_double(insert, 2, 2000.0 - i), SQLITE_OK);
        ASSERT_EQ(sqlite3_bind_double(insert, 3, i * 0.5), SQLITE_OK);
        ASSERT_EQ(sqlite3_bind_double(insert, 4, (i * 7919) % kRows), SQLITE_OK);
        ASSERT_EQ(i % 1000 == 0 ? sqlite3_bind_null(insert, 5) : sqlite3_bind_double(insert, 5, 100 + i % 977), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        ASSERT_EQ(sqlite3_reset(insert), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_finalize(insert), SQLITE_OK);
    Exec(db, "COMMIT");
    Exec(db, "CREATE TABLE Gaps (v INTEGER)");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO Gaps SELECT i FROM n");
    Exec(db, "DELETE FROM Gaps WHERE v % 3 = 0");
    Exec(db, "CREATE TABLE Shadow (\"RowId\" INTEGER, v TEXT)");
    Exec(db, "INSERT INTO Shadow VALUES (30, 'a'), (20, 'b'), (10, 'c')");
    Exec(db, "CREATE TABLE Keyed (k INTEGER PRIMARY KEY, t TEXT) WITHOUT ROWID");
    Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO Keyed SELECT i, 'z' || i FROM n");
    Exec(db, "CREATE VIEW Big AS SELECT v * 5 AS five FROM Gaps WHERE v IN (1, 10, 100)");
    Exec(db, "CREATE TABLE Odd (\"a\"\"b\" INTEGER, \"[c]; DROP TABLE Wells\" TEXT)");
    Exec(db, "INSERT INTO Odd VALUES (2, 'two'), (3, 'three'), (1, 'one\twith tab')");
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

QString Connection(const QString& path) {
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + path;
}

class DataTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new QTemporaryDir;
        ASSERT_TRUE(dir->isValid());
        database = dir->filePath(QStringLiteral("Mapping.mdb"));
        CreateDatabase(database);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // The sequence of calls that the mapping window's Show Data Table makes.
    std::int16_t ShowAsTheWindowDoes(const QString& query) {
        view->SetTableCaption(QStringLiteral("Mapping Datasource"));
        const std::int16_t opened = view->OpenTableQuery(Connection(database), 2, query);
        view->SetTableSwitches(-1, -1, -1);
        view->SetTableMode(0);
        view->SetTableText(QString());
        view->ShowTable(0, 0);
        return opened;
    }
    QString Cell(int row, int column) const { return view->Model()->CellText(row, column); }

    static inline QTemporaryDir* dir = nullptr;
    static inline QString database;
    zz::forms::ScriptedUi ui{[](const QString& m) { ADD_FAILURE() << m.toStdString(); }};
    zz::forms::ScopedUi scope{ui};
    Ref<DataTableView> view{new DataTableView};
};

TEST_F(DataTableTest, ShowsTheDataSourceAndReadsOnlyThePagesOnScreen) {
    EXPECT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Wells]")), VTrue);
    SqlQueryModel* model = view->Model();
    EXPECT_TRUE(view->Form()->isVisible());
    EXPECT_EQ(view->Form()->windowTitle(), QStringLiteral("Mapping Datasource - Wells"));
    EXPECT_TRUE(view->Message().isEmpty());
    EXPECT_TRUE(view->Note().isEmpty());
    ASSERT_EQ(model->columnCount(), 5);
    EXPECT_EQ(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("zinc"));
    EXPECT_EQ(model->Mode(), SqlQueryModel::Access::TableKeys);
    EXPECT_EQ(model->rowCount(), kRows); // counted at open, not read
    EXPECT_FALSE(model->canFetchMore({}));

    EXPECT_EQ(Cell(1, 2), NumberToText(0.5));
    EXPECT_EQ(Cell(0, 4), QString()); // Null shows empty
    EXPECT_EQ(Cell(1, 4), QStringLiteral("101"));

    // Ctrl+End: the last row on screen, for the price of a page.
    QTableView* grid = view->Grid();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->Form()));
    view->Form()->resize(260, 300); // narrower than the columns: no spare width hides a cut value
    QCoreApplication::processEvents();
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    grid->viewport()->repaint();
    EXPECT_EQ(grid->currentIndex().row(), kRows - 1);
    EXPECT_EQ(grid->rowAt(grid->viewport()->height() - 2), kRows - 1);
    EXPECT_EQ(Cell(kRows - 1, 2), NumberToText((kRows - 1) * 0.5));
    EXPECT_EQ(Cell(kRows - 1000, 4), QString());
    // Wider values than those of the first screen widen their column, so they are read whole.
    EXPECT_GE(grid->horizontalHeader()->sectionSize(2), grid->sizeHintForIndex(model->index(kRows - 1, 2)).width());
    // A few pages (the first screen, the last, what Qt measures), never the 99,000 rows between.
    EXPECT_LE(model->RowsRead(), 8 * SqlQueryModel::kPageRows);

    // Dragging the scroll bar anywhere: each place costs its page, and only a few pages are kept.
    for (int at : {kRows / 2, 7, kRows / 3, kRows - 300, 12'345, 99'000, 256, 255, 50'001}) {
        grid->verticalScrollBar()->setValue(at);
        grid->viewport()->repaint();
        ASSERT_EQ(Cell(at, 2), NumberToText(at * 0.5)) << at;
    }
    EXPECT_LE(model->PagesHeld(), SqlQueryModel::kCachedPages);
    EXPECT_LE(model->RowsRead(), 40 * SqlQueryModel::kPageRows);

    // The same viewer, another source: Ctrl+End goes to its last row too.
    ShowAsTheWindowDoes(QStringLiteral("select * from [Odd]"));
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(grid->currentIndex().row(), 2);
}

// Every way a query's rows are reached gives the same rows, in order, sorted alike.
TEST_F(DataTableTest, EveryKindOfQueryIsReadAndSortedTheSameWay) {
    using Access = SqlQueryModel::Access;
    // numberDescending: the row header of the first row after the sort, the
    // record's own place in a table, the row's place for any other query.
    struct Case { const char* query; Access access; int rows; const char* first; const char* last; int sortColumn; const char* firstDescending; qint64 numberDescending; };
    const Case cases[] = {
        {"select * from [Gaps]", Access::TableKeys, 667, "1", "1000", 0, "1000", 667}, // keys with gaps: v = 1000 is the 667th record
        {"select * from \"Shadow\"", Access::TableKeys, 3, "30", "10", 0, "30", 1},     // a column named rowid
        {"select * from Keyed", Access::QueryPages, 600, "1", "600", 1, "z99", 1},     // WITHOUT ROWID
        {"select * from [Big]", Access::QueryPages, 3, "5", "500", 0, "500", 1},       // a view
        {"select X, Y from Wells where X < 300 -- any query", Access::QueryPages, 600, "0", "299.5", 0, "299.5", 1},
        {"pragma table_info(Wells)", Access::Resident, 5, "0", "4", 0, "0", 1},        // sorting refused
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        ASSERT_EQ(view->OpenTableQuery(Connection(database), 2, QString::fromUtf8(k.query)), VTrue) << view->Message().toStdString();
        SqlQueryModel* model = view->Model();
        EXPECT_EQ(model->Mode(), k.access);
        ASSERT_EQ(model->rowCount(), k.rows);
        EXPECT_EQ(Cell(0, 0), QString::fromUtf8(k.first));
        EXPECT_EQ(Cell(k.rows - 1, 0), QString::fromUtf8(k.last));
        view->Grid()->sortByColumn(k.sortColumn, Qt::DescendingOrder);
        EXPECT_FALSE(model->Sorting()); // small: at once
        EXPECT_EQ(Cell(0, k.sortColumn), QString::fromUtf8(k.firstDescending));
        EXPECT_EQ(model->headerData(0, Qt::Vertical).toLongLong(), k.numberDescending);
        EXPECT_EQ(model->rowCount(), k.rows);
        EXPECT_EQ(view->Message().isEmpty(), k.access != Access::Resident) << view->Message().toStdString();
        EXPECT_EQ(view->Grid()->horizontalHeader()->sortIndicatorSection(), k.access == Access::Resident ? -1 : k.sortColumn);
    }
}

TEST_F(DataTableTest, SortsByAColumnAndBackToTheQuerysOrder) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Wells];")), VTrue);
    SqlQueryModel* model = view->Model();
    QWidget* sortBar = view->Form()->findChild<QWidget*>(QStringLiteral("fraSort"));
    const auto sortBy = [&](int column, Qt::SortOrder order) {
        view->Grid()->sortByColumn(column, order);
        // A large table sorts on the worker: the rows in their old order stay readable meanwhile.
        EXPECT_TRUE(model->Sorting());
        EXPECT_FALSE(sortBar->isHidden());
        EXPECT_EQ(model->rowCount(), kRows);
        (void)Cell(kRows / 2, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->Sorting(); }, 20'000));
        EXPECT_TRUE(sortBar->isHidden());
        EXPECT_EQ(model->SortColumn(), column);
    };
    sortBy(3, Qt::DescendingOrder); // Y
    EXPECT_EQ(Cell(0, 3), NumberToText(kRows - 1));
    EXPECT_EQ(Cell(1, 3), NumberToText(kRows - 2));
    EXPECT_EQ(Cell(kRows - 1, 3), QStringLiteral("0"));
    sortBy(3, Qt::AscendingOrder);
    EXPECT_EQ(Cell(0, 3), QStringLiteral("0"));
    EXPECT_EQ(Cell(1, 3), QStringLiteral("1"));
    sortBy(4, Qt::AscendingOrder); // Nulls first, ties in the table's order
    EXPECT_EQ(Cell(0, 4), QString());
    EXPECT_EQ(Cell(0, 2), QStringLiteral("0"));
    EXPECT_EQ(Cell(1, 2), NumberToText(500));
    // Each row keeps its record's own number (its place in the table) through the sort.
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toLongLong(), 1000 + 1);
    EXPECT_EQ(view->Grid()->verticalHeader()->model()->headerData(1, Qt::Vertical).toLongLong(), 1001);
    model->sort(-1);
    EXPECT_EQ(model->headerData(1, Qt::Vertical).toLongLong(), 2);
    EXPECT_EQ(Cell(1, 2), NumberToText(0.5));
    EXPECT_EQ(Cell(kRows - 1, 2), NumberToText((kRows - 1) * 0.5));
    EXPECT_TRUE(view->Message().isEmpty());
}

// Cancel, a new query or the viewer's release stop a sort that runs; the rows stay as they were.
TEST_F(DataTableTest, ASortCanBeCancelledReplacedOrLeftByClosing) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Wells]")), VTrue);
    SqlQueryModel* model = view->Model();
    QHeaderView* header = view->Grid()->horizontalHeader();
    view->Grid()->sortByColumn(3, Qt::DescendingOrder);
    ASSERT_TRUE(model->Sorting());
    QTest::mouseClick(view->Form()->findChild<QPushButton*>(QStringLiteral("cmdCancelSort")), Qt::LeftButton);
    EXPECT_FALSE(model->Sorting());
    EXPECT_EQ(header->sortIndicatorSection(), -1); // the indicator shows the order the rows are in
    EXPECT_EQ(Cell(1, 2), NumberToText(0.5));

    view->Grid()->sortByColumn(3, Qt::DescendingOrder);
    view->Grid()->sortByColumn(2, Qt::DescendingOrder); // replaces the first
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model->Sorting(); }, 20'000));
    EXPECT_EQ(model->SortColumn(), 2);
    EXPECT_EQ(Cell(0, 2), NumberToText((kRows - 1) * 0.5));

    view->Grid()->sortByColumn(4, Qt::DescendingOrder);
    ASSERT_EQ(view->OpenTableQuery(Connection(database), 2, QStringLiteral("select * from [Odd]")), VTrue);
    EXPECT_FALSE(model->Sorting());
    EXPECT_EQ(model->rowCount(), 3);

    ASSERT_EQ(view->OpenTableQuery(Connection(database), 2, QStringLiteral("select * from [Wells]")), VTrue);
    view->Grid()->sortByColumn(4, Qt::DescendingOrder);
    QTest::keyClick(view->Grid(), Qt::Key_Escape); // closes the viewer while it sorts
    EXPECT_FALSE(view->Form()->isVisible());
    view.reset(); // and its release waits for the worker
}

TEST_F(DataTableTest, SortsColumnsWhoseNamesLookLikeSql) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Odd] -- three rows")), VTrue);
    const QTableView* grid = view->Grid();
    QHeaderView* header = grid->horizontalHeader();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->Form()));
    // A click on the header of a column named [c]; DROP TABLE Wells.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    ASSERT_TRUE(view->Message().isEmpty()) << view->Message().toStdString();
    const QString first = Cell(0, 1), last = Cell(2, 1);
    EXPECT_TRUE((first == QStringLiteral("one\twith tab") && last == QStringLiteral("two")) ||
                (first == QStringLiteral("two") && last == QStringLiteral("one\twith tab")))
        << first.toStdString();
    view->Grid()->sortByColumn(0, Qt::AscendingOrder); // "a""b"
    EXPECT_EQ(Cell(0, 0), QStringLiteral("1"));
    EXPECT_EQ(Cell(2, 0), QStringLiteral("3"));
    EXPECT_EQ(view->OpenTableQuery(Connection(database), 2, QStringLiteral("select count(*) from Wells")), VTrue);
    EXPECT_EQ(Cell(0, 0), QString::number(kRows));
}

TEST_F(DataTableTest, ClickingAHeaderSortsOnlyWhenTheSwitchAllowsIt) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Odd]")), VTrue);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->Form()));
    view->SetTableSwitches(-1, 0, -1);
    QHeaderView* header = view->Grid()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_EQ(Cell(0, 0), QStringLiteral("2")); // the query's own order
    view->SetTableSwitches(-1, -1, -1);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    EXPECT_TRUE(Cell(0, 0) == QStringLiteral("1") || Cell(0, 0) == QStringLiteral("3")) << Cell(0, 0).toStdString();
}

TEST_F(DataTableTest, CtrlCCopiesTheSelectedCellsUnderTheirColumnNames) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Odd]")), VTrue);
    auto* grid = view->Grid();
    const auto select = [&](int row, int column) {
        grid->selectionModel()->select(view->Model()->index(row, column), QItemSelectionModel::Select);
    };
    struct Case { const char* name; std::vector<std::pair<int, int>> cells; bool allowed; QString clipboard; };
    const Case cases[] = {
        {"block", {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, true, QStringLiteral("a\"b\t[c]; DROP TABLE Wells\n2\ttwo\n3\tthree")},
        {"tab inside a value", {{2, 1}}, true, QStringLiteral("[c]; DROP TABLE Wells\none with tab")},
        {"gap in a row", {{0, 1}, {1, 0}}, true, QStringLiteral("a\"b\t[c]; DROP TABLE Wells\n\ttwo\n3\t")},
        {"one column", {{1, 0}, {2, 0}}, true, QStringLiteral("a\"b\n3\n1")},
        {"copy switched off", {{0, 0}}, false, QStringLiteral("before")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        view->SetTableSwitches(-1, -1, k.allowed ? -1 : 0);
        grid->clearSelection();
        for (const auto& [r, c] : k.cells) select(r, c);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), k.clipboard);
    }
}

TEST_F(DataTableTest, FailuresAreShownInsideTheViewer) {
    const QString notADatabase = dir->filePath(QStringLiteral("notes.txt"));
    {
        QFile f(notADatabase);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    static constexpr char kAfterNul[] = "select 1\0delete from [Wells]";
    struct Case { const char* name; QString connection; std::int16_t kind; QString query; QString says; };
    const Case cases[] = {
        {"missing file", Connection(dir->filePath(QStringLiteral("gone/Mapping.mdb"))), 2, QStringLiteral("select 1"), QStringLiteral("cannot be opened")},
        {"not a database", Connection(notADatabase), 2, QStringLiteral("select * from [Wells]"), QStringLiteral("not a database")},
        {"no data source", QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0"), 2, QStringLiteral("select 1"), QStringLiteral("Data Source")},
        {"unknown table", Connection(database), 2, QStringLiteral("select * from [NoSuchTable]"), QStringLiteral("no such table")},
        {"syntax", Connection(database), 2, QStringLiteral("select from where"), QStringLiteral("syntax error")},
        {"empty query", Connection(database), 2, QStringLiteral("  -- nothing "), QStringLiteral("empty")},
        {"second statement", Connection(database), 2, QStringLiteral("select * from [Wells]; delete from [Wells]"), QStringLiteral("more than one statement")},
        {"second statement after a comment", Connection(database), 2, QStringLiteral("select 1; /* c */ select 2"), QStringLiteral("more than one statement")},
        {"text after a NUL", Connection(database), 2, QString::fromUtf8(kAfterNul, sizeof kAfterNul - 1), QStringLiteral("more than one statement")},
        {"writing statement", Connection(database), 2, QStringLiteral("delete from [Wells]"), QStringLiteral("readonly")},
        {"unknown kind", Connection(database), 1, QStringLiteral("select * from [Wells]"), QStringLiteral("kind 1")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(view->OpenTableQuery(Connection(database), 2, QStringLiteral("select * from [Odd]")), VTrue);
        EXPECT_EQ(view->OpenTableQuery(k.connection, k.kind, k.query), VFalse);
        EXPECT_TRUE(view->Message().contains(k.says, Qt::CaseInsensitive)) << view->Message().toStdString();
        EXPECT_FALSE(view->Form()->findChild<QLabel*>(QStringLiteral("lblMessage"))->isHidden());
        EXPECT_EQ(view->Model()->rowCount(), 0);
        view->ShowTable(0, 0); // still a window, with the message
        EXPECT_TRUE(view->Form()->isVisible());
    }
    EXPECT_EQ(view->OpenTableQuery(Connection(database), 2, QStringLiteral("select * from [Odd]; -- done")), VTrue);
    EXPECT_TRUE(view->Message().isEmpty());
    EXPECT_TRUE(view->Form()->findChild<QLabel*>(QStringLiteral("lblMessage"))->isHidden());
    EXPECT_EQ(view->Model()->rowCount(), 3);
}

TEST_F(DataTableTest, ReadsWhileAnImportWritesInWalMode) {
    const QString path = dir->filePath(QStringLiteral("wal.db"));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &writer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    Exec(writer, "PRAGMA journal_mode=WAL");
    Exec(writer, "CREATE TABLE T (v REAL)");
    Exec(writer, "INSERT INTO T VALUES (1), (2)");
    Exec(writer, "BEGIN IMMEDIATE");
    Exec(writer, "INSERT INTO T VALUES (3)"); // not committed while the viewer opens

    EXPECT_EQ(view->OpenTableQuery(Connection(path), 2, QStringLiteral("select * from [T]")), VTrue) << view->Message().toStdString();
    EXPECT_EQ(view->Model()->rowCount(), 2);
    Exec(writer, "COMMIT");
    ASSERT_EQ(sqlite3_close(writer), SQLITE_OK);
}

// The caption is the window's; the title adds the table shown, or the query
// itself when it reads something other than one table.
TEST_F(DataTableTest, TitleNamesTheDataSourceAfterTheCaption) {
    const QString longQuery = QStringLiteral("select dX, dY, X, Y, zinc, zinc * 2 as twice from Wells where zinc > 100");
    struct Case { QString query; QString title; };
    const Case cases[] = {
        {QStringLiteral("select * from [Wells]"), QStringLiteral("Mapping Datasource - Wells")},
        {QStringLiteral("SELECT * FROM \"Odd\" ;"), QStringLiteral("Mapping Datasource - Odd")},
        {QStringLiteral("select * from `a``b`"), QStringLiteral("Mapping Datasource - a`b")},
        {QStringLiteral("select * from [NoSuchTable]"), QStringLiteral("Mapping Datasource - NoSuchTable")}, // with its message
        {QStringLiteral("select count(*)\n  from Wells"), QStringLiteral("Mapping Datasource - select count(*) from Wells")},
        {longQuery, QStringLiteral("Mapping Datasource - ") + longQuery.left(59) + QChar(0x2026)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query.toStdString());
        ShowAsTheWindowDoes(k.query);
        EXPECT_EQ(view->Form()->windowTitle(), k.title);
    }
    view->SetTableCaption(QStringLiteral("Other")); // a caption set after the query keeps the source
    EXPECT_EQ(view->Form()->windowTitle(), QStringLiteral("Other - ") + longQuery.left(59) + QChar(0x2026));
}

// Columns are as wide as their content and share the spare width of a wider window.
TEST_F(DataTableTest, ColumnsStretchToTheWindowsWidth) {
    ASSERT_EQ(ShowAsTheWindowDoes(QStringLiteral("select * from [Odd]")), VTrue);
    QHeaderView* header = view->Grid()->horizontalHeader();
    for (int width : {900, 1200}) {
        SCOPED_TRACE(width);
        view->Form()->resize(width, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(header->length(), view->Grid()->viewport()->width());
        EXPECT_GE(header->sectionSize(1), header->sectionSizeHint(1));
    }
}

TEST_F(DataTableTest, TextAndModeAsTheSwitchesLeaveThem) {
    view->SetTableText(QStringLiteral("Records of Wells"));
    EXPECT_EQ(view->Note(), QStringLiteral("Records of Wells"));
    view->SetTableText(QString());
    EXPECT_TRUE(view->Note().isEmpty());
    view->SetTableSwitches(0, -1, -1);
    EXPECT_FALSE(view->Grid()->showGrid());
    EXPECT_TRUE(view->SetTableSwitches(-1, -1, -1).IsEmpty());
    EXPECT_TRUE(view->Grid()->showGrid());
}

TEST(ConnectionString, DataSourceIsFoundWhateverTheSpellingOfItsKey) {
    struct Case { QString connection; QString dataSource; };
    const Case cases[] = {
        {QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=/a/b/Mapping.mdb"), QStringLiteral("/a/b/Mapping.mdb")},
        {QStringLiteral("data source = /with space/x.mdb ;Provider=P"), QStringLiteral("/with space/x.mdb")},
        {QStringLiteral("Data Source=\"/semi;colon/x.mdb\";Mode=Read"), QStringLiteral("/semi;colon/x.mdb")},
        {QStringLiteral("Data Source='it''s.mdb'"), QStringLiteral("it's.mdb")},
        {QStringLiteral("junk;Data Source=/x.mdb;;"), QStringLiteral("/x.mdb")},
        {QStringLiteral("Provider=P;Persist Security Info=False"), QString()},
        {QString(), QString()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.connection.toStdString());
        EXPECT_EQ(zz::viewers::ParseConnectionString(k.connection).value(QStringLiteral("data source")), k.dataSource);
    }
}

TEST(DataTableClosing, CloseBoxRaisesCloseMeWhoseHandlerMayReleaseTheViewer) {
    zz::viewers::testing::ExpectCloseMeMayReleaseTheLastReference<DataTableView>();
}

TEST(DataTableClosing, EscAndCtrlWCloseTheViewer) {
    zz::viewers::testing::ExpectEscAndCtrlWClose<DataTableView>([](DataTableView& v) -> QWidget* { return v.Grid(); });
}

TEST(DataTableClosing, ReleasingTheLastReferenceClosesTheWindow) {
    zz::viewers::testing::ExpectReleaseClosesTheWindow<DataTableView>();
}

} // namespace
