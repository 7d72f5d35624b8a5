#pragma once
// The attribute list viewer: a window listing rows of texts under column
// headers, for the record of an identified point.
//   SetListCaption  the window title.
//   SetListColumns  the headers, a one-dimensional array; False for any other array.
//   SetListRows     the rows, a two-dimensional array (row, column); False for any other array.
//                   A row wider than the headers gets columns with empty headers.
//   ClearList       removes the rows; caption, headers and window stay. Returns Empty.
//   ShowList(l, t)  shows the window; l and t in twips, 0, 0 for no position (CompanionForm::ShowAt).
// The close box hides the window and raises CloseMe; releasing the last
// reference closes it; so do Esc and Ctrl+W. Columns take the width of their
// content, so long values are read whole (with a horizontal scroll bar when
// wider than the window), and the value column stretches to the window's width.
#include "companions/viewers.h"
#include "viewers/companionform.h"

class QTreeWidget;

namespace zz::viewers {

class ColumnFit;

inline const QString kAttributeListViewClsid = QStringLiteral("{9C3E51D7-2A64-4F0B-8E19-B6D40C7A25F3}");

class AttributeListView final : public companions::IAttributeListView {
public:
    AttributeListView();
    ~AttributeListView() override;

    void SetListCaption(const QString& caption) override;
    std::int16_t SetListColumns(const automation::TextArray& headers) override;
    std::int16_t SetListRows(const automation::TextArray& rows) override;
    automation::Variant ClearList() override;
    std::int16_t ShowList(std::int16_t left, std::int16_t top) override;

    CompanionForm* Form() const { return m_form; }
    QTreeWidget* List() const { return m_list; }

private:
    void FitColumns();

    CompanionForm* m_form; // owned; see CompanionForm::Dispose
    QTreeWidget* m_list;
    ColumnFit* m_columns;
    bool m_shownOnce = false;
};

} // namespace zz::viewers
