// The heap a text-file load takes: the counting operator new of
// bench/HeapCounter.h follows the highest the heap reaches while fromTextFile
// runs. Reported per byte of the file: the peak, and what the loaded items
// still hold after it; for a huge sparse file, whose zero bytes make it
// binary, the peak in bytes. Files are made in the temporary folder.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include "tests/support/RecordingHost.h"

#include "HeapCounter.h"

namespace {

namespace fs = std::filesystem;
using bench::heap::liveBytes;
using bench::heap::peakBytes;

fs::path benchFile(const std::string& name) {
    return fs::temp_directory_path() / ("tnl-textload-" + name);
}

// `bytes` of text in lines of `lineLength` characters (one line when 0).
fs::path textFile(std::size_t bytes, std::size_t lineLength) {
    const fs::path path = benchFile(std::to_string(bytes) + "-" + std::to_string(lineLength) + ".txt");
    if (fs::exists(path) && fs::file_size(path) == bytes) return path;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string line = lineLength == 0 ? std::string(bytes, 'x') : std::string(lineLength, 'x') + "\r\n";
    for (std::size_t written = 0; written < bytes;) {
        const std::size_t piece = std::min(line.size(), bytes - written);
        out.write(line.data(), static_cast<std::streamsize>(piece));
        written += piece;
    }
    return path;
}

// Loads `path` once per iteration; the counters are those of the last load.
void measureLoad(benchmark::State& state, const fs::path& path) {
    tnl::setSystemCodePage(tnl::kCodePageWindows1252);
    tnl::RecordingHost quiet;
    tnl::ScopedHost scoped(quiet);
    const auto fileBytes = static_cast<double>(fs::file_size(path));
    const std::u16string name = path.u16string();
    double peak = 0;
    double held = 0;
    for (auto _ : state) {
        tnl::Tarnel t;
        const std::int64_t before = liveBytes;
        peakBytes = liveBytes;
        benchmark::DoNotOptimize(t.fromTextFile(name));
        peak = static_cast<double>(peakBytes - before);
        held = static_cast<double>(liveBytes - before);
    }
    state.counters["file_bytes"] = fileBytes;
    state.counters["peak_heap_bytes"] = peak;
    state.counters["peak_per_file_byte"] = peak / fileBytes;
    state.counters["items_per_file_byte"] = held / fileBytes;
}

// A large file of short lines, and the same size as one line.
void BM_TextLoadLines(benchmark::State& state) {
    measureLoad(state, textFile(static_cast<std::size_t>(state.range(0)) << 20, 62));
}
BENCHMARK(BM_TextLoadLines)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_TextLoadOneLine(benchmark::State& state) {
    measureLoad(state, textFile(static_cast<std::size_t>(state.range(0)) << 20, 0));
}
BENCHMARK(BM_TextLoadOneLine)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2);

// A sparse file of range(0) GiB: text at the start, zero bytes after it.
void BM_TextLoadSparseBinary(benchmark::State& state) {
    const fs::path path = benchFile("sparse.txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "text first, then zero bytes";
    fs::resize_file(path, static_cast<std::uintmax_t>(state.range(0)) << 30);
    measureLoad(state, path);
    fs::remove(path);
}
BENCHMARK(BM_TextLoadSparseBinary)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
