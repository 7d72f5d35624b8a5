#include "viewers/datatableview.h"

#include <algorithm>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "viewers/columnfit.h"
#include "viewers/sqlquerymodel.h"

namespace zz::viewers {

using automation::Ref;

QString DataGrid::SelectionText() const {
    QModelIndexList cells = selectionModel() ? selectionModel()->selectedIndexes() : QModelIndexList();
    if (cells.isEmpty()) return {};
    std::sort(cells.begin(), cells.end(), [](const QModelIndex& a, const QModelIndex& b) {
        return a.row() != b.row() ? a.row() < b.row() : a.column() < b.column();
    });
    int first = cells.front().column(), last = first;
    for (const QModelIndex& c : cells) {
        first = std::min(first, c.column());
        last = std::max(last, c.column());
    }
    const auto oneLine = [](QString text) { return text.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' '); };
    QStringList lines;
    QStringList line;
    for (int column = first; column <= last; ++column) // the header row names every column of the span
        line << oneLine(model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    int row = -1;
    for (const QModelIndex& c : cells) {
        if (c.row() != row) {
            lines << line.join(u'\t');
            row = c.row();
            line = QStringList(last - first + 1, QString());
        }
        line[c.column() - first] = oneLine(c.data(Qt::DisplayRole).toString());
    }
    lines << line.join(u'\t');
    return lines.join(u'\n');
}

void DataGrid::CopySelection() {
    if (!copyAllowed) return;
    const QString text = SelectionText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void DataGrid::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection(); // and never the view's own copy of the current cell alone
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

DataTableView::DataTableView()
    : m_form(new CompanionForm(QStringLiteral("DataTableView"), [this] {
          Ref<DataTableView> self{this}; // the handler may release the last reference
          CloseMe.Raise();
      })) {
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("lblText"));
    m_note->setWordWrap(true);
    m_note->hide();
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("lblMessage"));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setStyleSheet(QStringLiteral("color: #a00000;"));
    m_message->hide();

    m_model = new SqlQueryModel(m_form);
    m_grid = new DataGrid;
    m_grid->setObjectName(QStringLiteral("tblData"));
    m_grid->setModel(m_model);
    m_grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setWordWrap(false);
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_grid->verticalHeader()->setDefaultSectionSize(m_grid->fontMetrics().height() + 6);
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // the query's own order
    m_grid->setSortingEnabled(true);
    m_columns = new ColumnFit(m_grid, m_grid->horizontalHeader(), ColumnFit::Stretch::All);
    QObject::connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, m_form, [this] { m_columns->Grow(); });

    m_copy = new QAction(QStringLiteral("Copy"), m_grid);
    QObject::connect(m_copy, &QAction::triggered, m_grid, &DataGrid::CopySelection);
    m_grid->addAction(m_copy);
    m_grid->setContextMenuPolicy(Qt::ActionsContextMenu);

    QObject::connect(m_model, &SqlQueryModel::failed, m_form, [this](const QString& message) { ShowMessage(message); });

    // A sort on the worker: its progress and a Cancel above the rows of the current order.
    m_sortBar = new QWidget;
    m_sortBar->setObjectName(QStringLiteral("fraSort"));
    m_sortLabel = new QLabel;
    m_sortLabel->setObjectName(QStringLiteral("lblSort"));
    m_sortProgress = new QProgressBar;
    m_sortProgress->setObjectName(QStringLiteral("barSort"));
    m_sortProgress->setRange(0, 100);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cmdCancelSort"));
    auto* sortRow = new QHBoxLayout(m_sortBar);
    sortRow->setContentsMargins(0, 0, 0, 0);
    sortRow->addWidget(m_sortLabel);
    sortRow->addWidget(m_sortProgress, 1);
    sortRow->addWidget(cancel);
    m_sortBar->hide();
    QObject::connect(cancel, &QPushButton::clicked, m_model, &SqlQueryModel::CancelSort);
    QObject::connect(m_model, &SqlQueryModel::sortStarted, m_form, [this](int column, Qt::SortOrder) {
        m_sortLabel->setText(QStringLiteral("Sorting by %1").arg(m_model->headerData(column, Qt::Horizontal).toString()));
        m_sortProgress->setRange(0, 100);
        m_sortProgress->setValue(0);
        m_sortBar->show();
        m_grid->viewport()->setCursor(Qt::BusyCursor);
    });
    QObject::connect(m_model, &SqlQueryModel::sortProgress, m_sortProgress, [this](int percent) {
        if (percent < 0) {
            m_sortProgress->setRange(0, 0); // busy, with no measure
            return;
        }
        m_sortProgress->setRange(0, 100);
        m_sortProgress->setValue(percent);
    });
    QObject::connect(m_model, &SqlQueryModel::sortEnded, m_form, [this](bool applied) {
        m_sortBar->hide();
        if (applied) m_columns->Grow(); // the rows on screen are others now
        m_grid->viewport()->unsetCursor();
        // Cancelled, failed or done: the indicator shows the order the rows are in.
        QHeaderView* header = m_grid->horizontalHeader();
        if (header->sortIndicatorSection() != m_model->SortColumn() || header->sortIndicatorOrder() != m_model->SortOrder())
            header->setSortIndicator(m_model->SortColumn(), m_model->SortOrder());
    });

    auto* layout = new QVBoxLayout(m_form);
    layout->addWidget(m_note);
    layout->addWidget(m_message);
    layout->addWidget(m_sortBar);
    layout->addWidget(m_grid, 1);
    m_form->resize(720, 480);
}

