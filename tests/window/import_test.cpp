// The CSV import: table layout from the header, records from the lines, the
// stored values, progress, stopping, and the import's failures.
#include <QComboBox>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>

#include <sqlite3.h>

#include "fakes/fake_progress_window.h"
#include "platform/automation/registry.h"
#include "support/shared_data.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using std::nullopt;
using Row = std::vector<std::optional<double>>;

QString ColumnPrompt(const QString& column) {
    return QStringLiteral("The column '") + column +
           QStringLiteral("' includes abnormal chars such as ' ] ',' [ ',' . ', ' # ', ' * ' etc. \r\n please change the column name : ");
}
const QString kColumnTitle = QStringLiteral("Column Header Error !");

class ImportTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ShowWindow();
        ASSERT_TRUE(window->m_objDatabase);
    }
    // Imports `bytes` as file t.csv into table T.
    bool Import(const QByteArray& bytes, const QString& table = QStringLiteral("T")) {
        return window->ImportCsvFile(WriteFile(QStringLiteral("t.csv"), bytes), table);
    }
    // Swaps the real progress window for a recording one.
    Ref<fakes::FakeProgressWindow> RecordProgress() {
        auto p = automation::MakeRef<fakes::FakeProgressWindow>();
        m_progressOverride.emplace(companions::kProgressWindowProgId, [p] { return Ref<automation::Object>(p); });
        return p;
    }
    void ExpectEndState() {
        EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
        EXPECT_FALSE(window->m_objProgress);
    }

private:
    std::optional<automation::ScopedClassOverride> m_progressOverride;
};

TEST_F(ImportTest, HeaderGivesTheFields) {
    struct Case {
        const char* name;
        QByteArray header;
        std::vector<std::pair<int, QString>> prompts; // column number, answer
        QStringList prompted;                         // column texts of the prompts
        QStringList fields;
        Row firstRecord; // of the data line 1,2,3,4
    };
    const Case cases[] = {
        {"plain", "X,Y,Depth,pH", {}, {}, {"dX", "dY", "X", "Y", "Depth", "pH"}, {1, 2, 1, 2, 3, 4}},
        {"prompted column", "Lon,Lat,Temp.C", {{3, "TempC"}}, {"Temp.C"}, {"dX", "dY", "Lon", "Lat", "TempC"}, {1, 2, 1, 2, 3}},
        {"duplicate column", "A,B,A,C", {}, {}, {"dX", "dY", "A", "B", "C"}, {1, 2, 1, 2, 4}},
        {"prompt cancelled", "A,B,x[1],y#", {{3, ""}, {4, "Y2"}}, {"x[1]", "y#"}, {"dX", "dY", "A", "B", "Y2"}, {1, 2, 1, 2, 4}},
        {"dX in the file", "dX,B,C", {}, {}, {"dX", "dY", "B", "C"}, {1, 2, 2, 3}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.prompts.size(); ++i)
            ui->ExpectInputBox(ColumnPrompt(c.prompted[static_cast<qsizetype>(i)]), kColumnTitle,
                               QStringLiteral("column%1").arg(c.prompts[i].first), c.prompts[i].second);
        const QString table = QStringLiteral("T%1").arg(n++);
        EXPECT_TRUE(Import(c.header + "\n1,2,3,4\n", table));
        ui->VerifyAllConsumed();
        const TableContent t = ReadTable(table);
        EXPECT_EQ(t.fields, c.fields);
        ASSERT_EQ(t.rows.size(), 1u);
        EXPECT_EQ(t.rows[0], c.firstRecord);
    }
}

