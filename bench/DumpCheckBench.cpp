// The dump check against the load it stands in for: checkDumpBytes walks a
// dump without keeping anything, so on the same bytes it must stay well
// under fromDumpFile (which also builds the items and their key tree).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

// A dump of n items, a third each keyed Longs, keyless texts and keyless Doubles.
std::filesystem::path dumpOf(std::int32_t n) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tarnel-bench-check-" + std::to_string(n) + ".dmp");
    Tarnel t;
    for (std::int32_t i = 0; i < n; ++i) {
        if (i % 3 == 0) {
            t.Add(Variant(i), u"k" + tnl::utf16FromUtf8(std::to_string(i)));
        } else if (i % 3 == 1) {
            t.Add(Variant(u"line " + tnl::utf16FromUtf8(std::to_string(i))));
        } else {
            t.Add(Variant(i / 4.0));
        }
    }
    if (!t.toDumpFile(path.u16string())) throw std::runtime_error("cannot write the benchmark's dump");
    return path;
}

void BM_CheckDumpBytes(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::string bytes = tnl::fileSystem().readAll(dumpOf(n).u16string()).value();
    for (auto _ : state) benchmark::DoNotOptimize(tnl::checkDumpBytes(bytes));
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_FromDumpFile(benchmark::State& state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    const std::u16string path = dumpOf(n).u16string();
    for (auto _ : state) {
        Tarnel t;
        benchmark::DoNotOptimize(t.fromDumpFile(path));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_CheckDumpBytes)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromDumpFile)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
