// Memory per keyed item of Tarnel and of each peer in bench/Peers.h: the
// counting operator new of bench/HeapCounter.h tracks the heap the process
// holds, and each side is filled with n keyed items of the benchmark data and
// asked for one of them; what it then holds more, divided by n, is its cost
// per item. Prints one JSON document on standard output, for bench/compare.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "HeapCounter.h"
#include "Peers.h"

namespace {

using bench::heap::liveBlocks;
using bench::heap::liveBytes;

struct Cost {
    double bytes;
    double blocks;
};

template <class S>
Cost costPerItem(std::size_t n) {
    const std::int64_t bytesBefore = liveBytes;
    const std::int64_t blocksBefore = liveBlocks;
    Cost cost{};
    {
        S side;
        for (std::size_t i = 0; i < n; ++i) side.append(i, bench::data().values[i]);
        // Users look keys up, and a lookup is what builds Tarnel's key index:
        // the memory counted is that of a side in use.
        static_cast<void>(side.lookup(n / 2));
        cost.bytes = static_cast<double>(liveBytes - bytesBefore) / static_cast<double>(n);
        cost.blocks = static_cast<double>(liveBlocks - blocksBefore) / static_cast<double>(n);
    }
    return cost;
}

struct Measure {
    std::string* out;
    bool* first;
    template <class S>
    void operator()() const {
        for (const std::size_t n : {std::size_t{1'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
            const Cost c = costPerItem<S>(n);
            char line[256];
            std::snprintf(line, sizeof line,
                          "%s\n  {\"side\": \"%s\", \"n\": %zu, \"bytes_per_item\": %.2f, "
                          "\"blocks_per_item\": %.3f}",
                          *first ? "" : ",", S::name, n, c.bytes, c.blocks);
            *out += line;
            *first = false;
        }
    }
};

}  // namespace

int main() {
    bench::data();  // the shared keys and values are not any side's cost
    std::string out = "{\"memory\": [";
    bool first = true;
    bench::forEachSide(Measure{&out, &first});
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
