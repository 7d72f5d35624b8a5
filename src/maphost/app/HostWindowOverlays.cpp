// The host window's legend overlay, scale bar and title, and File > Export.
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>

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

MapPicture HostWindow::PictureForExport(std::optional<QSize> size) const {
    MapPicture p;
    p.layer = m_layer.get();
    p.backgroundLayers = &m_background;
    p.legend = m_legend->Current();
    p.overlays = m_overlays;
    p.overlays.units = UnitsOf(m_settings.mapCrs);
    const std::optional<QRectF> extent = m_layer->Extent() ? m_layer->Extent() : m_background.Extent();
    p.view = size ? FitPicture(extent, QSizeF(*size), p.legend, p.overlays) : m_canvas->View();
    return p;
}

QString HostWindow::ExportTo(const QString& path) const {
    // A PNG has the pixels of the screen the canvas is on (2 per logical pixel on a high-DPI screen).
    const double ratio = std::clamp(m_canvas->devicePixelRatioF(), kMinExportScale, kMaxExportScale);
    return ExportPicture(PictureForExport(), path, ratio);
}

void HostWindow::ExportFromMenu() {
    QString filter;
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export map"), QStringLiteral("map.png"),
                                                QStringLiteral("PNG picture (*.png);;SVG drawing (*.svg);;PDF document (*.pdf)"),
                                                &filter, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return;
    // A name without a known extension takes the chosen type's.
    if (!ExportFormatOf(path))
        path += filter.contains(u"svg") ? QStringLiteral(".svg") : filter.contains(u"pdf") ? QStringLiteral(".pdf") : QStringLiteral(".png");
    if (m_layer->EventCount() == 0 &&
        QMessageBox::question(this, QStringLiteral("Export map"),
                              QStringLiteral("The map has no points. Export it anyway?")) != QMessageBox::Yes)
        return;
    if (QString why = ExportTo(path); !why.isEmpty()) ReportError(why);
    else statusBar()->showMessage(QStringLiteral("Saved %1").arg(QFileInfo(path).absoluteFilePath()), 5000);
}

} // namespace zz::maphost