// A U+FEFF that does not open the file is part of the text: a header column
// that begins with one names its field with it, and its values are stored
// there (a file made by concatenating two, each with its byte-order mark).
TEST_F(ImportTest, HeaderColumnsBeginningWithAByteOrderMarkKeepTheirRecords) {
    const QByteArray bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        QByteArray file;
        QStringList fields;
    };
    const Case cases[] = {
        {"mark before the first column", bom + bom + "X,Y,Depth\n1,2,3\n4,5,6\n",
         {"dX", "dY", QStringLiteral("\uFEFFX"), "Y", "Depth"}},
        {"mark inside the header", "X,Y," + bom + "Depth\n1,2,3\n4,5,6\n",
         {"dX", "dY", "X", "Y", QStringLiteral("\uFEFF" "Depth")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QStringLiteral("\uFEFFT%1").arg(n++); // a table name with the mark, too
        EXPECT_TRUE(Import(c.file, table));
        const TableContent t = ReadTable(table);
        EXPECT_EQ(t.fields, c.fields);
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_EQ(t.rows[0], (Row{1, 2, 1, 2, 3}));
        EXPECT_EQ(t.rows[1], (Row{4, 5, 4, 5, 6}));
        EXPECT_TRUE(DataSourceEntries().contains(table));
    }
    // A later line that begins with the mark: its first value is text, not a number.
    EXPECT_TRUE(Import("X,Y,V\n" + bom + "1,2,3\n", QStringLiteral("Later")));
    EXPECT_EQ(ReadTable(QStringLiteral("Later")).rows, (std::vector<Row>{{nullopt, nullopt, 0, 2, 3}}));
}

// A header name of any size is refused as a field without being copied into
// messages: the other columns keep their records, and no prompt or notice
// quotes more than the first 100 characters of it.
TEST_F(ImportTest, HugeHeaderNameIsRefusedWithoutCopyingIt) {
    const QByteArray huge(4 * 1024 * 1024, 'n');
    // The name holds "*", so it is prompted for: the prompt quotes its first 100
    // characters; cancelled, the column has no field.
    ui->ExpectInputBox(ColumnPrompt(QString(100, u'n') + QStringLiteral("...")), kColumnTitle, QStringLiteral("column3"), QString());
    EXPECT_TRUE(Import("X,Y," + huge + "*,D\n1,2,3,4\n", QStringLiteral("T")));
    ASSERT_EQ(ui->Transcript().size(), 1u);
    const TableContent t = ReadTable(QStringLiteral("T"));
    EXPECT_EQ(t.fields, (QStringList{"dX", "dY", "X", "Y", "D"}));
    EXPECT_EQ(t.rows, (std::vector<Row>{{1, 2, 1, 2, 4}}));
}

TEST_F(ImportTest, LinesGiveOneRecordEach) {
    controller->failAtX = 9;
    const QByteArray file = "X,Y,D,E\n"
                            "100.5,20,,7\n"   // empty value stays null
                            "1,2,3,4,5\n"     // fifth value dropped
                            "3,4\n"           // columns not reached stay null
                            "\n"              // a record with every field null
                            "a,5,6,7\n"       // coordinates fail the strict conversion
                            "9,9,9,9\n"       // the map controller fails
                            "5\n"             // fewer than two values
                            "1e2,-3.5,1,1\n"  // exponent and sign
                            " 6 , 7 ,8,9";    // blanks around a coordinate; no final line end
    EXPECT_TRUE(Import(file));
    const TableContent t = ReadTable(QStringLiteral("T"));
    const std::vector<Row> expected = {
        {100.5, 20, 100.5, 20, nullopt, 7},
        {1, 2, 1, 2, 3, 4},
        {3, 4, 3, 4, nullopt, nullopt},
        {nullopt, nullopt, nullopt, nullopt, nullopt, nullopt},
        {nullopt, nullopt, 0, 5, 6, 7},
        {nullopt, nullopt, 9, 9, 9, 9},
        {nullopt, nullopt, 5, nullopt, nullopt, nullopt},
        {100, -3.5, 100, -3.5, 1, 1},
        {6, 7, 6, 7, 8, 9},
    };
    EXPECT_EQ(t.rows, expected) << "dX and dY never carry an earlier line's values";
    const std::vector<std::pair<double, double>> calls = {{100.5, 20}, {1, 2}, {3, 4}, {9, 9}, {100, -3.5}, {6, 7}};
    EXPECT_EQ(controller->calls, calls);
    ExpectEndState();
}

TEST_F(ImportTest, ValuesAreStoredAsTheirNumericPrefix) {
    struct Case { QByteArray value; std::optional<double> stored; };
    const Case cases[] = {
        {" 1 2 ", 12}, {"3.5e2", 350}, {"&H10", 16}, {"&O17", 15}, {"7m", 7},    {"12.5kg", 12.5},
        {"n/a", 0},    {"   ", 0},    {"\"5\"", 0},  {"-2.5", -2.5}, {"", nullopt}, {".5", 0.5}, {"5.", 5}, {"007", 7},
        {"2e-310", 2e-310}, {"1e999", 0}, {"&H" + QByteArray(300, 'F'), 0}, // subnormal kept; never an infinity
    };
    QByteArray file = "X,Y,V\n";
    for (const Case& c : cases) file += "0,0," + c.value + "\n";
    EXPECT_TRUE(Import(file));
    const TableContent t = ReadTable(QStringLiteral("T"));
    ASSERT_EQ(t.rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(t.rows[i][4], cases[i].stored) << "value '" << cases[i].value.toStdString() << "'";
}

TEST_F(ImportTest, EmptyFileGivesOnlyTheCoordinateFields) {
    EXPECT_TRUE(Import(""));
    const TableContent t = ReadTable(QStringLiteral("T"));
    EXPECT_EQ(t.fields, (QStringList{QStringLiteral("dX"), QStringLiteral("dY")}));
    EXPECT_TRUE(t.rows.empty());
    EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("T")}) << "the catalogue is rebuilt";
    ExpectEndState();
}

