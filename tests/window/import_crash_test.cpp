// Crash consistency of the import: a second process imports a large file and
// is killed (SIGKILL) at random moments. After each kill the database passes
// SQLite's integrity check, the table holds exactly a prefix of the file's
// lines, and the lines lost are at most what 20 ms of import holds (the
// grouped commits commit at least every 16 ms).
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "fakes/fake_progress_window.h"
#include "platform/automation/registry.h"
#include "window/support/window_fixture.h"

namespace zz::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An 8-byte counter in a file, shared by the two processes through mmap: the
// child adds one after every line stored.
class SharedCounter {
public:
    SharedCounter(const QString& path, bool create) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | (create ? O_CREAT | O_TRUNC : 0), 0600);
        if (fd < 0 || (create && ::ftruncate(fd, sizeof(std::int64_t)) != 0)) return;
        void* p = ::mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p != MAP_FAILED) m_value = static_cast<std::atomic<std::int64_t>*>(p);
    }
    ~SharedCounter() {
        if (m_value) ::munmap(m_value, sizeof(std::int64_t));
    }
    bool valid() const { return m_value != nullptr; }
    std::int64_t Get() const { return m_value->load(std::memory_order_relaxed); }
    void Add() { m_value->fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t>* m_value = nullptr;
};

std::int64_t Scalar(sqlite3* db, const QString& sql) {
    sqlite3_stmt* s = nullptr;
    std::int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = sqlite3_column_int64(s, 0);
    else
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
    sqlite3_finalize(s);
    return v;
}

QString Text(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    QString v;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        v = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return v;
}

class ImportCrashTest : public WindowTest {};

TEST_F(ImportCrashTest, KilledImportLeavesAnIntactPrefix) {
    constexpr int kLines = 1500000;
    constexpr int kKills = 4;
    QByteArray csv = "X,Y,V\n";
    csv.reserve(kLines * 24);
    for (int i = 1; i <= kLines; ++i) {
        const QByteArray n = QByteArray::number(i);
        csv += n + ',' + n + ',' + n + '\n';
    }
    const QString csvPath = WriteFile(QStringLiteral("big.csv"), csv);
    csv.clear();
    CreateDatabaseFile();
    const QString counterPath = WriteFile(QStringLiteral("counter"), QByteArray());

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> momentMs(20, 300);
    std::vector<std::int64_t> kept; // rows of the tables of the earlier rounds
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        const QString table = QStringLiteral("Crash%1").arg(round);
        SharedCounter counter(counterPath, /*create=*/true);
        ASSERT_TRUE(counter.valid());
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZZ_CRASH_SYSTEM"), systemName);
        env.insert(QStringLiteral("ZZ_CRASH_CSV"), csvPath);
        env.insert(QStringLiteral("ZZ_CRASH_COUNTER"), counterPath);
        env.insert(QStringLiteral("ZZ_CRASH_TABLE"), table);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ImportCrashChild.Run")});
        ASSERT_TRUE(child.waitForStarted(10000));

        // The counter every 1 ms from the first line stored to the kill.
        std::vector<std::pair<Clock::time_point, std::int64_t>> samples;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
        while (counter.Get() == 0 && Clock::now() < deadline && child.state() != QProcess::NotRunning)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(counter.Get(), 0) << "the child stored no line";
        const Clock::time_point kill = Clock::now() + std::chrono::milliseconds(momentMs(random));
        while (Clock::now() < kill) {
            samples.emplace_back(Clock::now(), counter.Get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
        ASSERT_TRUE(child.waitForFinished(10000));
        const std::int64_t done = counter.Get();
        ASSERT_LT(done, kLines) << "the import ended before the kill: make the file larger";
        // The count at the kill, the child being dead: the lines stored while
        // this process was late between its last sample and the kill belong
        // to the last window too.
        samples.emplace_back(Clock::now(), done);

        // The most lines stored in any 20 ms of this run. Under load this
        // process samples less often than every millisecond, and no pair of
        // samples at most 20 ms apart then encloses a whole group of 16 ms:
        // each span of at least 20 ms also counts at its mean rate over 20 ms
        // (a gap longer than 20 ms between two samples is such a span).
        std::int64_t per20ms = 0;
        constexpr auto k20ms = std::chrono::milliseconds(20);
        for (std::size_t i = 0, j = 0; j < samples.size(); ++j) {
            while (samples[j].first - samples[i].first > k20ms) ++i;
            per20ms = std::max(per20ms, samples[j].second - samples[i].second);
            if (i > 0) { // samples i - 1 and j span at least 20 ms
                const double span = std::chrono::duration<double>(samples[j].first - samples[i - 1].first).count();
                per20ms = std::max(per20ms, static_cast<std::int64_t>(
                                                std::ceil((samples[j].second - samples[i - 1].second) * 0.020 / span)));
            }
        }

        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(DatabasePath().toUtf8().constData(), &db), SQLITE_OK);
        EXPECT_EQ(Text(db, "PRAGMA integrity_check"), QStringLiteral("ok"));
        const std::int64_t rows = Scalar(db, QStringLiteral("SELECT count(*) FROM %1").arg(table));
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT count(*) FROM %1 WHERE X <> rowid OR V <> rowid").arg(table)), 0)
            << "record k holds line k + 1";
        EXPECT_EQ(Scalar(db, QStringLiteral("SELECT coalesce(max(rowid), 0) FROM %1").arg(table)), rows) << "no gap";
        for (int k = 0; k < round; ++k)
            EXPECT_EQ(Scalar(db, QStringLiteral("SELECT count(*) FROM Crash%1").arg(k)), kept[static_cast<std::size_t>(k)])
                << "an earlier table is as the last crash left it";
        sqlite3_close(db);
        kept.push_back(rows);
        // The child counts a line after storing it: at most one line more is stored than counted.
        EXPECT_LE(rows, done + 1);
        EXPECT_LE(done - rows, per20ms + 1) << done << " lines stored before the kill, " << rows << " kept, "
                                            << per20ms << " stored in the fastest 20 ms";
    }
}

} // namespace

// The second process: imports ZZ_CRASH_CSV into table ZZ_CRASH_TABLE of the
// database of system ZZ_CRASH_SYSTEM, counting each line stored, until killed.
// Its progress window posts no events, so that only the grouped commits'
// 16 ms limit and the file reads commit: the most a crash can lose.
class ImportCrashChild : public WindowTest {};

TEST_F(ImportCrashChild, Run) {
    const QString system = qEnvironmentVariable("ZZ_CRASH_SYSTEM");
    if (system.isEmpty()) GTEST_SKIP() << "runs only as the second process of ImportCrashTest";
    SharedCounter counter(qEnvironmentVariable("ZZ_CRASH_COUNTER"), /*create=*/false);
    ASSERT_TRUE(counter.valid());
    auto progress = automation::MakeRef<fakes::FakeProgressWindow>();
    progress->onSetProgress = [&](std::int16_t value) {
        if (value <= 100) counter.Add();
    };
    automation::ScopedClassOverride swap(companions::kProgressWindowProgId,
                                         [progress] { return Ref<automation::Object>(progress); });
    systemName = system;
    window->SetSystemName(system);
    ShowWindow();
    window->ImportCsvFile(qEnvironmentVariable("ZZ_CRASH_CSV"), qEnvironmentVariable("ZZ_CRASH_TABLE"));
    std::_Exit(0); // never the fixture's teardown: the folder belongs to the parent
}

} // namespace zz::testing
