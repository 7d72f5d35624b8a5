#include "maphost/app/HostWindow.h"

#include <limits>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include "maphost/app/PointImport.h"
#include "maphost/app/SourceSystems.h"
#include "platform/automation/registry.h"
#include "platform/forms/forms.h"

#include "platform/files/fso.h"
#include "platform/forms/forms.h"

#include <sqlite3.h>

#include "component/Mapping.h"
#include "legend/schemestore.h"

namespace zz::maphost {

namespace {

// Keeps a wrapped label tall enough for all its lines at its width. Qt grows
// a window for its children's minimum sizes but not for a height that
// depends on the width, so a long text would be cut off at its first line.
class AllLines : public QObject {
public:
    explicit AllLines(QLabel* label) : QObject(label), m_label(label) { label->installEventFilter(this); }
    void Fit() const {
        const int h = m_label->heightForWidth(m_label->width());
        if (h > 0 && m_label->minimumHeight() != h) m_label->setMinimumHeight(h);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize) Fit();
        return false;
    }

private:
    QLabel* m_label;
};

void SetWrappedText(QLabel* label, const QString& text) {
    label->setText(text);
    if (auto* fit = label->findChild<AllLines*>(QString(), Qt::FindDirectChildrenOnly)) fit->Fit();
}

// How often the host looks whether conversions have stopped: an import
// converts without a pause, so two looks without a new one mean it is over.
constexpr int kConversionLookMs = 500;
} // namespace

HostWindow::HostWindow(const HostSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_layer(new TrackingLayer), m_controller(new MapController) {
    setWindowTitle(QStringLiteral("Map host"));
    forms::SetHostMainWindow(this); // the tool's and companions' windows stay above this one
    m_canvas = new MapCanvas(m_layer, this);
    setCentralWidget(m_canvas);
    m_controller->SetCanvas(m_canvas);
    // The settings were checked by the caller or come from an earlier run;
    // a stored CRS that PROJ no longer knows falls back to no conversion.
    if (QString why = ApplySettings(settings); !why.isEmpty()) {
        m_settings = settings;
        m_settings.sourceCrs.clear();
        m_settings.mapCrs.clear();
        statusBar()->showMessage(why);
    }
    m_cursorLabel = new QLabel(this);
    m_countLabel = new QLabel(this);
    statusBar()->addPermanentWidget(m_cursorLabel);
    statusBar()->addPermanentWidget(m_countLabel);
    BuildMenus();
    // The whole text of a shortened message is the tooltip only while it
    // shows; the cursor's position is back once it has gone.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (!m_shortenedMessage.isEmpty() && message == m_shortenedMessage) return;
        m_shortenedMessage.clear();
        statusBar()->setToolTip(QString());
        if (m_cursorLabel) m_cursorLabel->show();
    });
    // An empty map says nothing by itself: tell a new user where to start.
    if (statusBar()->currentMessage().isEmpty())
        statusBar()->showMessage(QStringLiteral("Tools > Mapping tool... (Ctrl+M) opens the mapping tool"));
    connect(m_canvas, &MapCanvas::cursorMoved, this, &HostWindow::ShowCursor);
    connect(m_canvas, &MapCanvas::clicked, this, &HostWindow::ForwardClick);
    // Changed comes once per burst; the count is read when the burst is over.
    // Points of a source the user hid are hidden before they are first
    // drawn (the source's index is known from their symbol): a name look-up
    // per source now, the rest when the burst is over.
    m_layerChanged = m_layer->Changed.Connect([this] {
        if (!m_hiddenSources.isEmpty()) ApplyHiddenSources();
        QTimer::singleShot(0, this, &HostWindow::OnLayerChanged);
    });
    // Changed comes once until the canvas paints; what came after it is read
    // once the canvas shows it. Not from within the paint: a notice may open.
    connect(m_canvas, &MapCanvas::layerDrawn, this, [this] { QTimer::singleShot(0, this, &HostWindow::OnLayerChanged); });
    UpdateStatus();
    // The size and place the user left it in, else a first size.
    if (!restoreGeometry(QSettings().value(QLatin1String(kGeometryKey)).toByteArray())) resize(900, 650);
    // The open-file dialogs (the tool's Add, File > Show points) start in the last folder used.
    m_previousFolderMemory = forms::SetOpenFileFolderMemory({&LastOpenFolder, &KeepOpenFolder});
    // The companions' windows open where the user left the last of their kind.
    m_previousPlaceMemory = forms::SetPlaceMemory({&KeptPlace, &HostWindow::KeepPlace});
    auto* conversions = new QTimer(this);
    conversions->setInterval(kConversionLookMs);
    connect(conversions, &QTimer::timeout, this, &HostWindow::CheckConversions);
    conversions->start();
}