// 80 bytes: header 9 characters, then lines of 41, 20 and 6 characters.
TEST_F(ImportTest, ProgressIsCharactersReadOverTheFileLength) {
    auto progress = RecordProgress();
    const QByteArray file = "X,Y,Value\n" + QByteArray("1,2,3").leftJustified(41, ' ') + "\n" +
                            QByteArray("1,2,4").leftJustified(20, ' ') + "\n" + "1,2,56\n";
    ASSERT_EQ(file.size(), 80);
    EXPECT_TRUE(Import(file));
    ASSERT_EQ(progress->shown.size(), 1u);
    EXPECT_EQ(progress->shown[0].a, 2000);
    EXPECT_EQ(progress->shown[0].b, 2000);
    EXPECT_EQ(progress->values, (std::vector<std::int16_t>{62, 88, 95, 100, 101})) << "halves to even";
    ExpectEndState();
}

// When and how a stop counts, by the yield at which StopProcess arrives
// (yields 1 and 2 follow ShowProgress, then one per line, then one after 100).
TEST_F(ImportTest, StopRequests) {
    struct Case { const char* name; int stopAtYield; bool completed; std::size_t records; };
    const Case cases[] = {
        {"before the flag is cleared", 2, true, 4},
        {"after line 2", 4, false, 2},
        {"after the last line", 6, false, 4},
        {"after 100", 7, false, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto progress = RecordProgress();
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields == c.stopAtYield) progress->StopProcess.Raise();
        };
        const QString table = QStringLiteral("S%1").arg(n++);
        EXPECT_EQ(Import("X,Y\n1,1\n2,2\n3,3\n4,4\n", table), c.completed);
        ui->OnDoEvents = nullptr;
        EXPECT_EQ(ReadTable(table).rows.size(), c.records);
        EXPECT_TRUE(DataSourceEntries().contains(table)) << "a stopped import is listed too";
        EXPECT_EQ(progress->values.back(), 101) << "the progress window hears the end";
        ExpectEndState();
    }
}

