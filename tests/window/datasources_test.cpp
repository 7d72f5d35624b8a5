// The data source catalogue: which tables are listed, the field list, Delete
// and the two name look-ups.
#include <QComboBox>
#include <QPushButton>

#include "platform/automation/registry.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using automation::VFalse;
using automation::VTrue;

const QString kDeleteQuestion = QStringLiteral(" Do you really want to delete it ?");
const QString kQuestion = QStringLiteral("Question");

std::vector<Column> Layout(const QStringList& dataFields, std::size_t records = 1) {
    std::vector<Column> cols;
    for (const QString& n : QStringList{QStringLiteral("dX"), QStringLiteral("dY"), QStringLiteral("X"), QStringLiteral("Y")} + dataFields)
        cols.push_back({n, std::vector<std::optional<double>>(records, 1.0)});
    return cols;
}

class DataSourcesTest : public WindowTest {
protected:
    // Three sources A, B, C whose data fields are "fa", "fb", "fc".
    void ShowThree() {
        for (const char* n : {"A", "B", "C"})
            CreateTable(QString::fromLatin1(n), Layout({QStringLiteral("f") + QString::fromLatin1(n).toLower()}));
        ShowWindow();
        ASSERT_EQ(window->m_nDataSourceCount, 3);
    }
};

TEST_F(DataSourcesTest, OnlyPlainTablesAreListedInTheirOrder) {
    CreateTable(QStringLiteral("Wells"), Layout({QStringLiteral("Depth"), QStringLiteral("pH")}, 3));
    ExecSql(QStringLiteral("CREATE VIRTUAL TABLE Boxes USING rtree(id, minX, maxX)"));
    CreateTable(QStringLiteral("Soil"), Layout({}, 0));
    ShowWindow();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("Wells"), QStringLiteral("Soil")}));
    EXPECT_EQ(window->m_nDataSourceCount, 2);
    ASSERT_GE(window->m_rsDataSources.size(), 2u);
    EXPECT_EQ(window->m_rsDataSources[0]->RecordCount(), 3) << "moved to its last record";
    EXPECT_TRUE(window->m_rsDataSources[1]) << "an empty table is listed like any other";
    EXPECT_EQ(window->cboDataSource->currentIndex(), 0);
    EXPECT_EQ(DataFieldEntries(), (QStringList{QStringLiteral("Depth"), QStringLiteral("pH")}));
    EXPECT_EQ(window->cboDataField->currentText(), QStringLiteral("Depth"));
}

TEST_F(DataSourcesTest, FieldListStartsAtTheThirdSourceColumn) {
    CreateTable(QStringLiteral("Four"), Layout({}));
    CreateTable(QStringLiteral("Six"), Layout({QStringLiteral("Depth"), QStringLiteral("pH")}));
    ShowWindow();
    struct Case { int index; QStringList fields; int selected; };
    for (const Case& c : {Case{1, {QStringLiteral("Depth"), QStringLiteral("pH")}, 0}, Case{0, {}, -1}}) {
        SCOPED_TRACE(c.index);
        // A user's pick: the index changes, then the list reports the activation.
        window->cboDataSource->setCurrentIndex(c.index);
        emit window->cboDataSource->activated(c.index);
        EXPECT_EQ(DataFieldEntries(), c.fields);
        EXPECT_EQ(window->cboDataField->currentIndex(), c.selected);
    }
}

// Each pick runs the selection once, whether it changes the entry or not.
TEST_F(DataSourcesTest, EachPickRunsTheSelectionOnce) {
    ShowThree();
    int runs = 0;
    QObject::connect(window->cboDataField, &QComboBox::currentIndexChanged, [&](int i) { runs += i == 0; });
    window->cboDataSource->setCurrentIndex(1); // a pick of another entry: index change, then activation
    emit window->cboDataSource->activated(1);
    EXPECT_EQ(runs, 1);
    emit window->cboDataSource->activated(1); // a pick of the selected entry
    EXPECT_EQ(runs, 2);
    window->cboDataSource->setCurrentIndex(2); // code setting the selection
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(DataFieldEntries(), QStringList{QStringLiteral("fc")});
}

TEST_F(DataSourcesTest, MoreThanFiveTablesAreAllListed) {
    for (int i = 0; i < 7; ++i) CreateTable(QStringLiteral("T%1").arg(i), Layout({}));
    ShowWindow();
    EXPECT_EQ(window->m_nDataSourceCount, 7);
    EXPECT_EQ(DataSourceEntries().size(), 7);
    EXPECT_EQ(DataSourceEntries().last(), QStringLiteral("T6"));
}