HostWindow::~HostWindow() {
    forms::SetOpenFileFolderMemory(std::move(m_previousFolderMemory));
    forms::SetPlaceMemory(std::move(m_previousPlaceMemory));
    m_toolClosed.Disconnect();
    m_controller->SetCanvas(nullptr);
}

void HostWindow::ShowStatusMessage(const QString& text, int timeoutMs, const QString& shorten) {
    QStatusBar* bar = statusBar();
    // The room the message gets: the bar less its permanent widgets, less
    // the margins and size grip Qt keeps (a few ems, measured generously).
    // The cursor's position gives its room up to a message that needs it
    // (it is back with the next message or when this one goes), because the
    // pointer's position can wait for a few seconds and the message cannot.
    const QFontMetrics fm(bar->font());
    int room = bar->width() - 4 * fm.averageCharWidth() - (bar->isSizeGripEnabled() ? 20 : 0);
    for (const QLabel* label : {m_countLabel, m_scaleLabel})
        if (label && label->isVisible()) room -= label->width() + 8;
    const int cursorRoom = m_cursorLabel && m_cursorLabel->isVisible() ? m_cursorLabel->width() + 8 : 0;
    // A bar no one sees has no room measured yet (its layout is made on show).
    if (!bar->isVisible()) room = std::numeric_limits<int>::max() / 2;
    const bool giveCursorRoom = fm.horizontalAdvance(text) > room - cursorRoom;
    if (!giveCursorRoom) room -= cursorRoom;
    QString shown = text;
    const qsizetype at = shorten.isEmpty() ? -1 : text.indexOf(shorten);
    if (fm.horizontalAdvance(text) > room && at >= 0) {
        const int forPath = std::max(room - (fm.horizontalAdvance(text) - fm.horizontalAdvance(shorten)), 0);
        // The folders lose their middle first; the file's name is kept whole while it fits.
        const qsizetype slash = shorten.lastIndexOf(u'/');
        const QString name = shorten.mid(slash + 1);
        const int forFolders = forPath - fm.horizontalAdvance(name) - fm.horizontalAdvance(u'/');
        const QString path = slash > 0 && forFolders >= 6 * fm.averageCharWidth()
                                 ? fm.elidedText(shorten.left(slash), Qt::ElideMiddle, forFolders) + u'/' + name
                                 : fm.elidedText(shorten, Qt::ElideMiddle, forPath);
        shown = text.left(at) + path + text.mid(at + shorten.size());
    }
    // Still too wide (a narrow window): the start and the end stay, so the
    // sentence's verb and the file's name are both seen.
    if (fm.horizontalAdvance(shown) > room) shown = fm.elidedText(text, Qt::ElideMiddle, std::max(room, 0));
    m_shortenedMessage = shown == text ? QString() : shown;
    if (giveCursorRoom && m_cursorLabel) m_cursorLabel->hide();
    bar->setToolTip(m_shortenedMessage.isEmpty() ? QString() : text);
    bar->showMessage(shown, timeoutMs);
}

QString HostWindow::LastOpenFolder() {
    const QString kept = QSettings().value(QLatin1String(kOpenFolderKey)).toString();
    return kept.isEmpty() ? SampleDataFolder() : kept; // a first run starts at the sample
}

