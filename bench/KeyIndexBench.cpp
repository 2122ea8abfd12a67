// Lookups by key through the hash index: Tarnel's Item, keyExists, remove and t[key] = v
// with the key given as text (the KeyText forms) against the same calls with
// a Variant key, in shuffled key order, at 1,000 to 1,000,000 items; and the
// first lookup, which builds the index.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <tarnel/Tarnel.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

std::u16string keyFor(std::size_t i) {
    std::u16string key(u"k0000000");
    for (std::size_t at = key.size() - 1; i > 0; --at, i /= 10) key[at] = static_cast<char16_t>(u'0' + i % 10);
    return key;
}

struct Keys {
    std::vector<std::u16string> text;
    std::vector<Variant> variants;
    std::vector<std::size_t> shuffled;
};

const Keys& keysOf(std::size_t n) {
    static std::size_t made = 0;
    static Keys keys;
    if (made != n) {
        keys = Keys{};
        for (std::size_t i = 0; i < n; ++i) {
            keys.text.push_back(keyFor(i));
            keys.variants.emplace_back(keys.text.back());
        }
        keys.shuffled.resize(n);
        std::iota(keys.shuffled.begin(), keys.shuffled.end(), std::size_t{0});
        std::shuffle(keys.shuffled.begin(), keys.shuffled.end(), std::mt19937(42));
        made = n;
    }
    return keys;
}

std::unique_ptr<Tarnel> filled(std::size_t n) {
    auto t = std::make_unique<Tarnel>();
    const Keys& keys = keysOf(n);
    for (std::size_t i = 0; i < n; ++i) t->Add(Variant(static_cast<std::int32_t>(i)), keys.text[i]);
    return t;
}

template <bool Text>
void lookup(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto t = filled(n);
    const Keys& keys = keysOf(n);
    for (auto _ : state) {
        for (const std::size_t i : keys.shuffled) {
            if constexpr (Text)
                benchmark::DoNotOptimize(t->Item(keys.text[i]));
            else
                benchmark::DoNotOptimize(t->Item(keys.variants[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// keyExists for every key there (hit) or for as many keys that are not
// (miss: the same keys with one more digit), in shuffled order.
template <bool Hit>
void keyExists(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto t = filled(n);
    const Keys& keys = keysOf(n);
    std::vector<std::u16string> probes;
    probes.reserve(n);
    for (const std::size_t i : keys.shuffled) probes.push_back(Hit ? keys.text[i] : keys.text[i] + u'0');
    for (auto _ : state)
        for (const std::u16string& probe : probes) benchmark::DoNotOptimize(t->keyExists(probe));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Times `work` on a collection of n items filled afresh for each iteration;
// filling and destroying it are not timed.
template <class Work>
void onFreshCollection(benchmark::State& state, std::size_t n, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        auto t = filled(n);
        state.ResumeTiming();
        work(*t);
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}

template <bool Text>
void removeAll(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Keys& keys = keysOf(n);
    onFreshCollection(state, n, [&keys](Tarnel& t) {
        for (const std::size_t i : keys.shuffled) {
            if constexpr (Text)
                t.remove(keys.text[i]);
            else
                t.remove(keys.variants[i]);
        }
    });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The first lookup of a collection that was only added to: it builds the key
// index over every key in one pass. Per item indexed.
void firstLookup(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const Keys& keys = keysOf(n);
    onFreshCollection(state, n, [&keys, n](Tarnel& t) { benchmark::DoNotOptimize(t.keyExists(keys.text[n / 2])); });
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Overwrites every key that is there, in shuffled order: t[key] = v.
template <bool Text>
void overwrite(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto t = filled(n);
    const Keys& keys = keysOf(n);
    const Variant value(7);
    for (auto _ : state) {
        for (const std::size_t i : keys.shuffled) {
            if constexpr (Text)
                (*t)[keys.text[i]] = value;
            else
                (*t)[keys.variants[i]] = value;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(lookup<true>)->Name("KeyIndex_lookup/text")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(lookup<false>)->Name("KeyIndex_lookup/variant")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(keyExists<true>)->Name("KeyIndex_keyExists/hit")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(keyExists<false>)->Name("KeyIndex_keyExists/miss")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(firstLookup)->Name("KeyIndex_first_lookup")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(removeAll<true>)->Name("KeyIndex_remove/text")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(removeAll<false>)->Name("KeyIndex_remove/variant")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(overwrite<true>)->Name("KeyIndex_overwrite/text")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK(overwrite<false>)->Name("KeyIndex_overwrite/variant")->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
