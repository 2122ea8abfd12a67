// Benchmarks of Tarnel positional access (ValueAt, SetValueAt, t[i]), the key
// scan, listing and Item assignment by key. Loops over positions 1..n must
// cost O(n) in all, so the per-item times (items processed = n per pass) must
// stay flat from 1,000 to 1,000,000 items. Instances are built once per size
// and reused across runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

std::u16string keyOf(std::int32_t i) {
    return u"k" + tnl::utf16FromUtf8(std::to_string(i));
}

// n items "k<i>" -> i, every fourth one keyless.
Tarnel& instanceOf(std::int32_t n) {
    static std::map<std::int32_t, std::unique_ptr<Tarnel>> built;
    std::unique_ptr<Tarnel>& t = built[n];
    if (!t) {
        t = std::make_unique<Tarnel>();
        for (std::int32_t i = 1; i <= n; ++i) t->Add(Variant(i), i % 4 == 0 ? u"" : keyOf(i));
    }
    return *t;
}

std::int32_t sizeOf(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

void BM_ValueAtLoop(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Tarnel& t = instanceOf(n);
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(t.ValueAt(i));
    state.SetItemsProcessed(state.iterations() * n);
}

// The first pass after a change: no position index yet, so every step comes
// from the calling thread's cursor.
void BM_ValueAtLoopAfterChange(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel t;
    for (std::int32_t i = 1; i <= n; ++i) t.Add(Variant(i), i % 4 == 0 ? u"" : keyOf(i));
    for (auto _ : state) {
        state.PauseTiming();
        t.remove(Variant(n));
        t.Add(Variant(n));
        state.ResumeTiming();
        for (std::int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(t.ValueAt(i));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Threads reading positions of one shared instance at once; per-thread time
// should not grow with the number of threads.
void BM_ValueAtLoopShared(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    static const Tarnel* shared = nullptr;
    // The loop's start waits for every thread, so the others see this.
    if (state.thread_index() == 0) shared = &instanceOf(n);
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(shared->ValueAt(i));
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ItemByPositionLoop(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Tarnel& t = instanceOf(n);
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) benchmark::DoNotOptimize(t.Item(Variant(i)));
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SetValueAtLoop(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel& t = instanceOf(n);
    const Variant value(std::int32_t{7});
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) t.SetValueAt(i, value);
    state.SetItemsProcessed(state.iterations() * n);
}

// t[i] with a std::int32_t must cost what ValueAt and SetValueAt cost: the
// proxy carries the position and no Variant is made for it.
void BM_SubscriptReadLoop(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel& t = instanceOf(n);
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) {
            Variant v = t[i];
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SubscriptWriteLoop(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel& t = instanceOf(n);
    const Variant value(std::int32_t{7});
    for (auto _ : state)
        for (std::int32_t i = 1; i <= n; ++i) t[i] = value;
    state.SetItemsProcessed(state.iterations() * n);
}

// The scan decodes nothing: a miss compares every stored key with the probe,
// folding letter case on the fly when the second argument is 1.
void BM_indexForKeyMiss(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel& t = instanceOf(n);
    t.OptionIgnoreKeyCase = state.range(1) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(t.indexForKey(u"K-absent"));
    t.OptionIgnoreKeyCase = false;
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Keys(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Tarnel& t = instanceOf(n);
    for (auto _ : state) benchmark::DoNotOptimize(t.Keys());
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_dumpKeys(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Tarnel& t = instanceOf(n);
    for (auto _ : state) benchmark::DoNotOptimize(t.dumpKeys());
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_Enumerate(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const Tarnel& t = instanceOf(n);
    for (auto _ : state) {
        tnl::Array<std::u16string> keys;
        tnl::Array<Variant> values;
        benchmark::DoNotOptimize(t.Enumerate(keys, values));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::vector<Variant> keyArguments(std::int32_t n) {
    std::vector<Variant> keys;
    keys.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::u16string key = keyOf(i);
        keys.emplace_back(std::u16string_view(key));
    }
    return keys;
}

// n assignments to keys that are present: each overwrites in place.
void BM_AssignByKeyHits(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel t;
    const std::vector<Variant> keys = keyArguments(n);
    for (const Variant& key : keys) t.Add(Variant(std::int32_t{0}), key.asString());
    const Variant value(std::int32_t{1});
    for (auto _ : state)
        for (const Variant& key : keys) t.Item(key, 0, value);
    state.SetItemsProcessed(state.iterations() * n);
}

// n assignments to keys that are absent: each appends a new item.
void BM_AssignByKeyAppends(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    const std::vector<Variant> keys = keyArguments(n);
    const Variant value(std::int32_t{1});
    for (auto _ : state) {
        Tarnel t;
        for (const Variant& key : keys) t.Item(key, 0, value);
        benchmark::DoNotOptimize(t.Count());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ValueAtLoop)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueAtLoopAfterChange)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValueAtLoopShared)->Arg(100'000)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemByPositionLoop)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetValueAtLoop)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptReadLoop)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubscriptWriteLoop)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_indexForKeyMiss)->ArgsProduct({{1'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keys)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dumpKeys)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enumerate)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignByKeyHits)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignByKeyAppends)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
