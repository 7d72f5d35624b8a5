// One user's session with the map host, the mapping tool and every companion,
// all real: the tool opened from the host's menu, meuse.csv added, a five-class
// legend of zinc built, shown and recoloured, the points mapped and drawn in
// their class colours, a point identified by a click on the map, the data
// table opened, the view exported, and after a restart of the host the edited
// legend shown again. Prompts are answered by the scripted windowing services;
// everything else goes through the widgets the user would touch.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "component/Mapping.h"
#include "component/modPubDef.h"
#include "legend/legendwindow.h"
#include "legend/register.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/PointImport.h"
#include "maphost/register.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/forms/scripted.h"
#include "progress/progresswindow.h"
#include "progress/register.h"
#include "viewers/attributelistview.h"
#include "viewers/datatableview.h"
#include "viewers/register.h"
#include "viewers/sqlquerymodel.h"
#include "support/shared_data.h"
#include "window/frmMapping.h"

// Failure messages show texts and colours as a user reads them (found by
// argument-dependent lookup, so they live in the types' namespace).
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
static void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }

using namespace zz;
using maphost::HostSettings;
using maphost::HostWindow;

namespace {

const QString kMeuse = QStringLiteral(ZZ_SHARED_DATA "/meuse.csv");

// meuse.csv as text: the header's column names and each record's cells.
struct Csv {
    QStringList header;
    std::vector<QStringList> rows;
    QString Cell(std::size_t row, const QString& column) const { return rows.at(row).at(header.indexOf(column)); }
};

Csv ReadCsv(const QString& path) {
    Csv csv;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return csv;
    csv.header = QString::fromUtf8(f.readLine()).trimmed().split(u',');
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (!line.isEmpty()) csv.rows.push_back(line.split(u','));
    }
    return csv;
}

QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

QAction* MappingToolAction(const HostWindow& host) {
    for (QAction* a : host.findChildren<QAction*>())
        if (a->text() == QStringLiteral("&Mapping tool...")) return a;
    return nullptr;
}

// The tool opened from the host's Tools menu; its window, or null.
window::frmMapping* OpenToolFromMenu(HostWindow& host) {
    QAction* action = MappingToolAction(host);
    if (!action) return nullptr;
    action->trigger();
    auto mapping = automation::RefCast<component::Mapping>(host.Tool());
    return mapping ? mapping->Window() : nullptr;
}

// A window the user is given lies on the screen, frame included.
void ExpectOnScreen(const QWidget* w, const char* what) {
    ASSERT_TRUE(w);
    const QRect screen = w->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w->frameGeometry()))
        << what << " at " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " size "
        << w->frameGeometry().width() << "x" << w->frameGeometry().height();
}

// A viewer shown without a position keeps the host's menu bar free, also
// where no window manager moves it away from the corner.
void ExpectMenuFree(const QWidget* viewer, const HostWindow& host, const char* what) {
    const QRect menu(host.menuBar()->mapToGlobal(QPoint(0, 0)), host.menuBar()->size());
    EXPECT_FALSE(viewer->frameGeometry().intersects(menu)) << what;
}

// Every caption of the tool window fits the box its layout gives it, so
// none is clipped: labels (wrapped where they wrap), check boxes and buttons.
void ExpectCaptionsFit(const QWidget* window) {
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, label->width(), 10000),
                                                              label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
        EXPECT_LE(needed.width(), label->width()) << label->text().toStdString();
        EXPECT_LE(needed.height(), label->height()) << label->text().toStdString();
    }
    for (const QCheckBox* box : window->findChildren<QCheckBox*>())
        EXPECT_LE(box->sizeHint().width(), box->width()) << box->text().toStdString();
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        const int margins = 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + margins, button->width())
            << button->text().toStdString();
    }
}

legend::LegendWindow* LegendOf(window::frmMapping& win, int position) {
    return dynamic_cast<legend::LegendWindow*>(win.LegendSlot(position).get());
}

