// The host window's legend overlay, scale bar and title, and File > Export.
#include <cmath>

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include "maphost/app/ExportDialog.h"
#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"
#include "maphost/app/SourceSystems.h"

namespace zz::maphost {

namespace {
// How often the legend looks at the scheme store for edits made in the
// tool's legend windows (the store has no change event of its own).
constexpr int kLegendPollMs = 1000;

// The size of one logical pixel of `widget`'s screen in metres, from the
// screen's real size (physicalDotsPerInch); 1/96 inch when it gives none.
double ScreenPixelMetres(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    const double dpi = screen ? screen->physicalDotsPerInch() : 0;
    return dpi > 0 && std::isfinite(dpi) ? 0.0254 / dpi : kExportPixelMetres;
}
} // namespace

OverlaySettings HostWindow::CanvasOverlays() const {
    OverlaySettings o = m_overlays;
    o.mapCrs = m_settings.mapCrs;
    o.scaleRatio = false; // the status bar has it, at the screen's own pixel size
    if (m_creditLine) o.credit = CreditLine();
    return o;
}

void HostWindow::SetUpOverlays(QMenu* view) {
    m_legend = std::make_unique<LegendOverlay>(m_layer);
    m_legend->SetNameLookup([this](int s) { return SourceNameAt(s); });
    // The on-map legend is a key to what is drawn: a source the user hid has
    // no marks on the map, so its box is left out rather than kept with a
    // "hidden" mark, which a reader of a printed map could not act on and
    // whose colours would match nothing there. The layers panel still lists it.
    m_canvas->SetOverlayPainter([this](QPainter& p, const ViewTransform& v) {
        const OverlayRects drawn = DrawOverlays(p, v, ShownLegend(), CanvasOverlays());
        ShowScale(v, drawn.bar);
    });
    // Zoom to all keeps the points clear of the legend, title and scale box,
    // with the same fit as an export of the canvas's size.
    m_canvas->SetFitter([this](const std::optional<QRectF>& extent, QSizeF size) {
        return FitPicture(extent, size, ShownLegend(), CanvasOverlays());
    });
    m_scaleLabel = new QLabel(this);
    m_scaleLabel->setToolTip(QStringLiteral("Scale at the centre of the map, for this screen's real pixel size"));
    statusBar()->addPermanentWidget(m_scaleLabel);
    // Legend edits reach the store, not the layer: look at it now and then
    // while something is mapped. A legend that grew (its note, a longer
    // label) refits a view that follows the extent, so it covers no point.
    auto* poll = new QTimer(this);
    poll->setInterval(kLegendPollMs);
    connect(poll, &QTimer::timeout, this, [this] {
        if (!m_legend->Current().empty() || m_layer->EventCount() > 0)
            if (m_legend->Refresh()) m_canvas->Refit();
    });
    poll->start();

    QMenu* corner = view->addMenu(QStringLiteral("&Legend position"));
    auto* group = new QActionGroup(corner);
    const std::pair<const char*, Corner> corners[] = {{"Top &left", Corner::TopLeft},
                                                      {"Top &right", Corner::TopRight},
                                                      {"&Bottom left", Corner::BottomLeft},
                                                      {"Bottom r&ight", Corner::BottomRight}};
    for (const auto& [text, c] : corners) {
        QAction* a = corner->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        a->setChecked(c == m_overlays.legendCorner);
        a->setData(static_cast<int>(c));
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, c = c] {
            m_overlays.legendCorner = c;
            m_canvas->Refit();
        });
    }
    const std::pair<const char*, bool*> toggles[] = {{"&Scale bar", &m_overlays.scaleBar},
                                                     {"&North arrow", &m_overlays.northArrow},
                                                     {"C&redit line (map system, data)", &m_creditLine}};
    for (const auto& [text, flag] : toggles) {
        QAction* a = view->addAction(QString::fromLatin1(text));
        a->setCheckable(true);
        a->setChecked(*flag);
        a->setObjectName(QString::fromLatin1(text).remove(u'&'));
        connect(a, &QAction::toggled, this, [this, flag = flag](bool on) {
            *flag = on;
            m_canvas->Refit();
        });
    }
}

