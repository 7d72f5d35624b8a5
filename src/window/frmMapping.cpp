// frmMapping: layout, the three setters, load and unload, Exit.
#include "window/frmMapping.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QShortcut>

#include "component/modPubDef.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "platform/files/fso.h"

namespace zz::window {

using automation::SkipOnError;

namespace {

// An object of this library: its address names the library file.
const char kLibraryAnchor = 0;

// The collating locale of a new mapping database: general order, code page 1252.
const QString kDatabaseLocale = QStringLiteral(";LANGID=0x0409;CP=1252;COUNTRY=0");

// Property of cboDataSource: its currentIndexChanged already ran the click of this pick.
const char* const kRanForActivate = "zzRanForActivate";

} // namespace

// The Qt dialog of a loaded window. The close box runs the window's unload;
// Escape presses Exit, so it runs the very procedure Exit runs (cmdExit_Click
// through RunHandler) and the host hears CloseMe as after Exit.
class MappingDialog : public QDialog {
public:
    explicit MappingDialog(frmMapping& owner) : m_owner(&owner) {}
    // The window has let go of this dialog (its deletion is deferred).
    void Detach() { m_owner = nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (frmMapping* owner = m_owner) owner->RunHandler("Form_QueryUnload", [owner] { owner->Unload(); });
    }
    void reject() override {
        if (frmMapping* owner = m_owner; owner && owner->cmdExit && owner->cmdExit->isEnabled()) owner->cmdExit->click();
    }

private:
    frmMapping* m_owner;
};

frmMapping::frmMapping() = default;

// The window is kept alive by KeepLoaded while loaded, so it is destroyed
// unloaded, with no dialog of its own left (a dialog whose deletion an unload
// deferred is detached from it and its signals are blocked).
frmMapping::~frmMapping() = default;

void frmMapping::SetMap(const Ref<automation::Object>& tkl) { m_objTrackingLayer = tkl; }

void frmMapping::SetProjCSType(std::int32_t lType) { m_lProjCSType = lType; }

void frmMapping::SetSystemName(const QString& strName) { m_strSystemName = strName; }

QString frmMapping::ComponentFolder() { return files::ComponentFolder(&kLibraryAnchor, QStringLiteral("ZoZudoroz")); }

void frmMapping::EnsureLoaded() {
    if (IsLoaded()) return;
    Ref self{this};
    ++m_nLoadSerial;
    BuildControls();
    Form_Load();
    forms::KeepLoaded(self);
}

void frmMapping::Move(double leftTwips, double topTwips) {
    Ref self{this};
    EnsureLoaded();
    if (!m_dialog) return;
    // At the position asked for, unless it would cover the host's title, menu
    // and tool bars; then at the nearest place that leaves them free.
    forms::PlaceFreeInTwips(m_dialog.get(), leftTwips, topTwips, false);
}

void frmMapping::ShowModeless() {
    Ref self{this};
    EnsureLoaded();
    if (!m_dialog) return;
    forms::KeepAboveHost(m_dialog.get()); // a click on the host's map must not bury the tool
    // The user asked for the window: it takes the keyboard.
    forms::ShowActive(m_dialog.get());
}

namespace {

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, double l, double t, double w, double h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    forms::PlaceInTwips(label, l, t, w, h);
    return label;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& text, double l, double t, double w,
                       double h, const QString& tip) {
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tip);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false); // Enter does not press a button of this window
    forms::PlaceInTwips(button, l, t, w, h);
    return button;
}

QComboBox* AddDropDownList(QWidget* parent, const char* name, double l, double t, double w, double h,
                           const QString& tip) {
    auto* list = new QComboBox(parent);
    list->setToolTip(tip);
    list->setObjectName(QString::fromLatin1(name));
    list->setEditable(false);
    forms::PlaceInTwips(list, l, t, w, h);
    return list;
}

QGroupBox* AddFrame(QWidget* parent, const char* name, const QString& text, double l, double t, double w, double h) {
    auto* frame = new QGroupBox(text, parent);
    frame->setObjectName(QString::fromLatin1(name));
    forms::PlaceInTwips(frame, l, t, w, h);
    return frame;
}

