// Legend class breaks: the Reset button, ResetLegend, the field range query and
// the class-break table. Row 0 is a band of width 100 ending at the field's
// minimum; rows 1..n-1 split minimum..maximum into equal steps. Every bound is
// the text of a 16-bit integer, or empty when it does not fit one.
#include <cmath>
#include <cstdint>
#include <utility>

#include <QComboBox>

#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;

namespace {
// The invariant of a class-break table that BuildClassBreaks filled: every
// bound is empty or the decimal text of a 16-bit integer, and with a finite
// step each class begins at the text where the one before it ends.
[[maybe_unused]] bool BreaksAreSound(const TextArray& table, bool finiteStep) {
    if (table.Dims() != 2) return true; // not dimensioned: nothing was filled
    const std::int32_t rows = table.UBound(1);
    for (std::int32_t r = 0; r <= rows; ++r) {
        for (std::int32_t c = 0; c <= 1; ++c) {
            const QString& t = table.At(r, c);
            bool ok = t.isEmpty();
            if (!ok) {
                const int v = t.toInt(&ok);
                ok = ok && v >= INT16_MIN && v <= INT16_MAX && QString::number(v) == t;
            }
            if (!ok) return false;
        }
        if (finiteStep && r > 0 && table.At(r, 0) != table.At(r - 1, 1)) return false;
    }
    return true;
}
} // namespace

// Reset: asks for a level number (2..7) and rebuilds the selected data
// source's legend. Skips failing steps; only an out-of-range answer is reported.
void frmMapping::cmdResetLegend_Click() {
    Ref self{this};
    SkipOnError skip("cmdResetLegend_Click");
    int i = -1;
    skip([&] { i = Ctl(cboDataSource).currentIndex(); });
    if (i == -1) return;

    QString strAnswer;
    skip([&] {
        strAnswer = forms::Ui().InputBox(QStringLiteral("Do you really want to reset level of legends?") +
                                             QStringLiteral("\r\n") +
                                             QStringLiteral("If yes, please input level number :"),
                                         QStringLiteral("Reset Legend"), QStringLiteral("7"));
    });
    const double v = automation::NumericPrefixValue(strAnswer);
    if (v == 0) return;
    // The upper limit applies to the level number as it will be rounded, so
    // 7.4 gives 7 levels while 7.6 (rounding to 8) is refused; the lower one
    // to the answer itself, so 1.9 is refused.
    if (v < 2 || std::nearbyint(v) > 7) {
        skip([&] {
            Notice(QStringLiteral("The level number should be from 2 to 7"), forms::mb::Critical);
        });
        return;
    }

    skip([&] { i = Ctl(cboDataSource).currentIndex(); });
    if (i == -1) return;
    std::int16_t n = 0;
    skip([&] { n = automation::RoundToI2OrThrow(v); }); // halves to even: 2.5 -> 2, 6.5 -> 6
    if (skip.If([&] { return LegendShown(i) != automation::VFalse; }))
        skip([&] { CloseLegend(static_cast<std::int16_t>(i)); });
    skip([&] { ResetLegend(static_cast<std::int16_t>(i), n); });
}

// Builds an n-class legend for the selected field and puts it, hidden, into a
// new legend window in slot nIndex; the store saves it as SchemeName(nIndex).
// A position beyond the five slots gets a table and nothing else.
void frmMapping::ResetLegend(std::int16_t nIndex, std::int16_t nLevels) {
    Ref self{this};
    SkipOnError skip("ResetLegend");
    TextArray arrTable;
    skip([&] { arrTable = TextArray::Dim2(nLevels - 1, 1); });
    double dMin = 0, dMax = 0;
    skip([&] { GetFieldRange(dMin, dMax); });
    skip([&] { BuildClassBreaks(dMin, dMax, arrTable); });

    if (nIndex >= 0 && nIndex <= 4) {
        skip([&] { SetLegendSlot(nIndex, nullptr); });
        skip([&] { SetLegendSlot(nIndex, automation::CreateObject<ILegendWindow>(companions::kLegendWindowProgId)); });
        skip([&] { Need(LegendSlot(nIndex)).SetLevels(nLevels, nLevels, 0, -1, 0); });
        skip([&] { Need(LegendSlot(nIndex)).SetRanges(arrTable); });
        skip([&] { Need(LegendSlot(nIndex)).SetColorSettings(2, 65280, 16711680, 0, 0, 20); });
        // What the legend classes, for the legend window's title and record counts
        // (the store keeps it with the scheme).
        skip([&] {
            Need(LegendSlot(nIndex)).SetLegendSource(m_strDatabasePath, Ctl(cboDataSource).currentText(),
                                                     Ctl(cboDataField).currentText());
        });
        skip([&] {
            Need(m_objSchemeStore).SaveScheme(LegendSlot(nIndex), SchemeName(nIndex), automation::VTrue,
                                              automation::VFalse);
        });
    }
    skip([&] { LegendShown(nIndex) = automation::VFalse; });
}

// The maximum and the minimum of the selected field of the selected data
// source. An output that cannot be read (no rows, only Nulls, a failing query)
// keeps its value. Always true. The names are quoted as identifiers, so a
// field or table name cannot change what the query does.
bool frmMapping::GetFieldRange(double& dMin, double& dMax) {
    Ref self{this};
    SkipOnError skip("GetFieldRange");
    QString strSql;
    skip([&] {
        const QString f = dao::QuoteIdentifier(Ctl(cboDataField).currentText());
        const QString t = dao::QuoteIdentifier(Ctl(cboDataSource).currentText());
        strSql = QStringLiteral("Select max(") + f + QStringLiteral("), min(") + f + QStringLiteral(")") +
                 QStringLiteral(" from ") + t;
    });
    Ref<dao::Recordset> rs;
    skip([&] { rs = Need(m_objDatabase).OpenRecordset(strSql); });
    skip([&] { dMax = Need(rs).Value(0).ToR8(); });
    skip([&] { dMin = Need(rs).Value(1).ToR8(); });
    return true;
}

// Fills every row of arrTable from dLow..dHigh, exchanging the two first when
// dLow > dHigh. Upper bound of row r and lower bound of row r + 1 come from
// the same value, so they are the same text.
void frmMapping::BuildClassBreaks(double& dLow, double& dHigh, TextArray& arrTable) {
    SkipOnError skip("BuildClassBreaks");
    if (dLow > dHigh) std::swap(dLow, dHigh);
    std::int32_t k = 0;
    skip([&] { k = arrTable.UBound(1); });
    // B(x): a cell outside the 16-bit range keeps its empty text.
    auto put = [&](std::int32_t r, std::int32_t c, double x) {
        skip([&] {
            if (auto t = automation::BoundText(x)) arrTable.At(r, c) = *t;
        });
    };
    put(0, 0, dLow - 100);
    put(0, 1, dLow);
    const double s = k > 0 ? (dLow - dHigh) / k : 0; // zero or negative
    for (std::int32_t r = 1; r <= k; ++r) {
        put(r, 0, dLow - (r - 1) * s);
        put(r, 1, dLow - r * s);
    }
    Q_ASSERT(BreaksAreSound(arrTable, std::isfinite(s)));
}

} // namespace zz::window
