// The CSV import: one comma-separated 8-bit text file becomes one new table of
// the mapping database, "dX", "dY" and one double field per header column,
// one record per data line, with a progress window that can stop it.
//
// Records are written with grouped commits: every line is stored at once, and
// the database layer commits before any event that a yield delivers and at
// least every 16 ms, so whatever can look at the table sees every finished line.
//
// Invariant: the table always holds a gapless prefix of the file's data
// lines. The first line that cannot be stored, or the first failed commit,
// ends the import with a message that names the cause and the last line stored.
#include <QComboBox>

#include "component/modPubDef.h"
#include "platform/automation/convert.h"
#include "platform/automation/registry.h"
#include "platform/automation/skip.h"
#include "platform/automation/text.h"
#include "platform/files/fso.h"
#include "window/frmMapping.h"

namespace zz::window {

using automation::SkipOnError;

namespace {

// Characters of a header column that a field name may not hold; such a
// column is named by the user.
bool HasAbnormalChars(QStringView column) {
    for (QChar c : column)
        if (c == u'[' || c == u']' || c == u'.' || c == u'#' || c == u'*') return true;
    return false;
}

QString ColumnPrompt(const QString& column) {
    return QStringLiteral("The column '") + column +
           QStringLiteral("' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', ' * ' etc. ") +
           QStringLiteral("\r\n") + QStringLiteral(" please change the column name : ");
}

// Calls f(value, k) for the values of a line cut at every "," (k from 0); an
// empty line has no values. A value is a view into `line`, wrapped without copying.
template <class F>
void ForEachValue(const QString& line, F&& f) {
    if (line.isEmpty()) return;
    qsizetype start = 0;
    for (int k = 0;; ++k) {
        const qsizetype comma = line.indexOf(u',', start);
        const qsizetype end = comma < 0 ? line.size() : comma;
        f(QString::fromRawData(line.constData() + start, end - start), k);
        if (comma < 0) return;
        start = comma + 1;
    }
}

// True when the import's table is no longer in the database (deleted during
// a yield); false when it is there or when the question itself fails.
bool TableGone(const Ref<dao::Database>& db, const QString& strName) {
    try {
        db->TableDefs()->Item(strName);
        return false;
    } catch (const automation::AutomationError& e) {
        return e.number() == automation::err::ItemNotFound;
    }
}

void ShowNotice(const QString& text) {
    SkipOnError{"ImportCsvFile"}([&] { frmMapping::Notice(text, forms::mb::Critical); });
}

} // namespace

void frmMapping::ReleaseProgress() {
    for (auto& c : m_progressEvents) c.Disconnect();
    m_objProgress.reset();
}

void frmMapping::m_objProgress_FinishProcess(VBool) { ReleaseProgress(); }

void frmMapping::m_objProgress_StopProcess() { m_bStopImport = automation::VTrue; }

// Imports strPath into a new table strName. True when the whole file was read
// and stored, false when a stop was requested, the window was unloaded
// meanwhile, the table was deleted meanwhile, or the file, the table, the
// storing of a line or a commit failed, or the file changed under the import
// (those with one message). Always ends with the
// default pointer and the progress window released, and, while the window is
// still loaded, the catalogue rebuilt; after an unload it touches no control.
bool frmMapping::ImportCsvFile(const QString& strPath, const QString& strName) {
    Ref self{this};
    SkipOnError skip("ImportCsvFile");
    const std::uint32_t nLoad = m_nLoadSerial;
    // The window was unloaded (and perhaps loaded again) during a yield.
    auto windowGone = [&] { return !IsLoaded() || m_nLoadSerial != nLoad; };
    std::int64_t nLinesRead = 0; // of the file, its header line included
    auto setProgress = [&](std::int16_t value) {
        // A local reference: the progress window may release itself from inside the call.
        if (Ref<IProgressWindow> progress = m_objProgress) {
            skip([&] { progress->SetProgressDetail(strPath, nLinesRead); });
            skip([&] { progress->SetProgress(value); });
        }
    };
    // The end, also after a failure: the progress window hears 100 and 101,
    // the pointer comes back and the list shows what the database holds.
    auto finish = [&] {
        setProgress(100);
        skip([&] { forms::Ui().DoEvents(); });
        setProgress(101);
        skip([&] { ReleaseProgress(); });
        skip([&] { forms::Ui().SetMousePointer(forms::pointer::Default); });
        if (!windowGone()) skip([&] { RefreshDataSources(); });
    };

    skip([&] { forms::Ui().SetMousePointer(forms::pointer::Hourglass); });
    if (!m_objProgress) {
        skip([&] {
            m_objProgress = automation::CreateObject<IProgressWindow>(companions::kProgressWindowProgId);
            m_progressEvents[0] = m_objProgress->FinishProcess.Connect([this](VBool bSuccess) {
                RunHandler("m_objProgress_FinishProcess", [&] { m_objProgress_FinishProcess(bSuccess); });
            });
            m_progressEvents[1] = m_objProgress->StopProcess.Connect(
                [this] { RunHandler("m_objProgress_StopProcess", [&] { m_objProgress_StopProcess(); }); });
        });
    }
    if (Ref<IProgressWindow> progress = m_objProgress) skip([&] { progress->ShowProgress(2000, 2000); });
    skip([&] { forms::Ui().DoEvents(); });
    skip([&] { forms::Ui().DoEvents(); });
    m_bStopImport = automation::VFalse;
    // Unloaded during those two yields: the database went with the window, so
    // nothing is created and nothing is said; the import ends as after a stop.
    if (windowGone()) {
        finish();
        return false;
    }

    // The file: its length once, then the header line. A file that does not
    // open or read ends the import here, before any table exists.
    const Ref<files::FileSystemObject> fso = automation::MakeRef<files::FileSystemObject>();
    std::int64_t nLength = 0;
    std::int64_t nCharsRead = 0;
    skip([&] { nLength = fso->FileLength(strPath); });
    Ref<files::TextStream> stream;
    QString strHeader;
    try {
        stream = fso->OpenTextFile(strPath, 1, false, 0);
        if (!stream->AtEndOfStream()) { // an empty file has no header line
            strHeader = stream->ReadLine();
            nCharsRead += stream->LastLineBytes();
            ++nLinesRead;
        }
    } catch (const automation::AutomationError& e) {
        ShowNotice(QStringLiteral("The file ") + strPath + QStringLiteral(" cannot be read: ") + e.description());
        finish();
        return false;
    }

    // The table: "dX", "dY", then a field per header column. pos[k] is the
    // field position of column k, -1 when the column has none (refused).
    const Ref<dao::Database> db = m_objDatabase; // kept while the import runs, even across an unload
    Ref<dao::TableDef> def;
    Ref<dao::Recordset> rs;
    std::vector<std::int16_t> pos;
    try {
        if (!db) automation::Raise(automation::err::ObjectNotSet, DatabaseNotOpenText());
        def = db->CreateTableDef(strName);
        std::int16_t nFields = 0;
        auto appendField = [&](const QString& strField) -> std::int16_t {
            bool ok = skip([&] { def->Fields()->Append(def->CreateField(strField, dao::dbDouble)); });
            return ok ? nFields++ : -1;
        };
        appendField(QStringLiteral("dX"));
        appendField(QStringLiteral("dY"));
        ForEachValue(strHeader, [&](const QString& column, int k) {
            QString strField = column;
            if (HasAbnormalChars(column)) {
                skip([&] {
                    strField = forms::Ui().InputBox(ColumnPrompt(automation::Excerpt(column)), QStringLiteral("Column Header Error !"),
                                                    QStringLiteral("column") + QString::number(k + 1));
                });
            }
            pos.push_back(appendField(strField));
        });
        // The map system dX and dY are computed in, kept with the table (not in its layout).
        skip([&] {
            if (auto crs = Need(component::g_objMapController).MapCoordinateSystem()) def->SetNote(companions::kMapSystemNote, *crs);
        });
        db->TableDefs()->Append(def);
        rs = db->OpenRecordset(strName);
    } catch (const automation::AutomationError& e) {
        ShowNotice(QStringLiteral("The data source '") + automation::Excerpt(strName) + QStringLiteral("' cannot be created: ") +
                   PlainCause(e));
        finish();
        return false;
    }

    skip([&] { db->SetGroupedCommits(true); });
    QString strLine;
    bool bTableLost = false;
    bool bAtEnd = true;
    // Why storing ended before the end of the file: then nothing later is
    // stored, so the table holds a gapless prefix of the file's lines.
    std::optional<automation::AutomationError> storeFailure;
    for (;;) {
        // End of file first, then the stop request; a failing test ends the loop.
        bAtEnd = true;
        skip([&] { bAtEnd = stream->AtEndOfStream(); });
        if (bAtEnd || m_bStopImport || windowGone()) break;
        try {
            strLine = stream->ReadLine();
        } catch (const automation::AutomationError& e) {
            ShowNotice(QStringLiteral("The file ") + strPath + QStringLiteral(" cannot be read: ") + e.description());
            m_bStopImport = automation::VTrue;
            break;
        }
        nCharsRead += stream->LastLineBytes();
        ++nLinesRead;

        skip([&] { rs->AddNew(); });
        std::optional<double> x, y;
        ForEachValue(strLine, [&](const QString& value, int k) {
            double stored = 0;
            if (k < 2) { // the source coordinates: both readings of the text in one
                const automation::StrictAndPrefix both = automation::StrictNumberAndPrefixValue(value);
                (k == 0 ? x : y) = both.strict;
                stored = both.prefix;
            }
            if (value.isEmpty() || static_cast<std::size_t>(k) >= pos.size() || pos[static_cast<std::size_t>(k)] < 0)
                return;
            if (k >= 2) stored = automation::NumericPrefixValue(value);
            skip([&] { rs->SetDouble(pos[static_cast<std::size_t>(k)], stored); });
        });
        // Coordinates only from this line's own conversion: otherwise "dX" and "dY" stay null.
        if (x && y) {
            skip([&] {
                double dX = 0, dY = 0;
                Need(component::g_objMapController).ConvertCoordinates(*x, *y, dX, dY);
                rs->SetDouble(0, dX);
                rs->SetDouble(1, dY);
            });
        }
        // A line that cannot be stored ends the import: a storage fault (a
        // full disk, a write error, a failed commit of earlier lines) is no
        // problem of this line's values, and storing later lines after it
        // would leave a hole. A table deleted in a yield ends it quietly: the
        // user asked for that, and no later line has anywhere to go.
        try {
            rs->Update();
        } catch (const automation::AutomationError& e) {
            if (TableGone(db, strName)) bTableLost = true;
            else storeFailure = e;
            break;
        }
        if (auto percent = ImportPercent(nCharsRead, nLength)) setProgress(*percent);
        skip([&] { forms::Ui().DoEvents(); });
    }
    // The final commit: a failure here leaves what earlier commits stored.
    try {
        db->SetGroupedCommits(false);
    } catch (const automation::AutomationError& e) {
        if (!storeFailure && !bTableLost) storeFailure = e;
    }
    rs.reset();

    // A file that changed under the import: fewer bytes than its length at
    // the start, or the path naming another file or a shorter one at the end.
    QString strFileChange;
    if (bAtEnd && !storeFailure && !bTableLost) {
        std::int64_t nLengthNow = -1;
        skip([&] { nLengthNow = fso->FileLength(strPath); });
        if (stream->BytesRead() < nLength || (nLengthNow >= 0 && nLengthNow < nLength))
            strFileChange = QStringLiteral("the file became shorter while it was read (%1 bytes at the start, %2 now)")
                                .arg(nLength)
                                .arg(nLengthNow >= 0 && nLengthNow < nLength ? nLengthNow : stream->BytesRead());
        else if (!stream->PathNamesTheFileRead())
            strFileChange = QStringLiteral("the file was deleted or replaced while it was read");
    }
    stream.reset();

    const bool bFailed = (storeFailure || !strFileChange.isEmpty()) && !windowGone();
    if (bFailed) {
        QString strCause = storeFailure ? PlainCause(*storeFailure) : strFileChange;
        // What stays is read back from the database, not counted here: a
        // failed commit may have taken lines that Update had accepted. A
        // database file deleted or replaced took them with it.
        std::optional<std::int64_t> nStored;
        if (storeFailure && storeFailure->number() == dao::err::DatabaseNotFound) {
            strCause += QStringLiteral(", so the lines stored are not in the file ") + db->Name();
        } else if (!skip([&] {
                       nStored = static_cast<std::int64_t>(
                           db->OpenRecordset(QStringLiteral("SELECT count(*) FROM ") + dao::QuoteIdentifier(strName))
                               ->Value(0)
                               .ToR8());
                   })) {
            strCause += QStringLiteral("; how many of its lines are stored cannot be read");
        }
        ShowNotice(ImportFailureText(strPath, strName, nStored, strCause));
    }

    finish();
    if (windowGone()) return false;
    return !m_bStopImport && !bTableLost && !bFailed;
}

QString frmMapping::PlainCause(const automation::AutomationError& e) {
    namespace aerr = automation::err;
    switch (e.number()) {
    case dao::err::DiskFull: return QStringLiteral("the disk is full");
    case dao::err::DiskReadError: return QStringLiteral("the disk reported a read error");
    case dao::err::DiskError: return QStringLiteral("the disk reported a write error");
    case aerr::CannotOpenDatabase: return QStringLiteral("the database file is damaged");
    case aerr::FileLocked:
    case dao::err::RecordLocked: return QStringLiteral("the database is locked by another program");
    case aerr::ReadOnly: return QStringLiteral("the database is read-only");
    case dao::err::DatabaseNotFound: return QStringLiteral("the database file was deleted or replaced during the import");
    case aerr::OutOfMemory: return QStringLiteral("there is not enough memory");
    default: return e.description();
    }
}

QString frmMapping::DatabaseNotOpenText() const {
    namespace aerr = automation::err;
    const QString text = QStringLiteral("The mapping database is not open");
    if (!m_databaseRefusal) return text;
    const QString file = QStringLiteral(": its file ") + m_strDatabasePath;
    switch (m_databaseRefusal->number()) {
    case aerr::CannotOpenDatabase: return text + file + QStringLiteral(" is damaged or is not a database");
    case aerr::FileLocked:
    case dao::err::RecordLocked: return text + file + QStringLiteral(" is locked by another program");
    case aerr::ReadOnly:
    case dao::err::CannotOpenFile:
    case aerr::PermissionDenied: return text + file + QStringLiteral(" is read-only or may not be opened");
    case dao::err::InvalidPath: return text + QStringLiteral(": the folder of ") + m_strDatabasePath + QStringLiteral(" does not exist");
    default: return text + QStringLiteral(": ") + PlainCause(*m_databaseRefusal);
    }
}

QString frmMapping::ImportFailureText(const QString& strPath, const QString& strName,
                                      std::optional<std::int64_t> nStored, const QString& strCause) {
    // Line 1 is the header: record k comes from line k + 1.
    QString text = QStringLiteral("The import of ") + strPath + QStringLiteral(" into the data source '") + strName +
                   QStringLiteral("' is not complete: ") + strCause + QStringLiteral(". ");
    if (!nStored) return text.trimmed();
    if (*nStored == 0) return text + QStringLiteral("No line of the file is stored.");
    return text + QStringLiteral("The last line stored is line %1 of the file (%2 records); no later line is stored.")
                      .arg(*nStored + 1).arg(*nStored);
}

std::optional<std::int16_t> frmMapping::ImportPercent(std::int64_t nCharsRead, std::int64_t nLength) {
    if (nLength == 0) return std::nullopt;
    return automation::RoundToI2(static_cast<double>(nCharsRead) / static_cast<double>(nLength) * 100.0);
}

} // namespace zz::window
