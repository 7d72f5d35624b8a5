// The data source catalogue: cboDataSource, m_rsDataSources and
// m_nDataSourceCount, rebuilt from the database's plain tables; the field
// list of the selected data source; the Delete command; two name look-ups.
//
// Invariant after every rebuild: for i in 0..m_nDataSourceCount - 1, list
// entry i, recordset i and plain table i (in the database's enumeration order)
// belong together, without gaps.
#include <QComboBox>
#include <QSignalBlocker>

#include "platform/automation/skip.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;

namespace {

// Adds an entry at the end of a list without selecting it: the classic list
// selects nothing when items are added, and adding is no click.
void AppendEntry(QComboBox& list, const QString& text) {
    const QSignalBlocker quiet(list);
    const int selected = list.currentIndex();
    list.addItem(text);
    if (list.currentIndex() != selected) list.setCurrentIndex(selected);
}

} // namespace

void frmMapping::RemoveDataSourceEntry(int nIndex) {
    QComboBox& list = Ctl(cboDataSource);
    if (nIndex < 0 || nIndex >= list.count())
        automation::Raise(automation::err::InvalidProcedureCall, QStringLiteral("No list entry %1").arg(nIndex));
    const QSignalBlocker quiet(list);
    const bool wasSelected = list.currentIndex() == nIndex;
    list.removeItem(nIndex);
    if (wasSelected) list.setCurrentIndex(-1);
}

// Rebuilds the catalogue from the open database (empty without one) and ends
// with entry 0 selected, which fills the field list.
void frmMapping::RefreshDataSources() {
    Ref self{this};
    SkipOnError skip("RefreshDataSources");
    skip([&] { m_nDataSourceCount = 0; });
    skip([&] { Ctl(cboDataSource).clear(); });
    if (m_objDatabase) {
        Ref<dao::TableDefs> defs;
        std::int16_t nTables = 0;
        skip([&] {
            defs = m_objDatabase->TableDefs();
            nTables = defs->Count();
        });
        for (std::int16_t i = 0; i < nTables; ++i) {
            Ref<dao::TableDef> def;
            skip([&] { def = defs->Item(i); });
            if (!def) continue;
            if (!skip.If([&] { return def->Attributes() == 0; })) continue;
            const auto n = static_cast<std::size_t>(m_nDataSourceCount);
            skip([&] { AppendEntry(Ctl(cboDataSource), def->Name()); });
            skip([&] { m_rsDataSources.resize(n + 1); });
            skip([&] {
                m_rsDataSources.at(n).reset(); // a table that fails to open has no recordset
                m_rsDataSources.at(n) = m_objDatabase->OpenRecordset(def->Name(), dao::dbOpenDynaset);
            });
            skip([&] { Need(m_rsDataSources.at(n)).MoveLast(); });
            skip([&] { m_nDataSourceCount = static_cast<std::int16_t>(m_nDataSourceCount + 1); });
        }
    }
    if (skip.If([&] { return Ctl(cboDataSource).count() > 0; }))
        skip([&] { Ctl(cboDataSource).setCurrentIndex(0); }); // runs the selection
    else
        skip([&] { Ctl(cboDataField).clear(); });
}

// The selection of a data source: lists its fields from position 4 on (after
// "dX", "dY" and the two source coordinates) and selects the first.
void frmMapping::cboDataSource_Click() {
    Ref self{this};
    SkipOnError skip("cboDataSource_Click");
    skip([&] { Ctl(cboDataField).clear(); });
    int nIndex = -1;
    skip([&] { nIndex = Ctl(cboDataSource).currentIndex(); });
    if (nIndex < 0) return;
    Ref<dao::Fields> fields;
    std::int16_t nFields = 0;
    skip([&] {
        fields = Need(m_rsDataSources.at(static_cast<std::size_t>(nIndex))).Fields();
        nFields = fields->Count();
    });
    for (std::int16_t j = 4; j < nFields; ++j) skip([&] { AppendEntry(Ctl(cboDataField), fields->Item(j)->Name()); });
    if (skip.If([&] { return Ctl(cboDataField).count() > 0; })) skip([&] { Ctl(cboDataField).setCurrentIndex(0); });
}

// Delete: after a Yes, drops the selected data source's legend window,
// recordset, table and list entry; rebuilds the catalogue whatever the answer.
void frmMapping::cmdDelete_Click() {
    Ref self{this};
    SkipOnError skip("cmdDelete_Click");
    if (skip.If([&] { return Ctl(cboDataSource).currentText().isEmpty(); })) return;
    int nAnswer = 0;
    skip([&] {
        nAnswer = forms::Ui().MsgBox(QStringLiteral(" Do you really want to delete it ?"), forms::mb::YesNo,
                                     QStringLiteral("Question"));
    });
    if (skip.If([&] { return nAnswer == forms::mb::Yes; })) {
        std::int16_t nIndex = 0;
        skip([&] { nIndex = static_cast<std::int16_t>(Ctl(cboDataSource).currentIndex()); });
        skip([&] { CloseLegend(nIndex); });
        skip([&] { Need(m_rsDataSources.at(static_cast<std::size_t>(nIndex))).Close(); });
        bool bDeleted = false;
        skip([&] {
            Need(m_objDatabase).TableDefs()->Delete(Ctl(cboDataSource).currentText());
            bDeleted = true;
        });
        skip([&] { RemoveDataSourceEntry(nIndex); });
        if (bDeleted) skip([&] { RemovePointsFrom(nIndex); }); // a table still there keeps its place
    }
    skip([&] { RefreshDataSources(); });
}

// True when a table of exactly this name (case-sensitive, any kind of table)
// exists; false without looking while no data source is loaded.
VBool frmMapping::DataSourceExists(const QString& strName) {
    Ref self{this};
    SkipOnError skip("DataSourceExists");
    if (m_nDataSourceCount == 0) return automation::VFalse;
    VBool bFound = automation::VFalse;
    skip([&] {
        const Ref<dao::TableDefs> defs = Need(m_objDatabase).TableDefs();
        const std::int16_t n = defs->Count();
        for (std::int16_t i = 0; i < n && !bFound; ++i)
            if (defs->Item(i)->Name() == strName) bFound = automation::VTrue;
    });
    return bFound;
}

// The position of the last list entry equal to strName, 0 when none is.
// Traps nothing: an unloaded window fails with 91.
std::int16_t frmMapping::FindDataSourceIndex(const QString& strName) {
    Ref self{this};
    const QComboBox& list = Ctl(cboDataSource);
    std::int16_t nResult = 0;
    for (int i = 0; i < list.count(); ++i)
        if (list.itemText(i) == strName) nResult = static_cast<std::int16_t>(i);
    return nResult;
}

} // namespace zz::window
