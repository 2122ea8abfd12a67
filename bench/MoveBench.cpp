// Benchmarks of moving a Tarnel: one move hands over the base collection and
// gives the moved-from instance a fresh, empty one, so its cost is one small
// allocation whatever the item count; and a std::vector of instances growing
// without reserve, which moves every element at each reallocation.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>

namespace {

using tnl::Tarnel;
using tnl::Variant;

std::int32_t sizeOf(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

Tarnel filled(std::int32_t n) {
    Tarnel t;
    for (std::int32_t i = 1; i <= n; ++i) t.Add(Variant(i), u"k" + Variant(i).toText());
    return t;
}

// Items stay put while the instance moves back and forth; time per move.
void BM_MoveConstruct(benchmark::State& state) {
    Tarnel a = filled(sizeOf(state));
    for (auto _ : state) {
        Tarnel b(std::move(a));
        a = std::move(b);
        benchmark::DoNotOptimize(a);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MoveConstruct)->Arg(1)->Arg(1000)->Arg(100000);

// n instances of one item each, appended one by one; time per instance.
void BM_VectorGrowth(benchmark::State& state) {
    const std::int32_t n = sizeOf(state);
    for (auto _ : state) {
        std::vector<Tarnel> all;
        for (std::int32_t i = 1; i <= n; ++i) all.emplace_back().Add(Variant(i));
        benchmark::DoNotOptimize(all.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VectorGrowth)->Arg(1000)->Arg(100000);

}  // namespace