// Every line finished before a yield is visible to whatever runs in it.
TEST_F(ImportTest, FinishedLinesAreCommittedBeforeEachYield) {
    std::vector<int> seen; // records another connection sees at each yield; -1 before the table exists
    ui->OnDoEvents = [&] {
        EXPECT_EQ(ui->MousePointer(), forms::pointer::Hourglass) << "the hourglass shows while the import runs";
        try {
            Ref<dao::Database> other = dao::OpenDatabase(DatabasePath());
            seen.push_back(other->OpenRecordset(QStringLiteral("SELECT count(*) FROM T"))->Value(0).ToI4());
        } catch (const automation::AutomationError&) {
            seen.push_back(-1);
        }
    };
    EXPECT_TRUE(Import("X,Y\n1,1\n2,2\n3,3\n"));
    ui->OnDoEvents = nullptr;
    EXPECT_EQ(seen, (std::vector<int>{-1, -1, 1, 2, 3, 3}));
}

// An event posted while a line is worked on (here by each line's progress
// call) runs in the yield after that line, before the next line is read, and
// sees that line committed: the yield delivers every posted event, however
// recently it last asked the window system for input.
TEST_F(ImportTest, EventPostedDuringALineRunsBeforeTheNextLine) {
    struct Seen { std::size_t progressCalls; long long records; };
    std::vector<Seen> seen;
    auto progress = RecordProgress();
    struct Receiver : QObject {
        std::function<void()> onUser;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User) return QObject::event(e);
            onUser();
            return true;
        }
    } receiver;
    receiver.onUser = [&] {
        Ref<dao::Database> other = dao::OpenDatabase(DatabasePath());
        seen.push_back({progress->values.size(), other->OpenRecordset(QStringLiteral("SELECT count(*) FROM T"))->Value(0).ToI4()});
    };
    progress->onSetProgress = [&](std::int16_t) {
        if (progress->values.size() <= 3) QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    };
    EXPECT_TRUE(Import("X,Y\n1,1\n2,2\n3,3\n"));
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].progressCalls, i + 1) << "the event of line " << i + 1 << " ran before the next line";
        EXPECT_EQ(seen[i].records, static_cast<long long>(i + 1)) << "and saw that line stored";
    }
}

TEST_F(ImportTest, FileThatCannotBeReadCreatesNoTable) {
    tolerateUnscriptedPrompts = true;
    QTemporaryDir dir;
    const QString missing = QDir::temp().filePath(QStringLiteral("zz-no-such-file.csv"));
    const QString folder = dir.filePath(QStringLiteral("a-folder.csv")); // opens, but cannot be read as a file
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString& path : {missing, folder}) {
        SCOPED_TRACE(path.toStdString());
        const std::size_t before = ui->Transcript().size();
        EXPECT_FALSE(window->ImportCsvFile(path, QStringLiteral("Gone")));
        ASSERT_EQ(ui->Transcript().size(), before + 1);
        EXPECT_TRUE(ui->Transcript().back().text.startsWith(QStringLiteral("The file ") + path + QStringLiteral(" cannot be read: ")));
        EXPECT_EQ(window->DataSourceExists(QStringLiteral("Gone")), automation::VFalse);
        EXPECT_TRUE(DataSourceEntries().isEmpty());
        ExpectEndState();
    }
}

// The records of an import go to its new table only.
TEST_F(ImportTest, RefusedTableGetsNoRecords) {
    tolerateUnscriptedPrompts = true;
    EXPECT_TRUE(Import("X,Y\n1,1\n", QStringLiteral("Wells")));
    for (const QString& name : {QStringLiteral("wells"), QStringLiteral(""), QStringLiteral("a]b")}) {
        SCOPED_TRACE(name.toStdString());
        const std::size_t before = ui->Transcript().size();
        EXPECT_FALSE(Import("X,Y\n5,5\n6,6\n", name));
        ASSERT_EQ(ui->Transcript().size(), before + 1);
        EXPECT_TRUE(ui->Transcript().back().text.startsWith(QStringLiteral("The data source '") + name +
                                                          QStringLiteral("' cannot be created: ")));
        EXPECT_EQ(ReadTable(QStringLiteral("Wells")).rows.size(), 1u);
        EXPECT_EQ(DataSourceEntries(), QStringList{QStringLiteral("Wells")});
        ExpectEndState();
    }
}

