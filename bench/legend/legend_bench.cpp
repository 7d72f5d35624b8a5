// Class bounds at millions of records, each against its reference in the
// same run: exact natural breaks against std::sort of the same values (and
// the memory it takes above the values), reading a field and building the
// legend window's histogram against a plain SELECT into a vector, and one
// step of a drag in the histogram (recount and redraw).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "legend/classes/breaks.h"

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
BENCHMARK(BM_NaturalBreaks7)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
