#pragma once
// Columns as wide as their content that stretch to fill the view: each column
// keeps at least its content width (so a long value is read whole, with a
// horizontal scroll bar when the view is narrower), and when the view is wider
// than the columns the spare width goes to the stretching columns. Follows the
// view's resizes; Grow widens a column for wider values that come on screen.
#include <vector>

#include <QObject>

class QAbstractItemView;
class QHeaderView;
class QWidget;

namespace zz::viewers {

class ColumnFit : public QObject {
public:
    enum class Stretch { Last, All };
    ColumnFit(QAbstractItemView* view, QHeaderView* header, Stretch stretch);

    // Measures the content of every column (the header and the rows the view
    // can see), then fills the view's width.
    void Fit();
    int ContentWidth() const; // of all columns, as the last Fit measured them
    // Measures the rows on screen now and widens the columns whose content
    // is wider than measured before (never narrows): after a scroll or a sort
    // a wider value is read whole rather than cut.
    void Grow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kMeasuredRows = 64;
    static constexpr int kGridLine = 1; // the table's grid line beside each cell
    int RowsWidth(int column) const;
    void Fill();

    QAbstractItemView* m_view;
    QWidget* m_viewport; // the view's, which it never replaces here
    QHeaderView* m_header;
    Stretch m_stretch;
    std::vector<int> m_content; // content width per column, from the last Fit
};

} // namespace zz::viewers
