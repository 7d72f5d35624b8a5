#pragma once
// frmMapping: the mapping tool window. One instance belongs to each Mapping
// object, which creates it unloaded. Loading builds the Qt dialog and its
// controls and runs the load sequence; unloading runs the unload sequence,
// destroys the dialog (no native window, no controls) and keeps the fields.
//
// The class is split by feature, one source file each:
//   frmMapping.cpp    layout, setters, load and unload, Exit
//   DataSources.cpp   the data source catalogue, selection, Delete
//   CsvImport.cpp     ImportCsvFile and the progress window's events
//   AddCommand.cpp    the Add command
//   LegendBreaks.cpp  Reset, ResetLegend, GetFieldRange, BuildClassBreaks
//   LegendWindows.cpp Show, CloseLegend and the legend windows' events
//   MapPoints.cpp     Add Mapping, Del Mapping
//   Identify.cpp      the Identify check box and DispAttributes
//   DataTable.cpp     the data table viewer
//
// Every procedure holds `Ref self{this}` while it runs, since a companion
// event or the host may release the window during a yield or a callback.
// State and procedures are public so that the feature files and the tests
// reach them; the host reaches the window only through Mapping.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "companions/legend.h"
#include "companions/progress.h"
#include "companions/viewers.h"
#include "platform/automation/events.h"
#include "platform/automation/skip.h"
#include "platform/dao/dao.h"
#include "platform/forms/callbacks.h"
#include "platform/forms/forms.h"

class QDialog;
class QComboBox;
class QPushButton;
class QCheckBox;
class QLabel;
class QGroupBox;

namespace zz::window {

using automation::Ref;
using automation::TextArray;
using automation::VBool;
using companions::IAttributeListView;
using companions::IDataTableView;
using companions::ILegendWindow;
using companions::IProgressWindow;
using companions::ISchemeStore;

// The object behind `r`; raises error 91 (object variable not set) when `r`
// is empty, as a call through an empty object variable does.
template <class T>
T& Need(const Ref<T>& r) {
    if (!r) automation::Raise(automation::err::ObjectNotSet, QStringLiteral("Object variable not set"));
    return *r;
}

// The tag of a point that Add Mapping put on the tracking layer:
// "source,record,field", no blanks (MapPoints.cpp).
struct PointTag {
    std::int16_t nSource = 0;  // data source index
    std::int32_t lRecord = 0;  // 0-based position in the source's recordset
    QString strField;          // the data field the point was mapped on
};

class frmMapping : public automation::Object {
public:
    frmMapping();
    ~frmMapping() override;

    // ---- Operations that the Mapping object calls ----
    void SetMap(const Ref<automation::Object>& tkl);
    void SetProjCSType(std::int32_t lType);
    void SetSystemName(const QString& strName);
    VBool DispAttributes(float X, float Y); // Identify.cpp
    // Moves the window (twips, screen coordinates); loads it first when unloaded.
    void Move(double leftTwips, double topTwips);
    void ShowModeless();   // loads first when unloaded
    bool IsLoaded() const { return m_dialog != nullptr; }
    void Unload();         // the unload sequence; nothing when not loaded
    QDialog* Dialog() const { return m_dialog.get(); }

    automation::Event<> WindowClosed;

    // ---- Window state ----
    Ref<automation::Object> m_objTrackingLayer;
    std::int32_t m_lProjCSType = 0;
    QString m_strSystemName;
    QString m_strDatabasePath;
    Ref<dao::Database> m_objDatabase;
    std::vector<Ref<dao::Recordset>> m_rsDataSources;
    std::int16_t m_nDataSourceCount = 0;
    std::array<VBool, 5> m_bLegendShown{};
    Ref<ISchemeStore> m_objSchemeStore;
    TextArray m_arrColors;
    TextArray m_arrRanges;
    VBool m_bStopImport = automation::VFalse;
    Ref<ILegendWindow> m_objLegend1, m_objLegend2, m_objLegend3, m_objLegend4, m_objLegend5;
    Ref<IAttributeListView> m_objListView;
    Ref<IDataTableView> m_objMappingDBView;
    Ref<IProgressWindow> m_objProgress;
    // Why the load sequence could not open or create the database (none when it did).
    std::optional<automation::AutomationError> m_databaseRefusal;

