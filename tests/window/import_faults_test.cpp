// The import under faults of the disk, of the CSV file and of the database
// file: it ends at the first line that cannot be stored or the first failed
// commit, keeps a gapless prefix of the file's lines, says why in one stop
// notice, and never reports success.
#include <sqlite3.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include "fakes/fake_progress_window.h"
#include "platform/automation/registry.h"
#include "window/support/fault_vfs.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

const QString kInformation = QStringLiteral("Information");
const int kStop = forms::mb::OkOnly | forms::mb::Critical;

// "X,Y,C3,...": `columns` columns, then data line i holding i in every column (i from 1).
QByteArray NumberedFile(int lines, int columns = 3) {
    QByteArray out = "X,Y";
    for (int c = 3; c <= columns; ++c) out += ",C" + QByteArray::number(c);
    out += '\n';
    for (int i = 1; i <= lines; ++i) {
        QByteArray line = QByteArray::number(i);
        for (int c = 2; c <= columns; ++c) line += ',' + QByteArray::number(i);
        out += line + '\n';
    }
    return out;
}

class ImportFaultTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The window's connection must be opened through the shim.
        vfs.emplace(/*smallCache=*/true);
        ShowWindow();
        ASSERT_TRUE(window->m_objDatabase);
        CreateTable(QStringLiteral("Other"), {{QStringLiteral("dX"), {1, 2}}, {QStringLiteral("dY"), {3, 4}}},
                    window->m_objDatabase);
        window->RefreshDataSources();
        // A progress window that posts no events: a yield then commits only
        // when the test's step runs.
        progressOverride.emplace(companions::kProgressWindowProgId, [] {
            return Ref<automation::Object>(automation::MakeRef<fakes::FakeProgressWindow>());
        });
    }
    void TearDown() override {
        vfs->Disarm();
        WindowTest::TearDown(); // closes the window's connection before the shim goes
        vfs.reset();
    }

    // Runs the Add command on `path`; returns the prompts it showed after the file dialog.
    std::vector<forms::Prompt> Add(const QString& path) {
        tolerateUnscriptedPrompts = true; // the notice names a count read back from the database
        const std::size_t before = ui->Transcript().size();
        ui->ExpectOpenFile(path);
        window->cmdAdd->click();
        ui->OnDoEvents = nullptr;
        faultSeen = vfs->Failed();
        faultPhase = vfs->FailedPhase();
        vfs->Disarm();
        tolerateUnscriptedPrompts = false;
        return {ui->Transcript().begin() + static_cast<std::ptrdiff_t>(before) + 1, ui->Transcript().end()};
    }

    // Checks what a failed import leaves: one stop notice naming the file,
    // the data source, the cause and the last line stored; records 1..n of
    // the numbered file and nothing else; the catalogue rebuilt; the other
    // data source as it was; the window ready for the next command.
    std::size_t ExpectFailedImport(const std::vector<forms::Prompt>& prompts, const QString& path, const QString& name,
                                   const QString& cause) {
        const TableContent t = ReadTable(name);
        for (std::size_t k = 0; k < t.rows.size(); ++k)
            if (t.rows[k][2] != static_cast<double>(k + 1)) {
                ADD_FAILURE() << "record " << k + 1 << " is not line " << k + 2 << " of the file: a gap";
                break;
            }
        EXPECT_EQ(prompts.size(), 1u) << "one message, no success notice";
        if (!prompts.empty()) {
            EXPECT_EQ(prompts[0].text, frmMapping::ImportFailureText(path, name, static_cast<std::int64_t>(t.rows.size()), cause));
            EXPECT_EQ(prompts[0].style, kStop);
            EXPECT_EQ(prompts[0].title, kInformation);
        }
        for (const forms::Prompt& p : prompts)
            EXPECT_FALSE(p.text.startsWith(QStringLiteral("Successfully import data source !")));
        EXPECT_TRUE(DataSourceEntries().contains(name)) << "the catalogue is rebuilt";
        const TableContent other = ReadTable(QStringLiteral("Other"));
        EXPECT_EQ(other.rows, (std::vector<std::vector<std::optional<double>>>{{1, 3}, {2, 4}}));
        EXPECT_EQ(ui->MousePointer(), forms::pointer::Default);
        EXPECT_FALSE(window->m_objProgress);
        return t.rows.size();
    }

    std::optional<FaultVfs> vfs;
    std::optional<automation::ScopedClassOverride> progressOverride;
    bool faultSeen = false;               // of the last Add
    FaultVfs::Phase faultPhase{};
};

// Yields 1 and 2 follow ShowProgress; yield k + 2 follows data line k. A
// yield with OnDoEvents set commits first, so arming the shim in the step of
// yield 5 leaves lines 1 to 3 committed.
TEST_F(ImportFaultTest, StorageFaultsEndTheImportWithAGaplessPrefix) {
    using Phase = FaultVfs::Phase;
    const int kLines = 300;
    const struct Case {
        const char* name;
        int code;
        Phase phase;
        int armAtYield;
        bool keepYielding; // false: no commit at the later yields, so one group grows
        bool transient;    // the disk works again after the statement the fault hit
        int columns;
        QString cause;
        std::optional<std::size_t> stored; // exact when known
    } cases[] = {
        // Wide records fill the small cache, which spills pages to the log
        // while the group is open: the insert of a line fails.
        {"inside a group, disk full", SQLITE_FULL, Phase::Statement, 5, false, true, 100, QStringLiteral("the disk is full"),
         std::nullopt},
        // The commit of line 4 at yield 6 fails; line 5 finds it and ends the
        // import. Before, line 5 was skipped and line 6 began a new group.
        {"in a commit, write error", SQLITE_IOERR_WRITE, Phase::Commit, 5, true, true, 3,
         QStringLiteral("the disk reported a write error"), 3},
        // Line 300 waits in the group for the final commit, which fails.
        {"at the final commit, disk full", SQLITE_FULL, Phase::Commit, kLines + 1, false, false, 3,
         QStringLiteral("the disk is full"), kLines - 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Fault%1").arg(n++);
        const QString path = WriteFile(name + QStringLiteral(".csv"), NumberedFile(kLines, c.columns));
        int yields = 0;
        ui->OnDoEvents = [&] {
            if (++yields != c.armAtYield) return;
            vfs->Arm(c.code, c.phase, 0, c.transient);
            if (!c.keepYielding) ui->OnDoEvents = nullptr;
        };
        const std::vector<forms::Prompt> prompts = Add(path);
        EXPECT_TRUE(faultSeen);
        EXPECT_EQ(faultPhase, c.phase) << "the fault came where the case puts it";
        const std::size_t stored = ExpectFailedImport(prompts, path, name, c.cause);
        if (c.stored) {
            EXPECT_EQ(stored, *c.stored);
        }
        EXPECT_GE(stored, 3u) << "lines committed before the fault stay";
        EXPECT_LT(stored, static_cast<std::size_t>(kLines));
    }
}

} // namespace
} // namespace zz::testing
