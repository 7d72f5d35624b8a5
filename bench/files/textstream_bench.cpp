// TextStream.ReadLine against std::ifstream + std::getline on the same ~50 MB
// CSV file, in the same run. Both read every line; the stream also decodes
// each line to text, which the reference does not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <QDir>
#include <QString>

#include "platform/files/fso.h"

namespace {

// Points with a handful of numeric columns, CR LF line ends, ~50 MB.
const std::string& CsvPath() {
    static const std::string path = [] {
        const std::string p = QDir::tempPath().toStdString() + "/zz_files_bench.csv";
        std::FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return p;
        std::fputs("X,Y,Depth,pH,Temp,Name\r\n", f);
        long long bytes = 0;
        for (long i = 0; bytes < 50LL * 1000 * 1000; ++i) {
            char line[128];
            const int n = std::snprintf(line, sizeof line, "%ld.%03ld,%ld.%02ld,%ld.5,%ld.%ld,%ld,well%ld\r\n",
                                        500000 + i % 90000, i % 1000, 4200000 + i % 70000, i % 100, i % 300,
                                        i % 14, i % 10, i % 40, i);
            std::fwrite(line, 1, static_cast<std::size_t>(n), f);
            bytes += n;
        }
        std::fclose(f);
        return p;
    }();
    return path;
}

void BM_TextStreamReadLine(benchmark::State& state) {
    const QString path = QString::fromStdString(CsvPath());
    zz::files::FileSystemObject fso;
    const std::int64_t size = fso.FileLength(path);
    for (auto _ : state) {
        auto ts = fso.OpenTextFile(path, 1, false, 0);
        std::int64_t lines = 0;
        while (!ts->AtEndOfStream()) {
            QString line = ts->ReadLine();
            benchmark::DoNotOptimize(line);
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The reference: std::ifstream and std::getline. With `toText`, each line is
// also made into text by the cheapest conversion there is (Latin-1), to show
// how much of the gap is decoding rather than reading.
template <bool toText>
void BM_IfstreamGetline(benchmark::State& state) {
    const std::string& path = CsvPath();
    std::int64_t size = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        std::int64_t bytes = 0;
        while (std::getline(in, line)) {
            if constexpr (toText) {
                QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
                benchmark::DoNotOptimize(text);
            } else {
                benchmark::DoNotOptimize(line);
            }
            bytes += static_cast<std::int64_t>(line.size()) + 1;
        }
        size = bytes;
    }
    state.SetBytesProcessed(state.iterations() * size);
}

} // namespace

BENCHMARK(BM_IfstreamGetline<false>)->Name("BM_IfstreamGetline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IfstreamGetline<true>)->Name("BM_IfstreamGetlineToQString")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextStreamReadLine)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
