// Legend windows: the five legend slots, the Show button, CloseLegend and the
// events of the legend windows. A slot is position p of cboDataSource, 0..4;
// its legend is stored under SchemeName(p), so it outlives the window object.
#include <QComboBox>

#include "window/frmMapping.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"

namespace zz::window {

using automation::Raise;
using automation::SkipOnError;
namespace err = automation::err;

namespace {

[[noreturn]] void NoSlot(int nPosition) {
    Raise(err::SubscriptOutOfRange,
          QStringLiteral("Subscript out of range: there is no legend slot for position %1").arg(nPosition));
}

} // namespace

Ref<ILegendWindow>& frmMapping::LegendSlot(int nPosition) {
    switch (nPosition) {
    case 0: return m_objLegend1;
    case 1: return m_objLegend2;
    case 2: return m_objLegend3;
    case 3: return m_objLegend4;
    case 4: return m_objLegend5;
    default: NoSlot(nPosition);
    }
}

VBool& frmMapping::LegendShown(int nPosition) {
    if (nPosition < 0 || nPosition >= static_cast<int>(m_bLegendShown.size())) NoSlot(nPosition);
    return m_bLegendShown[static_cast<std::size_t>(nPosition)];
}

// The handlers are written once and bound here to the slot's position. The
// handlers trap nothing; a failure that reaches this binding (the store cannot
// write, say) is shown once as a message, so that a lost legend edit does not
// go unnoticed, and is not passed back into the legend component.
void frmMapping::SetLegendSlot(int nPosition, Ref<ILegendWindow> legend) {
    Ref<ILegendWindow>& slot = LegendSlot(nPosition);
    auto& events = m_legendEvents[static_cast<std::size_t>(nPosition)];
    for (auto& c : events) c.Disconnect(); // the old window's events end with its slot
    slot = std::move(legend);               // releases the old window, which closes it
    if (!slot) {
        // A slot without a window shows nothing. The unload sequence empties
        // the slots this way, so a flag left true would keep the next Show
        // from showing the legend after the window is loaded again.
        LegendShown(nPosition) = automation::VFalse;
        return;
    }

    auto guarded = [this, nPosition](const QString& strWhat, const std::function<void()>& handler) {
        Ref self{this};
        try {
            handler();
        } catch (const automation::AutomationError& e) {
            Notice(QStringLiteral("The legend of %1 could not be %2: %3")
                   .arg(SchemeName(nPosition), strWhat, e.description()), forms::mb::Critical);
        }
    };
    events[0] = slot->CloseWindow.Connect([this, nPosition, guarded] {
        guarded(QStringLiteral("closed"), [&] { Legend_CloseWindow(nPosition); });
    });
    events[1] = slot->ColorChange.Connect([this, nPosition, guarded](const QString& strSchemeName) {
        guarded(QStringLiteral("saved"), [&] { Legend_ColorChange(nPosition, strSchemeName); });
    });
    events[2] = slot->ValueChange.Connect([this, nPosition, guarded](const QString& strSchemeName) {
        guarded(QStringLiteral("saved"), [&] { Legend_ValueChange(nPosition, strSchemeName); });
    });
}

// Show: displays the stored legend of the selected data source in its slot's
// window, creating the window when the slot is empty. Skips failing steps.
void frmMapping::cmdLegend_Click() {
    Ref self{this};
    SkipOnError skip("cmdLegend_Click");
    int i = -1;
    skip([&] { i = Ctl(cboDataSource).currentIndex(); });
    if (i == -1) return;

    // A failing existence test goes on as if the scheme existed.
    bool bExists = true;
    skip([&] { bExists = Need(m_objSchemeStore).SchemeExists(SchemeName(i)) != automation::VFalse; });
    if (!bExists) {
        skip([&] {
            Notice(
                QStringLiteral("There is no legend for this data source , please reset legend to generate it !"));
        });
        return;
    }
    if (skip.If([&] { return LegendShown(i) != automation::VFalse; })) return;

    skip([&] {
        if (!LegendSlot(i))
            SetLegendSlot(i, automation::CreateObject<ILegendWindow>(companions::kLegendWindowProgId));
    });
    skip([&] {
        Need(m_objSchemeStore).LoadScheme(SchemeName(i), LegendSlot(i), automation::VFalse, automation::VFalse);
    });
    skip([&] { Need(LegendSlot(i)).ShowLegend(automation::VTrue, 1000, 1000); });
    skip([&] { LegendShown(i) = automation::VTrue; });
}

// Releases the legend window of slot nIndex and clears its shown flag; the
// scheme stays stored. Traps nothing: outside 0..4 the flag fails with 9.
void frmMapping::CloseLegend(std::int16_t nIndex) {
    Ref self{this};
    if (nIndex >= 0 && nIndex <= 4) SetLegendSlot(nIndex, nullptr);
    LegendShown(nIndex) = automation::VFalse;
}

// The user closed the window of position p: it stays in its slot, hidden.
void frmMapping::Legend_CloseWindow(int nPosition) {
    Ref self{this};
    LegendShown(nPosition) = automation::VFalse;
}

// A colour or a bound changed in the window of position p: its legend replaces
// the stored scheme of the slot's name. The name the event carries is not used.
void frmMapping::Legend_ColorChange(int nPosition, const QString& strSchemeName) {
    Q_UNUSED(strSchemeName);
    Ref self{this};
    if (Ref<ILegendWindow> legend = LegendSlot(nPosition))
        Need(m_objSchemeStore).SaveScheme(legend, SchemeName(nPosition), automation::VTrue, automation::VFalse);
}

void frmMapping::Legend_ValueChange(int nPosition, const QString& strSchemeName) {
    Legend_ColorChange(nPosition, strSchemeName);
}

} // namespace zz::window
