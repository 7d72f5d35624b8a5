// The scheme store: schemes outlast the store object and the process, saves
// of several writers keep each other's schemes, an interrupted save leaves the
// previous file, a damaged file is set aside. A second process is this test
// binary again, running only SchemeStoreChild.Run with its task in the
// environment.
#include <cstdlib>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "legend/legendwindow.h"
#include "legend/register.h"
#include "legend/schemestore.h"
#include "platform/automation/error.h"
#include "platform/automation/registry.h"

using namespace zz;
using automation::Ref;
using automation::TextArray;
using legend::LegendWindow;
using legend::SchemeStore;

namespace {

Ref<LegendWindow> MakeLegend(int n, int first) {
    auto w = automation::MakeRef<LegendWindow>();
    w->SetLevels(static_cast<std::int16_t>(n), static_cast<std::int16_t>(n), 0, -1, 0);
    TextArray ranges = TextArray::Dim2(n - 1, 1);
    for (int r = 0; r < n; ++r) {
        ranges.At(r, 0) = QString::number(first + r * 10);
        ranges.At(r, 1) = QString::number(first + r * 10 + 10);
    }
    w->SetRanges(ranges);
    w->SetColorSettings(2, 65280, 16711680, 0, 0, 20);
    return w;
}

TextArray Ranges(companions::ILegendWindow& w) {
    TextArray a;
    w.GetRanges(a);
    return a;
}
TextArray Colors(companions::ILegendWindow& w) {
    TextArray a;
    w.GetColors(a);
    return a;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every test gets its own per-user data folder.
class SchemeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_previous); }

    QString FilePath() const { return m_dir.path() + QStringLiteral("/DiZiduziRezuvi/schemes.json"); }
    QString Folder() const { return m_dir.path() + QStringLiteral("/DiZiduziRezuvi"); }

    // Runs this binary's child test with `task`; returns its exit code.
    int RunChild(const QString& task, QProcess* started = nullptr) {
        QProcess local;
        QProcess& p = started ? *started : local;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
        env.insert(QStringLiteral("ZZ_SCHEME_CHILD_TASK"), task);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SchemeStoreChild.Run")});
        if (started) return 0;
        p.waitForFinished(60000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir m_dir;
    QByteArray m_previous;
};

} // namespace

// The second process: saves schemes as its task says.
//   save:<prefix>:<count>   saves <prefix>0 .. <prefix><count-1>
//   crash:<name>            ends the process in the middle of saving <name>
TEST(SchemeStoreChild, Run) {
    const QString task = qEnvironmentVariable("ZZ_SCHEME_CHILD_TASK");
    if (task.isEmpty()) GTEST_SKIP() << "runs only as the second process of SchemeStoreTest";
    const QStringList parts = task.split(u':');
    SchemeStore store;
    if (parts[0] == QStringLiteral("save")) {
        for (int i = 0; i < parts[2].toInt(); ++i)
            store.SaveScheme(MakeLegend(3, i), parts[1] + QString::number(i), automation::VTrue, automation::VFalse);
    } else if (parts[0] == QStringLiteral("crash")) {
        SchemeStore::BeforeCommit() = [] { std::_Exit(3); };
        store.SaveScheme(MakeLegend(5, 0), parts[1], automation::VTrue, automation::VFalse);
    }
}

