#include "fakes/recording_viewers.h"

namespace zz::fakes {

void RecordingListView::SetListCaption(const QString& c) {
    caption = c;
    calls << QStringLiteral("SetListCaption(%1)").arg(c);
}
std::int16_t RecordingListView::SetListColumns(const TextArray& h) {
    headers = h;
    calls << QStringLiteral("SetListColumns");
    return 0;
}
std::int16_t RecordingListView::SetListRows(const TextArray& r) {
    rows = r;
    calls << QStringLiteral("SetListRows");
    return 0;
}
automation::Variant RecordingListView::ClearList() {
    rows = TextArray();
    calls << QStringLiteral("ClearList");
    return {};
}
std::int16_t RecordingListView::ShowList(std::int16_t a, std::int16_t b) {
    calls << QStringLiteral("ShowList(%1,%2)").arg(a).arg(b);
    return 0;
}

void RecordingTableView::SetTableMode(std::int16_t mode) { calls << QStringLiteral("SetTableMode(%1)").arg(mode); }
void RecordingTableView::SetTableText(const QString& text) { calls << QStringLiteral("SetTableText(%1)").arg(text); }
void RecordingTableView::SetTableCaption(const QString& c) { calls << QStringLiteral("SetTableCaption(%1)").arg(c); }
std::int16_t RecordingTableView::OpenTableQuery(const QString& connection, std::int16_t kind, const QString& query) {
    calls << QStringLiteral("OpenTableQuery(%1|%2|%3)").arg(connection).arg(kind).arg(query);
    return 0;
}
automation::Variant RecordingTableView::SetTableSwitches(std::int16_t a, std::int16_t b, std::int16_t c) {
    calls << QStringLiteral("SetTableSwitches(%1,%2,%3)").arg(a).arg(b).arg(c);
    return {};
}
std::int16_t RecordingTableView::ShowTable(std::int16_t a, std::int16_t b) {
    calls << QStringLiteral("ShowTable(%1,%2)").arg(a).arg(b);
    return 0;
}

ViewerClasses::ViewerClasses()
    : m_list(companions::kAttributeListViewProgId,
             [this] {
                 listViews.push_back(Ref<RecordingListView>(new RecordingListView));
                 return Ref<automation::Object>(listViews.back());
             }),
      m_table(companions::kDataTableViewProgId, [this] {
          tableViews.push_back(Ref<RecordingTableView>(new RecordingTableView));
          return Ref<automation::Object>(tableViews.back());
      }) {}

} // namespace zz::fakes