void HostWindow::KeepOpenFolder(const QString& folder) { QSettings().setValue(QLatin1String(kOpenFolderKey), folder); }

QString HostWindow::AboutText() {
    return QStringLiteral("ZoZudoroz map host %1\n\n"
                          "A map for the ZoZudoroz mapping tool: CSV points in graded classes on the "
                          "tracking layer, identify, data tables.\n\n"
                          "Qt %2 (built with %3)\nSQLite %4\nPROJ %5")
        .arg(QCoreApplication::applicationVersion().isEmpty() ? QStringLiteral("8.0") : QCoreApplication::applicationVersion(),
             QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR), QString::fromLatin1(sqlite3_libversion()),
             MapController::ProjVersion());
}

void HostWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* showPoints = file->addAction(QStringLiteral("&Show points of a CSV file..."), QKeySequence(QStringLiteral("Ctrl+O")),
                                          this, &HostWindow::ImportFromMenu);
    showPoints->setToolTip(QStringLiteral("Show the points of a CSV file on the map, in one colour, without the tool"));
    QAction* exportMap = file->addAction(QStringLiteral("&Export map (PNG, SVG, PDF)..."),
                                         QKeySequence(QStringLiteral("Ctrl+E")), this, &HostWindow::ExportFromMenu);
    exportMap->setToolTip(QStringLiteral("Write the map with its legend, scale bar and title to a PNG, SVG or PDF file"));
    file->addAction(QStringLiteral("Se&ttings..."), this, &HostWindow::EditSettings)
        ->setToolTip(QStringLiteral("The system name and the coordinate systems of the files and of the map"));
    file->addSeparator();
    file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* zoomIn = view->addAction(QStringLiteral("Zoom &in"), QKeySequence::ZoomIn, m_canvas, &MapCanvas::ZoomIn);
    QAction* zoomOut = view->addAction(QStringLiteral("Zoom &out"), QKeySequence::ZoomOut, m_canvas, &MapCanvas::ZoomOut);
    QAction* extent = view->addAction(QStringLiteral("Zoom to &all points"), QKeySequence(QStringLiteral("Ctrl+0")),
                                      m_canvas, &MapCanvas::ZoomToExtent);
    zoomIn->setToolTip(QStringLiteral("Zoom in on the map's centre (%1)").arg(zoomIn->shortcut().toString(QKeySequence::NativeText)));
    zoomOut->setToolTip(QStringLiteral("Zoom out from the map's centre (%1)").arg(zoomOut->shortcut().toString(QKeySequence::NativeText)));
    extent->setToolTip(QStringLiteral("Show every point of the map (Ctrl+0)"));
    view->addSeparator();
    view->addAction(QStringLiteral("&Clear the map's points"), this, [this] { m_layer->ClearEvents(); });
    SetUpOverlays(view);
    SetUpLayers(file, view);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    QAction* tool = tools->addAction(QStringLiteral("&Mapping tool..."), QKeySequence(QStringLiteral("Ctrl+M")), this,
                                     [this] { OpenMappingTool(); });
    tool->setToolTip(QStringLiteral("Open the mapping tool: data sources, legends, points by class (Ctrl+M)"));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&Manual"), QKeySequence::HelpContents, this, &HostWindow::ShowManual)
        ->setToolTip(QStringLiteral("How to use the map host and the mapping tool (F1)"));
    help->addAction(QStringLiteral("&About the map host..."), this,
                    [this] { QMessageBox::about(this, QStringLiteral("About the map host"), AboutText()); });

    QToolBar* bar = addToolBar(QStringLiteral("Map"));
    bar->addAction(zoomIn);
    bar->addAction(zoomOut);
    bar->addAction(extent);
    bar->addSeparator();
    bar->addAction(tool);
    bar->setToolTip({}); // each action names itself
}

void HostWindow::ShowCursor(QPointF map) {
    m_cursorLabel->setText(QStringLiteral("x %1  y %2").arg(map.x(), 0, 'f', 2).arg(map.y(), 0, 'f', 2));
}