TEST_F(SchemeStoreTest, SavedSchemeIsThereForANewStoreObjectAndLoadsIntoAWindow) {
    auto edited = MakeLegend(4, 100);
    TextArray colors = Colors(*edited);
    colors.At(2) = QStringLiteral("255");
    edited->SetColors(colors);
    {
        SchemeStore first;
        EXPECT_EQ(first.FilePath(), FilePath());
        EXPECT_EQ(first.SchemeExists(QStringLiteral("Mapping0")), automation::VFalse);
        first.SaveScheme(edited, QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    }
    EXPECT_EQ(edited->SchemeName(), QStringLiteral("Mapping0"));

    SchemeStore second;
    EXPECT_EQ(second.SchemeExists(QStringLiteral("Mapping0")), automation::VTrue);
    EXPECT_EQ(second.SchemeExists(QStringLiteral("mapping0")), automation::VFalse);
    TextArray storedColors, storedRanges;
    second.GetSchemeColors(QStringLiteral("Mapping0"), storedColors);
    second.GetSchemeRanges(QStringLiteral("Mapping0"), storedRanges);
    EXPECT_EQ(storedColors, colors);
    EXPECT_EQ(storedRanges, Ranges(*edited));

    auto loaded = automation::MakeRef<LegendWindow>();
    second.LoadScheme(QStringLiteral("Mapping0"), loaded, automation::VFalse, automation::VFalse);
    EXPECT_EQ(Colors(*loaded), colors);
    EXPECT_EQ(Ranges(*loaded), Ranges(*edited));
    EXPECT_EQ(loaded->SchemeName(), QStringLiteral("Mapping0"));

    // A shorter legend replaces the longer one whole.
    second.SaveScheme(MakeLegend(2, 0), QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    second.LoadScheme(QStringLiteral("Mapping0"), loaded, automation::VFalse, automation::VFalse);
    EXPECT_EQ(Ranges(*loaded).UBound(1), 1);
}

TEST_F(SchemeStoreTest, MissingSchemesAndRefusedSavesFail) {
    SchemeStore store;
    TextArray a;
    auto w = MakeLegend(2, 0);
    struct Case {
        const char* what;
        std::function<void()> call;
        int number;
    };
    const Case cases[] = {
        {"colours of a missing scheme", [&] { store.GetSchemeColors(QStringLiteral("Nope"), a); }, automation::err::ItemNotFound},
        {"ranges of a missing scheme", [&] { store.GetSchemeRanges(QStringLiteral("Nope"), a); }, automation::err::ItemNotFound},
        {"load of a missing scheme", [&] { store.LoadScheme(QStringLiteral("Nope"), w, 0, 0); }, automation::err::ItemNotFound},
        {"save without a window", [&] { store.SaveScheme(nullptr, QStringLiteral("A"), -1, 0); }, automation::err::ObjectNotSet},
        {"save without a name", [&] { store.SaveScheme(w, QString(), -1, 0); }, automation::err::InvalidProcedureCall},
        {"save over a scheme without replace",
         [&] {
             store.SaveScheme(w, QStringLiteral("Kept"), -1, 0);
             store.SaveScheme(MakeLegend(3, 0), QStringLiteral("Kept"), 0, 0);
         },
         automation::err::FileAlreadyExists},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            ADD_FAILURE() << k.what << ": no error";
        } catch (const automation::AutomationError& e) {
            EXPECT_EQ(e.number(), k.number) << k.what;
        }
    }
    store.GetSchemeRanges(QStringLiteral("Kept"), a);
    EXPECT_EQ(a.UBound(1), 1) << "the refused save changed nothing";
}

TEST_F(SchemeStoreTest, TwoStoresAndTwoProcessesKeepEachOthersSchemes) {
    SchemeStore a, b;
    a.SaveScheme(MakeLegend(2, 0), QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    b.SaveScheme(MakeLegend(3, 0), QStringLiteral("Mapping1"), automation::VTrue, automation::VFalse);
    EXPECT_EQ(a.SchemeExists(QStringLiteral("Mapping1")), automation::VTrue);
    EXPECT_EQ(b.SchemeExists(QStringLiteral("Mapping0")), automation::VTrue);

    // Another process saves while this one saves: every scheme of both stays.
    QProcess child;
    RunChild(QStringLiteral("save:Child:25"), &child);
    for (int i = 0; i < 25; ++i)
        a.SaveScheme(MakeLegend(2, i), QStringLiteral("Parent%1").arg(i), automation::VTrue, automation::VFalse);
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0);
    SchemeStore fresh;
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(fresh.SchemeExists(QStringLiteral("Parent%1").arg(i)), automation::VTrue) << i;
        EXPECT_EQ(fresh.SchemeExists(QStringLiteral("Child%1").arg(i)), automation::VTrue) << i;
    }
    TextArray r;
    fresh.GetSchemeRanges(QStringLiteral("Child7"), r);
    EXPECT_EQ(r.At(0, 0), QStringLiteral("7"));
}

