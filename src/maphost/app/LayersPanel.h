#pragma once
// The host's layers panel (a dock): top to bottom, the mapping tool's mapped
// data sources with their legend classes and point counts (as the map's
// legend shows them), the host's own points files, and the background
// layers, each listed top (drawn last) first. Every entry has a visibility
// tick (a mapped source's hides its points in the canvas and the exports);
// points files and background layers have Remove (Delete key or the context menu) and
// drag to reorder within their group; background layers also a style (fill,
// outline, opacity) from the context menu. The panel follows the map: it is
// listed again whenever the points, the legend or the layers change.
#include <QDockWidget>
#include <QTreeWidget>

#include "platform/automation/events.h"

namespace zz::maphost {

class HostWindow;

class LayersTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
signals:
    void dropped();
protected:
    void dropEvent(QDropEvent* e) override;
};

class LayersPanel : public QDockWidget {
    Q_OBJECT
public:
    explicit LayersPanel(HostWindow& host);

    enum Group { MappedSources = 0, PointsFiles = 1, BackgroundLayers = 2 };
    // Item data: the group of an entry and its index in the host's list.
    static constexpr int kGroupRole = Qt::UserRole + 1, kIndexRole = Qt::UserRole + 2;

    QTreeWidget* Tree() const { return m_tree; }
    QTreeWidgetItem* GroupItem(Group g) const { return m_tree->topLevelItem(g); }
    // Lists everything again from the host (keeps the groups' open state).
    void Refresh();
    // Removes the entry of `item` (points files and background layers only).
    void RemoveEntry(QTreeWidgetItem* item);
    // Moves the entry at row `from` of its group to row `to` (rows top first).
    void MoveEntry(Group g, int from, int to);

private:
    void OnItemChanged(QTreeWidgetItem* item, int column);
    void OnDropped();
    void ShowMenu(const QPoint& at);
    void EditStyle(int layerIndex, int what);

    HostWindow& m_host;
    LayersTree* m_tree;
    bool m_filling = false;
    automation::Connection m_changes;
};

} // namespace zz::maphost
