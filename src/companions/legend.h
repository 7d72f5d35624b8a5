#pragma once
// Contract of the legend component (library DiZiduziRezuvi): the legend window
// and the scheme store. Colours cross it as texts holding a colour number in
// the 0x00BBGGRR encoding; ranges as the class-break table (rows x 2 texts).
// Every result is 16 bits wide and ignored by the mapping window; a failing
// operation raises an AutomationError.
#include "platform/automation/error.h"
#include "platform/automation/events.h"
#include "platform/automation/variant.h"

namespace zz::companions {

using automation::Ref;
using automation::TextArray;
using automation::VBool;

inline const QString kLegendWindowProgId = QStringLiteral("DiZiduziRezuvi.LegendWindow");
inline const QString kSchemeStoreProgId = QStringLiteral("DiZiduziRezuvi.SchemeStore");

class ILegendWindow : public automation::Object {
public:
    // Operations in interface order.
    virtual std::int16_t SetLevels(std::int16_t nLevels, std::int16_t nShown, std::int16_t a, std::int16_t b,
                                   std::int16_t c) = 0;
    virtual std::int16_t SetColorSettings(std::int16_t nMode, std::int32_t lColor1, std::int32_t lColor2,
                                          std::int16_t a, std::int16_t b, std::int16_t c) = 0;
    virtual std::int16_t SetRanges(const TextArray& ranges) = 0;
    virtual std::int16_t GetColors(TextArray& colors) = 0;
    virtual std::int16_t GetRanges(TextArray& ranges) = 0;
    virtual void ShowLegend(VBool bShow, std::int16_t x, std::int16_t y) = 0;

    // Used by the scheme store of the same component to hand a stored legend
    // back: the class colours (as GetColors gives them) and the scheme name
    // that the events carry from then on. The defaults fail with 438 / do nothing.
    virtual std::int16_t SetColors(const TextArray& colors) {
        Q_UNUSED(colors);
        automation::Raise(automation::err::MemberNotSupported, QStringLiteral("SetColors is not supported"));
    }
    virtual void SetSchemeName(const QString& strName) { Q_UNUSED(strName); }

    // What the legend classes: the mapping database's file, the data source
    // (its table) and the field. The mapping window hands it over when it
    // builds a legend, the store keeps it with the scheme, and the window
    // names it in its title and counts the records of each class from it.
    // Optional: the defaults keep nothing and give empty texts.
    virtual void SetLegendSource(const QString& strDatabase, const QString& strTable, const QString& strField) {
        Q_UNUSED(strDatabase); Q_UNUSED(strTable); Q_UNUSED(strField);
    }
    virtual void GetLegendSource(QString& strDatabase, QString& strTable, QString& strField) const {
        strDatabase.clear(); strTable.clear(); strField.clear();
    }

    automation::Event<> CloseWindow;
    automation::Event<QString> ColorChange; // strSchemeName
    automation::Event<QString> ValueChange; // strSchemeName
};

class ISchemeStore : public automation::Object {
public:
    virtual VBool SchemeExists(const QString& strName) = 0;
    virtual std::int16_t SaveScheme(const Ref<ILegendWindow>& legend, const QString& strName, VBool a, VBool b) = 0;
    virtual std::int16_t GetSchemeColors(const QString& strName, TextArray& colors) = 0;
    virtual std::int16_t GetSchemeRanges(const QString& strName, TextArray& ranges) = 0;
    virtual std::int16_t LoadScheme(const QString& strName, const Ref<ILegendWindow>& legend, VBool a, VBool b) = 0;
};

} // namespace zz::companions
