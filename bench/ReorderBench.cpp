// Benchmarks of Tarnel's sorts: Sort of text values and SortedByKey, each on
// random, sorted, reversed and all-equal input at 1,000, 100,000 and
// 1,000,000 items, so that the growth shows. Each timed region is one sort
// call, the rebuild of the base collection included; filling the instance
// and destroying it are left out. Shapes: 0 random, 1 sorted, 2 reversed,
// 3 all equal. Also changeIndex moving a keyed item with a long text value
// between the two ends of a small instance, which needs no memory.
//
// Walks after a sort: n keyed Longs (i) added in key order, (ii) added in
// shuffled key order, (iii) shuffled then Sort by value (which is key order),
// (iv) shuffled then SortedByKey, each walked by a for-each reading every
// value's type code, a ValueAt loop over 1..n, toDumpFile and toTextFile, at
// 100,000 and 1,000,000 items. States (iii) and (iv) should cost about what
// (i) does: how the nodes lie in memory is all that differs.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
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
        case kSorted:
            std::iota(out.begin(), out.end(), 0);
            break;
        case kReversed:
            std::iota(out.rbegin(), out.rend(), 0);
            break;
        case kAllEqual:
            std::fill(out.begin(), out.end(), 0);
            break;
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
    for (std::int32_t i = 0; i < n; ++i) t.Add(Variant(label('v', i) + std::u16string(40, u'x')), label('k', i));
    bool toEnd = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(toEnd ? t.changeIndex(1, n) : t.changeIndex(n, 1));
        toEnd = !toEnd;
    }
    state.SetItemsProcessed(state.iterations());
}

enum LayoutState : std::int64_t { kInOrder, kShuffled, kShuffledThenSort, kShuffledThenSortedByKey };

// The instance of the last (n, state) asked for, kept while the benchmarks
// of that state run one after another, so that each is built once.
Tarnel& instanceFor(std::int32_t n, LayoutState layout) {
    static std::unique_ptr<Tarnel> kept;
    static std::int64_t keptFor = -1;
    const std::int64_t wanted = std::int64_t{n} * 4 + layout;
    if (keptFor != wanted) {
        kept.reset();
        const std::vector<std::int32_t> order = numbers(n, layout == kInOrder ? kSorted : kRandom, true);
        kept = std::make_unique<Tarnel>();
        for (const std::int32_t x : order) kept->Add(Variant(x), label('k', x));
        if (layout == kShuffledThenSort) kept->Sort(false);
        if (layout == kShuffledThenSortedByKey) kept->SortedByKey(false);
        keptFor = wanted;
    }
    return *kept;
}

void BM_WalkForEach(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Tarnel& t = instanceFor(n, static_cast<LayoutState>(state.range(1)));
    for (auto _ : state) {
        std::uint64_t types = 0;
        for (const Variant& v : t) types += static_cast<std::uint16_t>(v.type());
        benchmark::DoNotOptimize(types);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_WalkValueAt(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Tarnel& t = instanceFor(n, static_cast<LayoutState>(state.range(1)));
    for (auto _ : state) {
        std::uint64_t types = 0;
        for (std::int32_t i = 1; i <= n; ++i) types += static_cast<std::uint16_t>(t.ValueAt(i).type());
        benchmark::DoNotOptimize(types);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

std::u16string scratchFile(const char* name) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tarnel-reorder-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return (dir / name).u16string();
}

template <bool Text>
void BM_WalkSave(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const Tarnel& t = instanceFor(n, static_cast<LayoutState>(state.range(1)));
    const std::u16string path = scratchFile(Text ? "walk.txt" : "walk.dmp");
    for (auto _ : state) {
        if (!(Text ? t.toTextFile(path) : t.toDumpFile(path))) throw std::runtime_error("the save failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Registered state by state, so that the kept instance serves four in a row.
const bool walksRegistered = [] {
    for (const std::int64_t n : {100000, 1000000}) {
        for (const std::int64_t layout : {kInOrder, kShuffled, kShuffledThenSort, kShuffledThenSortedByKey}) {
            for (auto* b : {benchmark::RegisterBenchmark("BM_WalkForEach", BM_WalkForEach),
                            benchmark::RegisterBenchmark("BM_WalkValueAt", BM_WalkValueAt),
                            benchmark::RegisterBenchmark("BM_WalkToDumpFile", BM_WalkSave<false>),
                            benchmark::RegisterBenchmark("BM_WalkToTextFile", BM_WalkSave<true>)})
                b->ArgNames({"n", "state"})->Args({n, layout})->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

BENCHMARK(BM_SortTexts)->Apply(sortArguments);
BENCHMARK(BM_changeIndexKeyedEnds)->Arg(16)->Arg(1'000);
BENCHMARK(BM_SortedByKey)->Apply(sortArguments);

}  // namespace
