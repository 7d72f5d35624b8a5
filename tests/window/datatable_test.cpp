// The data table viewer: what it is told and in which order, its lifetime
// across clicks, its own close and the window's Exit, and the real viewer
// showing an imported table.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QWidget>

#include "fakes/recording_viewers.h"
#include "viewers/datatableview.h"
#include "viewers/sqlquerymodel.h"
#include "support/shared_data.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

QStringList Calls(const QString& connection, const QString& query) {
    return {"SetTableCaption(Mapping Datasource)", "OpenTableQuery(" + connection + "|2|" + query + ")",
            "SetTableSwitches(-1,-1,-1)", "SetTableMode(0)", "SetTableText()", "ShowTable(0,0)"};
}

class DataTableTest : public WindowTest {};

TEST_F(DataTableTest, OneViewerToldEverythingInOrderUntilItCloses) {
    fakes::ViewerClasses viewers;
    const std::vector<Column> columns{{"dX", {1}}, {"dY", {2}}};
    CreateTable(QStringLiteral("Wells"), columns);
    CreateTable(QStringLiteral("Lakes"), columns);
    ShowWindow();
    const QString connection =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=False;Data Source=") + DatabasePath();
    ASSERT_EQ(window->m_strDatabasePath, DatabasePath());

    window->cboDataSource->setCurrentIndex(0);
    window->cmdShowData_Click();
    ASSERT_EQ(viewers.tableViews.size(), 1u);
    EXPECT_EQ(viewers.tableViews[0]->calls, Calls(connection, "select * from [Wells]"));

    // Another source: the same viewer gets the whole sequence again.
    window->cboDataSource->setCurrentIndex(1);
    window->cmdShowData_Click();
    ASSERT_EQ(viewers.tableViews.size(), 1u);
    EXPECT_EQ(viewers.tableViews[0]->calls,
              Calls(connection, "select * from [Wells]") + Calls(connection, "select * from [Lakes]"));

    // Closed by the user: forgotten, and the next click makes a new one.
    viewers.tableViews[0]->Close();
    EXPECT_FALSE(window->m_objMappingDBView);
    window->cmdShowData_Click();
    ASSERT_EQ(viewers.tableViews.size(), 2u);
    EXPECT_EQ(viewers.tableViews[1]->calls, Calls(connection, "select * from [Lakes]"));

    // Exit leaves it open; it still reports its close to the window.
    window->cmdExit_Click();
    EXPECT_FALSE(window->IsLoaded());
    EXPECT_EQ(window->m_objMappingDBView.get(), viewers.tableViews[1].get());
    viewers.tableViews[1]->Close();
    EXPECT_FALSE(window->m_objMappingDBView);
}

TEST_F(DataTableTest, NoDataSourceNoViewer) {
    fakes::ViewerClasses viewers;
    ShowWindow();
    window->cmdShowData_Click();
    EXPECT_TRUE(viewers.tableViews.empty());
}

// A table name with "]" (never made by the import, but possible in the file)
// cannot be bracket-quoted in SQLite: it is quoted the standard way instead.
TEST_F(DataTableTest, ANameWithClosingBracketCannotEndTheIdentifier) {
    fakes::ViewerClasses viewers;
    CreateDatabaseFile();
    ExecSql(QStringLiteral("CREATE TABLE \"a] union select 1 --\" (\"dX\" REAL, \"dY\" REAL)"));
    ShowWindow();
    ASSERT_EQ(DataSourceEntries(), QStringList({"a] union select 1 --"}));
    window->cmdShowData_Click();
    ASSERT_EQ(viewers.tableViews.size(), 1u);
    EXPECT_TRUE(viewers.tableViews[0]->calls[1].endsWith("|2|select * from \"a] union select 1 --\")"))
        << viewers.tableViews[0]->calls[1].toStdString();
}

TEST_F(DataTableTest, TheRealViewerShowsAnImportedTable) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    ShowWindow();
    ui->ExpectInputBox(QStringLiteral("The column 'dist.m' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', "
                                      "' * ' etc. \r\n please change the column name : "),
                       QStringLiteral("Column Header Error !"), QStringLiteral("column14"), QStringLiteral("distm"));
    window->ImportCsvFile(QStringLiteral(ZZ_SHARED_DATA "/meuse.csv"), QStringLiteral("meuse"));
    ui->VerifyAllConsumed();
    ASSERT_EQ(DataSourceEntries(), QStringList({"meuse"}));
    window->cboDataSource->setCurrentIndex(0);
    window->cmdShowData_Click();

    auto* viewer = dynamic_cast<viewers::DataTableView*>(window->m_objMappingDBView.get());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->Message(), QString());
    EXPECT_TRUE(viewer->Form()->isVisible());
    EXPECT_EQ(viewer->Form()->windowTitle(), QStringLiteral("Mapping Datasource - meuse"));
    viewers::SqlQueryModel* model = viewer->Model();
    while (model->canFetchMore({})) model->fetchMore({});
    EXPECT_EQ(model->rowCount(), 155);
    int zinc = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == QStringLiteral("zinc")) zinc = c;
    ASSERT_GE(zinc, 0);
    EXPECT_EQ(model->data(model->index(0, zinc)).toDouble(), 1022.0);
    EXPECT_EQ(model->data(model->index(154, zinc)).toDouble(), 375.0); // the file's last line
}

} // namespace
} // namespace zz::testing