void HostWindow::UpdateStatus() {
    if (!m_countLabel) return; // not built yet
    const QString crs = m_settings.mapCrs.isEmpty() ? QStringLiteral("plain x/y") : m_settings.mapCrs;
    // The points the map shows; those of hidden sources are named apart.
    const std::int64_t all = m_layer->EventCount();
    std::int64_t hidden = 0;
    if (!m_layer->Hidden().Empty())
        for (const std::int16_t s : m_layer->Symbols()) hidden += m_layer->Hidden().Hides(s);
    QString points = CountText(all - hidden, QStringLiteral("point"), QStringLiteral("points"));
    if (hidden > 0) points += QStringLiteral(" (%1 hidden)").arg(QLocale(QLocale::English, QLocale::UnitedStates).toString(static_cast<qlonglong>(hidden)));
    m_countLabel->setText(QStringLiteral("%1  |  %2  |  system %3").arg(points, crs, m_settings.systemName));
}

void HostWindow::OnLayerChanged() {
    UpdateStatus();
    CheckMappedSources();
}

void HostWindow::CheckMappedSources() {
    if (!m_tool) return;
    // The first event of each tool source placed after the last look: a new
    // Add Mapping removes the source's old events and adds new ones.
    std::array<std::optional<EventRecord>, 5> first{};
    std::array<std::uint64_t, 5> last{};
    for (const EventRecord& e : m_layer->Events()) {
        const auto s = ToolSourceIndex(e);
        if (!s) continue;
        const auto i = static_cast<std::size_t>(*s);
        last[i] = std::max(last[i], e.serial);
        if (e.serial > m_checkedSerial[i] && (!first[i] || e.serial < first[i]->serial)) first[i] = e;
    }
    const QString database = DatabaseOf(m_toolSystemName);
    QStringList notices;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (!first[i]) continue;
        m_checkedSerial[i] = last[i];
        const auto source = MappedSource(database, *first[i]);
        if (!source || !source->mapCrs || MapController::SameCrs(*source->mapCrs, m_settings.mapCrs)) continue;
        notices << MisplacementNotice(*source, m_settings.mapCrs);
    }
    if (notices.isEmpty()) return;
    m_lastNotice = notices.join(QStringLiteral("\n\n"));
    ++m_noticeCount;
    statusBar()->showMessage(QStringLiteral("Points placed for another map coordinate system: see the notice"), 10000);
    // Modeless: the points stay on the map, and the tool stays usable.
    ShowNotice(m_notice, QStringLiteral("Map host: map coordinate system"), m_lastNotice);
}

void HostWindow::CheckConversions() {
    const ConversionFailures& pending = m_controller->PendingConversionFailures();
    if (pending.tried != m_conversionsSeen) { // still converting, or nothing yet
        m_conversionsSeen = pending.tried;
        return;
    }
    if (pending.tried == 0) return;
    // The tool's own notice of the import comes first: this one follows it.
    if (pending.failed > 0 && QApplication::activeModalWidget()) return;
    // A quiet interval: the import or Show points is over. Each burst counts alone.
    const ConversionFailures burst = m_controller->TakeConversionFailures();
    m_conversionsSeen = 0;
    if (burst.failed > 0) ShowConversionNotice(ConversionNotice(burst));
}

void HostWindow::ShowConversionNotice(const QString& text) {
    m_lastConversionNotice = text;
    ++m_conversionNoticeCount;
    statusBar()->showMessage(QStringLiteral("Some points could not be converted to the map's system: see the notice"), 10000);
    // Modeless, after the tool's own notice: the tool stays usable.
    ShowNotice(m_conversionNotice, QStringLiteral("Map host: points not placed"), text);
}

void HostWindow::ShowNotice(QPointer<QMessageBox>& box, const QString& title, const QString& text) {
    if (box) box->close();
    const forms::FocusReturn back; // before the box is up: the window the user is in now
    box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    connect(box, &QDialog::finished, this, [back] { back.Restore(); });
    box->show();
}

void HostWindow::ReportError(const QString& text) {
    statusBar()->showMessage(text, 10000);
    QMessageBox::warning(this, QStringLiteral("Map host"), text);
}

