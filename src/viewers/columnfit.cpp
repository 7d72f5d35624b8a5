#include "viewers/columnfit.h"

#include <algorithm>
#include <numeric>

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>

namespace zz::viewers {

ColumnFit::ColumnFit(QAbstractItemView* view, QHeaderView* header, Stretch stretch)
    : QObject(view), m_view(view), m_viewport(view->viewport()), m_header(header), m_stretch(stretch) {
    m_header->setStretchLastSection(false); // Qt's stretch shrinks a column below its content
    m_header->setSectionResizeMode(QHeaderView::Interactive);
    m_viewport->installEventFilter(this);
}

// The rows measured are those a screen shows from the top row on, at most
// kMeasuredRows: Qt's own measure reads every row of a view not yet shown,
// which for a million rows is a million cells.
int ColumnFit::RowsWidth(int column) const {
    const QAbstractItemModel* model = m_view->model();
    if (!model) return 0;
    const QModelIndex root = m_view->rootIndex();
    const int rows = model->rowCount(root);
    const int first = std::max(0, m_view->indexAt(QPoint(0, 0)).row());
    int width = 0, height = 0, shown = 0;
    for (int row = first; row < rows && shown < kMeasuredRows; ++row, ++shown) {
        const QSize hint = m_view->sizeHintForIndex(model->index(row, column, root));
        width = std::max(width, hint.width());
        height += std::max(1, hint.height());
        if (height > m_viewport->height() && m_viewport->height() > 0 && shown > 0) break;
    }
    return width == 0 ? 0 : width + kGridLine;
}

void ColumnFit::Fit() {
    const int count = m_header->count();
    m_content.assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) m_content[static_cast<std::size_t>(i)] = std::max(m_header->sectionSizeHint(i), RowsWidth(i));
    Fill();
}

void ColumnFit::Grow() {
    const int count = std::min(m_header->count(), static_cast<int>(m_content.size()));
    bool wider = false;
    for (int i = 0; i < count; ++i) {
        const int width = RowsWidth(i);
        if (width > m_content[static_cast<std::size_t>(i)]) {
            m_content[static_cast<std::size_t>(i)] = width;
            wider = true;
        }
    }
    if (wider) Fill();
}

int ColumnFit::ContentWidth() const { return std::accumulate(m_content.begin(), m_content.end(), 0); }

void ColumnFit::Fill() {
    const int count = std::min(m_header->count(), static_cast<int>(m_content.size()));
    if (count == 0) return;
    const int used = std::accumulate(m_content.begin(), m_content.begin() + count, 0);
    const int spare = std::max(0, m_viewport->width() - used);
    const int stretching = m_stretch == Stretch::All ? count : 1;
    for (int i = 0; i < count; ++i) {
        int width = m_content[static_cast<std::size_t>(i)];
        const bool stretches = m_stretch == Stretch::All || i == count - 1;
        if (stretches) {
            const int k = m_stretch == Stretch::All ? i : 0;
            width += spare / stretching + (k < spare % stretching ? 1 : 0); // the remainder one pixel each, from the left
        }
        m_header->resizeSection(i, width);
    }
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
    // Only the pointer is compared: the view may be half destroyed when its viewport's last events come.
    if (watched == m_viewport && event->type() == QEvent::Resize) Fill();
    return false;
}

} // namespace zz::viewers