TEST_F(SchemeStoreTest, ASaveEndedMidwayLeavesThePreviousFile) {
    SchemeStore store;
    store.SaveScheme(MakeLegend(3, 0), QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
    const QByteArray before = ReadAll(FilePath());
    ASSERT_FALSE(before.isEmpty());

    EXPECT_EQ(RunChild(QStringLiteral("crash:Mapping1")), 3);
    EXPECT_EQ(ReadAll(FilePath()), before);
    SchemeStore after;
    EXPECT_EQ(after.SchemeExists(QStringLiteral("Mapping0")), automation::VTrue);
    EXPECT_EQ(after.SchemeExists(QStringLiteral("Mapping1")), automation::VFalse);
    // The lock of the ended process does not block the next save.
    after.SaveScheme(MakeLegend(2, 0), QStringLiteral("Mapping1"), automation::VTrue, automation::VFalse);
    EXPECT_EQ(after.SchemeExists(QStringLiteral("Mapping1")), automation::VTrue);
}

TEST_F(SchemeStoreTest, DamagedFileIsSetAsideNeverOverwrittenAndTheStoreStartsEmpty) {
    const QByteArray damaged[] = {
        "{ not json",
        "",
        R"({"format":"something else","version":1,"schemes":{}})",
        R"({"format":"DiZiduziRezuvi schemes","version":2,"schemes":{}})",
        R"({"format":"DiZiduziRezuvi schemes","version":1,"schemes":{"A":{"colors":["1"],"ranges":[]}}})",
        R"({"format":"DiZiduziRezuvi schemes","version":1,"schemes":{"A":{"colors":[1],"ranges":[["0","1"]]}}})",
    };
    QDir().mkpath(Folder());
    QList<QByteArray> written;
    for (const QByteArray& bytes : damaged) {
        {
            QFile f(FilePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        written << bytes;
        SchemeStore store;
        EXPECT_EQ(store.SchemeExists(QStringLiteral("A")), automation::VFalse) << bytes.constData();
        EXPECT_FALSE(QFile::exists(FilePath())) << bytes.constData();
        store.SaveScheme(MakeLegend(2, 0), QStringLiteral("Mapping0"), automation::VTrue, automation::VFalse);
        EXPECT_EQ(SchemeStore().SchemeExists(QStringLiteral("Mapping0")), automation::VTrue);
        QFile::remove(FilePath());
    }
    // Every damaged file is kept, each under its own name.
    const QStringList aside = QDir(Folder()).entryList({QStringLiteral("schemes.json.damaged-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), static_cast<qsizetype>(std::size(damaged)));
    QList<QByteArray> kept;
    for (const QString& name : aside) kept << ReadAll(Folder() + u'/' + name);
    std::sort(kept.begin(), kept.end());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(kept, written);
}

TEST_F(SchemeStoreTest, ClassesAreRegisteredForCreationByName) {
    legend::RegisterClasses();
    auto w = automation::CreateObject<companions::ILegendWindow>(companions::kLegendWindowProgId);
    auto s = automation::CreateObject<companions::ISchemeStore>(companions::kSchemeStoreProgId);
    s->SaveScheme(w, QStringLiteral("Mapping4"), automation::VTrue, automation::VFalse);
    EXPECT_EQ(SchemeStore().SchemeExists(QStringLiteral("Mapping4")), automation::VTrue);
}