    // ---- Controls (null while unloaded) ----
    QComboBox* cboDataSource = nullptr;
    QComboBox* cboDataField = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdLegend = nullptr;
    QPushButton* cmdResetLegend = nullptr;
    QPushButton* cmdAddMapping = nullptr;
    QPushButton* cmdDelMapping = nullptr;
    QCheckBox* chkIdentify = nullptr;
    QPushButton* cmdShowData = nullptr;
    QPushButton* cmdExit = nullptr;
    Ref<forms::CommonDialog> dlgBrowser;

    // ---- Load and unload (frmMapping.cpp) ----
    void Form_Load();
    void Form_Unload();
    void cmdExit_Click();
    // The component folder: that of its own library file, or the per-user data
    // folder when that one is read-only (files::ComponentFolder).
    static QString ComponentFolder();
    // A notice: OK button, the given icon (information or stop), title "Information".
    static int Notice(const QString& strText, int nIcon = forms::mb::Information) {
        return forms::Ui().MsgBox(strText, forms::mb::OkOnly | nIcon, QStringLiteral("Information"));
    }

    // ---- Data source catalogue (DataSources.cpp) ----
    void RefreshDataSources();
    void cboDataSource_Click();
    void cmdDelete_Click();
    VBool DataSourceExists(const QString& strName);
    std::int16_t FindDataSourceIndex(const QString& strName); // traps nothing

    // ---- CSV import (CsvImport.cpp) ----
    bool ImportCsvFile(const QString& strPath, const QString& strName);
    // The percentage sent after a line: characters read / file length x 100,
    // rounded halves to even; none when the length is 0. 64-bit counts, so a
    // file over 2 GB gives its true percentage.
    static std::optional<std::int16_t> ImportPercent(std::int64_t nCharsRead, std::int64_t nLength);
    // The cause of a database failure in plain words ("the disk is full").
    static QString PlainCause(const automation::AutomationError& e);
    // Why the database is not open, in plain words, from m_databaseRefusal.
    QString DatabaseNotOpenText() const;
    // The message of an import that ended before the end of the file or whose
    // file changed: the file, the data source, the cause, and the last line
    // stored (nStored records; without a count the cause says why).
    static QString ImportFailureText(const QString& strPath, const QString& strName,
                                     std::optional<std::int64_t> nStored, const QString& strCause);
    void m_objProgress_FinishProcess(VBool bSuccess);
    void m_objProgress_StopProcess();
    // Drops m_objProgress and its event connections (a released progress
    // window reaches the window no more).
    void ReleaseProgress();

    // ---- Add command (AddCommand.cpp) ----
    void cmdAdd_Click();

    // ---- Legend class breaks (LegendBreaks.cpp) ----
    void cmdResetLegend_Click();
    void ResetLegend(std::int16_t nIndex, std::int16_t nLevels);
    bool GetFieldRange(double& dMin, double& dMax);
    static void BuildClassBreaks(double& dLow, double& dHigh, TextArray& arrTable);

    // ---- Legend windows (LegendWindows.cpp) ----
    void cmdLegend_Click();
    void CloseLegend(std::int16_t nIndex); // traps nothing
    // Slot k - 1 of m_objLegend1..m_objLegend5; positions 0..4 (9 otherwise).
    Ref<ILegendWindow>& LegendSlot(int nPosition);
    // m_bLegendShown(nPosition); error 9 outside 0..4.
    VBool& LegendShown(int nPosition);
    // Puts `legend` into slot nPosition and connects its three events to the
    // handlers of that position (empty Ref releases the slot and clears its shown flag).
    void SetLegendSlot(int nPosition, Ref<ILegendWindow> legend);
    void Legend_CloseWindow(int nPosition);                             // traps nothing
    void Legend_ColorChange(int nPosition, const QString& strSchemeName); // traps nothing
    void Legend_ValueChange(int nPosition, const QString& strSchemeName); // traps nothing
    static QString SchemeName(int nPosition) { return QStringLiteral("Mapping") + QString::number(nPosition); }

