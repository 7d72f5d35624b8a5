// The window's CSV import (a yield and a progress call per line, the real
// progress window, Qt's event loop) against the sqlite3 command-line
// `.import` of the same file into a fresh database, in the same run, at each
// size given; reading the file alone as a second reference; the peak memory
// above an empty run; how long an event posted from another thread waits
// during the import; and the catalogue rebuild over five sources of
// 1,000,000 records.
//
//     import_bench [lines ...]    (default 1000000; e.g. 10000 100000 1000000 5000000)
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
        const auto posted = static_cast<Stamped*>(e)->posted;
        const auto waited = std::chrono::steady_clock::now() - posted;
        waits.push_back(std::chrono::duration<double, std::milli>(waited).count());
        if (waits.back() > longest) {
            longest = waits.back();
            longestAt = std::chrono::duration<double>(posted - started).count();
        }
        return true;
    }
    void Start() {
        if (poster.joinable()) return;
        started = std::chrono::steady_clock::now();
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
    double longest = 0, longestAt = 0; // ms; s after the last Start
    std::chrono::steady_clock::time_point started;

private:
    std::atomic<bool> running{false};
    std::thread poster;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Deletes the import's table again, outside the timing, so that each
// repetition's catalogue rebuild sees the same database.
void DropTable(window::frmMapping& w, const QString& name) {
    try {
        w.m_objDatabase->TableDefs()->Delete(name);
    } catch (const automation::AutomationError& e) {
        std::fprintf(stderr, "cannot delete %s: %s\n", qPrintable(name), qPrintable(e.description()));
    }
}

// Five tables of `records` records in the import's layout: one imported, the
// others copied from it by the sqlite3 tool (faster than importing each).
bool MakeFiveSources(window::frmMapping& w, const QString& csv, long records, const QString& dbPath) {
    if (!w.ImportCsvFile(csv, QStringLiteral("Source0"))) return false;
    for (int s = 1; s < 5; ++s) {
        const QString name = QStringLiteral("Source%1").arg(s);
        Ref<dao::TableDef> def = w.m_objDatabase->CreateTableDef(name);
        const Ref<dao::Recordset> first = w.m_objDatabase->OpenRecordset(QStringLiteral("Source0"));
        const Ref<dao::Fields> fields = first->Fields();
        for (std::int16_t f = 0; f < fields->Count(); ++f)
            def->Fields()->Append(def->CreateField(fields->Item(f)->Name(), dao::dbDouble));
        w.m_objDatabase->TableDefs()->Append(def);
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbPath, QStringLiteral("INSERT INTO %1 SELECT * FROM Source0 LIMIT %2").arg(name).arg(records)});
        if (!p.waitForFinished(-1) || p.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
            return false;
        }
    }
    return true;
}