// What the legend window shows: per class the swatch's colour and the two bound texts.
struct LegendRow {
    QColor swatch;
    QString lower, upper;
};
std::vector<LegendRow> ShownRows(const legend::LegendWindow& legend) {
    std::vector<LegendRow> rows;
    QWidget* w = legend.Widget();
    for (int r = 0;; ++r) {
        auto* swatch = w->findChild<QToolButton*>(QStringLiteral("swatch%1").arg(r));
        if (!swatch || !swatch->isVisibleTo(w)) break;
        const QImage icon = swatch->icon().pixmap(swatch->iconSize()).toImage();
        rows.push_back({icon.pixelColor(icon.width() / 2, icon.height() / 2),
                        w->findChild<QLineEdit*>(QStringLiteral("lower%1").arg(r))->text(),
                        w->findChild<QLineEdit*>(QStringLiteral("upper%1").arg(r))->text()});
    }
    return rows;
}

// The class of a value: the first row with lower < value <= upper, -1 for none.
int ClassOf(double value, const automation::TextArray& ranges) {
    for (std::int32_t k = 0; k <= ranges.UBound(1); ++k)
        if (ranges.At(k, 0).toDouble() < value && value <= ranges.At(k, 1).toDouble()) return k;
    return -1;
}

// Record index of a point from its tag "source,record,field".
int RecordOf(const maphost::EventRecord& e) { return e.tag.split(u',').value(1).toInt(); }

// How many of the layer's points are drawn in `image` in the colour of their
// record's zinc class.
int PointsInClassColour(const QImage& image, const maphost::MapCanvas& canvas, const Csv& csv,
                        const automation::TextArray& colors, const automation::TextArray& ranges) {
    int right = 0;
    for (const maphost::EventRecord& e : canvas.Layer()->Events()) {
        const int k = ClassOf(csv.Cell(RecordOf(e), QStringLiteral("zinc")).toDouble(), ranges);
        if (k < 0) continue;
        const QPoint at = canvas.MapToPixel(QPointF(e.x, e.y)).toPoint();
        right += image.pixelColor(at) == automation::ColorFromBgr(colors.At(k).toInt());
    }
    return right;
}

void DeleteDeferred() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

