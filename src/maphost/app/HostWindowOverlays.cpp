// The host window's legend overlay, scale bar and title, and File > Export.
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

#include "maphost/app/ExportDialog.h"
#include "maphost/app/HeadlessMap.h"
#include "maphost/app/HostWindow.h"

namespace zz::maphost {

namespace {
// How often the legend looks at the scheme store for edits made in the
// tool's legend windows (the store has no change event of its own).
constexpr int kLegendPollMs = 1000;

// The scale bar's units for the map's CRS, asked of PROJ once per CRS.
const ScaleUnits& UnitsOf(const QString& crs) {
    static QString last;
    static ScaleUnits units;
    static bool known = false;
    if (!known || crs != last) {
        units = ScaleUnitsOf(crs);
        last = crs;
        known = true;
    }
    return units;
}
} // namespace

void HostWindow::SetUpOverlays(QMenu* view) {
    m_legend = std::make_unique<LegendOverlay>(m_layer);
    m_legend->SetNameLookup([this](int s) {
        QString name = ToolSourceName(s);
        if (name.isEmpty() && s >= 0 && static_cast<std::size_t>(s) < m_sourceNames.size())
            name = m_sourceNames[static_cast<std::size_t>(s)];
        return name;
    });
    m_canvas->SetOverlayPainter([this](QPainter& p, const ViewTransform& v) {
        OverlaySettings o = m_overlays;
        o.units = UnitsOf(m_settings.mapCrs);
        DrawOverlays(p, v, m_legend->Current(), o);
    });
    // Legend edits reach the store, not the layer: look at it now and then
    // while something is mapped.
    auto* poll = new QTimer(this);
    poll->setInterval(kLegendPollMs);
    connect(poll, &QTimer::timeout, this, [this] {
        if (!m_legend->Current().empty() || m_layer->EventCount() > 0)
            if (m_legend->Refresh()) m_canvas->update();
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
            m_canvas->update();
        });
    }
    QAction* scale = view->addAction(QStringLiteral("&Scale bar"));
    scale->setCheckable(true);
    scale->setChecked(m_overlays.scaleBar);
    connect(scale, &QAction::toggled, this, [this](bool on) {
        m_overlays.scaleBar = on;
        m_canvas->update();
    });
}

void HostWindow::SetOverlayOptions(const ExportOptions& options) {
    m_overlays.title = options.title;
    m_overlays.legendCorner = options.legendCorner;
    for (QMenu* m : findChildren<QMenu*>())
        for (QAction* a : m->actions())
            if (a->isCheckable() && a->actionGroup() && a->data().isValid())
                a->setChecked(a->data().toInt() == static_cast<int>(options.legendCorner));
    m_canvas->update();
}

void HostWindow::SetSourceNames(const std::vector<QString>& names) {
    m_sourceNames = names;
    m_legend->Refresh();
    m_canvas->update();
}

MapPicture HostWindow::PictureForExport(std::optional<QSizeF> size) const {
    MapPicture p;
    p.layer = m_layer.get();
    p.legend = m_legend->Current();
    p.overlays = m_overlays;
    p.overlays.units = UnitsOf(m_settings.mapCrs);
    p.view = size ? FitPicture(m_layer->Extent(), *size, p.legend, p.overlays) : m_canvas->View();
    return p;
}

MapPicture HostWindow::PictureForExport(QSizeF size, const ExportOptions& options) const {
    MapPicture p;
    p.layer = m_layer.get();
    p.legend = m_legend->Current();
    p.overlays = m_overlays;
    p.overlays.title = options.title;
    p.overlays.legendCorner = options.legendCorner;
    p.overlays.scaleBar = options.scaleBar;
    p.overlays.units = UnitsOf(m_settings.mapCrs);
    p.view = FitPicture(m_layer->Extent(), size, p.legend, p.overlays);
    return p;
}

QString HostWindow::WriteMap(const QString& path, QSize size, const ExportOptions& options, QString* written) const {
    const auto format = ExportFormatOf(path);
    if (!format)
        return QStringLiteral("Cannot write %1: the format follows the file's extension, which must be %2")
            .arg(path, ExportExtensions());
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
