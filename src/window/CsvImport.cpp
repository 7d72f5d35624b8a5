// The CSV import: one comma-separated 8-bit text file becomes one new table of
// the mapping database, "dX", "dY" and one double field per header column,
// one record per data line, with a progress window that can stop it.
//
// Records are written with grouped commits and batched adds: every line is
// stored as it is read, written 16 lines to a statement, and the database
// layer writes the lines it holds and commits before any event that a yield
// delivers and at least every 16 ms, so whatever can look at the table sees
// every finished line.
//
// Invariant: the table always holds a gapless prefix of the file's data
// lines. The first line that cannot be stored, or the first failed commit,
// ends the import with a message that names the cause and the last line stored.
#include <QComboBox>
#include <QFileInfo>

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

// What one import carries from step to step.
struct frmMapping::ImportRun {
    ImportRun(const QString& path, const QString& name, std::uint32_t load) : strPath(path), strName(name), nLoad(load) {}
    // A failure that left the steps (a failed allocation) still ends the
    // grouped commits: what was stored is committed, nothing stays pending.
    ~ImportRun() {
        if (bGrouped) skip([&] { db->SetGroupedCommits(false); });
    }
    ImportRun(const ImportRun&) = delete;
    ImportRun& operator=(const ImportRun&) = delete;
    const QString& strPath;
    const QString& strName;
    const std::uint32_t nLoad; // the load serial when the import began
    SkipOnError skip{"ImportCsvFile"};
    Ref<files::FileSystemObject> fso = automation::MakeRef<files::FileSystemObject>();
    std::int64_t nLength = 0;    // the file's length at the start
    std::int64_t nCharsRead = 0; // bytes of the lines read, for the progress
    std::int64_t nLinesRead = 0; // lines of the file read, its header line included
    Ref<files::TextStream> stream;
    QString strHeader;
    Ref<dao::Database> db; // kept while the import runs, even across an unload
    Ref<dao::Recordset> rs;
    // pos[k] is the field position of header column k, -1 when the column
    // has none (refused).
    std::vector<std::int16_t> pos;
    bool bGrouped = false;   // grouped commits are on
    bool bTableLost = false; // the table was deleted during a yield
    bool bAtEnd = true;      // the loop ended at the end of the file
    // Why storing ended before the end of the file: then nothing later is
    // stored, so the table holds a gapless prefix of the file's lines.
    std::optional<automation::AutomationError> storeFailure;
};

// Imports strPath into a new table strName. True when the whole file was read
// and stored, false when a stop was requested, the window was unloaded
// meanwhile, the table was deleted meanwhile, or the file, the table, the
// storing of a line or a commit failed, or the file changed under the import
// (those with one message). Always ends with the
// default pointer and the progress window released, and, while the window is
// still loaded, the catalogue rebuilt; after an unload it touches no control.
bool frmMapping::ImportCsvFile(const QString& strPath, const QString& strName) {
    Ref self{this};
    ImportRun run(strPath, strName, m_nLoadSerial);
    if (!BeginImport(run) || !OpenImportSource(run) || !CreateImportTable(run)) {
        FinishImport(run);
        return false;
    }
    StoreImportLines(run);
    return EndImport(run);
}

// The window was unloaded (and perhaps loaded again) during a yield.
bool frmMapping::ImportWindowGone(const ImportRun& run) const { return !IsLoaded() || m_nLoadSerial != run.nLoad; }

// Tells the progress window, if there is one, the file and the lines read,
// then the percentage when there is one (a FIFO has no length, so its
// progress is the lines read alone); never fails.
void frmMapping::ImportProgress(ImportRun& run, std::optional<std::int16_t> value) {
    // A local reference: the progress window may release itself from inside the call.
    if (Ref<IProgressWindow> progress = m_objProgress) {
        run.skip([&] { progress->SetProgressDetail(run.strPath, run.nLinesRead); });
        if (value) run.skip([&] { progress->SetProgress(*value); });
    }
}

// The end, also after a failure: the progress window hears 100 and 101, the
// pointer comes back and, while the window is loaded, the list shows what
// the database holds.
void frmMapping::FinishImport(ImportRun& run) {
    ImportProgress(run, 100);
    run.skip([&] { forms::Ui().DoEvents(); });
    ImportProgress(run, 101);
    run.skip([&] { ReleaseProgress(); });
    run.skip([&] { forms::Ui().SetMousePointer(forms::pointer::Default); });
    if (!ImportWindowGone(run)) run.skip([&] { RefreshDataSources(); });
}

