// The Add command: asks for a CSV file, derives the data source name from the
// file name, offers to replace a data source of that name, imports the file
// and selects the new data source.
#include <QComboBox>

#include "platform/automation/skip.h"
#include "platform/files/fso.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;

namespace {


const QString kMaxSources =
    QStringLiteral(" The maximum datasource is 5 ! Please delete some old one and then add new datasource !");
const QString kOverwrite = QStringLiteral(" The datasource has already existed, Do you want to overwrite it ?");
const QString kRename = QStringLiteral("Please rename the source data and try again !");
const QString kSuccess = QStringLiteral("Successfully import data source ! ");
const QString kFilter = QStringLiteral("Comma delimited files (*.csv)|*.csv|All files (*.*)|*.*");

QString DatasetPrompt(const QString& name) {
    return QStringLiteral("   The dataset '") + name +
           QStringLiteral("' includes abnormal chars such as blank,' - ' ' . ' etc. ") + QStringLiteral("\r\n") +
           QStringLiteral(" please change the dataset name : ");
}

bool HasAbnormalChars(const QString& name) {
    return name.contains(u'.') || name.contains(u'-') || name.contains(u' ');
}

} // namespace

// Ignored while an import runs (the hourglass shows) and with five data
// sources loaded; a cancelled dialog or an empty replacement name ends it
// silently. A name that only a table of the engine itself holds is never
// replaced, and a replacement whose old table cannot be deleted stops before
// the import.
void frmMapping::cmdAdd_Click() {
    Ref self{this};
    if (forms::Ui().MousePointer() == forms::pointer::Hourglass) return;
    if (m_nDataSourceCount >= 5) {
        Notice(kMaxSources);
        return;
    }
    Need(dlgBrowser).CancelError = true;
    dlgBrowser->Filter = kFilter;

    // From the dialog on, a failing statement is skipped; a cancel (32755)
    // ends the command silently.
    SkipOnError skip("cmdAdd_Click");
    if (!skip([&] { dlgBrowser->ShowOpen(); }) && skip.LastNumber() == automation::err::DialogCancelled) return;

    QString strPath;
    QString strName;
    skip([&] { strPath = dlgBrowser->FileName; });
    // A byte of the file name that is no UTF-8 shows as U+FFFD in the data source name.
    skip([&] { strName = files::DisplayPath(automation::MakeRef<files::FileSystemObject>()->GetBaseName(strPath)); });
    if (HasAbnormalChars(strName)) {
        skip([&] { strName = forms::Ui().InputBox(DatasetPrompt(strName), QStringLiteral("Dataset Name Error !"),
                                                  QStringLiteral("Dataset0")); });
        if (strName.isEmpty()) return; // the input box was cancelled
    }

    if (skip.If([&] { return DataSourceExists(strName) != automation::VFalse; })) {
        // Only a listed data source may be replaced; the name may belong to a
        // table of the engine, which FindDataSourceIndex would answer with 0.
        bool bListed = false;
        skip([&] { bListed = Ctl(cboDataSource).findText(strName, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0; });
        if (!bListed) {
            skip([&] {
                Notice(QStringLiteral("The name '") + strName +
                       QStringLiteral("' belongs to a table of the database itself. ") + kRename,
                       forms::mb::Critical);
            });
            return;
        }
        int nAnswer = 0;
        skip([&] { nAnswer = forms::Ui().MsgBox(kOverwrite, forms::mb::YesNo, QStringLiteral("Question")); });
        if (nAnswer != forms::mb::Yes) {
            skip([&] { Notice(kRename); });
            return;
        }
        std::int16_t nIndex = 0;
        skip([&] { nIndex = FindDataSourceIndex(strName); });
        skip([&] { CloseLegend(nIndex); });
        skip([&] {
            const Ref<dao::Recordset>& rs = m_rsDataSources.at(static_cast<std::size_t>(nIndex));
            if (rs) rs->Close();
        });
        try {
            Need(m_objDatabase).TableDefs()->Delete(strName);
        } catch (const automation::AutomationError& e) {
            skip([&] {
                Notice(QStringLiteral("The data source '") + strName +
                       QStringLiteral("' cannot be replaced: ") + e.description(), forms::mb::Critical);
            });
            skip([&] { RefreshDataSources(); }); // the list shows what the database still holds
            return;
        }
        skip([&] { RemoveDataSourceEntry(nIndex); });
        skip([&] { RemovePointsFrom(nIndex); });
    }

    bool bCompleted = false;
    skip([&] { bCompleted = ImportCsvFile(strPath, strName); });
    if (bCompleted) {
        skip([&] { Notice(kSuccess + files::DisplayPath(strPath)); });
        skip([&] { Ctl(cboDataSource).setCurrentIndex(Ctl(cboDataSource).count() - 1); });
    } else {
        skip([&] { ReleaseProgress(); });
        skip([&] { forms::Ui().SetMousePointer(forms::pointer::Default); });
    }
}

} // namespace zz::window