    // ---- Map points (MapPoints.cpp) ----
    void cmdAddMapping_Click();
    void cmdDelMapping_Click();
    // Takes the points of data source nIndex and of every one after it off the map.
    void RemovePointsFrom(std::int16_t nIndex);
    bool PrepareSymbols();
    bool AddMapPoints(); // traps nothing
    std::int32_t FindLegendClass(double value) const;
    static QString MakePointTag(std::int16_t nSource, std::int32_t lRecord, const QString& strField);
    // Decodes a tag of this window's form: exactly three comma-separated parts,
    // the first two whole numbers (decimal digits only) that fit a 16-bit and a
    // 32-bit integer. Anything else is an event this window did not add: nullopt.
    static std::optional<PointTag> ParsePointTag(const QString& strTag);

    // ---- Identify (Identify.cpp) ----
    void chkIdentify_Click();
    void m_objListView_CloseMe();

    // ---- Data table (DataTable.cpp) ----
    void cmdShowData_Click();
    void ShowDataTable(const QString& strDatabasePath, const QString& strQuery, std::int16_t nKind,
                       const QString& strText);
    void m_objMappingDBView_CloseMe();

    // A control of the loaded window; error 91 while unloaded (controls exist
    // only while loaded, and a procedure never loads the window again).
    template <class W>
    static W& Ctl(W* control) {
        if (!control) automation::Raise(automation::err::ObjectNotSet, QStringLiteral("The window is not loaded"));
        return *control;
    }
    // Counts the loads of this window; a procedure that yields compares it to
    // tell that the window was unloaded (and perhaps loaded again) meanwhile.
    std::uint32_t LoadSerial() const { return m_nLoadSerial; }
    // Handlers running now, nested ones included (0 between events).
    int HandlerDepth() const { return m_handlerDepth.Depth(); }

    // Removes entry nIndex of cboDataSource as the classic list did: the
    // selection becomes none when the removed entry was selected, and no
    // selection event runs (DataSources.cpp).
    void RemoveDataSourceEntry(int nIndex);

private:
    // ---- The import's steps (CsvImport.cpp), in their order ----
    struct ImportRun;
    bool BeginImport(ImportRun& run);
    bool OpenImportSource(ImportRun& run);
    bool CreateImportTable(ImportRun& run);
    void StoreImportLines(ImportRun& run);
    bool StoreImportLine(ImportRun& run, const QString& strLine);
    QString ImportFileChange(ImportRun& run);
    bool EndImport(ImportRun& run);
    static QString DatabaseGoneCause(ImportRun& run, const automation::AutomationError& e);
    void FinishImport(ImportRun& run);
    void ImportProgress(ImportRun& run, std::optional<std::int16_t> value);
    bool ImportWindowGone(const ImportRun& run) const;

    void EnsureLoaded();
    void BuildControls();
    // Runs a control's handler: holds the window, counts the nesting (so that
    // an unload inside a handler defers deleting the dialog; the count comes
    // back however the handler ends), skips an automation error that the
    // handler let through and reports any other failure (a failed
    // allocation) with a stop notice (automation::RunAtEntry). Nothing escapes.
    template <class F>
    void RunHandler(const char* procedure, F&& handler) noexcept {
        Ref self{this};
        // The depth comes back however the handler ends (CallbackDepth's scope).
        m_handlerDepth.Run([&] {
            if (auto failure = automation::RunAtEntry(procedure, handler)) ReportHandlerFailure(*failure);
        });
    }
    // The notice of a handler that failed with something other than an
    // automation error; the default pointer and no progress window after it.
    void ReportHandlerFailure(const QString& strCause) noexcept;
    void OnDataSourceIndexChanged(int nIndex);
    void OnDataSourceActivated(int nIndex);
    friend class MappingDialog;

    bool m_bUnloading = false;
    std::uint32_t m_nLoadSerial = 0;
    forms::CallbackDepth m_handlerDepth; // inside a handler of the dialog's controls

    std::unique_ptr<QDialog> m_dialog;
    std::array<std::array<automation::Connection, 3>, 5> m_legendEvents;
    std::array<automation::Connection, 2> m_progressEvents;
    automation::Connection m_listViewEvents;
    automation::Connection m_dbViewEvents;
};

} // namespace zz::window
