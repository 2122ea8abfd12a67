// Benchmarks of the set operations, findMatches and diff, by key and by
// value, on two instances of n items each that share half their keys and
// half their values. The instances are built before the timed loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>

namespace {

using tnl::Tarnel;

// Items "k<i>" -> "Value <i>" for i in [first, first + n): two such instances
// offset by n / 2 overlap in half their keys and half their values. Every
// eighth value is a number, so the by-value paths see mixed kinds.
std::shared_ptr<Tarnel> build(std::int32_t first, std::int32_t n) {
    auto t = std::make_shared<Tarnel>();
    for (std::int32_t i = first; i < first + n; ++i) {
        const std::u16string digits = tnl::utf16FromUtf8(std::to_string(i));
        if (i % 8 == 0)
            t->Add(tnl::Variant(i), u"k" + digits);
        else
            t->Add(tnl::Variant(u"Value " + digits), u"k" + digits);
    }
    return t;
}

template <class Operation>
void run(benchmark::State& state, Operation operation, bool byKey) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::shared_ptr<Tarnel> a = build(0, n);
    const std::shared_ptr<Tarnel> b = build(n / 2, n);
    for (auto _ : state) {
        std::shared_ptr<Tarnel> result = operation(*a, *b, byKey);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_findMatchesByKey(benchmark::State& state) {
    run(
        state, [](const Tarnel& x, const Tarnel& y, bool k) { return x.findMatches(y, k); }, true);
}
void BM_findMatchesByValue(benchmark::State& state) {
    run(
        state, [](const Tarnel& x, const Tarnel& y, bool k) { return x.findMatches(y, k); }, false);
}
void BM_diffByKey(benchmark::State& state) {
    run(
        state, [](const Tarnel& x, const Tarnel& y, bool k) { return x.diff(y, k); }, true);
}
void BM_diffByValue(benchmark::State& state) {
    run(
        state, [](const Tarnel& x, const Tarnel& y, bool k) { return x.diff(y, k); }, false);
}

BENCHMARK(BM_findMatchesByKey)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_findMatchesByValue)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_diffByKey)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_diffByValue)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
