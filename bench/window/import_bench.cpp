// The window's CSV import (a yield and a progress call per line, the real
// progress window, Qt's event loop) against the sqlite3 command-line
// `.import` of the same file into a fresh database, in the same run; reading
// the file alone as a second reference; the peak memory above an empty run;
// and the catalogue rebuild over five sources of 100,000 records.
//
//     import_bench [lines]        (default 1,000,000)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include "component/modPubDef.h"
#include "platform/files/fso.h"
#include "window/frmMapping.h"
#if __has_include("progress/register.h")
#include "progress/register.h"
#define ZZ_BENCH_PROGRESS 1
#endif
#if __has_include("legend/register.h")
#include "legend/register.h"
#define ZZ_BENCH_LEGEND 1
#endif

using namespace zz;
using automation::Ref;

namespace {

class IdentityController : public companions::IMapController {
public:
    std::int16_t ConvertCoordinates(double x, double y, double& xOut, double& yOut) override {
        xOut = x;
        yOut = y;
        return 0;
    }
    double ConvertDistance(double t) override { return t; }
    Ref<automation::Object> ClickToMapPoint(float, float) override { return {}; }
    automation::Variant HighlightShape(const Ref<automation::Object>&, std::int16_t) override { return {}; }
};

// Peak resident set of this process in kB (VmHWM).
long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A CSV file of `lines` data lines and six columns, written as it goes.
void WriteCsv(const QString& path, long lines) {
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    std::fputs("X,Y,Depth,pH,Temp,Flow\n", f);
    for (long i = 0; i < lines; ++i)
        std::fprintf(f, "%ld.25,%ld.5,%ld.125,%d.%d,%ld,%ld.75\n", 180000 + i % 9000, 330000 + i % 7000, i % 500,
                     static_cast<int>(4 + i % 6), static_cast<int>(i % 10), i % 40, i % 1000);
    std::fclose(f);
}

double Seconds(QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

double ReadAlone(const QString& path) {
    QElapsedTimer t;
    t.start();
    Ref<files::TextStream> s = automation::MakeRef<files::FileSystemObject>()->OpenTextFile(path);
    std::int64_t bytes = 0;
    while (!s->AtEndOfStream()) {
        s->ReadLine();
        bytes += s->LastLineBytes();
    }
    return Seconds(t);
}

double SqliteCliImport(const QString& csv, const QString& db) {
    QFile::remove(db);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {db, QStringLiteral(".mode csv"), QStringLiteral(".import '%1' t").arg(csv)});
    if (!p.waitForStarted(-1)) {
        std::fprintf(stderr, "the sqlite3 command-line tool cannot be started; install it with: bash scripts/setup.sh --bench\n");
        return -1;
    }
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return Seconds(t);
}


// Stands in for a click during the import: another thread posts an event
// every 10 ms, stamped with the time it was posted; the window thread records
// how long each waited before it was handled.
class LatencyProbe : public QObject {
public:
    struct Stamped : QEvent {
        explicit Stamped(std::chrono::steady_clock::time_point t) : QEvent(QEvent::User), posted(t) {}
        std::chrono::steady_clock::time_point posted;
    };
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        const auto waited = std::chrono::steady_clock::now() - static_cast<Stamped*>(e)->posted;
        waits.push_back(std::chrono::duration<double, std::milli>(waited).count());
        return true;
    }
    void Start() {
        running = true;
        poster = std::thread([this] {
            while (running) {
                QCoreApplication::postEvent(this, new Stamped(std::chrono::steady_clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void Stop() {
        running = false;
        poster.join();
        QCoreApplication::sendPostedEvents(this);
    }
    std::vector<double> waits;

private:
    std::atomic<bool> running{false};
    std::thread poster;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "zz.*.debug=false");
    QApplication app(argc, argv);
#ifdef ZZ_BENCH_PROGRESS
    progress::RegisterClasses();
#endif
#ifdef ZZ_BENCH_LEGEND
    legend::RegisterClasses();
#endif
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    QTemporaryDir tmp;
    const QString csv = tmp.filePath(QStringLiteral("points.csv"));
    const QString tiny = tmp.filePath(QStringLiteral("tiny.csv"));
    WriteCsv(csv, lines);
    WriteCsv(tiny, 1);
    const double mb = static_cast<double>(QFileInfo(csv).size()) / 1e6;

    const QString systemName = QStringLiteral("zzbench_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString systemFolder = window::frmMapping::ComponentFolder() + QStringLiteral("/") + systemName;
    QDir().mkpath(systemFolder);
    component::g_objMapController = automation::MakeRef<IdentityController>();
    Ref<window::frmMapping> w = automation::MakeRef<window::frmMapping>();
    w->SetSystemName(systemName);
    w->Move(0, 0);
    w->ShowModeless();

    // The empty run: everything loaded and one import done, so that the peak
    // measured afterwards is what the large file adds.
    w->ImportCsvFile(tiny, QStringLiteral("Tiny"));
    const long baseKb = PeakKb();

    // The reference for the waits: the same posts while the event loop is idle.
    LatencyProbe idle;
    idle.Start();
    {
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
    }
    idle.Stop();
    LatencyProbe probe;

    std::vector<double> read, cli, ours;
    long firstKb = 0;
    for (int rep = 0; rep < 3; ++rep) {
        read.push_back(ReadAlone(csv));
        cli.push_back(SqliteCliImport(csv, tmp.filePath(QStringLiteral("cli.db"))));
        if (rep == 0) probe.Start();
        QElapsedTimer t;
        t.start();
        const bool completed = w->ImportCsvFile(csv, QStringLiteral("Bench%1").arg(rep));
        ours.push_back(Seconds(t));
        if (rep == 0) probe.Stop();
        if (!completed) std::fprintf(stderr, "import %d did not complete\n", rep);
        if (rep == 0) firstKb = PeakKb();
    }
    const long peakKb = PeakKb();

    std::printf("file: %ld lines, 6 columns, %.1f MB\n", lines, mb);
    std::printf("%-34s %9s %12s %9s %7s\n", "run (median of 3)", "seconds", "rows/s", "MB/s", "ratio");
    auto row = [&](const char* name, double s) {
        std::printf("%-34s %9.3f %12.0f %9.1f %7.2f\n", name, s, static_cast<double>(lines) / s, mb / s, s / Median(cli));
    };
    row("sqlite3 .import (reference)", Median(cli));
    row("TextStream reading alone", Median(read));
    row("ImportCsvFile (yield + progress)", Median(ours));
    // Each import against the reference run just before it: on a shared
    // machine the load drifts between repetitions, less within a pair.
    std::vector<double> paired;
    for (std::size_t i = 0; i < ours.size(); ++i) paired.push_back(ours[i] / cli[i]);
    std::printf("ratio per repetition (import / the sqlite3 run before it):");
    for (double r : paired) std::printf(" %.2f", r);
    std::printf("; median %.2f\n", Median(paired));
    const auto maxOf = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("an event posted every 10 ms waited, during the first import: median %.3f ms, max %.3f ms (%zu events);"
                " with the event loop idle: median %.3f ms, max %.3f ms\n",
                probe.waits.empty() ? 0.0 : Median(probe.waits), maxOf(probe.waits), probe.waits.size(),
                idle.waits.empty() ? 0.0 : Median(idle.waits), maxOf(idle.waits));
    std::printf("peak memory above the empty run: %.1f MB after the first import, %.1f MB after all three"
                " (VmHWM %ld -> %ld -> %ld kB; the catalogue then holds a recordset per imported table)\n",
                (firstKb - baseKb) / 1024.0, (peakKb - baseKb) / 1024.0, baseKb, firstKb, peakKb);

    // Catalogue rebuild: five sources of 100,000 records.
    w->Unload();
    QFile::remove(systemFolder + QStringLiteral("/MappingDatabase/Mapping.mdb"));
    {
        const QString five = tmp.filePath(QStringLiteral("five.csv"));
        WriteCsv(five, 100000);
        w->Move(0, 0);
        w->ShowModeless();
        for (int s = 0; s < 5; ++s) w->ImportCsvFile(five, QStringLiteral("Source%1").arg(s));
    }
    std::vector<double> rebuild;
    for (int rep = 0; rep < 5; ++rep) {
        QElapsedTimer t;
        t.start();
        w->RefreshDataSources();
        rebuild.push_back(Seconds(t));
    }
    std::printf("catalogue rebuild, 5 sources x 100,000 records: %.2f ms (median of 5), %d sources listed\n",
                Median(rebuild) * 1e3, w->m_nDataSourceCount);

    w->Unload();
    w.reset();
    component::g_objMapController.reset();
    QDir(systemFolder).removeRecursively();
    return 0;
}