QString HostWindow::ComponentFolder() {
    // The tool's rule, applied to its library file, which its entry point names.
    return files::ComponentFolder(reinterpret_cast<const void*>(&ZoZudoroz_CreateObject), QStringLiteral("ZoZudoroz"));
}

std::optional<QString> HostWindow::EnsureSystemFolder(const QString& systemName, QString* why) {
    if (QString bad = CheckSystemName(systemName); !bad.isEmpty()) {
        if (why) *why = bad;
        return std::nullopt;
    }
    const QString folder = ComponentFolder() + u'/' + systemName;
    if (!QDir().mkpath(folder)) {
        if (why) *why = QStringLiteral("Cannot create the system folder %1").arg(folder);
        return std::nullopt;
    }
    return folder;
}

QString HostWindow::DatabaseOf(const QString& systemName) {
    return ComponentFolder() + u'/' + systemName + QStringLiteral("/MappingDatabase/Mapping.mdb");
}

QString HostWindow::HoldSystem(const QString& systemName) {
    if (m_systemLock && m_systemLock->SystemName() == systemName) return {};
    QString why;
    const auto folder = EnsureSystemFolder(systemName, &why);
    if (!folder) return why;
    auto lock = SystemLock::Take(*folder, systemName, &why);
    if (!lock) return why;
    m_systemLock = std::move(lock);
    // The tool creates its scheme store through the class registry: this
    // host's stores keep the system's schemes in the system's folder.
    const QString schemes = SchemeFileOf(*folder, legend::SchemeStore::DefaultFilePath());
    m_schemeStoreOfSystem.reset(); // the entry before this window's, then this system's
    m_schemeStoreOfSystem = std::make_unique<automation::ScopedClassOverride>(
        companions::kSchemeStoreProgId, [schemes] { return Ref<Object>(new legend::SchemeStore(schemes)); });
    if (m_legend) m_legend->SetSchemeStore(Ref<companions::ISchemeStore>(new legend::SchemeStore(schemes)));
    return {};
}

QString HostWindow::ApplySettings(const HostSettings& s) {
    if (QString why = CheckSystemName(s.systemName); !why.isEmpty()) return why;
    try {
        m_controller->SetCrs(s.sourceCrs, s.mapCrs);
    } catch (const automation::AutomationError& e) {
        return e.description();
    }
    const bool mapChanged = m_settings.mapCrs != s.mapCrs;
    m_settings = s;
    if (mapChanged) {
        ReprojectLayers();
        // Points on the map were placed for the old system: the host's own
        // files are read again for the new one, and the tool's points (their
        // map coordinates are stored with the data source) are looked at
        // again, so that points now misplaced get the notice with its remedies.
        if (!m_pointsFiles.empty()) RebuildHostPoints();
        m_checkedSerial = {};
        CheckMappedSources();
        // A view's numbers mean nothing in another system (a kept view is
        // restored only under its own): the view follows the map again. Its
        // paint also gives the credit line and the scale of the new system.
        m_canvas->ZoomToExtent();
    }
    if (m_countLabel) UpdateStatus();
    return {};
}

void HostWindow::KeepSettings() const {
    QSettings store;
    SaveSettings(store, m_settings);
}

