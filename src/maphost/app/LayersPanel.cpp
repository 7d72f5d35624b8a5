#include "maphost/app/LayersPanel.h"

#include <QColorDialog>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QShortcut>

#include "maphost/app/HostWindow.h"

namespace zz::maphost {

namespace {

QColor SymbolColour(std::int32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QIcon Swatch(const QColor& fill, const QColor& outline) {
    QPixmap pm(14, 14);
    pm.fill(fill);
    QPainter p(&pm);
    p.setPen(outline);
    p.drawRect(0, 0, 13, 13);
    return QIcon(pm);
}

} // namespace

void LayersTree::dropEvent(QDropEvent* e) {
    QTreeWidget::dropEvent(e);
    emit dropped();
}

LayersPanel::LayersPanel(HostWindow& host) : QDockWidget(QStringLiteral("Layers"), &host), m_host(host) {
    setObjectName(QStringLiteral("layersPanel"));
    m_tree = new LayersTree(this);
    m_tree->setObjectName(QStringLiteral("layersTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setDragDropMode(QAbstractItemView::InternalMove);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    for (const char* title : {"Mapped data sources", "Points files", "Background layers"}) {
        auto* group = new QTreeWidgetItem(m_tree, QStringList{QString::fromLatin1(title)});
        group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
        group->setExpanded(true);
    }
    setWidget(m_tree);
    connect(m_tree, &QTreeWidget::itemChanged, this, &LayersPanel::OnItemChanged);
    connect(m_tree, &LayersTree::dropped, this, &LayersPanel::OnDropped, Qt::QueuedConnection);
    connect(m_tree, &QWidget::customContextMenuRequested, this, &LayersPanel::ShowMenu);
    auto* del = new QShortcut(QKeySequence::Delete, m_tree, nullptr, nullptr, Qt::WidgetShortcut);
    connect(del, &QShortcut::activated, this, [this] { RemoveEntry(m_tree->currentItem()); });
    // Follows the map: the tool's points (Add/Del Mapping) and the layers.
    m_changes = host.Background().Changed.Connect([this] { Refresh(); });
    connect(host.Canvas(), &MapCanvas::layerDrawn, this, &LayersPanel::Refresh);
    Refresh();
}

void LayersPanel::Refresh() {
    m_filling = true;
    auto refill = [](QTreeWidgetItem* group) {
        while (group->childCount() > 0) delete group->takeChild(0);
    };
    // The mapped data sources, as the map's legend shows them.
    QTreeWidgetItem* sources = GroupItem(MappedSources);
    refill(sources);
    for (const LegendSource& s : m_host.Legend().Current()) {
        std::int64_t total = 0;
        for (const LegendClass& c : s.classes) total += c.count;
        auto* item = new QTreeWidgetItem(sources, QStringList{QStringLiteral("%1: %2 (%3)").arg(s.name, s.field, CountText(total, QStringLiteral("point"), QStringLiteral("points")))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(0, m_host.SourceVisible(s.index) ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kGroupRole, MappedSources);
        item->setData(0, kIndexRole, s.index);
        for (const LegendClass& c : s.classes) {
            auto* k = new QTreeWidgetItem(item, QStringList{QStringLiteral("%1 (%2)").arg(c.BoundsText()).arg(c.count)});
            k->setFlags(Qt::ItemIsEnabled);
            k->setIcon(0, Swatch(c.color, c.color.darker(160)));
        }
        item->setExpanded(true);
    }
    // The host's own points files, the one drawn last first.
    QTreeWidgetItem* files = GroupItem(PointsFiles);
    refill(files);
    const auto& pf = m_host.PointsFiles();
    for (int i = static_cast<int>(pf.size()) - 1; i >= 0; --i) {
        auto* item = new QTreeWidgetItem(files, QStringList{QStringLiteral("%1 (%2)").arg(QFileInfo(pf[i].path).fileName(), CountText(pf[i].added, QStringLiteral("point"), QStringLiteral("points")))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(0, pf[i].visible ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kGroupRole, PointsFiles);
        item->setData(0, kIndexRole, i);
        item->setToolTip(0, pf[i].path);
        const SymbolStyle& st = m_host.Layer()->StyleOf(pf[i].symbol);
        item->setIcon(0, Swatch(SymbolColour(st.color), SymbolColour(st.secondColor)));
    }
    // The background layers, the top one first.
    QTreeWidgetItem* layers = GroupItem(BackgroundLayers);
    refill(layers);
    const auto& bl = m_host.Background().Layers();
    for (int i = static_cast<int>(bl.size()) - 1; i >= 0; --i) {
        const VectorLayerData& d = *bl[i].data;
        auto* item = new QTreeWidgetItem(layers, QStringList{QStringLiteral("%1 (%2)").arg(bl[i].Title(), CountText(d.features, QStringLiteral("feature"), QStringLiteral("features")))});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(0, bl[i].visible ? Qt::Checked : Qt::Unchecked);
        item->setData(0, kGroupRole, BackgroundLayers);
        item->setData(0, kIndexRole, i);
        item->setToolTip(0, d.crsAssumed ? QStringLiteral("%1\nno system of its own: taken to be in %2").arg(d.sourcePath, d.assumedCrs)
                                         : QStringLiteral("%1\n%2").arg(d.sourcePath, d.layerCrs.left(80)));
        item->setIcon(0, Swatch(bl[i].style.fill, bl[i].style.outline));
    }
    m_filling = false;
}

void LayersPanel::OnItemChanged(QTreeWidgetItem* item, int) {
    if (m_filling || !item) return;
    const bool on = item->checkState(0) == Qt::Checked;
    const int index = item->data(0, kIndexRole).toInt();
    switch (item->data(0, kGroupRole).toInt()) {
    case PointsFiles: QMetaObject::invokeMethod(this, [this, index, on] { m_host.SetPointsFileVisible(index, on); }, Qt::QueuedConnection); break;
    case BackgroundLayers: m_host.Background().SetVisible(index, on); break;
    case MappedSources: m_host.SetSourceVisible(index, on); break;
    default: break;
    }
}

void LayersPanel::RemoveEntry(QTreeWidgetItem* item) {
    if (!item || !item->data(0, kGroupRole).isValid()) return;
    const int index = item->data(0, kIndexRole).toInt();
    switch (item->data(0, kGroupRole).toInt()) {
    case PointsFiles: m_host.RemovePointsFile(index); break;
    case BackgroundLayers: m_host.Background().Remove(index); break;
    default: break;
    }
}

void LayersPanel::MoveEntry(Group g, int from, int to) {
    // Rows are top first; the host's lists are bottom (drawn first) first.
    if (g == PointsFiles) {
        const int n = static_cast<int>(m_host.PointsFiles().size());
        m_host.MovePointsFile(n - 1 - from, n - 1 - to);
    } else if (g == BackgroundLayers) {
        const int n = m_host.Background().Count();
        m_host.Background().Move(n - 1 - from, n - 1 - to);
    }
    Refresh();
}

void LayersPanel::OnDropped() {
    // Qt has moved the item; accept the move only inside its own group, as a
    // change of order there, and list everything again from the host.
    for (Group g : {PointsFiles, BackgroundLayers}) {
        QTreeWidgetItem* group = GroupItem(g);
        std::vector<int> order; // the host's indices, top row first
        bool foreign = false;
        for (int r = 0; r < group->childCount(); ++r) {
            QTreeWidgetItem* c = group->child(r);
            if (c->data(0, kGroupRole).toInt() != g) foreign = true;
            else order.push_back(c->data(0, kIndexRole).toInt());
        }
        const int n = g == PointsFiles ? static_cast<int>(m_host.PointsFiles().size()) : m_host.Background().Count();
        if (foreign || static_cast<int>(order.size()) != n) continue;
        // Bring each host index to its place, bottom first.
        std::vector<int> current(n);
        for (int i = 0; i < n; ++i) current[i] = i;
        for (int place = 0; place < n; ++place) {
            const int wanted = order[n - 1 - place];
            const int at = static_cast<int>(std::find(current.begin(), current.end(), wanted) - current.begin());
            if (at == place) continue;
            if (g == PointsFiles) m_host.MovePointsFile(at, place);
            else m_host.Background().Move(at, place);
            const int moved = current[at];
            current.erase(current.begin() + at);
            current.insert(current.begin() + place, moved);
        }
    }
    Refresh();
}

void LayersPanel::ShowMenu(const QPoint& at) {
    QTreeWidgetItem* item = m_tree->itemAt(at);
    if (!item || !item->data(0, kGroupRole).isValid()) return;
    const int group = item->data(0, kGroupRole).toInt();
    if (group == MappedSources) return;
    const int index = item->data(0, kIndexRole).toInt();
    QMenu menu(this);
    if (group == BackgroundLayers) {
        menu.addAction(QStringLiteral("Fill colour..."), this, [this, index] { EditStyle(index, 0); });
        menu.addAction(QStringLiteral("Outline colour..."), this, [this, index] { EditStyle(index, 1); });
        menu.addAction(QStringLiteral("Opacity..."), this, [this, index] { EditStyle(index, 2); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("Zoom to layer"), this, [this, index] { m_host.ZoomToLayer(index); });
        menu.addSeparator();
    }
    menu.addAction(QStringLiteral("Remove"), this, [this, item] { RemoveEntry(item); });
    menu.exec(m_tree->viewport()->mapToGlobal(at));
}

void LayersPanel::EditStyle(int layerIndex, int what) {
    if (layerIndex < 0 || layerIndex >= m_host.Background().Count()) return;
    LayerStyle s = m_host.Background().Layers()[layerIndex].style;
    if (what == 0 || what == 1) {
        const QColor c = QColorDialog::getColor(what == 0 ? s.fill : s.outline, this,
                                                what == 0 ? QStringLiteral("Fill colour") : QStringLiteral("Outline colour"),
                                                QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
        if (!c.isValid()) return;
        (what == 0 ? s.fill : s.outline) = c;
    } else {
        bool ok = false;
        const int percent = QInputDialog::getInt(this, QStringLiteral("Opacity"), QStringLiteral("Opacity of the layer (%):"),
                                                 static_cast<int>(std::lround(s.opacity * 100)), 0, 100, 5, &ok);
        if (!ok) return;
        s.opacity = percent / 100.0;
    }
    m_host.Background().SetStyle(layerIndex, s);
}

} // namespace zz::maphost