double MaxOf(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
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
    std::vector<long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
    if (sizes.empty()) sizes.push_back(1000000);
    QTemporaryDir tmp;
    const QString tiny = tmp.filePath(QStringLiteral("tiny.csv"));
    WriteCsv(tiny, 1);

    const QString systemName = QStringLiteral("zzbench_") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString systemFolder = window::frmMapping::ComponentFolder() + QStringLiteral("/") + systemName;
    const QString dbPath = systemFolder + QStringLiteral("/MappingDatabase/Mapping.mdb");
    QDir().mkpath(systemFolder);
    component::g_objMapController = automation::MakeRef<IdentityController>();
    Ref<window::frmMapping> w = automation::MakeRef<window::frmMapping>();
    w->SetSystemName(systemName);
    w->Move(0, 0);
    w->ShowModeless();

    // The empty run: everything loaded and one import done, so that the peak
    // measured afterwards is what the large files add.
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
    std::printf("an event posted every 10 ms from another thread, with the event loop idle: median %.3f ms, max %.3f ms\n",
                Median(idle.waits), MaxOf(idle.waits));

    std::printf("%10s %9s %9s %9s %10s %8s %8s %9s %9s %9s %8s\n", "lines", "MB", "sqlite3 s", "ours s", "read s",
                "ratio", "paired", "us/line", "wait p99", "wait max", "peak MB");
    QString fiveCsv; // a file of at least 1,000,000 lines for the catalogue rebuild
    long fiveLines = 0;
    for (const long lines : sizes) {
        const QString csv = tmp.filePath(QStringLiteral("points%1.csv").arg(lines));
        WriteCsv(csv, lines);
        const double mb = static_cast<double>(QFileInfo(csv).size()) / 1e6;
        std::vector<double> read, cli, ours;
        LatencyProbe probe;
        for (int rep = 0; rep < 3; ++rep) {
            read.push_back(ReadAlone(csv));
            cli.push_back(SqliteCliImport(csv, tmp.filePath(QStringLiteral("cli.db"))));
            QFile::remove(tmp.filePath(QStringLiteral("cli.db")));
            probe.Start();
            QElapsedTimer t;
            t.start();
            const bool completed = w->ImportCsvFile(csv, QStringLiteral("Bench"));
            ours.push_back(Seconds(t));
            probe.Stop();
            if (!completed) std::fprintf(stderr, "import of %ld lines did not complete\n", lines);
            DropTable(*w, QStringLiteral("Bench"));
        }
        const long peakKb = PeakKb();
        // Each import against the reference run just before it: on a shared
        // machine the load drifts between repetitions, less within a pair.
        std::vector<double> paired;
        for (std::size_t i = 0; i < ours.size(); ++i) paired.push_back(ours[i] / cli[i]);
        std::printf("%10ld %9.1f %9.3f %9.3f %10.3f %8.2f %8.2f %9.3f %9.3f %9.3f %8.1f\n", lines, mb, Median(cli),
                    Median(ours), Median(read), Median(ours) / Median(cli), Median(paired),
                    Median(ours) / static_cast<double>(lines) * 1e6, Quantile(probe.waits, 0.99), MaxOf(probe.waits),
                    (peakKb - baseKb) / 1024.0);
        std::printf("           paired ratios:");
        for (double r : paired) std::printf(" %.2f", r);
        std::printf("; waits: %zu events, median %.3f ms, the longest posted %.3f s into its import (of %.3f s)\n",
                    probe.waits.size(), Median(probe.waits), probe.longestAt, Median(ours));
        std::fflush(stdout);
        if (lines >= 1000000 && fiveCsv.isEmpty()) {
            fiveCsv = csv;
            fiveLines = 1000000;
        } else {
            QFile::remove(csv);
        }
    }
    std::printf("columns: the medians of 3 imports each; ratio = ours / sqlite3 of the medians; paired = median of"
                " each import / the sqlite3 run before it; peak MB = VmHWM above the empty run after all imports"
                " so far\n");

    // Catalogue rebuild: five sources of 1,000,000 records.
    if (fiveCsv.isEmpty()) {
        fiveCsv = tmp.filePath(QStringLiteral("five.csv"));
        fiveLines = 1000000;
        WriteCsv(fiveCsv, fiveLines);
    }
    w->Unload();
    QFile::remove(dbPath);
    w->Move(0, 0);
    w->ShowModeless();
    if (MakeFiveSources(*w, fiveCsv, fiveLines, dbPath)) {
        std::vector<double> rebuild;
        for (int rep = 0; rep < 5; ++rep) {
            QElapsedTimer t;
            t.start();
            w->RefreshDataSources();
            rebuild.push_back(Seconds(t));
        }
        // What the rebuild no longer does: each recordset counts its records
        // at its first use (here RecordCount, as Add Mapping asks first).
        QElapsedTimer t;
        t.start();
        std::int64_t records = 0;
        for (const auto& rs : w->m_rsDataSources)
            if (rs) records += rs->RecordCount();
        const double firstUse = Seconds(t);
        std::printf("catalogue rebuild, 5 sources x %ld records: %.2f ms (median of 5; max %.2f ms), %d sources listed;"
                    " then the first RecordCount of all five: %.2f ms (%lld records)\n",
                    fiveLines, Median(rebuild) * 1e3, MaxOf(rebuild) * 1e3, w->m_nDataSourceCount, firstUse * 1e3,
                    static_cast<long long>(records));
    }

    w->Unload();
    w.reset();
    component::g_objMapController.reset();
    QDir(systemFolder).removeRecursively();
    return 0;
}
