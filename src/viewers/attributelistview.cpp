#include "viewers/attributelistview.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "viewers/columnfit.h"

namespace zz::viewers {

using automation::Ref;
using automation::TextArray;

AttributeListView::AttributeListView()
    : m_form(new CompanionForm(QStringLiteral("AttributeListView"), [this] {
          Ref<AttributeListView> self{this}; // the handler may release the last reference
          CloseMe.Raise();
      })) {
    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("lstAttributes"));
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setColumnCount(0);
    m_columns = new ColumnFit(m_list, m_list->header(), ColumnFit::Stretch::Last);
    auto* layout = new QVBoxLayout(m_form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

AttributeListView::~AttributeListView() { m_form->Dispose(); }

void AttributeListView::SetListCaption(const QString& caption) { m_form->setWindowTitle(caption); }

std::int16_t AttributeListView::SetListColumns(const TextArray& headers) {
    if (headers.Dims() != 1) return automation::VFalse;
    QStringList labels;
    for (std::int32_t i = 0; i <= headers.UBound(1); ++i) labels << headers.At(i);
    m_list->setColumnCount(static_cast<int>(labels.size()));
    m_list->setHeaderLabels(labels);
    m_columns->Fit();
    return automation::VTrue;
}

std::int16_t AttributeListView::SetListRows(const TextArray& rows) {
    if (rows.Dims() != 2) return automation::VFalse;
    const int columns = rows.UBound(2) + 1;
    if (columns > m_list->columnCount()) m_list->setColumnCount(columns);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.UBound(1) + 1);
    for (std::int32_t i = 0; i <= rows.UBound(1); ++i) {
        auto* item = new QTreeWidgetItem;
        for (int j = 0; j < columns; ++j) {
            item->setText(j, rows.At(i, j));
            item->setToolTip(j, rows.At(i, j));
        }
        items << item;
    }
    m_list->addTopLevelItems(items);
    m_columns->Fit();
    return automation::VTrue;
}

automation::Variant AttributeListView::ClearList() {
    m_list->clear();
    m_columns->Fit();
    return {};
}

std::int16_t AttributeListView::ShowList(std::int16_t left, std::int16_t top) {
    if (!m_shownOnce) {
        m_shownOnce = true;
        FitColumns();
    }
    m_form->ShowAt(left, top);
    return automation::VTrue;
}

// First show: the window takes the width of its columns and the height of its
// rows, within most of the screen.
void AttributeListView::FitColumns() {
    QHeaderView* header = m_list->header();
    int width = m_list->frameWidth() * 2 + m_list->verticalScrollBar()->sizeHint().width();
    m_columns->Fit();
    width += m_columns->ContentWidth();
    const int rowHeight = std::max(m_list->sizeHintForRow(0), m_list->fontMetrics().height());
    int height = m_list->frameWidth() * 2 + header->sizeHint().height() + rowHeight * (m_list->topLevelItemCount() + 1);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        width = std::min(width, area.width() * 4 / 5);
        height = std::min(height, area.height() * 7 / 10);
    }
    m_form->resize(std::max(width, 320), std::max(height, 200));
}

} // namespace zz::viewers
