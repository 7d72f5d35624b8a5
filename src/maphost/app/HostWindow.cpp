#include "maphost/app/HostWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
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

#if defined(ZZ_HAVE_ZOZUDOROZ)
#include "component/Mapping.h"
#endif

namespace zz::maphost {

namespace {
// The tool window's default place, as the component's own default: twips.
constexpr int kToolDefaultTwips = 3000;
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
    // An empty map says nothing by itself: tell a new user where to start.
    if (statusBar()->currentMessage().isEmpty() && HasMappingTool())
        statusBar()->showMessage(QStringLiteral("Tools > Mapping tool... (Ctrl+M) opens the mapping tool"));
    connect(m_canvas, &MapCanvas::cursorMoved, this, &HostWindow::ShowCursor);
    connect(m_canvas, &MapCanvas::clicked, this, &HostWindow::ForwardClick);
    // Changed comes once per burst; the count is read when the burst is over.
    m_layerChanged = m_layer->Changed.Connect([this] { QTimer::singleShot(0, this, &HostWindow::OnLayerChanged); });
    // Changed comes once until the canvas paints; what came after it is read
    // once the canvas shows it. Not from within the paint: a notice may open.
    connect(m_canvas, &MapCanvas::layerDrawn, this, [this] { QTimer::singleShot(0, this, &HostWindow::OnLayerChanged); });
    UpdateStatus();
    // The size and place the user left it in, else a first size.
    if (!restoreGeometry(QSettings().value(QLatin1String(kGeometryKey)).toByteArray())) resize(900, 650);
    // The open-file dialogs (the tool's Add, File > Show points) start in the last folder used.
    m_previousFolderMemory = forms::SetOpenFileFolderMemory({&LastOpenFolder, &KeepOpenFolder});
}

HostWindow::~HostWindow() {
    forms::SetOpenFileFolderMemory(std::move(m_previousFolderMemory));
    m_toolClosed.Disconnect();
    m_controller->SetCanvas(nullptr);
}

QString HostWindow::LastOpenFolder() { return QSettings().value(QLatin1String(kOpenFolderKey)).toString(); }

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
    file->addAction(QStringLiteral("&Show points of a CSV file..."), this, &HostWindow::ImportFromMenu);
    file->addAction(QStringLiteral("&Export map (PNG, SVG, PDF)..."), QKeySequence(QStringLiteral("Ctrl+E")), this,
                    &HostWindow::ExportFromMenu);
    file->addAction(QStringLiteral("Se&ttings..."), this, &HostWindow::EditSettings);
    file->addSeparator();
    file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* zoomIn = view->addAction(QStringLiteral("Zoom &in"), QKeySequence::ZoomIn, m_canvas, &MapCanvas::ZoomIn);
    QAction* zoomOut = view->addAction(QStringLiteral("Zoom &out"), QKeySequence::ZoomOut, m_canvas, &MapCanvas::ZoomOut);
    QAction* extent = view->addAction(QStringLiteral("Zoom to &all points"), QKeySequence(QStringLiteral("Ctrl+0")),
                                      m_canvas, &MapCanvas::ZoomToExtent);
    view->addSeparator();
    view->addAction(QStringLiteral("&Clear the map's points"), this, [this] { m_layer->ClearEvents(); });
    SetUpOverlays(view);
    SetUpLayers(file, view);

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    QAction* tool = tools->addAction(QStringLiteral("&Mapping tool..."), QKeySequence(QStringLiteral("Ctrl+M")), this,
                                     [this] { OpenMappingTool(); });
    if (!HasMappingTool()) {
        tool->setEnabled(false);
        tool->setToolTip(QStringLiteral("This build has no mapping component"));
    }

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About the map host..."), this,
                    [this] { QMessageBox::about(this, QStringLiteral("About the map host"), AboutText()); });

    QToolBar* bar = addToolBar(QStringLiteral("Map"));
    bar->addAction(zoomIn);
    bar->addAction(zoomOut);
    bar->addAction(extent);
    bar->addSeparator();
    bar->addAction(tool);
}

void HostWindow::ShowCursor(QPointF map) {
    m_cursorLabel->setText(QStringLiteral("x %1  y %2").arg(map.x(), 0, 'f', 2).arg(map.y(), 0, 'f', 2));
}

void HostWindow::UpdateStatus() {
    const QString crs = m_settings.mapCrs.isEmpty() ? QStringLiteral("plain x/y") : m_settings.mapCrs;
    m_countLabel->setText(QStringLiteral("%1 points  |  %2  |  system %3")
                              .arg(m_layer->EventCount()).arg(crs, m_settings.systemName));
}

void HostWindow::OnLayerChanged() {
    UpdateStatus();
    CheckMappedSources();
}

void HostWindow::CheckMappedSources() {
    if (!m_tool) return;
    // The first event of each tool source placed after the last look: a new
    // Add Mapping removes the source's old events and adds new ones.
    std::array<const EventRecord*, 5> first{};
    std::array<std::uint64_t, 5> last{};
    for (const EventRecord& e : m_layer->Events()) {
        if (e.serial == 0) continue; // removed
        const auto s = ToolSourceIndex(e.tag);
        if (!s) continue;
        const auto i = static_cast<std::size_t>(*s);
        last[i] = std::max(last[i], e.serial);
        if (e.serial > m_checkedSerial[i] && (!first[i] || e.serial < first[i]->serial)) first[i] = &e;
    }
    const QString database =
        ComponentFolder() + u'/' + m_toolSystemName + QStringLiteral("/MappingDatabase/Mapping.mdb");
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
    if (m_notice) m_notice->close();
    m_notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Map host: map coordinate system"), m_lastNotice,
                               QMessageBox::Ok, this);
    m_notice->setAttribute(Qt::WA_DeleteOnClose);
    m_notice->setModal(false);
    m_notice->show();
}