// The hourglass, the progress window (created and connected once) and two
// yields. False when the window was unloaded during them: the database went
// with it, so nothing is created and nothing is said, as after a stop.
bool frmMapping::BeginImport(ImportRun& run) {
    run.skip([&] { forms::Ui().SetMousePointer(forms::pointer::Hourglass); });
    if (!m_objProgress) {
        run.skip([&] {
            m_objProgress = automation::CreateObject<IProgressWindow>(companions::kProgressWindowProgId);
            m_progressEvents[0] = m_objProgress->FinishProcess.Connect([this](VBool bSuccess) {
                RunHandler("m_objProgress_FinishProcess", [&] { m_objProgress_FinishProcess(bSuccess); });
            });
            m_progressEvents[1] = m_objProgress->StopProcess.Connect(
                [this] { RunHandler("m_objProgress_StopProcess", [&] { m_objProgress_StopProcess(); }); });
        });
    }
    if (Ref<IProgressWindow> progress = m_objProgress) run.skip([&] { progress->ShowProgress(2000, 2000); });
    run.skip([&] { forms::Ui().DoEvents(); });
    run.skip([&] { forms::Ui().DoEvents(); });
    m_bStopImport = automation::VFalse;
    return !ImportWindowGone(run);
}

// The source: its length once, then the header line. False, with the notice
// that the file cannot be read, when it does not open or read: before any
// table exists.
bool frmMapping::OpenImportSource(ImportRun& run) {
    run.skip([&] { run.nLength = run.fso->FileLength(run.strPath); });
    try {
        run.stream = run.fso->OpenTextFile(run.strPath, 1, false, 0);
        if (!run.stream->AtEndOfStream()) { // an empty file has no header line
            run.strHeader = run.stream->ReadLine();
            run.nCharsRead += run.stream->LastLineBytes();
            ++run.nLinesRead;
        }
    } catch (const automation::AutomationError& e) {
        ShowNotice(QStringLiteral("The file ") + files::DisplayPath(run.strPath) + QStringLiteral(" cannot be read: ") + e.description());
        return false;
    }
    return true;
}

// The table: "dX", "dY", then a field per header column, a column with
// abnormal characters named by the user's answer to its prompt; the map
// system kept with the table; then its recordset open. False, with the notice
// that the data source cannot be created, when the database is not open or
// the table cannot be created.
bool frmMapping::CreateImportTable(ImportRun& run) {
    run.db = m_objDatabase;
    try {
        if (!run.db) automation::Raise(automation::err::ObjectNotSet, DatabaseNotOpenText());
        const Ref<dao::TableDef> def = run.db->CreateTableDef(run.strName);
        std::int16_t nFields = 0;
        bool bFull = false; // the table has all the fields it can hold: later columns get none, unasked
        auto appendField = [&](const QString& strField) -> std::int16_t {
            if (bFull) return -1;
            bool ok = run.skip([&] { def->Fields()->Append(def->CreateField(strField, dao::dbDouble)); });
            if (!ok && run.skip.LastNumber() == automation::err::TooManyFields) bFull = true;
            return ok ? nFields++ : -1;
        };
        appendField(QStringLiteral("dX"));
        appendField(QStringLiteral("dY"));
        ForEachValue(run.strHeader, [&](const QString& column, int k) {
            QString strField = column;
            if (HasAbnormalChars(column)) {
                run.skip([&] {
                    strField = forms::Ui().InputBox(ColumnPrompt(automation::Excerpt(column)), QStringLiteral("Column Header Error !"),
                                                    QStringLiteral("column") + QString::number(k + 1));
                });
            }
            run.pos.push_back(appendField(strField));
        });
        // The map system dX and dY are computed in, kept with the table (not in its layout).
        run.skip([&] {
            if (auto crs = Need(component::g_objMapController).MapCoordinateSystem()) def->SetNote(companions::kMapSystemNote, *crs);
        });
        run.skip([&] { def->SetNote(companions::kSourceFileNote, QFileInfo(run.strPath).fileName()); });
        run.db->TableDefs()->Append(def);
        run.rs = run.db->OpenRecordset(run.strName);
    } catch (const automation::AutomationError& e) {
        ShowNotice(QStringLiteral("The data source '") + automation::Excerpt(run.strName) + QStringLiteral("' cannot be created: ") +
                   PlainCause(e));
        return false;
    }
    return true;
}