DataTableView::~DataTableView() {
    m_model->Close(); // the database closes with the last reference, even while the window's deletion waits
    m_form->Dispose();
}

void DataTableView::ShowMessage(const QString& message) {
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QString DataTableView::Message() const { return m_message->text(); }
QString DataTableView::Note() const { return m_note->isHidden() ? QString() : m_note->text(); }

void DataTableView::SetTableMode(std::int16_t mode) { m_mode = mode; }

void DataTableView::SetTableText(const QString& text) {
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

void DataTableView::SetTableCaption(const QString& caption) {
    m_caption = caption;
    ShowTitle();
}

// The caption, then what is shown: the table's name, or the query itself when
// it is not a plain table (shortened to one line).
void DataTableView::ShowTitle() {
    QString source = TableOfQuery(m_query);
    if (source.isEmpty()) {
        source = m_query.simplified();
        if (source.size() > kTitleQueryChars) source = source.left(kTitleQueryChars - 1) + QChar(0x2026);
    }
    if (source.isEmpty() || m_caption.isEmpty())
        m_form->setWindowTitle(m_caption + source);
    else
        m_form->setWindowTitle(m_caption + QStringLiteral(" - ") + source);
}

std::int16_t DataTableView::OpenTableQuery(const QString& connection, std::int16_t kind, const QString& query) {
    m_query = query;
    ShowTitle();
    if (kind != kQueryKindSql) {
        m_model->Close();
        ShowMessage(QStringLiteral("The query kind %1 is not known; the viewer runs SQL queries (kind 2).").arg(kind));
        return automation::VFalse;
    }
    const QString file = ParseConnectionString(connection).value(QStringLiteral("data source"));
    if (file.isEmpty()) {
        m_model->Close();
        ShowMessage(QStringLiteral("The connection string names no database file (Data Source=)."));
        return automation::VFalse;
    }
    const bool ok = m_model->Open(file, query);
    m_grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); // a new result starts in its own order
    ShowMessage(ok ? QString() : m_model->ErrorText());
    // The keys start from the first cell: with no current cell Qt's Ctrl+End would go to the first row.
    if (m_model->rowCount() > 0 && m_model->columnCount() > 0)
        m_grid->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    if (m_shownOnce) m_columns->Fit(); // new columns; the window keeps its size
    return automation::ToVBool(ok);
}

automation::Variant DataTableView::SetTableSwitches(std::int16_t grid, std::int16_t sort, std::int16_t copy) {
    m_grid->setShowGrid(grid != 0);
    m_grid->setSortingEnabled(sort != 0);
    m_grid->copyAllowed = copy != 0;
    m_copy->setEnabled(copy != 0);
    return {};
}

std::int16_t DataTableView::ShowTable(std::int16_t left, std::int16_t top) {
    if (!m_shownOnce) {
        m_shownOnce = true;
        FitColumns();
    }
    m_form->ShowAt(left, top);
    return automation::VTrue;
}

// First show: the columns take the width of the rows on screen, and the
// window the width of its columns within most of the screen, so that a
// table of a few short fields shows them all.
void DataTableView::FitColumns() {
    m_columns->Fit();
    const QMargins margins = m_form->layout()->contentsMargins();
    int width = margins.left() + margins.right() + m_grid->frameWidth() * 2 +
                m_grid->verticalHeader()->sizeHint().width() + m_columns->ContentWidth() +
                m_grid->verticalScrollBar()->sizeHint().width();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 4 / 5);
    m_form->resize(std::max(width, 480), m_form->height());
}

} // namespace zz::viewers