void HostWindow::ReportError(const QString& text) {
    statusBar()->showMessage(text, 10000);
    QMessageBox::warning(this, QStringLiteral("Map host"), text);
}

QString HostWindow::ComponentFolder() {
    // The tool's rule, applied to its library file, which its entry point names.
#if defined(ZZ_HAVE_ZOZUDOROZ)
    return files::ComponentFolder(reinterpret_cast<const void*>(&ZoZudoroz_CreateObject), QStringLiteral("ZoZudoroz"));
#else
    return files::ComponentFolderOf(QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib")).absolutePath(),
                                    QStringLiteral("ZoZudoroz"));
#endif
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

bool HostWindow::HasMappingTool() {
#if defined(ZZ_HAVE_ZOZUDOROZ)
    return true;
#else
    return false;
#endif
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
    if (mapChanged) ReprojectLayers();
    if (m_countLabel) UpdateStatus();
    return {};
}

void HostWindow::KeepSettings() const {
    QSettings store;
    SaveSettings(store, m_settings);
}

bool HostWindow::OpenMappingTool() {
#if defined(ZZ_HAVE_ZOZUDOROZ)
    try {
        QString why;
        if (!EnsureSystemFolder(m_settings.systemName, &why)) {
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
        // Beside the host's window when the screen has room, else the tool's default place.
        const double twipsPerPixel = 1440.0 / std::max(1, logicalDpiX());
        const QRect frame = frameGeometry();
        int x = kToolDefaultTwips, y = kToolDefaultTwips;
        if (const QScreen* screen = this->screen(); screen && frame.right() + 400 < screen->availableGeometry().right()) {
            x = static_cast<int>((frame.right() + 8) * twipsPerPixel);
            y = static_cast<int>(frame.top() * twipsPerPixel);
        }
        automation::RefCast<component::Mapping>(m_tool)->Show(static_cast<std::int16_t>(std::clamp(x, 0, 32767)),
                                                             static_cast<std::int16_t>(std::clamp(y, 0, 32767)));
        m_toolShown = true;
        statusBar()->clearMessage(); // the hint where to start, or the news of an earlier closing
        return true;
    } catch (const automation::AutomationError& e) {
        ReportError(QStringLiteral("The mapping tool cannot be opened: %1").arg(e.description()));
        return false;
    }
#else
    ReportError(QStringLiteral("This build has no mapping component."));
    return false;
#endif
}

void HostWindow::OnToolClosed() {
    // The object is kept: the next menu click shows its window again, which
    // loads it anew (database reopened, catalogue read again).
    ++m_closeMeCount;
    m_canvas->ClearHighlight(); // the ring marked a point the tool identified
    m_toolShown = false;
    statusBar()->showMessage(QStringLiteral("The mapping tool was closed"), 5000);
}

void HostWindow::ForwardClick(QPointF pixel) {
#if defined(ZZ_HAVE_ZOZUDOROZ)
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
#else
    Q_UNUSED(pixel);
#endif
}

QString HostWindow::ImportFile(const QString& csvPath, const PointColumns& columns) {
    return ImportReport(csvPath, ImportPointsFile(csvPath, columns));
}

QString HostWindow::ShowPointsOf(const QString& csvPath, const PointColumns& columns) {
    const ImportCount n = ImportPointsFile(csvPath, columns);
    const QString report = ImportReport(csvPath, n);
    statusBar()->showMessage(report, 10000);
    if (n.added == 0) {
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
    const auto show = [edit, label, whenEmpty] {
        const QString crs = edit->text().trimmed();
        try {
            label->setText(crs.isEmpty() ? whenEmpty : MapController::CrsName(crs));
        } catch (const automation::AutomationError& e) {
            label->setText(e.description());
        }
    };
    connect(edit, &QLineEdit::textChanged, label, show);
    show();
    return label;
}

void HostWindow::EditSettings() {
    QDialog d(this);
    d.setWindowTitle(QStringLiteral("Map host settings"));
    auto* form = new QFormLayout(&d);
    auto* system = new QLineEdit(m_settings.systemName);
    auto* source = new QLineEdit(m_settings.sourceCrs);
    auto* map = new QLineEdit(m_settings.mapCrs);
    source->setPlaceholderText(QStringLiteral("as the map, e.g. EPSG:28992"));
    map->setPlaceholderText(QStringLiteral("plain x/y, e.g. EPSG:3857"));
    form->addRow(QStringLiteral("System name:"), system);
    form->addRow(QStringLiteral("Coordinates of imported files:"), source);
    form->addRow(QString(), CrsNameLabel(source, QStringLiteral("as the map")));
    form->addRow(QStringLiteral("Coordinates of the map:"), map);
    form->addRow(QString(), CrsNameLabel(map, QStringLiteral("plain x/y, no conversion")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &d, [&] {
        const QString why = ApplySettings({system->text(), source->text().trimmed(), map->text().trimmed()});
        if (why.isEmpty()) {
            KeepSettings();
            d.accept();
        }
        else QMessageBox::warning(&d, QStringLiteral("Map host settings"), why);
    });
    connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    if (d.exec() == QDialog::Accepted && m_tool)
        statusBar()->showMessage(QStringLiteral("Coordinates convert with the new systems from now on; the tool "
                                                "uses a new system name once reopened"),
                                 8000);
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
}

} // namespace zz::maphost
