// Benchmarks of releasing and copying values: filling and clearing a Tarnel of
// flat values, releasing an array of flat Variants, releasing an instance
// that holds other instances, and copying and releasing nested arrays. The
// flat cases are the common ones, so guarding deep teardown must leave their
// per-item times where they were.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>

namespace {

using tnl::Array;
using tnl::Tarnel;
using tnl::Variant;

std::int32_t sizeOf(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

void BM_AddClear(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    Tarnel t;
    for (auto _ : state) {
        for (std::int32_t i = 1; i <= n; ++i) t.Add(Variant(i));
        t.Clear();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Doubles and short texts, copied into a fresh array and released each pass.
void BM_FlatArrayCopyRelease(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    std::vector<Variant> values;
    for (std::int32_t i = 0; i < n; ++i)
        values.push_back(i % 2 == 0 ? Variant(i * 0.5) : Variant(std::u16string(u"text")));
    const Variant source(Array<Variant>(0, std::move(values)));
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// An instance of n instances of one item each, built and released each pass.
void BM_ObjectValuesRelease(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    for (auto _ : state) {
        Tarnel outer;
        for (std::int32_t i = 1; i <= n; ++i) {
            auto inner = std::make_shared<Tarnel>();
            inner->Add(Variant(i));
            outer.Add(Variant(inner));
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// An array of n elements each holding an array of 4 Longs, copied and released.
void BM_NestedArrayCopyRelease(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    std::vector<Variant> rows;
    for (std::int32_t i = 0; i < n; ++i)
        rows.emplace_back(
            Array<Variant>(0, std::vector<Variant>{Variant(i), Variant(i + 1), Variant(i + 2), Variant(i + 3)}));
    const Variant source(Array<Variant>(0, std::move(rows)));
    for (auto _ : state) {
        Variant copy = source;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_AddClear)->Arg(1000)->Arg(100000);
BENCHMARK(BM_FlatArrayCopyRelease)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ObjectValuesRelease)->Arg(1000)->Arg(100000);
BENCHMARK(BM_NestedArrayCopyRelease)->Arg(1000)->Arg(100000);