// Exit during a yield: the import ends after the line in hand, keeps what it
// stored, says nothing and leaves the window unloaded. Before the first line
// (yields 1 and 2 follow ShowProgress) the database is already gone, so no
// table is made.
TEST_F(ImportTest, ExitDuringTheImportEndsItAndLeavesTheWindowUnloaded) {
    struct Case { const char* name; int exitAtYield; std::optional<std::size_t> records; };
    const Case cases[] = {
        {"right after ShowProgress", 1, nullopt},
        {"after line 2", 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window->IsLoaded()) ShowWindow();
        const QString table = QStringLiteral("E%1").arg(c.exitAtYield);
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields == c.exitAtYield && window->cmdExit) window->cmdExit->click();
        };
        EXPECT_FALSE(Import("X,Y\n1,1\n2,2\n3,3\n4,4\n", table));
        ui->OnDoEvents = nullptr;
        FlushDeferredDeletes();
        EXPECT_FALSE(window->IsLoaded());
        EXPECT_FALSE(window->m_objDatabase);
        ExpectEndState();
        EXPECT_TRUE(ui->Transcript().empty()) << "no message after the window closed";
        if (c.records)
            EXPECT_EQ(ReadTable(table).rows.size(), *c.records);
        else
            EXPECT_THROW(ReadTable(table), automation::AutomationError) << "no table without the window's database";
    }
}

