// The attribute list viewer, filled as identify fills it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QSettings>
#include <QStandardPaths>
#include <QTreeWidget>

#include "platform/automation/registry.h"
#include "platform/forms/scripted.h"
#include "viewers/attributelistview.h"
#include "viewers/datatableview.h"
#include "viewers/closing.h"
#include "viewers/register.h"

namespace {

using zz::automation::Ref;
using zz::automation::TextArray;
using zz::automation::VFalse;
using zz::automation::VTrue;
using zz::viewers::AttributeListView;

TextArray Headers() {
    TextArray h = TextArray::Dim1(1);
    h.At(0) = QStringLiteral("Item Name");
    h.At(1) = QStringLiteral("Value");
    return h;
}

TextArray Rows(const std::vector<std::pair<QString, QString>>& rows) {
    TextArray r = TextArray::Dim2(static_cast<std::int32_t>(rows.size()) - 1, 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        r.At(static_cast<std::int32_t>(i), 0) = rows[i].first;
        r.At(static_cast<std::int32_t>(i), 1) = rows[i].second;
    }
    return r;
}

QStringList HeaderTexts(QTreeWidget* list) {
    QStringList texts;
    for (int c = 0; c < list->columnCount(); ++c) texts << list->headerItem()->text(c);
    return texts;
}

QStringList RowTexts(QTreeWidget* list, int row) {
    QStringList texts;
    for (int c = 0; c < list->columnCount(); ++c) texts << list->topLevelItem(row)->text(c);
    return texts;
}

class AttributeListTest : public ::testing::Test {
protected:
    zz::forms::ScriptedUi ui{[](const QString& m) { ADD_FAILURE() << m.toStdString(); }};
    zz::forms::ScopedUi scope{ui};
    Ref<AttributeListView> view{new AttributeListView};
};

TEST_F(AttributeListTest, ShowsCaptionColumnsAndRowsAsIdentifyGivesThem) {
    const QString longValue = QStringLiteral("a value much longer than any column header, ") + QString(80, u'x');
    view->SetListCaption(QStringLiteral("Points Attributes -zinc"));
    EXPECT_EQ(view->SetListColumns(Headers()), VTrue);
    EXPECT_EQ(view->SetListRows(Rows({{QStringLiteral("dX"), QStringLiteral("181072")},
                                      {QStringLiteral("cadmium"), QString()},
                                      {QStringLiteral("note"), longValue}})),
              VTrue);
    EXPECT_EQ(view->ShowList(0, 0), VTrue);

    QTreeWidget* list = view->List();
    EXPECT_TRUE(view->Form()->isVisible());
    EXPECT_EQ(view->Form()->windowTitle(), QStringLiteral("Points Attributes -zinc"));
    EXPECT_EQ(HeaderTexts(list), (QStringList{QStringLiteral("Item Name"), QStringLiteral("Value")}));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(RowTexts(list, 0), (QStringList{QStringLiteral("dX"), QStringLiteral("181072")}));
    EXPECT_EQ(RowTexts(list, 1), (QStringList{QStringLiteral("cadmium"), QString()}));
    // Long values are read whole: the column is as wide as its widest text.
    list->header()->resizeSections(QHeaderView::ResizeToContents);
    EXPECT_GE(list->header()->sectionSize(1), list->fontMetrics().horizontalAdvance(longValue));
}

// The value column fills the window when the values are short, and is as wide
// as the longest value when that is wider than the window.
TEST_F(AttributeListTest, TheValueColumnStretches) {
    view->SetListColumns(Headers());
    view->SetListRows(Rows({{QStringLiteral("dX"), QStringLiteral("181072")}, {QStringLiteral("zinc"), QStringLiteral("1022")}}));
    view->ShowList(0, 0);
    QTreeWidget* list = view->List();
    QHeaderView* header = list->header();
    view->Form()->resize(700, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(header->length(), list->viewport()->width());
    EXPECT_GT(header->sectionSize(1), header->sectionSize(0));
    const int nameWidth = header->sectionSize(0);

    const QString longValue(400, u'x');
    view->ClearList();
    view->SetListRows(Rows({{QStringLiteral("note"), longValue}}));
    QCoreApplication::processEvents();
    EXPECT_GE(header->sectionSize(1), list->fontMetrics().horizontalAdvance(longValue));
    EXPECT_LE(header->sectionSize(0), nameWidth); // the name column keeps to its content
}

TEST_F(AttributeListTest, ClearListEmptiesTheRowsForTheNextIdentify) {
    view->SetListCaption(QStringLiteral("Points Attributes -zinc"));
    view->SetListColumns(Headers());
    view->SetListRows(Rows({{QStringLiteral("dX"), QStringLiteral("1")}, {QStringLiteral("dY"), QStringLiteral("2")}}));
    view->ShowList(0, 0);

    EXPECT_TRUE(view->ClearList().IsEmpty());
    EXPECT_EQ(view->List()->topLevelItemCount(), 0);
    EXPECT_EQ(HeaderTexts(view->List()).size(), 2);
    EXPECT_TRUE(view->Form()->isVisible());

    view->SetListCaption(QStringLiteral("Points Attributes -lead"));
    view->SetListColumns(Headers());
    view->SetListRows(Rows({{QStringLiteral("dX"), QStringLiteral("9")}}));
    view->ShowList(0, 0);
    ASSERT_EQ(view->List()->topLevelItemCount(), 1);
    EXPECT_EQ(RowTexts(view->List(), 0), (QStringList{QStringLiteral("dX"), QStringLiteral("9")}));
    EXPECT_EQ(view->Form()->windowTitle(), QStringLiteral("Points Attributes -lead"));
}

TEST_F(AttributeListTest, ArraysOfTheWrongShapeAreRefusedAndChangeNothing) {
    view->SetListColumns(Headers());
    view->SetListRows(Rows({{QStringLiteral("dX"), QStringLiteral("1")}}));
    EXPECT_EQ(view->SetListColumns(TextArray::Dim2(1, 1)), VFalse);
    EXPECT_EQ(view->SetListColumns(TextArray()), VFalse);
    EXPECT_EQ(view->SetListRows(TextArray::Dim1(3)), VFalse);
    EXPECT_EQ(view->SetListRows(TextArray()), VFalse);
    EXPECT_EQ(HeaderTexts(view->List()), (QStringList{QStringLiteral("Item Name"), QStringLiteral("Value")}));
    EXPECT_EQ(view->List()->topLevelItemCount(), 1);
}

TEST_F(AttributeListTest, RowsWiderThanTheHeadersKeepEveryValue) {
    view->SetListColumns(Headers());
    TextArray rows = TextArray::Dim2(0, 2);
    rows.At(0, 0) = QStringLiteral("dX");
    rows.At(0, 1) = QStringLiteral("1");
    rows.At(0, 2) = QStringLiteral("extra");
    view->SetListRows(rows);
    EXPECT_EQ(RowTexts(view->List(), 0), (QStringList{QStringLiteral("dX"), QStringLiteral("1"), QStringLiteral("extra")}));
}

TEST_F(AttributeListTest, ShowListPlacesTheWindowInTwipsUnlessBothAreZero) {
    ui.twipsPerPixel = 15;
    view->ShowList(1500, 3000);
    EXPECT_EQ(view->Form()->pos(), QPoint(100, 200));
    view->Form()->move(40, 50); // the user moves it; an identify with 0, 0 leaves it there
    view->ShowList(0, 0);
    EXPECT_EQ(view->Form()->pos(), QPoint(40, 50));
}

TEST(AttributeListClosing, CloseBoxRaisesCloseMeWhoseHandlerMayReleaseTheViewer) {
    zz::viewers::testing::ExpectCloseMeMayReleaseTheLastReference<AttributeListView>();
}

TEST(AttributeListClosing, EscAndCtrlWCloseTheViewer) {
    zz::viewers::testing::ExpectEscAndCtrlWClose<AttributeListView>([](AttributeListView& v) -> QWidget* { return v.List(); });
}

TEST(AttributeListClosing, ReleasingTheLastReferenceClosesTheWindow) {
    zz::viewers::testing::ExpectReleaseClosesTheWindow<AttributeListView>();
}

// Sizes are kept per kind of viewer for a program that names itself, as the host does.
TEST(ViewerSizes, ANewViewerOpensAtTheSizeTheLastOfItsKindHad) {
    QStandardPaths::setTestModeEnabled(true);
    const QString organization = QCoreApplication::organizationName(), application = QCoreApplication::applicationName();
    QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz-test"));
    QCoreApplication::setApplicationName(QStringLiteral("viewers-test-%1").arg(QCoreApplication::applicationPid()));
    QSettings().clear();
    {
        Ref<AttributeListView> list(new AttributeListView);
        list->ShowList(0, 0);
        list->Form()->resize(611, 233);
        list->Form()->close(); // remembered when it is hidden
        Ref<zz::viewers::DataTableView> table(new zz::viewers::DataTableView);
        table->ShowTable(0, 0);
        table->Form()->resize(777, 344);
        table.reset(); // or released while shown
    }
    Ref<AttributeListView> list(new AttributeListView);
    list->ShowList(0, 0);
    EXPECT_EQ(list->Form()->size(), QSize(611, 233));
    Ref<zz::viewers::DataTableView> table(new zz::viewers::DataTableView);
    table->ShowTable(0, 0);
    EXPECT_EQ(table->Form()->size(), QSize(777, 344));

    QFile::remove(QSettings().fileName());
    QCoreApplication::setOrganizationName(organization);
    QCoreApplication::setApplicationName(application);
    // A nameless program keeps nothing.
    Ref<AttributeListView> nameless(new AttributeListView);
    EXPECT_TRUE(nameless->Form()->SizeKey().isEmpty());
}

TEST(ViewersLibrary, CreatesBothViewersByProgIdAndClsid) {
    struct Case { QString key; bool list; };
    const Case cases[] = {
        {zz::companions::kAttributeListViewProgId, true},
        {zz::viewers::kAttributeListViewClsid, true},
        {zz::companions::kDataTableViewProgId, false},
        {QStringLiteral("vedizozaviz.datatableview"), false},
        {zz::viewers::kDataTableViewClsid, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key.toStdString());
        zz::automation::Object* raw = VeDizoZaviz_CreateObject(k.key.toUtf8().constData());
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->RefCount(), 1);
        EXPECT_EQ(dynamic_cast<zz::companions::IAttributeListView*>(raw) != nullptr, k.list);
        EXPECT_EQ(dynamic_cast<zz::companions::IDataTableView*>(raw) != nullptr, !k.list);
        raw->Release();
    }
    EXPECT_EQ(VeDizoZaviz_CreateObject("VeDizoZaviz.NoSuchClass"), nullptr);
    zz::viewers::RegisterClasses();
    EXPECT_TRUE(zz::automation::CreateObject<zz::companions::IDataTableView>(zz::companions::kDataTableViewProgId));
}

} // namespace