// An accelerator that leaves the caption as it is: Alt+letter presses the
// button, as an "&" in the caption would, but no letter is underlined and the
// caption's text stays the window's own. A check box is clicked likewise.
void AddAccelerator(QWidget* window, QAbstractButton* button, char letter) {
    auto* key = new QShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_A + (letter - 'A'))), window);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, button, [button] {
        if (button->isEnabled() && button->isVisible()) {
            button->setFocus(Qt::ShortcutFocusReason);
            button->click();
        }
    });
    button->setToolTip(button->toolTip() + QStringLiteral(" (Alt+%1)").arg(QLatin1Char(letter)));
}

} // namespace

// Builds the dialog and its controls; positions and sizes are twips, relative
// to the window's client area or to the frame that holds the control.
void frmMapping::BuildControls() {
    auto dialog = std::make_unique<MappingDialog>(*this);
    QDialog* d = dialog.get();
    d->setObjectName(QStringLiteral("frmMapping"));
    d->setWindowTitle(QStringLiteral("Mapping "));
    // A tool window stays out of the task bar; title and close box only.
    d->setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    d->setFixedSize(forms::TwipsToPixelsX(4905), forms::TwipsToPixelsY(3765));
    // The boxes below were drawn for a narrow 8-point dialog font; the desktop's
    // 9 or 10 points would clip their captions. A semi-condensed 7.5-point face
    // of the desktop's family fits every one (points scale with the screen's
    // dots per inch as twips do). Child windows, such as message boxes, keep
    // the desktop font.
    QFont font = d->font();
    font.setPointSizeF(7.5);
    font.setStretch(QFont::SemiCondensed);
    d->setFont(font);

    AddLabel(d, "lblDataSources", QStringLiteral("Data Sources :"), 90, 195, 1200, 270);
    cboDataSource = AddDropDownList(d, "cboDataSource", 1230, 165, 1980, 315,
                                    QStringLiteral("The data sources: imported CSV files, at most five"));
    cmdAdd = AddButton(d, "cmdAdd", QStringLiteral("Add"), 3360, 165, 720, 345,
                       QStringLiteral("Import a CSV file of points as a new data source"));
    cmdDelete = AddButton(d, "cmdDelete", QStringLiteral("Delete"), 4110, 165, 720, 345,
                          QStringLiteral("Delete the selected data source and its points"));
    AddLabel(d, "lblDataFields", QStringLiteral("Data Fields :"), 90, 555, 1020, 285);
    cboDataField = AddDropDownList(d, "cboDataField", 1230, 540, 3600, 315,
                                   QStringLiteral("The numeric field the legend classes and the points are coloured by"));

    QGroupBox* fraLegends = AddFrame(d, "fraLegends", QStringLiteral("Legends"), 105, 900, 4725, 765);
    AddLabel(fraLegends, "lblChangeOrReset", QStringLiteral("Change or Reset : "), 150, 345, 1380, 270);
    cmdLegend = AddButton(fraLegends, "cmdLegend", QStringLiteral("Show"), 1995, 345, 1335, 315,
                          QStringLiteral("Show the legend of the selected data source to see or edit its classes"));
    cmdResetLegend = AddButton(fraLegends, "cmdResetLegend", QStringLiteral("Reset "), 3315, 345, 1335, 315,
                               QStringLiteral("Build a new legend of 2 to 7 classes for the selected field"));

    QGroupBox* fraMapPoints = AddFrame(d, "fraMapPoints", QStringLiteral("Map Points"), 105, 1680, 4725, 795);
    QLabel* lblAccording = AddLabel(fraMapPoints, "lblAccording", QStringLiteral("According to Datasource and Datafield"),
                                    135, 225, 1845, 465);
    lblAccording->setWordWrap(true);
    cmdAddMapping = AddButton(fraMapPoints, "cmdAddMapping", QStringLiteral("Add Mapping"), 1995, 330, 1335, 315,
                              QStringLiteral("Put one point per record on the map, coloured by its legend class"));
    cmdDelMapping = AddButton(fraMapPoints, "cmdDelMapping", QStringLiteral("Del Mapping"), 3330, 330, 1335, 315,
                              QStringLiteral("Remove the selected data source's points from the map"));

    QGroupBox* fraIdentify = AddFrame(d, "fraIdentify", QStringLiteral("Identify "), 90, 2535, 4725, 780);
    chkIdentify = new QCheckBox(QStringLiteral("Click point on map to show attributes"), fraIdentify);
    chkIdentify->setObjectName(QStringLiteral("chkIdentify"));
    chkIdentify->setChecked(false);
    forms::PlaceInTwips(chkIdentify, 120, 300, 2925, 240);
    chkIdentify->setToolTip(QStringLiteral("While ticked, a click on the map lists the record of the nearest point"));
    cmdShowData = AddButton(fraIdentify, "cmdShowData", QStringLiteral("Show Data Table "), 3075, 270, 1590, 315,
                            QStringLiteral("Show every record of the selected data source in a table"));

    cmdExit = AddButton(d, "cmdExit", QStringLiteral("Exit"), 3915, 3360, 855, 315,
                        QStringLiteral("Close the mapping tool (Esc)"));

    // Alt+letter of each caption, the letter the caption itself starts a word
    // with where no other button has it: Add, Delete, Show, Reset, add Mapping,
    // deL mapping, show data Table, eXit, Click point.
    const std::pair<QAbstractButton*, char> accelerators[] = {
        {cmdAdd, 'A'},        {cmdDelete, 'D'},     {cmdLegend, 'S'},   {cmdResetLegend, 'R'}, {cmdAddMapping, 'M'},
        {cmdDelMapping, 'L'}, {cmdShowData, 'T'},   {cmdExit, 'X'},     {chkIdentify, 'C'}};
    for (const auto& [button, letter] : accelerators) AddAccelerator(d, button, letter);

    // Wiring: every handler runs through RunHandler (see there).
    QObject::connect(cboDataSource, &QComboBox::currentIndexChanged, d,
                     [this](int i) { OnDataSourceIndexChanged(i); });
    QObject::connect(cboDataSource, &QComboBox::activated, d, [this](int i) { OnDataSourceActivated(i); });
    auto wire = [this, d](QPushButton* button, const char* procedure, void (frmMapping::*handler)()) {
        QObject::connect(button, &QPushButton::clicked, d,
                         [this, procedure, handler] { RunHandler(procedure, [this, handler] { (this->*handler)(); }); });
    };
    wire(cmdAdd, "cmdAdd_Click", &frmMapping::cmdAdd_Click);
    wire(cmdDelete, "cmdDelete_Click", &frmMapping::cmdDelete_Click);
    wire(cmdLegend, "cmdLegend_Click", &frmMapping::cmdLegend_Click);
    wire(cmdResetLegend, "cmdResetLegend_Click", &frmMapping::cmdResetLegend_Click);
    wire(cmdAddMapping, "cmdAddMapping_Click", &frmMapping::cmdAddMapping_Click);
    wire(cmdDelMapping, "cmdDelMapping_Click", &frmMapping::cmdDelMapping_Click);
    wire(cmdShowData, "cmdShowData_Click", &frmMapping::cmdShowData_Click);
    wire(cmdExit, "cmdExit_Click", &frmMapping::cmdExit_Click);
    QObject::connect(chkIdentify, &QCheckBox::clicked, d,
                     [this] { RunHandler("chkIdentify_Click", [this] { chkIdentify_Click(); }); });

    m_dialog = std::move(dialog);
}