// The grouped loop: each line read is stored at once, until the end of the
// file, a stop, an unload, a read failure (noticed here, as a stop) or the
// first line that cannot be read whole or stored (run.storeFailure, or
// run.bTableLost).
// Then the final commit; its failure is kept when nothing failed before.
void frmMapping::StoreImportLines(ImportRun& run) {
    run.skip([&] {
        run.db->SetGroupedCommits(true);
        run.bGrouped = true;
    });
    // Records written 16 in a statement, each before anything can look at
    // the table (the commits write them first): the same records, at half
    // of SQLite's cost a record.
    run.skip([&] { run.rs->SetBatchedAdds(true); });
    // The controller names a point it cannot convert by this file's line:
    // the file once here, each point's line in StoreImportLine; the empty
    // text however the loop ends, so no later caller's point gets this file.
    struct ConvertingFileScope {
        Ref<companions::IMapController> controller;
        ~ConvertingFileScope() {
            try {
                if (controller) controller->ConvertingFile({});
            } catch (const automation::AutomationError&) {
                // Another host's controller that refuses it: its failures then name no line.
            }
        }
    } converting{component::g_objMapController};
    if (converting.controller) run.skip([&] { converting.controller->ConvertingFile(QFileInfo(run.strPath).fileName()); });
    for (;;) {
        // End of file first, then the stop request; a failing test ends the loop.
        run.bAtEnd = true;
        run.skip([&] { run.bAtEnd = run.stream->AtEndOfStream(); });
        if (run.bAtEnd || m_bStopImport || ImportWindowGone(run)) break;
        QString strLine;
        try {
            strLine = run.stream->ReadLine();
        } catch (const automation::AutomationError& e) {
            // A line past the limit ends the import as a line that cannot be
            // stored: the notice names it, the limit and the last line stored.
            if (e.number() == automation::err::LineTooLong) {
                run.storeFailure = e;
                break;
            }
            ShowNotice(QStringLiteral("The file ") + files::DisplayPath(run.strPath) + QStringLiteral(" cannot be read: ") + e.description());
            m_bStopImport = automation::VTrue;
            break;
        }
        run.nCharsRead += run.stream->LastLineBytes();
        ++run.nLinesRead;
        if (!StoreImportLine(run, strLine)) break;
        ImportProgress(run, ImportPercent(run.nCharsRead, run.nLength));
        run.skip([&] { forms::Ui().DoEvents(); });
    }
    // The final commit: a failure here leaves what earlier commits stored.
    run.bGrouped = false;
    try {
        run.db->SetGroupedCommits(false);
    } catch (const automation::AutomationError& e) {
        if (!run.storeFailure && !run.bTableLost) run.storeFailure = e;
    }
    run.rs.reset();
}

// Stores one data line as a new record: each value its numeric prefix value,
// "dX" and "dY" from the line's own strict coordinates. False when the record
// cannot be stored: a storage fault (a full disk, a write error, a failed
// commit of earlier lines) is no problem of this line's values, and storing
// later lines after it would leave a hole; a table deleted in a yield ends
// the import quietly, since the user asked for that.
bool frmMapping::StoreImportLine(ImportRun& run, const QString& strLine) {
    run.skip([&] { run.rs->AddNew(); });
    std::optional<double> x, y;
    ForEachValue(strLine, [&](const QString& value, int k) {
        double stored = 0;
        if (k < 2) { // the source coordinates: both readings of the text in one
            const automation::StrictAndPrefix both = automation::StrictNumberAndPrefixValue(value);
            (k == 0 ? x : y) = both.strict;
            stored = both.prefix;
        }
        if (value.isEmpty() || static_cast<std::size_t>(k) >= run.pos.size() || run.pos[static_cast<std::size_t>(k)] < 0)
            return;
        if (k >= 2) stored = automation::NumericPrefixValue(value);
        run.skip([&] { run.rs->SetDouble(run.pos[static_cast<std::size_t>(k)], stored); });
    });
    // Coordinates only from this line's own conversion: otherwise "dX" and "dY" stay null.
    if (x && y) {
        run.skip([&] {
            double dX = 0, dY = 0;
            companions::IMapController& controller = Need(component::g_objMapController);
            controller.ConvertingLine(run.nLinesRead); // strLine's physical line: the header is line 1
            controller.ConvertCoordinates(*x, *y, dX, dY);
            run.rs->SetDouble(0, dX);
            run.rs->SetDouble(1, dY);
        });
    }
    try {
        run.rs->Update();
    } catch (const automation::AutomationError& e) {
        if (TableGone(run.db, run.strName)) run.bTableLost = true;
        else run.storeFailure = e;
        return false;
    }
    return true;
}

// A file that changed under an import that read it to the end: fewer bytes
// than its length at the start, or the path naming another file or a shorter
// one at the end. Empty when it did not change (or the import ended early).
QString frmMapping::ImportFileChange(ImportRun& run) {
    if (!run.bAtEnd || run.storeFailure || run.bTableLost) return {};
    std::int64_t nLengthNow = -1;
    run.skip([&] { nLengthNow = run.fso->FileLength(run.strPath); });
    const std::int64_t nRead = run.stream->BytesRead();
    // Fewer bytes than at the start came from the file read: it shrank,
    // wherever its path points now.
    if (nRead < run.nLength)
        return QStringLiteral("the file became shorter while it was read (%1 bytes at the start, %2 now)")
            .arg(run.nLength)
            .arg(nLengthNow >= 0 && nLengthNow < run.nLength ? nLengthNow : nRead);
    // The path names another file (renamed over it) or none: the length at
    // the path now is another file's, so it says nothing of the one read.
    if (!run.stream->PathNamesTheFileRead()) return QStringLiteral("the file was deleted or replaced while it was read");
    if (nLengthNow >= 0 && nLengthNow < run.nLength)
        return QStringLiteral("the file became shorter while it was read (%1 bytes at the start, %2 now)")
            .arg(run.nLength)
            .arg(nLengthNow);
    return {};
}

