#pragma once
// Attribute list and data table viewers for tests: each records the calls it
// gets, in order, as "Member(arguments)"; Close() is the user closing it.
// Install them with ViewerClasses, which counts the instances created.
#include <memory>
#include <vector>

#include <QStringList>

#include "companions/viewers.h"
#include "platform/automation/registry.h"

namespace zz::fakes {

using automation::Ref;
using automation::TextArray;

class RecordingListView : public companions::IAttributeListView {
public:
    void SetListCaption(const QString& caption) override;
    std::int16_t SetListColumns(const TextArray& headers) override;
    std::int16_t SetListRows(const TextArray& rows) override;
    automation::Variant ClearList() override;
    std::int16_t ShowList(std::int16_t a, std::int16_t b) override;
    void Close() { CloseMe.Raise(); }

    QStringList calls;
    QString caption;
    TextArray headers, rows;
};

class RecordingTableView : public companions::IDataTableView {
public:
    void SetTableMode(std::int16_t mode) override;
    void SetTableText(const QString& text) override;
    void SetTableCaption(const QString& caption) override;
    std::int16_t OpenTableQuery(const QString& connection, std::int16_t kind, const QString& query) override;
    automation::Variant SetTableSwitches(std::int16_t a, std::int16_t b, std::int16_t c) override;
    std::int16_t ShowTable(std::int16_t a, std::int16_t b) override;
    void Close() { CloseMe.Raise(); }

    QStringList calls;
};

// Registers both recording viewers in place of the real ones for its lifetime.
class ViewerClasses {
public:
    ViewerClasses();
    std::vector<Ref<RecordingListView>> listViews;  // every one created, in order
    std::vector<Ref<RecordingTableView>> tableViews;

private:
    automation::ScopedClassOverride m_list, m_table;
};

} // namespace zz::fakes
