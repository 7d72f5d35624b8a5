#pragma once
// Contracts of the attribute list viewer and of the data table viewer (library VeDizoZaviz).
#include "platform/automation/events.h"
#include "platform/automation/variant.h"

namespace zz::companions {

inline const QString kAttributeListViewProgId = QStringLiteral("VeDizoZaviz.AttributeListView");
inline const QString kDataTableViewProgId = QStringLiteral("VeDizoZaviz.DataTableView");
inline const QString kDataTableViewIid = QStringLiteral("{E2656E84-CA9D-47F9-BD40-1FA20B2A58A7}");

class IAttributeListView : public automation::Object {
public:
    virtual void SetListCaption(const QString& caption) = 0;
    virtual std::int16_t SetListColumns(const automation::TextArray& headers) = 0; // 1 dimension
    virtual std::int16_t SetListRows(const automation::TextArray& rows) = 0;       // 2 dimensions
    virtual automation::Variant ClearList() = 0;
    virtual std::int16_t ShowList(std::int16_t a, std::int16_t b) = 0;

    automation::Event<> CloseMe;
};

class IDataTableView : public automation::Object {
public:
    virtual void SetTableMode(std::int16_t mode) = 0;
    virtual void SetTableText(const QString& text) = 0;
    virtual void SetTableCaption(const QString& caption) = 0;
    virtual std::int16_t OpenTableQuery(const QString& connection, std::int16_t kind, const QString& query) = 0;
    virtual automation::Variant SetTableSwitches(std::int16_t a, std::int16_t b, std::int16_t c) = 0;
    virtual std::int16_t ShowTable(std::int16_t a, std::int16_t b) = 0;

    automation::Event<> CloseMe;
};

} // namespace zz::companions