// The list's click: a pick of another entry emits currentIndexChanged and then
// activated; a pick of the selected entry only activated; code that sets the
// selection only currentIndexChanged. Each pick runs the click once. Clearing
// or emptying the list (index -1) is no click.
void frmMapping::OnDataSourceIndexChanged(int nIndex) {
    if (nIndex < 0) return;
    // The mark lives on the list itself, so that the queued clearing touches
    // nothing but the list; activated, when it follows, comes before it.
    QComboBox* list = cboDataSource;
    list->setProperty(kRanForActivate, true);
    QMetaObject::invokeMethod(
        list, [list] { list->setProperty(kRanForActivate, false); }, Qt::QueuedConnection);
    RunHandler("cboDataSource_Click", [this] { cboDataSource_Click(); });
}

void frmMapping::OnDataSourceActivated(int) {
    if (cboDataSource->property(kRanForActivate).toBool()) {
        cboDataSource->setProperty(kRanForActivate, false);
        return;
    }
    RunHandler("cboDataSource_Click", [this] { cboDataSource_Click(); });
}

// Load sequence: opens the mapping database, or creates it when its file is
// missing, and rebuilds the catalogue. Every statement is skipped on failure,
// so the load never fails as a whole; a file that exists but does not open is
// left exactly as it is (never created over).
void frmMapping::Form_Load() {
    Ref self{this};
    SkipOnError skip("Form_Load");
    Ref<files::FileSystemObject> fso = automation::MakeRef<files::FileSystemObject>();
    QString strPath;

    skip([&] { m_nDataSourceCount = 0; });
    skip([&] { strPath = ComponentFolder() + QStringLiteral("/") + m_strSystemName +
                         QStringLiteral("/MappingDatabase/Mapping.mdb"); });
    // Why the database did not open is kept, silently, for the command that
    // needs it to say (Add).
    m_databaseRefusal.reset();
    const auto keepRefusal = [&](auto&& open) {
        return [&, open] {
            try {
                open();
            } catch (const automation::AutomationError& e) {
                m_databaseRefusal = e;
                throw;
            }
        };
    };
    if (skip.If([&] { return fso->FileExists(strPath); })) {
        skip(keepRefusal([&] { m_objDatabase = dao::OpenDatabase(strPath, false, false, QString()); }));
        if (m_objDatabase) skip([&] { RefreshDataSources(); });
    } else {
        QString strFolder;
        skip([&] { strFolder = ComponentFolder() + QStringLiteral("/") + m_strSystemName +
                               QStringLiteral("/MappingDatabase"); });
        if (skip.If([&] { return !fso->FolderExists(strFolder); })) skip([&] { fso->CreateFolder(strFolder); });
        skip(keepRefusal([&] { m_objDatabase = dao::CreateDatabase(strPath, kDatabaseLocale); }));
    }
    skip([&] { m_strDatabasePath = strPath; });
    skip([&] { component::g_bMappingFlag = automation::VFalse; });
    skip([&] { m_objSchemeStore = automation::CreateObject<ISchemeStore>(companions::kSchemeStoreProgId); });
    skip([&] { dlgBrowser = forms::Ui().CreateOpenFileDialog(); });
}

