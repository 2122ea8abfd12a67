// Benchmarks of Tarnel's sorts: Sort of text values and SortedByKey, each on
// random, sorted, reversed and all-equal input at 1,000, 100,000 and
// 1,000,000 items, so that the growth shows. Each timed region is one sort
// call, the rebuild of the base collection included; filling the instance
// and destroying it are left out. Shapes: 0 random, 1 sorted, 2 reversed,
// 3 all equal. Also changeIndex moving a keyed item with a long text value
// between the two ends of a small instance, which needs no memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <tarnel/Tarnel.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

enum Shape : std::int64_t { kRandom, kSorted, kReversed, kAllEqual };

// Fixed width, so that text order is numeric order.
std::u16string label(char prefix, std::int32_t n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%c%07d", prefix, n);
    return std::u16string(digits, digits + std::char_traits<char>::length(digits));
}

// n numbers in the given shape; random ones may repeat unless `distinct`.
std::vector<std::int32_t> numbers(std::int32_t n, Shape shape, bool distinct) {
    std::vector<std::int32_t> out(static_cast<std::size_t>(n));
    std::mt19937 rng(42);
    switch (shape) {
        case kRandom:
            if (distinct) {
                std::iota(out.begin(), out.end(), 0);
                std::shuffle(out.begin(), out.end(), rng);
            } else {
                std::uniform_int_distribution<std::int32_t> pick(0, n - 1);
                for (auto& x : out) x = pick(rng);
            }
            break;
        case kSorted: std::iota(out.begin(), out.end(), 0); break;
        case kReversed: std::iota(out.rbegin(), out.rend(), 0); break;
        case kAllEqual: std::fill(out.begin(), out.end(), 0); break;
    }
    return out;
}

// Keyless items holding texts.
std::unique_ptr<Tarnel> textValues(const std::vector<std::int32_t>& order) {
    auto t = std::make_unique<Tarnel>();
    for (const std::int32_t x : order) t->Add(Variant(label('v', x)));
    return t;
}

// Items under distinct keys; all-equal input is keyless items, whose keys
// (empty text) are all alike.
std::unique_ptr<Tarnel> keyedItems(const std::vector<std::int32_t>& order, Shape shape) {
    auto t = std::make_unique<Tarnel>();
    std::int32_t i = 0;
    for (const std::int32_t x : order) {
        if (shape == kAllEqual)
            t->Add(Variant(i));
        else
            t->Add(Variant(i), label('k', x));
        ++i;
    }
    return t;
}

void BM_SortTexts(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto shape = static_cast<Shape>(state.range(1));
    const std::vector<std::int32_t> order = numbers(n, shape, false);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = textValues(order);
        state.ResumeTiming();
        benchmark::DoNotOptimize(t->Sort(false));
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_SortedByKey(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const auto shape = static_cast<Shape>(state.range(1));
    const std::vector<std::int32_t> order = numbers(n, shape, true);
    for (auto _ : state) {
        state.PauseTiming();
        auto t = keyedItems(order, shape);
        state.ResumeTiming();
        benchmark::DoNotOptimize(t->SortedByKey());
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void sortArguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"n", "shape"});
    for (const std::int64_t n : {1000, 100000, 1000000}) {
        for (const std::int64_t shape : {kRandom, kSorted, kReversed, kAllEqual}) b->Args({n, shape});
    }
    b->Unit(benchmark::kMillisecond);
}

// The item goes to the far end and back: each call walks to both ends.
void BM_changeIndexKeyedEnds(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    Tarnel t;
    for (std::int32_t i = 0; i < n; ++i)
        t.Add(Variant(label('v', i) + std::u16string(40, u'x')), label('k', i));
    bool toEnd = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(toEnd ? t.changeIndex(1, n) : t.changeIndex(n, 1));
        toEnd = !toEnd;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SortTexts)->Apply(sortArguments);
BENCHMARK(BM_changeIndexKeyedEnds)->Arg(16)->Arg(1'000);
BENCHMARK(BM_SortedByKey)->Apply(sortArguments);

}  // namespace
