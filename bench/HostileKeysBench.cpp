// Keys from outside against the collection's linear-time promises: keys
// crafted so that their stored forms crowd a few home slots of an unseeded
// key index (seed 0, the fixed constants alone) against random keys, loaded
// from a dump and then looked up; t[key] = v after one unusual stored key;
// AddAutoIndex and uniqueKey loops with other adds in between; and the
// memory held after most items of a large collection are removed.
// TARNEL_HOSTILE_KEYS sets how many keys are crafted (20,000 by default; the
// search takes about a second per 25,000 on six threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <tarnel/Tarnel.h>

#include "collection/KeyIndex.h"
#include "collection/StoredKey.h"

namespace {

using tnl::Tarnel;
using tnl::Variant;

std::size_t hostileCount() {
    const char* text = std::getenv("TARNEL_HOSTILE_KEYS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : 20000;
}

std::u16string numbered(char16_t stem, std::uint64_t n) {
    std::u16string key(1, stem);
    for (const char ch : std::to_string(n)) key += static_cast<char16_t>(ch);
    return key;
}

// User keys "c<number>" whose stored forms hash, under seed 0, to home slots
// 0-63 of every table of up to 2^18 slots: the low 18 bits below 64. Numbers
// are searched in chunks by six threads; the first `count` found, in number
// order, are kept, so the set is the same on every run.
std::vector<std::u16string> craftedKeys(std::size_t count) {
    constexpr std::uint64_t kChunk = 1 << 20;
    constexpr std::uint64_t kHomeBits = (std::uint64_t{1} << 18) - 1;
    std::mutex lock;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> chunks;
    std::atomic<std::uint64_t> nextChunk{0};
    std::atomic<std::size_t> found{0};
    const auto search = [&] {
        char16_t stored[64];
        while (found.load() < count) {
            const std::uint64_t chunk = nextChunk.fetch_add(1);
            std::vector<std::uint64_t> hits;
            for (std::uint64_t n = chunk * kChunk; n < (chunk + 1) * kChunk; ++n) {
                const std::u16string key = numbered(u'c', n);
                tnl::detail::encodeStoredKeyInto(stored, key, false);
                const std::u16string_view view(stored, tnl::detail::storedKeyLength(key.size()));
                if ((tnl::detail::KeyIndex::hash(view, 0) & kHomeBits) < 64) hits.push_back(n);
            }
            found += hits.size();
            const std::lock_guard guard(lock);
            chunks.emplace_back(chunk, std::move(hits));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(search);
    for (std::thread& t : threads) t.join();
    std::sort(chunks.begin(), chunks.end());
    std::vector<std::u16string> keys;
    for (const auto& chunk : chunks)
        for (const std::uint64_t n : chunk.second)
            if (keys.size() < count) keys.push_back(numbered(u'c', n));
    return keys;
}

std::vector<std::u16string> randomKeys(std::size_t count) {
    std::mt19937_64 rng(7);
    std::vector<std::u16string> keys;
    while (keys.size() < count) {
        while (keys.size() < count) keys.push_back(numbered(u'c', rng() % 100000000000));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

const std::vector<std::u16string>& keySet(bool crafted) {
    static const std::vector<std::u16string> hostile = craftedKeys(hostileCount());
    static const std::vector<std::u16string> plain = randomKeys(hostileCount());
    return crafted ? hostile : plain;
}

// A dump of the key set, one record per key.
const std::string& dumpOf(bool crafted) {
    static std::string paths[2];
    std::string& path = paths[crafted ? 1 : 0];
    if (path.empty()) {
        path = (std::filesystem::temp_directory_path() /
                ("tarnel-hostile-" + std::to_string(crafted) + "-" + std::to_string(::getpid()) + ".dump"))
                   .string();
        Tarnel t;
        for (const std::u16string& key : keySet(crafted)) t.Add(Variant(1), key);
        if (!t.toDumpFile(tnl::utf16FromUtf8(path))) std::abort();
    }
    return path;
}

// Loading the dump into an instance that holds its first key already: the
// first record's suffix search builds the key index, which every later
// record then goes into.
void BM_LoadDump(benchmark::State& state) {
    const bool crafted = state.range(0) != 0;
    const std::u16string path = tnl::utf16FromUtf8(dumpOf(crafted));
    for (auto _ : state) {
        Tarnel t;
        t.Add(Variant(0), keySet(crafted).front());
        benchmark::DoNotOptimize(t.fromDumpFile(path, true));
    }
    state.SetLabel(crafted ? "crafted" : "random");
    state.counters["keys"] = static_cast<double>(keySet(crafted).size());
}
BENCHMARK(BM_LoadDump)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LookUpEveryKey(benchmark::State& state) {
    const bool crafted = state.range(0) != 0;
    Tarnel t;
    t.Add(Variant(0), keySet(crafted).front());
    t.fromDumpFile(tnl::utf16FromUtf8(dumpOf(crafted)), true);
    for (auto _ : state)
        for (const std::u16string& key : keySet(crafted)) benchmark::DoNotOptimize(t.keyExists(key));
    state.SetLabel(crafted ? "crafted" : "random");
}
BENCHMARK(BM_LookUpEveryKey)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// t[key] = v for 64,000 new keys after one stored key that is not in the
// encoded form (arg 0), or, keys folding (arg 1), one upper-case key stored
// before folding was switched on; arg 2: neither, for comparison.
void BM_UpsertAfterOneOddKey(benchmark::State& state) {
    constexpr int kItems = 64000;
    for (auto _ : state) {
        Tarnel t;
        if (state.range(0) == 0) t.BaseCollection()->addAt(Variant(0), u"odd stored key");
        if (state.range(0) == 1) {
            t.Add(Variant(0), u"UPPER");
            t.OptionIgnoreKeyCase = true;
        }
        for (int i = 0; i < kItems; ++i) t[numbered(u'k', static_cast<std::uint64_t>(i))] = Variant(i);
        benchmark::DoNotOptimize(t.Count());
    }
    static const char* const labels[] = {"unencoded stored key", "upper-case key, then folding", "no odd key"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_UpsertAfterOneOddKey)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

// 32,000 AddAutoIndex calls with one key, alone (arg 0) or each after one
// keyless Add (arg 1); arg 2: Add(v, uniqueKey("k")) 32,000 times.
void BM_SuffixLoops(benchmark::State& state) {
    constexpr int kCalls = 32000;
    for (auto _ : state) {
        Tarnel t;
        for (int i = 0; i < kCalls; ++i) {
            switch (state.range(0)) {
                case 0:
                    t.AddAutoIndex(Variant(i), u"k");
                    break;
                case 1:
                    t.Add(Variant(i));
                    t.AddAutoIndex(Variant(i), u"k");
                    break;
                default:
                    t.Add(Variant(i), t.uniqueKey(u"k"));
                    break;
            }
        }
        benchmark::DoNotOptimize(t.Count());
    }
    static const char* const labels[] = {"AddAutoIndex alone", "AddAutoIndex after a keyless Add",
                                         "Add(v, uniqueKey(k))"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_SuffixLoops)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

#if defined(__linux__)
double residentMiB() {
    long pages = 0;
    long resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The resident memory of the process with 1,000,000 keyed items (looked up
// once, so the key index is built), and after 99% of them are removed in
// random order. Run it alone (--benchmark_filter=BM_ResidentAfterRemovals):
// the other benchmarks' memory counts too.
void BM_ResidentAfterRemovals(benchmark::State& state) {
    constexpr std::uint64_t kItems = 1000000;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::u16string> keys;
        for (std::uint64_t i = 0; i < kItems; ++i) keys.push_back(numbered(u'k', i));
        const double before = residentMiB();
        auto t = std::make_unique<Tarnel>();
        for (const std::u16string& key : keys) t->Add(Variant(1.5), key);
        benchmark::DoNotOptimize(t->keyExists(keys.front()));
        std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
        const double full = residentMiB();
        state.ResumeTiming();
        for (std::size_t i = 0; i < kItems / 100 * 99; ++i) t->remove(keys[i]);
        state.PauseTiming();
        state.counters["full_MiB"] = full - before;
        state.counters["after_MiB"] = residentMiB() - before;
        t.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResidentAfterRemovals)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

}  // namespace