bool HostWindow::OpenMappingTool() {
    try {
        // The tool takes a new system name at its next load only.
        if (!m_toolShown)
            if (const QString why = HoldSystem(m_settings.systemName); !why.isEmpty()) {
                ReportError(why);
                return false;
            }
        if (!m_tool) {
            component::RegisterClasses();
            m_tool = automation::ClassRegistry::Instance().Create(component::kMappingProgId);
            auto mapping = automation::RefCast<component::Mapping>(m_tool);
            if (!mapping) automation::ThrowNoInterface(component::kMappingProgId);
            m_toolClosed = mapping->CloseMe.Connect([this] { OnToolClosed(); });
        }
        // One Mapping object serves every opening, so that what the tool left
        // open (a data table viewer) stays with it. Its unload released the
        // tracking layer, so every opening hands the references in again; the
        // system name takes effect at the window's next load.
        if (auto mapping = automation::RefCast<component::Mapping>(m_tool); mapping && !m_toolShown) {
            mapping->SetSystemName(m_settings.systemName);
            m_toolSystemName = m_settings.systemName;
            mapping->SetMap(m_layer);
            mapping->SetMapController(m_controller);
            mapping->SetProjCSType(MapController::EpsgCode(m_settings.mapCrs));
        }
        // Where the user left it, else beside the host's window (see ToolPlaceTwips).
        const QPoint at = ToolPlaceTwips();
        automation::RefCast<component::Mapping>(m_tool)->Show(static_cast<std::int16_t>(std::clamp(at.x(), 0, 32767)),
                                                             static_cast<std::int16_t>(std::clamp(at.y(), 0, 32767)));
        m_toolShown = true;
        statusBar()->clearMessage(); // the hint where to start, or the news of an earlier closing
        return true;
    } catch (const automation::AutomationError& e) {
        ReportError(QStringLiteral("The mapping tool cannot be opened: %1").arg(e.description()));
        return false;
    }
}

void HostWindow::OnToolClosed() {
    // The object is kept: the next menu click shows its window again, which
    // loads it anew (database reopened, catalogue read again).
    ++m_closeMeCount;
    KeepToolPlace();
    m_canvas->ClearHighlight(); // the ring marked a point the tool identified
    m_toolShown = false;
    statusBar()->showMessage(QStringLiteral("The mapping tool was closed"), 5000);
}

void HostWindow::ForwardClick(QPointF pixel) {
    auto mapping = automation::RefCast<component::Mapping>(m_tool);
    if (!mapping) return;
    try {
        if (!mapping->GetFlag(static_cast<std::int16_t>(component::Event_Mapping))) return;
        ++m_forwardedClicks;
        m_canvas->ClearHighlight(); // each identify marks its own point, or none
        if (!mapping->DispAttributes(static_cast<float>(pixel.x()), static_cast<float>(pixel.y())))
            statusBar()->showMessage(QStringLiteral("No point to identify"), 3000);
    } catch (const automation::AutomationError& e) {
        statusBar()->showMessage(QStringLiteral("Identify failed: %1").arg(e.description()), 5000);
    }
}

QString HostWindow::ImportFile(const QString& csvPath, const PointColumns& columns) {
    return ImportReport(csvPath, ImportPointsFile(csvPath, columns));
}

QString HostWindow::ShowPointsOf(const QString& csvPath, const PointColumns& columns) {
    m_controller->TakeConversionFailures(); // this file's points alone
    const ImportCount n = ImportPointsFile(csvPath, columns);
    const QString report = ImportReport(csvPath, n);
    statusBar()->showMessage(report, 10000);
    if (const ConversionFailures failed = m_controller->TakeConversionFailures(); failed.failed > 0) {
        m_conversionsSeen = 0;
        ShowConversionNotice(report + QStringLiteral("\n\n") + ConversionNotice(failed, FirstUnconvertedLine(csvPath, n)));
        return report;
    }
    if (n.added == 0 || !n.stop.isEmpty()) { // no point, or not the whole file: never a quiet success
        if (m_importProblem) m_importProblem->close();
        m_importProblem = new QMessageBox(QMessageBox::Warning, QStringLiteral("Show points of a CSV file"), report,
                                          QMessageBox::Ok, this);
        m_importProblem->setAttribute(Qt::WA_DeleteOnClose);
        m_importProblem->open();
    }
    return report;
}

void HostWindow::ImportFromMenu() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Show points of a CSV file"), LastOpenFolder(),
                                                      QStringLiteral("CSV files (*.csv *.txt);;All files (*)"));
    if (path.isEmpty()) return;
    KeepOpenFolder(QFileInfo(path).absolutePath());
    ShowPointsOf(path);
    m_canvas->ZoomToExtent();
}

