// Class bounds at millions of records, each against its reference in the
// same run: exact natural breaks against std::sort of the same values (and
// the memory it takes above the values), reading a field and building the
// legend window's histogram against a plain SELECT into a vector, and one
// step of a drag in the histogram (recount and redraw).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "legend/classes/breaks.h"
#include "legend/classingpanel.h"
#include "legend/legendwindow.h"
#include "platform/automation/convert.h"

namespace {

// Bytes allocated now and at most since the last reset: the memory that a
// step takes above what was there before it.
std::atomic<std::size_t> g_now{0}, g_peak{0};

std::vector<double> Values(std::size_t n) {
    std::mt19937_64 rng(5);
    std::lognormal_distribution<double> skewed(5, 1); // distinct, skewed like a concentration
    std::vector<double> v(n);
    for (double& x : v) x = skewed(rng);
    return v;
}

const std::vector<double>& SortedValues(std::size_t n) {
    static std::vector<std::pair<std::size_t, std::vector<double>>> cache;
    for (auto& [k, v] : cache)
        if (k == n) return v;
    std::vector<double> v = Values(n);
    std::sort(v.begin(), v.end());
    cache.emplace_back(n, std::move(v));
    return cache.back().second;
}

void BM_StdSort(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> values = Values(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> v = values;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}

// The legend's own sort of the values (a radix sort), against BM_StdSort.
void BM_SortValues(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double> values = Values(n);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<double> v = values;
        state.ResumeTiming();
        zz::legend::SortValues(v);
        benchmark::DoNotOptimize(v.data());
    }
}

void BM_NaturalBreaks7(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<double>& v = SortedValues(n);
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = g_now.load();
        g_peak = before;
        auto ends = zz::legend::NaturalBreakEnds(v, 7);
        benchmark::DoNotOptimize(ends.data());
        peak = std::max(peak, g_peak.load() - before);
    }
    state.counters["bytes_per_value"] = static_cast<double>(peak) / static_cast<double>(n);
}

// A mapping database with one table of 5,000,000 records (dX, dY, zinc).
constexpr int kRecords = 5'000'000;
const QString& BigSource() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath(QStringLiteral("Mapping.mdb"));
        sqlite3* db = nullptr;
        sqlite3_open(p.toUtf8().constData(), &db);
        sqlite3_exec(db, "CREATE TABLE t(dX REAL, dY REAL, zinc REAL); BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &st, nullptr);
        const std::vector<double> v = Values(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            sqlite3_bind_double(st, 1, i);
            sqlite3_bind_double(st, 2, -i);
            sqlite3_bind_double(st, 3, v[static_cast<std::size_t>(i)]);
            if (sqlite3_step(st) != SQLITE_DONE) std::abort();
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        return p;
    }();
    return path;
}

// The reference: the field read with plain SQLite into a vector.
void BM_PlainSelect5M(benchmark::State& state) {
    const QString& path = BigSource();
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT zinc FROM t", -1, &st, nullptr);
        std::vector<double> v;
        while (sqlite3_step(st) == SQLITE_ROW) v.push_back(sqlite3_column_double(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(db);
        benchmark::DoNotOptimize(v.data());
    }
}

// The legend window shown on the field: its values read through the
// database layer, sorted, the histogram binned and the classes counted.
void BM_LegendReadsValuesAndHistogram5M(benchmark::State& state) {
    const QString& path = BigSource();
    for (auto _ : state) {
        auto w = zz::automation::MakeRef<zz::legend::LegendWindow>();
        w->SetLevels(5, 5, 0, -1, 0);
        w->SetLegendSource(path, QStringLiteral("t"), QStringLiteral("zinc"));
        w->ShowLegend(zz::automation::VTrue, 1000, 1000);
        benchmark::DoNotOptimize(w->ClassCounts().data());
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}

// One step of a drag at 5,000,000 records: the bound and its neighbour
// moved, the classes recounted and the histogram drawn again.
void BM_HistogramDragStep5M(benchmark::State& state) {
    auto w = zz::automation::MakeRef<zz::legend::LegendWindow>();
    w->SetLevels(7, 7, 0, -1, 0);
    w->SetLegendSource(BigSource(), QStringLiteral("t"), QStringLiteral("zinc"));
    w->ShowLegend(zz::automation::VTrue, 1000, 1000);
    w->Widget()->resize(900, 500);
    w->ApplyClassing({zz::legend::Method::Natural, 1, QStringLiteral("viridis"), false}, 7);
    if (!w->Widget()->findChild<zz::legend::Histogram*>(QStringLiteral("histogram"))) std::abort();
    zz::automation::TextArray ranges;
    w->GetRanges(ranges);
    const double a = zz::automation::NumericPrefixValue(ranges.At(2, 0)), b = zz::automation::NumericPrefixValue(ranges.At(2, 1));
    int i = 0;
    for (auto _ : state) {
        const double v = a + (b - a) * (0.25 + 0.5 * ((i++ % 16) / 16.0));
        w->UserMovedBound(3, std::round(v * 10) / 10, false);
        benchmark::DoNotOptimize(w->Widget()->grab()); // the whole window: rows, counts and histogram
    }
}

} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const std::size_t now = g_now += size;
    std::size_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    void* base = static_cast<char*>(p) - 16;
    g_now -= *static_cast<std::size_t*>(base);
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

BENCHMARK(BM_StdSort)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortValues)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaturalBreaks7)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSelect5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LegendReadsValuesAndHistogram5M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistogramDragStep5M)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