void HostWindow::ShowScale(const ViewTransform& view, const ScaleBar& drawn) {
    ScaleBar bar = drawn;
    if (!(bar.pixels > 0)) { // the bar is off: the status bar still says the scale
        OverlaySettings o;
        o.mapCrs = m_settings.mapCrs;
        bar = ScaleBarFor(view, o);
    }
    const QString text = RatioText(bar.groundMetresPerPixel, ScreenPixelMetres(*m_canvas));
    const QString shown = text.isEmpty() ? text : bar.note.isEmpty() ? text : text + QStringLiteral(" at centre");
    if (m_scaleLabel->text() != shown) m_scaleLabel->setText(shown);
}

QString HostWindow::ScaleStatusText() const { return m_scaleLabel ? m_scaleLabel->text() : QString(); }

QString HostWindow::CreditLine() const {
    // An Add Mapping or a new import changes the layer: the files are read again then.
    if (m_hostFilesRevision != m_layer->Revision()) m_toolFiles.clear();
    QStringList data;
    for (const LegendSource& s : ShownLegend()) { // the data drawn: a hidden source is not
        const auto i = static_cast<std::size_t>(s.index);
        if (i < m_sourceFiles.size() && !m_sourceFiles[i].isEmpty()) {
            data << m_sourceFiles[i];
            continue;
        }
        // The file the import kept with the table, as the headless command names it; else the source's name.
        auto known = m_toolFiles.find(s.name);
        if (known == m_toolFiles.end())
            known = m_toolFiles.emplace(s.name, ImportedFileOf(DatabaseOf(m_settings.systemName), s.name).value_or(QString())).first;
        data << (known->second.isEmpty() ? s.name : known->second);
    }
    // The host's own points name their file in the tag's last part: "-1,line,name".
    if (m_hostFilesRevision != m_layer->Revision()) {
        m_hostFiles.clear();
        for (const EventRecord& e : m_layer->Events()) {
            // A tag the layer keeps as its parts is read from them, any other from its text.
            const auto parts = e.ToolTag();
            QString name;
            if (parts) {
                if (parts->source != -1) continue;
                name = *parts->field;
            } else {
                const QString tag = e.Tag();
                if (!tag.startsWith(QStringLiteral("-1,"))) continue;
                name = tag.section(u',', 2);
            }
            if (!m_hostFiles.contains(name)) m_hostFiles << name;
        }
        m_hostFilesRevision = m_layer->Revision();
    }
    for (const QString& f : m_hostFiles)
        if (!data.contains(f)) data << f;
    return CreditText(m_settings.mapCrs, data, m_background.Credits());
}

void HostWindow::SetSourceFiles(const std::vector<QString>& files) {
    m_sourceFiles = files;
    m_canvas->Refit();
}

void HostWindow::SetLegendTitles(const std::array<QString, 5>& titles) {
    m_overlays.legendTitles = titles;
    m_canvas->Refit();
}

void HostWindow::SetOverlayOptions(const ExportOptions& options) {
    m_overlays.title = options.title;
    m_overlays.legendCorner = options.legendCorner;
    m_overlays.northArrow = options.northArrow;
    m_overlays.scaleRatio = options.scaleRatio;
    m_creditLine = options.credit;
    // Without a map to make, titles go to the tool's data sources in its list's order.
    for (std::size_t k = 0; k < m_overlays.legendTitles.size(); ++k)
        m_overlays.legendTitles[k] = options.legendTitles.value(static_cast<qsizetype>(k));
    for (QAction* a : findChildren<QAction*>()) {
        if (a->objectName() == u"North arrow") a->setChecked(options.northArrow);
        if (a->objectName() == u"Credit line (map system, data)") a->setChecked(options.credit);
    }
    for (QMenu* m : findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->isCheckable() && a->actionGroup() && a->data().isValid())
                a->setChecked(a->data().toInt() == static_cast<int>(options.legendCorner));
    m_canvas->Refit();
}

