// Benchmarks of the three ways one key arrives many times: a dump whose n
// records share a key, n AddAutoIndex calls with one key, and an Append of n
// items whose keys fold to one under OptionIgnoreKeyCase. Each of them must
// find the first free suffix in O(log n) amortised, so the time per item
// (items processed = n per pass) must stay flat from 1,000 to 100,000.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <tarnel/Tarnel.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

std::int32_t sizeOf(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

// A dump of n keyed text records, every one under the key "k" and holding "v".
std::filesystem::path sameKeyDump(std::int32_t n) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tarnel-bench-same-key-" + std::to_string(n) + ".dmp");
    std::string bytes;
    const auto put16 = [&bytes](std::uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    const auto last = static_cast<std::uint32_t>(n - 1);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((last >> (8 * i)) & 0xFF));
    for (std::int32_t i = 0; i < n; ++i) {
        put16(1);
        bytes.push_back('k');
        put16(8);  // text
        put16(1);
        bytes.push_back('v');
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void BM_DumpLoadSameKey(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const std::filesystem::path path = sameKeyDump(n);
    const std::u16string file = path.u16string();
    for (auto _ : state) {
        Tarnel t;
        benchmark::DoNotOptimize(t.fromDumpFile(file));
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_AddAutoIndexSameKey(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Variant value(std::int32_t{1});
    for (auto _ : state) {
        Tarnel t;
        for (std::int32_t i = 0; i < n; ++i) t.AddAutoIndex(value, u"k");
        benchmark::DoNotOptimize(t.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The source holds n distinct letter-case spellings of one 17-letter key; the
// target ignores letter case, so every one of them clashes with the first.
void BM_AppendSameFoldedKey(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    auto source = std::make_shared<Tarnel>();
    for (std::int32_t i = 0; i < n; ++i) {
        std::u16string key(17, u'k');
        for (int bit = 0; bit < 17; ++bit)
            if ((i >> bit) & 1) key[static_cast<std::size_t>(bit)] = u'K';
        source->Add(Variant(i), key);
    }
    const Variant arg(source);
    for (auto _ : state) {
        Tarnel t;
        t.OptionIgnoreKeyCase = true;
        t.Append(arg);
        benchmark::DoNotOptimize(t.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_DumpLoadSameKey)->Arg(1'000)->Arg(16'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddAutoIndexSameKey)->Arg(1'000)->Arg(16'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendSameFoldedKey)->Arg(1'000)->Arg(16'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