TEST_F(DataSourcesTest, DeleteAnsweredNoRebuildsAndSelectsTheFirst) {
    ShowThree();
    window->cboDataSource->setCurrentIndex(2);
    ui->ExpectMsgBox(kDeleteQuestion, forms::mb::YesNo, kQuestion, forms::mb::No);
    window->cmdDelete->click();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_EQ(window->cboDataSource->currentIndex(), 0);
    EXPECT_EQ(DataFieldEntries(), QStringList{QStringLiteral("fa")});
}

TEST_F(DataSourcesTest, DeletingTheMiddleSourceRenumbersTheRest) {
    ShowThree();
    window->cboDataSource->setCurrentIndex(1);
    window->SetLegendSlot(1, automation::CreateObject<companions::ILegendWindow>(companions::kLegendWindowProgId));
    ui->ExpectMsgBox(kDeleteQuestion, forms::mb::YesNo, kQuestion, forms::mb::Yes);
    window->cmdDelete->click();
    EXPECT_EQ(DataSourceEntries(), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(window->m_nDataSourceCount, 2);
    EXPECT_FALSE(window->LegendSlot(1)) << "the deleted source's legend window is closed";
    EXPECT_EQ(window->m_rsDataSources[1]->Fields()->Item(4)->Name(), QStringLiteral("fc"));
    EXPECT_EQ(window->DataSourceExists(QStringLiteral("B")), VFalse) << "the table is gone";
}

TEST_F(DataSourcesTest, DeletingTheLastSourceEmptiesBothLists) {
    CreateTable(QStringLiteral("Only"), Layout({QStringLiteral("v")}));
    ShowWindow();
    ui->ExpectMsgBox(kDeleteQuestion, forms::mb::YesNo, kQuestion, forms::mb::Yes);
    window->cmdDelete->click();
    EXPECT_TRUE(DataSourceEntries().isEmpty());
    EXPECT_TRUE(DataFieldEntries().isEmpty());
    EXPECT_EQ(window->m_nDataSourceCount, 0);

    window->cmdDelete->click(); // nothing selected: no question at all
    EXPECT_EQ(ui->Transcript().size(), 1u);
}

TEST_F(DataSourcesTest, DataSourceExistsComparesExactlyAndOnlyWithSourcesLoaded) {
    ShowWindow();
    EXPECT_EQ(window->DataSourceExists(QStringLiteral("Wells")), VFalse);
    UnloadWindow();
    CreateTable(QStringLiteral("Wells"), Layout({}));
    // A table of the engine itself: any definition with attribute bits set.
    QString systemTable;
    {
        Ref<dao::Database> db = dao::OpenDatabase(DatabasePath());
        Ref<dao::TableDefs> defs = db->TableDefs();
        for (std::int16_t i = 0; i < defs->Count(); ++i)
            if (defs->Item(i)->Attributes() != 0) systemTable = defs->Item(i)->Name();
    }
    ASSERT_FALSE(systemTable.isEmpty());

    struct Case { QString name; automation::VBool expected; };
    const Case cases[] = {
        {QStringLiteral("Wells"), VTrue},   {QStringLiteral("wells"), VFalse}, {QStringLiteral("Wells "), VFalse},
        {QStringLiteral("Well"), VFalse},   {systemTable, VTrue},
    };
    ShowWindow();
    for (const Case& c : cases) EXPECT_EQ(window->DataSourceExists(c.name), c.expected) << c.name.toStdString();

    window->m_nDataSourceCount = 0;
    EXPECT_EQ(window->DataSourceExists(QStringLiteral("Wells")), VFalse) << "no look at the database without sources";
}

TEST_F(DataSourcesTest, FindDataSourceIndexAnswersTheLastEqualEntryOrZero) {
    ShowThree();
    window->cboDataSource->addItem(QStringLiteral("B"));
    struct Case { QString name; std::int16_t index; };
    for (const Case& c : {Case{QStringLiteral("C"), 2}, Case{QStringLiteral("B"), 3}, Case{QStringLiteral("b"), 0},
                          Case{QStringLiteral("Z"), 0}})
        EXPECT_EQ(window->FindDataSourceIndex(c.name), c.index) << c.name.toStdString();
    UnloadWindow();
    EXPECT_THROW(window->FindDataSourceIndex(QStringLiteral("A")), automation::AutomationError) << "traps nothing";
}

} // namespace
} // namespace zz::testing