TEST(HostScenario, MeuseImportedMappedIdentifiedTabledExportedAndTheEditedLegendBackAfterARestart) {
    ZZ_NEED_SHARED_FILES("meuse.csv");
    QCoreApplication::setOrganizationName(QStringLiteral("ZoZudoroz-e2e"));
    QCoreApplication::setApplicationName(QStringLiteral("maphost"));
    legend::RegisterClasses();
    progress::RegisterClasses();
    viewers::RegisterClasses();
    maphost::RegisterClasses();
    forms::ScriptedUi ui([](const QString& m) { ADD_FAILURE() << m.toStdString(); });
    forms::ScopedUi scopedUi(ui);
    // The user's colour pick: red, for whichever class they click.
    const legend::ColorPicker previousPicker =
        legend::SetColorPicker([](const QColor&, QWidget*) { return std::optional<QColor>(QColor(255, 0, 0)); });

    const Csv csv = ReadCsv(kMeuse);
    ASSERT_EQ(csv.rows.size(), 155u);
    const HostSettings settings{QStringLiteral("e2e-%1").arg(QCoreApplication::applicationPid()),
                                QStringLiteral("EPSG:28992"), QStringLiteral("EPSG:28992")};
    const QString systemFolder = HostWindow::ComponentFolder() + u'/' + settings.systemName;
    QDir(systemFolder).removeRecursively();

    auto host = std::make_unique<HostWindow>(settings);
    host->KeepSettings(); // as the Settings dialog's OK does
    host->resize(760, 560);
    host->show();

    // ---- 1. The tool opens from the host's menu and closes again ----
    window::frmMapping* win = OpenToolFromMenu(*host);
    ASSERT_TRUE(win);
    QPointer<QDialog> dialog = win->Dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Mapping "));
    ExpectOnScreen(dialog, "tool window");
    ExpectCaptionsFit(dialog);
    win->cmdExit->click();
    DeleteDeferred();
    EXPECT_EQ(host->CloseMeCount(), 1);
    // The host keeps its one Mapping object; the window is unloaded and its dialog gone.
    const automation::Object* firstTool = host->Tool().get();
    EXPECT_TRUE(firstTool);
    EXPECT_FALSE(win->IsLoaded());
    EXPECT_FALSE(dialog);
    EXPECT_EQ(host->statusBar()->currentMessage(), QStringLiteral("The mapping tool was closed"));

    win = OpenToolFromMenu(*host);
    ASSERT_TRUE(win);
    auto mapping = automation::RefCast<component::Mapping>(host->Tool());
    EXPECT_EQ(mapping.get(), firstTool);
    EXPECT_EQ(win->cboDataSource->count(), 0);

    // ---- 2. Add meuse.csv: progress window, column prompt, success message ----
    ui.ExpectOpenFile(kMeuse)
        .ExpectInputBox(QStringLiteral("The column 'dist.m' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', "
                                       "' * ' etc. \r\n please change the column name : "),
                        QStringLiteral("Column Header Error !"), QStringLiteral("column14"), QStringLiteral("distm"))
        .ExpectMsgBox(QStringLiteral("Successfully import data source ! ") + kMeuse, forms::mb::Information,
                      QStringLiteral("Information"));
    bool progressShown = false;
    int highestPercent = -1;
    ui.OnDoEvents = [&] {
        auto* progress = dynamic_cast<progress::ProgressWindow*>(win->m_objProgress.get());
        if (!progress || !progress->Form()->isVisible()) return;
        if (!progressShown) ExpectOnScreen(progress->Form(), "progress window");
        progressShown = true;
        highestPercent = std::max(highestPercent, progress->Form()->findChild<QProgressBar*>()->value());
    };
    win->cmdAdd->click();
    ui.OnDoEvents = nullptr;
    ui.VerifyAllConsumed();
    EXPECT_TRUE(progressShown);
    EXPECT_GE(highestPercent, 90);
    EXPECT_FALSE(win->m_objProgress); // released once the import finished
    EXPECT_EQ(ui.MousePointer(), 0);
    EXPECT_EQ(Items(win->cboDataSource), QStringList{QStringLiteral("meuse")});
    EXPECT_EQ(win->cboDataSource->currentIndex(), 0);
    EXPECT_EQ(Items(win->cboDataField),
              QStringList({"cadmium", "copper", "lead", "zinc", "elev", "dist", "om", "ffreq", "soil", "lime",
                           "landuse", "distm"}));
    ASSERT_EQ(win->m_rsDataSources.size(), 1u);
    EXPECT_EQ(win->m_rsDataSources[0]->RecordCount(), 155);

    // ---- 3. zinc, Reset with 5, Show: five classes from green to blue, whole-number bounds ----
    win->cboDataField->setCurrentIndex(win->cboDataField->findText(QStringLiteral("zinc")));
    ui.ExpectInputBox(QStringLiteral("Do you really want to reset level of legends?\r\nIf yes, please input level number :"),
                      QStringLiteral("Reset Legend"), QStringLiteral("7"), QStringLiteral("5"));
    win->cmdResetLegend->click();
    ui.VerifyAllConsumed();
    win->cmdLegend->click();
    legend::LegendWindow* legendWindow = LegendOf(*win, 0);
    ASSERT_TRUE(legendWindow);
    EXPECT_TRUE(legendWindow->Widget()->isVisible());
    ExpectOnScreen(legendWindow->Widget(), "legend window");
    // It names what it classes and counts every record in a class.
    EXPECT_EQ(legendWindow->Widget()->windowTitle(), QStringLiteral("Legend - meuse : zinc"));
    ASSERT_EQ(legendWindow->ClassCounts().size(), 5u);
    EXPECT_EQ(std::accumulate(legendWindow->ClassCounts().begin(), legendWindow->ClassCounts().end(), std::int64_t{0}), 155);
    EXPECT_EQ(legendWindow->OutsideCount(), 0);
    // zinc runs from 113 to 1839: a band of 100 below the minimum, then four of equal width.
    const std::vector<std::pair<QString, QString>> bounds = {
        {"13", "113"}, {"113", "544"}, {"544", "976"}, {"976", "1408"}, {"1408", "1839"}};
    std::vector<LegendRow> shown = ShownRows(*legendWindow);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown.front().swatch, QColor(0, 255, 0));
    EXPECT_EQ(shown.back().swatch, QColor(0, 0, 255));
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shown[k].lower, bounds[k].first);
        EXPECT_EQ(shown[k].upper, bounds[k].second);
        EXPECT_EQ(shown[k].swatch.saturation(), 255);
        if (k > 0) {
            EXPECT_GT(shown[k].swatch.hue(), shown[k - 1].swatch.hue()); // green, cyan, blue
        }
    }

    // ---- 4. A colour edited on its swatch is kept in the scheme store ----
    legendWindow->Widget()->findChild<QToolButton*>(QStringLiteral("swatch2"))->click();
    EXPECT_EQ(ShownRows(*legendWindow)[2].swatch, QColor(255, 0, 0));
    automation::TextArray colors, ranges;
    legendWindow->GetColors(colors);
    legendWindow->GetRanges(ranges);
    EXPECT_EQ(colors.At(2), QStringLiteral("255")); // red in 0x00BBGGRR
    {
        auto store = automation::CreateObject<companions::ISchemeStore>(companions::kSchemeStoreProgId);
        automation::TextArray stored;
        store->GetSchemeColors(QStringLiteral("Mapping0"), stored);
        EXPECT_EQ(stored, colors);
    }

    // ---- 5. Add Mapping: one point per record, drawn in its class colour ----
    win->cmdAddMapping->click();
    maphost::MapCanvas* canvas = host->Canvas();
    const maphost::TrackingLayer& layer = *host->Layer();
    ASSERT_EQ(layer.EventCount(), 155);
    for (const maphost::EventRecord& e : layer.Events()) {
        const int k = ClassOf(csv.Cell(RecordOf(e), QStringLiteral("zinc")).toDouble(), ranges);
        ASSERT_GE(k, 0) << e.tag.toStdString();
        EXPECT_EQ(layer.StyleOf(e.symbol).color, colors.At(k).toInt()) << e.tag.toStdString();
        EXPECT_EQ(e.x, csv.Cell(RecordOf(e), QStringLiteral("x")).toDouble()); // same CRS: metres as they are
    }
    canvas->ZoomToExtent();
    // A few centres lie under the outline of a close neighbour.
    EXPECT_GE(PointsInClassColour(canvas->grab().toImage(), *canvas, csv, colors, ranges), 150);

    // ---- 6. Identify: the flag on, a click on a point lists its record and rings it ----
    win->chkIdentify->click();
    EXPECT_EQ(mapping->GetFlag(component::Event_Mapping), automation::VTrue);
    // The point farthest from its nearest neighbour: no doubt which one a click means.
    const maphost::EventRecord* target = nullptr;
    double widest = -1;
    for (const maphost::EventRecord& a : layer.Events()) {
        double nearest = INFINITY;
        for (const maphost::EventRecord& b : layer.Events())
            if (&a != &b) nearest = std::min(nearest, std::hypot(a.x - b.x, a.y - b.y));
        if (nearest > widest) {
            widest = nearest;
            target = &a;
        }
    }
    ASSERT_TRUE(target);
    const int record = RecordOf(*target);
    const QPoint at = canvas->MapToPixel(QPointF(target->x, target->y)).toPoint();
    const QImage before = canvas->RenderImage();
    QCursor::setPos(canvas->mapToGlobal(at)); // where the user's pointer is as they click
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at);
    EXPECT_EQ(host->ForwardedClicks(), 1);
    auto* list = dynamic_cast<viewers::AttributeListView*>(win->m_objListView.get());
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->Form()->isVisible());
    ExpectOnScreen(list->Form(), "attribute list");
    ExpectMenuFree(list->Form(), *host, "attribute list");
    EXPECT_FALSE(list->Form()->frameGeometry().contains(canvas->mapToGlobal(at))); // the point stays in sight
    EXPECT_EQ(list->Form()->windowTitle(), QStringLiteral("Points Attributes -zinc"));
    EXPECT_EQ(list->List()->headerItem()->text(0), QStringLiteral("Item Name"));
    EXPECT_EQ(list->List()->headerItem()->text(1), QStringLiteral("Value"));
    std::map<QString, QString> listed;
    for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
        listed[list->List()->topLevelItem(i)->text(0)] = list->List()->topLevelItem(i)->text(1);
    EXPECT_EQ(listed.size(), 16u); // dX, dY and the fourteen columns
    for (const QString column : {"x", "y", "zinc", "lead"}) EXPECT_EQ(listed[column], csv.Cell(record, column)) << column.toStdString();
    EXPECT_EQ(listed[QStringLiteral("landuse")], QStringLiteral("0")); // a text such as "Ah" is stored as 0
    EXPECT_EQ(listed[QStringLiteral("dX")], csv.Cell(record, QStringLiteral("x")));
    // The ring is drawn around the clicked point and nowhere else.
    EXPECT_TRUE(canvas->HighlightVisible());
    const QImage ringed = canvas->RenderImage();
    QRect changed;
    for (int y = 0; y < ringed.height(); ++y)
        for (int x = 0; x < ringed.width(); ++x)
            if (ringed.pixel(x, y) != before.pixel(x, y)) changed |= QRect(x, y, 1, 1);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_LE((changed.center() - at).manhattanLength(), 3);
    EXPECT_LE(changed.width(), 40);

    // ---- 7. The data table: every record, scrolled to the end ----
    QCursor::setPos(win->cmdShowData->mapToGlobal(win->cmdShowData->rect().center()));
    win->cmdShowData->click();
    auto* table = dynamic_cast<viewers::DataTableView*>(win->m_objMappingDBView.get());
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->Form()->isVisible());
    ExpectOnScreen(table->Form(), "data table");
    EXPECT_EQ(table->Form()->windowTitle(), QStringLiteral("Mapping Datasource - meuse"));
    EXPECT_EQ(table->Message(), QString());
    table->Grid()->scrollToBottom();
    QCoreApplication::processEvents();
    viewers::SqlQueryModel* rows = table->Model();
    EXPECT_FALSE(rows->canFetchMore({}));
    ASSERT_EQ(rows->rowCount(), 155);
    ASSERT_EQ(rows->columnCount(), 16);
    EXPECT_EQ(rows->headerData(2, Qt::Horizontal).toString(), QStringLiteral("x"));
    EXPECT_EQ(rows->headerData(15, Qt::Horizontal).toString(), QStringLiteral("distm"));
    EXPECT_EQ(rows->data(rows->index(154, 2)).toString(), csv.rows.back().at(0));

    // ---- 8. The exported picture shows the points in their colours ----
    QTemporaryDir out;
    const QString png = out.filePath(QStringLiteral("meuse.png"));
    ASSERT_EQ(maphost::ExportPng(*canvas, png), QString());
    const QImage picture(png);
    ASSERT_EQ(picture.size(), canvas->size());
    EXPECT_GE(PointsInClassColour(picture, *canvas, csv, colors, ranges), 150);

    // ---- 9. Exit; the host restarts: new objects, the same system and per-user data ----
    win->cmdExit->click();
    EXPECT_EQ(host->CloseMeCount(), 2);
    mapping.reset();
    host.reset();
    DeleteDeferred();
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();

    QSettings kept;
    host = std::make_unique<HostWindow>(maphost::LoadSettings(kept));
    EXPECT_EQ(host->Settings(), settings);
    host->show();
    win = OpenToolFromMenu(*host);
    ASSERT_TRUE(win);
    EXPECT_EQ(Items(win->cboDataSource), QStringList{QStringLiteral("meuse")});
    win->cmdLegend->click();
    legendWindow = LegendOf(*win, 0);
    ASSERT_TRUE(legendWindow);
    EXPECT_TRUE(legendWindow->Widget()->isVisible());
    shown = ShownRows(*legendWindow);
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(shown[k].swatch, automation::ColorFromBgr(colors.At(static_cast<std::int32_t>(k)).toInt()));
        EXPECT_EQ(shown[k].lower, bounds[k].first);
        EXPECT_EQ(shown[k].upper, bounds[k].second);
    }
    EXPECT_EQ(shown[2].swatch, QColor(255, 0, 0));

    win->cmdExit->click();
    host.reset();
    DeleteDeferred();
    ui.VerifyAllConsumed();
    legend::SetColorPicker(previousPicker);
    QDir(systemFolder).removeRecursively();
}