// Unload sequence: releases the companions, closes the recordsets and the
// database, drops the tracking layer and raises WindowClosed. Cannot be cancelled.
void frmMapping::Form_Unload() {
    Ref self{this};
    SkipOnError skip("Form_Unload");
    skip([&] { component::g_bMappingFlag = automation::VFalse; });
    skip([&] {
        m_listViewEvents.Disconnect();
        m_objListView.reset();
    });
    skip([&] { m_objSchemeStore.reset(); });
    for (int k = 0; k < 5; ++k) skip([&] { SetLegendSlot(k, nullptr); });
    for (int i = 0; i < m_nDataSourceCount; ++i) {
        skip([&] {
            if (i < static_cast<int>(m_rsDataSources.size()) && m_rsDataSources[static_cast<std::size_t>(i)])
                m_rsDataSources[static_cast<std::size_t>(i)]->Close();
        });
    }
    skip([&] { m_objDatabase.reset(); });
    skip([&] { m_objTrackingLayer.reset(); });
    skip([&] { WindowClosed.Raise(); });
}

// Unloads a loaded window: the unload sequence, then the dialog goes (later
// when a handler of the dialog is running, since Qt must not delete a widget
// inside its own event), then the window stops being kept alive.
void frmMapping::Unload() {
    if (!IsLoaded() || m_bUnloading) return;
    Ref self{this};
    m_bUnloading = true;
    m_dialog->hide();
    Form_Unload();

    std::unique_ptr<QDialog> dialog = std::move(m_dialog);
    for (QObject* child : dialog->findChildren<QObject*>()) child->blockSignals(true);
    dialog->blockSignals(true);
    static_cast<MappingDialog*>(dialog.get())->Detach();
    cboDataSource = cboDataField = nullptr;
    cmdAdd = cmdDelete = cmdLegend = cmdResetLegend = cmdAddMapping = cmdDelMapping = cmdShowData = cmdExit = nullptr;
    chkIdentify = nullptr;
    dlgBrowser.reset();
    forms::DeleteNowOrLater(dialog.release(), m_handlerDepth);
    m_bUnloading = false;
    forms::ReleaseLoaded(this);
}

void frmMapping::cmdExit_Click() {
    Ref self{this};
    Unload();
}

} // namespace zz::window
