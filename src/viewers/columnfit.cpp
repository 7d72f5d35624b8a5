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

void ColumnFit::Fit() {
    const int count = m_header->count();
    m_content.assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const int rows = m_header->orientation() == Qt::Horizontal ? m_view->sizeHintForColumn(i) : m_view->sizeHintForRow(i);
        m_content[static_cast<std::size_t>(i)] = std::max(m_header->sectionSizeHint(i), rows);
    }
    Fill();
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