void HostWindow::SetSourceNames(const std::vector<QString>& names) {
    m_sourceNames = names;
    ApplyHiddenSources();
    m_legend->Refresh();
    m_canvas->Refit();
}

MapPicture HostWindow::PictureAsShown() const {
    MapPicture p;
    p.layer = m_layer.get();
    p.backgroundLayers = &m_background;
    p.hiddenSymbols = m_canvas->Hidden();
    p.legend = ShownLegend();
    p.overlays = m_overlays;
    p.overlays.mapCrs = m_settings.mapCrs;
    p.overlays.pixelMetres = kExportPixelMetres; // the picture's page is 96 pixels per inch
    return p;
}

MapPicture HostWindow::PictureForExport(std::optional<QSizeF> size) const {
    MapPicture p = PictureAsShown();
    if (m_creditLine) p.overlays.credit = CreditLine();
    const std::optional<QRectF> extent = PictureExtent({});
    p.view = size ? FitPicture(extent, *size, p.legend, p.overlays) : m_canvas->View();
    return p;
}

MapPicture HostWindow::PictureForExport(QSizeF size, const ExportOptions& options) const {
    MapPicture p = PictureAsShown();
    p.overlays.title = options.title;
    p.overlays.legendCorner = options.legendCorner;
    p.overlays.scaleBar = options.scaleBar;
    p.overlays.northArrow = options.northArrow;
    p.overlays.scaleRatio = options.scaleRatio;
    p.overlays.credit = options.credit ? CreditLine() : QString();
    p.view = FitPicture(PictureExtent(options.fitAround), size, p.legend, p.overlays);
    return p;
}

QString HostWindow::WriteMap(const QString& path, QSize size, const ExportOptions& options, QString* written) const {
    const auto format = ExportFormatOf(path);
    if (!format)
        return QStringLiteral("Cannot write %1: the format follows the file's extension, which must be %2")
            .arg(path, ExportExtensions());
    if (QString why; !options.fitAround.isEmpty() && !PictureExtent(options.fitAround, &why) && !why.isEmpty()) return why;
    const std::optional<PaperPage> page = *format == ExportFormat::Pdf ? options.paper : std::nullopt;
    const QSizeF logical = page ? PaperPictureSize(*page) : QSizeF(size);
    if (QString why = ExportPicture(PictureForExport(logical, options), path, options.scale, page); !why.isEmpty())
        return why;
    if (written) {
        const QString where = QFileInfo(path).absoluteFilePath();
        if (page)
            *written = QStringLiteral("Wrote a PDF map on %1 %2 paper (margins %3 mm) to %4")
                           .arg(PaperName(page->paper), page->landscape ? QStringLiteral("landscape") : QStringLiteral("portrait"))
                           .arg(page->marginMm).arg(where);
        else if (*format == ExportFormat::Png)
            *written = QStringLiteral("Wrote a PNG map of %1x%2 pixels (%3 dpi) to %4")
                           .arg(std::lround(size.width() * options.scale)).arg(std::lround(size.height() * options.scale))
                           .arg(std::lround(96 * options.scale)).arg(where);
        else
            *written = QStringLiteral("Wrote a%1 map of %2x%3 to %4")
                           .arg(*format == ExportFormat::Svg ? QStringLiteral("n SVG") : QStringLiteral(" PDF"))
                           .arg(size.width()).arg(size.height()).arg(where);
    }
    return {};
}

QString HostWindow::ExportTo(const QString& path) const {
    // A PNG has the pixels of the screen the canvas is on (2 per logical pixel on a high-DPI screen).
    const double ratio = std::clamp(m_canvas->devicePixelRatioF(), kMinExportScale, kMaxExportScale);
    return ExportPicture(PictureForExport(), path, ratio);
}

void HostWindow::ExportFromMenu() { OpenExportDialog(); }

void HostWindow::OpenExportDialog() {
    if (m_exportDialog) {
        forms::ShowActive(m_exportDialog);
        return;
    }
    auto* d = new ExportDialog(*this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    m_exportDialog = d;
    d->open();
}

} // namespace zz::maphost
