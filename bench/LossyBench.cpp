// Benchmarks of what refusing lossy text costs a save: charactersReplaced
// alone (the count a refusing save makes first) beside a plain save and a
// refusing save of the same items. The items: keys "k" and seven digits,
// text values with a Latin-1 letter that 1252 holds, so every character is
// looked up and nothing is refused. Wall time, since a save mostly waits.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <tarnel/Tarnel.h>

#include "StandardItems.h"

namespace {

using tnl::FileFormat;
using tnl::FileOptions;
using tnl::Tarnel;
using tnl::Variant;

const Tarnel& latinItems(std::int64_t n) {
    return bench::itemsOnce(n, [](std::int64_t, const std::u16string& key) { return Variant(u"caf\u00E9 " + key); });
}

std::u16string target(const char* name) {
    const std::filesystem::path p =
        std::filesystem::temp_directory_path() / ("tarnel-lossy-bench-" + std::to_string(::getpid()) + name);
    return p.u16string();
}

void BM_CharactersReplaced(benchmark::State& state, FileFormat format) {
    const Tarnel& t = latinItems(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(t.charactersReplaced(format, 1252));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SaveDump(benchmark::State& state, bool refuseLossy) {
    const Tarnel& t = latinItems(state.range(0));
    const std::u16string path = target(refuseLossy ? "-refusing.dmp" : "-plain.dmp");
    for (auto _ : state) {
        if (!t.toDumpFile(path, FileOptions{1252, refuseLossy})) state.SkipWithError("save failed");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK_CAPTURE(BM_CharactersReplaced, text, FileFormat::text)->Apply(sizes);
BENCHMARK_CAPTURE(BM_CharactersReplaced, dump, FileFormat::dump)->Apply(sizes);
BENCHMARK_CAPTURE(BM_SaveDump, plain, false)->Apply(sizes);
BENCHMARK_CAPTURE(BM_SaveDump, refusingLossy, true)->Apply(sizes);