// The cause of a database file deleted or replaced (3024): the lines went
// with the file this connection wrote, not into the one at its path now.
QString frmMapping::DatabaseGoneCause(ImportRun& run, const automation::AutomationError& e) {
    return PlainCause(e) + QStringLiteral(", so the lines stored are not in the file ") + run.db->Name();
}

// The ending: the one failure notice (the cause and the last line stored, read
// back from the database) when storing failed or the file changed, then the
// common end. True only for a whole file stored with the window still loaded.
bool frmMapping::EndImport(ImportRun& run) {
    const QString strFileChange = ImportFileChange(run);
    run.stream.reset();
    const bool bFailed = (run.storeFailure || !strFileChange.isEmpty()) && !ImportWindowGone(run);
    if (bFailed) {
        QString strCause = run.storeFailure ? PlainCause(*run.storeFailure) : strFileChange;
        // What stays is read back from the database, not counted here: a
        // failed commit may have taken lines that Update had accepted. A
        // database file deleted or replaced took them with it.
        std::optional<std::int64_t> nStored;
        if (run.storeFailure && run.storeFailure->number() == dao::err::DatabaseNotFound) {
            strCause = DatabaseGoneCause(run, *run.storeFailure);
        } else if (!run.skip([&] {
                       nStored = static_cast<std::int64_t>(
                           run.db->OpenRecordset(QStringLiteral("SELECT count(*) FROM ") + dao::QuoteIdentifier(run.strName))
                               ->Value(0)
                               .ToR8());
                   })) {
            strCause += QStringLiteral("; how many of its lines are stored cannot be read");
        }
        ShowNotice(ImportFailureText(run.strPath, run.strName, nStored, strCause));
    }
    FinishImport(run);
    if (ImportWindowGone(run)) return false;
    if (m_bStopImport || run.bTableLost || bFailed) return false;
    // The end's yield may have let another program delete or replace the
    // database file after the final commit: then the lines are not where the
    // success would say they are.
    try {
        run.db->CheckFileInPlace();
    } catch (const automation::AutomationError& e) {
        if (e.number() != dao::err::DatabaseNotFound) return true; // the check itself failed: the commit stands
        ShowNotice(ImportFailureText(run.strPath, run.strName, std::nullopt, DatabaseGoneCause(run, e)));
        return false;
    }
    return true;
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
    // A folder where the database file should be: neither opened nor created.
    if (automation::MakeRef<files::FileSystemObject>()->FolderExists(m_strDatabasePath))
        return text + QStringLiteral(": ") + files::DisplayPath(m_strDatabasePath) +
               QStringLiteral(" is a folder, not a database file");
    const QString file = QStringLiteral(": its file ") + m_strDatabasePath;
    switch (m_databaseRefusal->number()) {
    case aerr::CannotOpenDatabase: return text + file + QStringLiteral(" is damaged or is not a database");
    case aerr::FileLocked:
    case dao::err::RecordLocked: return text + file + QStringLiteral(" is locked by another program");
    case aerr::ReadOnly:
    case dao::err::CannotOpenFile:
    case aerr::PermissionDenied: return text + file + QStringLiteral(" is read-only or may not be opened");
    case dao::err::InvalidPath: return text + QStringLiteral(": the folder of ") + m_strDatabasePath + QStringLiteral(" does not exist");
    case dao::err::DiskFull: {
        // A database that could not be created leaves no file behind; an
        // existing one is only read until its settings are written.
        const QString todo = QStringLiteral("; free space on that disk and open the window again");
        if (automation::MakeRef<files::FileSystemObject>()->FileExists(m_strDatabasePath))
            return text + QStringLiteral(": the disk is full, its file ") + m_strDatabasePath +
                   QStringLiteral(" is kept unchanged") + todo;
        return text + QStringLiteral(": the disk is full, so its file ") + m_strDatabasePath +
               QStringLiteral(" could not be created (nothing is left of it)") + todo;
    }
    default: return text + QStringLiteral(": ") + PlainCause(*m_databaseRefusal);
    }
}

QString frmMapping::ImportFailureText(const QString& strPath, const QString& strName,
                                      std::optional<std::int64_t> nStored, const QString& strCause) {
    // Line 1 is the header: record k comes from line k + 1.
    QString text = QStringLiteral("The import of ") + files::DisplayPath(strPath) + QStringLiteral(" into the data source '") + strName +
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