// The real files import with the layout the rules give them.
TEST_F(ImportTest, RealFiles) {
    ZZ_NEED_SHARED_FILES("meuse.csv", "orstationc.csv", "quakes_semicolon_decimalcomma.csv", "ga_earthquakes.csv",
                         "usgs_earthquake_7day.csv");
    const QString dir = QStringLiteral(ZZ_SHARED_DATA);
    const char* files[] = {"meuse.csv", "orstationc.csv", "quakes_semicolon_decimalcomma.csv", "ga_earthquakes.csv",
                           "usgs_earthquake_7day.csv"};
    int n = 0;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        QFile file(dir + QStringLiteral("/") + QString::fromLatin1(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        bytes.replace("\r\n", "\n");
        QList<QByteArray> lines = bytes.split('\n');
        if (lines.last().isEmpty()) lines.removeLast();
        // The expected layout: a prompt per column with a forbidden character, answered "cK".
        QStringList fields{QStringLiteral("dX"), QStringLiteral("dY")};
        const QList<QByteArray> header = lines[0].split(',');
        for (int k = 0; k < header.size(); ++k) {
            const QString column = QString::fromUtf8(header[k]);
            if (column.contains(QRegularExpression(QStringLiteral("[\\[\\].#*]")))) {
                ui->ExpectInputBox(ColumnPrompt(column), kColumnTitle, QStringLiteral("column%1").arg(k + 1),
                                   QStringLiteral("c%1").arg(k + 1));
                fields << QStringLiteral("c%1").arg(k + 1);
                continue;
            }
            bool accepted = !fields.contains(column, Qt::CaseInsensitive);
            try {
                dao::CheckObjectName(column, "field");
            } catch (const automation::AutomationError&) {
                accepted = false;
            }
            if (accepted) fields << column;
        }
        const QString table = QStringLiteral("R%1").arg(n++);
        EXPECT_TRUE(window->ImportCsvFile(file.fileName(), table));
        ui->VerifyAllConsumed();
        const TableContent t = ReadTable(table);
        EXPECT_EQ(t.fields, fields);
        EXPECT_EQ(t.rows.size(), static_cast<std::size_t>(lines.size() - 1));
    }
    const TableContent meuse = ReadTable(QStringLiteral("R0"));
    EXPECT_EQ(meuse.rows.size(), 155u);
    EXPECT_EQ(meuse.fields.last(), QStringLiteral("c14")) << "dist.m was renamed through the prompt";
    EXPECT_EQ(meuse.rows[0][0], 181072) << "dX from x of the first record";
}

// The bits stored for each real file, every record and field (its rowid, the
// kind of each value and a number's 8 bytes) under SHA-256, against the
// digests of the same imports written record by record (one statement per
// record, before records were written 16 to a statement): a change in how
// the records are written changes no stored value.
TEST_F(ImportTest, RealFilesStoreTheSameBitsAsRecordByRecord) {
    ZZ_NEED_SHARED_FILES("meuse.csv", "orstationc.csv", "quakes_semicolon_decimalcomma.csv", "ga_earthquakes.csv",
                         "usgs_earthquake_7day.csv");
    const struct { const char* file; const char* digest; } cases[] = {
        {"meuse.csv", "6a1ad807824a5c4ca46a0e1bfc21c707cfa0e30be1d594884a23c1b1e2b2adc6"},
        {"orstationc.csv", "f39bbb5cd9257fab8da8126cfab358a11528105e002836258e87bb1bda107e72"},
        {"quakes_semicolon_decimalcomma.csv", "9bf9e4545a3d7b374bc6bfd6398298dcb842705738d17c9e3553854ef8df26c0"},
        {"ga_earthquakes.csv", "592ff134e0b02f022dec1f145902e59e65e63a146f8054adb54a6ab5e9b9dcb6"},
        {"usgs_earthquake_7day.csv", "abccfcb6f2b0307170b21b26e338255793f6d319440a46a0d92f2fb3ad208479"},
    };
    tolerateUnscriptedPrompts = true; // the prompts for columns with refused characters, answered as unscripted
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString table = QStringLiteral("B%1").arg(n++);
        ASSERT_TRUE(window->ImportCsvFile(QStringLiteral(ZZ_SHARED_DATA "/") + QString::fromLatin1(c.file), table));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(DatabasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, ("SELECT rowid, * FROM " + table.toStdString() + " ORDER BY rowid").c_str(), -1, &st, nullptr),
                  SQLITE_OK);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        std::size_t records = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++records;
            const std::int64_t rowid = sqlite3_column_int64(st, 0);
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&rowid), sizeof rowid));
            for (int k = 1; k < sqlite3_column_count(st); ++k) {
                const char kind = static_cast<char>(sqlite3_column_type(st, k));
                hash.addData(QByteArrayView(&kind, 1));
                if (kind == SQLITE_NULL) continue;
                const double v = sqlite3_column_double(st, k);
                hash.addData(QByteArrayView(reinterpret_cast<const char*>(&v), sizeof v));
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        EXPECT_GT(records, 30u);
        EXPECT_EQ(hash.result().toHex().toStdString(), c.digest);
    }
    tolerateUnscriptedPrompts = false;
}

} // namespace
} // namespace zz::testing

// The percentage in 64-bit counts: files over 2 GB (and over 4 GB) give their
// true percentage; halves go to the even neighbour; no percentage without a length.
TEST(ImportPercent, Table) {
    const struct Row {
        std::int64_t read, length;
        std::optional<std::int16_t> percent;
    } rows[] = {
        {50, 80, 62},                                   // 62.5
        {70, 80, 88},                                   // 87.5
        {80, 80, 100},
        {0, 80, 0},
        {3'000'000'000LL, 4'000'000'000LL, 75},         // past 2^31
        {549'755'813'888LL, 1'099'511'627'776LL, 50}, // past 2^32
        {1, 0, std::nullopt},                           // an empty file has no percentage
    };
    for (const Row& r : rows)
        EXPECT_EQ(zz::window::frmMapping::ImportPercent(r.read, r.length), r.percent) << r.read << " of " << r.length;
}
