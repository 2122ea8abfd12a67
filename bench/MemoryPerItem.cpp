// Memory per keyed item of Tarnel and of each peer in bench/Peers.h: a
// counting global operator new tracks the heap the process holds (each
// block's usable size plus the allocator's 8-byte header; a block aligned
// past what malloc gives, such as a 2 MiB huge page, counts the bytes asked
// for, since the allocator maps the alignment's slack beside it but never
// touches it, and a huge page is resident whole once touched), and each side is
// filled with n keyed items of the benchmark data and asked for one of them;
// what it then holds more, divided by n, is its cost per item. Prints one JSON document on standard
// output, for bench/compare.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "Peers.h"

namespace {

// Plain counters: the program has one thread.
std::int64_t liveBytes = 0;
std::int64_t liveBlocks = 0;
constexpr std::int64_t kBlockHeader = 8;

// The aligned blocks alive and what each counts; few, as only large arrays ask.
std::pair<void*, std::int64_t> alignedBlocks[4096];
std::size_t alignedCount = 0;

void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    liveBytes += static_cast<std::int64_t>(::malloc_usable_size(p)) + kBlockHeader;
    ++liveBlocks;
    return p;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    std::int64_t bytes = static_cast<std::int64_t>(::malloc_usable_size(p)) + kBlockHeader;
    for (std::size_t k = 0; k < alignedCount; ++k) {
        if (alignedBlocks[k].first == p) {
            bytes = alignedBlocks[k].second;
            alignedBlocks[k] = alignedBlocks[--alignedCount];
            break;
        }
    }
    liveBytes -= bytes;
    --liveBlocks;
    std::free(p);
}

void* alignedBlock(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    const std::size_t bytes = (size + a - 1) / a * a;
    void* p = std::aligned_alloc(a, bytes);
    if (p == nullptr || alignedCount == std::size(alignedBlocks)) throw std::bad_alloc();
    alignedBlocks[alignedCount++] = {p, static_cast<std::int64_t>(bytes) + kBlockHeader};
    liveBytes += static_cast<std::int64_t>(bytes) + kBlockHeader;
    ++liveBlocks;
    return p;
}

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

void* operator new(std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
    return counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(std::malloc(size == 0 ? 1 : size));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(std::malloc(size == 0 ? 1 : size));
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return alignedBlock(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return alignedBlock(size, align);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

int main() {
    bench::data();  // the shared keys and values are not any side's cost
    std::string out = "{\"memory\": [";
    bool first = true;
    bench::forEachSide(Measure{&out, &first});
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}