QLabel* HostWindow::CrsNameLabel(QLineEdit* edit, const QString& whenEmpty) {
    // What PROJ takes the text for, as it is typed, or why it is refused.
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("crsName"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    new AllLines(label);
    const auto show = [edit, label, whenEmpty] {
        const QString crs = edit->text().trimmed();
        try {
            SetWrappedText(label, crs.isEmpty() ? whenEmpty : MapController::CrsName(crs));
        } catch (const automation::AutomationError& e) {
            SetWrappedText(label, e.description());
        }
    };
    connect(edit, &QLineEdit::textChanged, label, show);
    show();
    return label;
}

void HostWindow::EditSettings() {
    if (m_settingsDialog) {
        forms::ShowActive(m_settingsDialog);
        return;
    }
    auto* d = new QDialog(this);
    m_settingsDialog = d;
    d->setWindowTitle(QStringLiteral("Map host settings"));
    auto* form = new QFormLayout(d);
    // The window grows with what its labels say: a refusal is read whole, never clipped.
    form->setSizeConstraint(QLayout::SetMinimumSize);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    auto* system = new QLineEdit(m_settings.systemName);
    auto* source = new QLineEdit(m_settings.sourceCrs);
    auto* map = new QLineEdit(m_settings.mapCrs);
    system->setObjectName(QStringLiteral("systemName"));
    source->setObjectName(QStringLiteral("sourceCrs"));
    map->setObjectName(QStringLiteral("mapCrs"));
    source->setPlaceholderText(QStringLiteral("as the map, e.g. EPSG:28992"));
    map->setPlaceholderText(QStringLiteral("plain x/y, e.g. EPSG:3857"));
    form->addRow(QStringLiteral("System name:"), system);
    form->addRow(QStringLiteral("Coordinates of imported files:"), source);
    form->addRow(QString(), CrsNameLabel(source, QStringLiteral("as the map")));
    form->addRow(QStringLiteral("Coordinates of the map:"), map);
    form->addRow(QString(), CrsNameLabel(map, QStringLiteral("plain x/y, no conversion")));
    auto* refusal = new QLabel;
    refusal->setObjectName(QStringLiteral("refusal"));
    refusal->setWordWrap(true);
    refusal->setStyleSheet(QStringLiteral("color: #b00000"));
    refusal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    refusal->hide();
    new AllLines(refusal);
    form->addRow(refusal);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, d, [this, d, system, source, map, refusal] {
        const QString why = ApplySettings({system->text(), source->text().trimmed(), map->text().trimmed()});
        if (!why.isEmpty()) {
            refusal->show();
            SetWrappedText(refusal, why);
            return;
        }
        KeepSettings();
        d->accept();
        if (m_tool)
            ShowStatusMessage(QStringLiteral("Coordinates convert with the new systems from now on; the tool "
                                             "uses a new system name once reopened"),
                              8000);
    });
    connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    d->setMinimumWidth(480);
    d->exec();
    delete m_settingsDialog.data(); // gone already when the host closed meanwhile
}

void HostWindow::closeEvent(QCloseEvent* e) {
    QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
    KeepMap();
    // The tool's and its companions' windows are modeless and have no owner:
    // close them with the host, as their close boxes would (the tool then runs
    // its unload and says CloseMe).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && !w->isAncestorOf(this)) w->close();
    m_toolClosed.Disconnect();
    m_tool.reset();
    m_toolShown = false;
    e->accept();
    // A window that stays up until its work has stopped (the progress window
    // of an import running in a yield under this close) refused to close. It
    // is hidden, not closed, when the import ends, so Qt's quit on the last
    // window never comes: end the run once no window is shown any more.
    const auto othersShown = [this] {
        for (const QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible()) return true;
        return false;
    };
    if (othersShown() && QApplication::quitOnLastWindowClosed()) {
        auto* wait = new QTimer(this);
        wait->setInterval(100);
        connect(wait, &QTimer::timeout, this, [wait, othersShown] {
            if (othersShown()) return;
            wait->deleteLater();
            QCoreApplication::quit();
        });
        wait->start();
    }
}

} // namespace zz::maphost
