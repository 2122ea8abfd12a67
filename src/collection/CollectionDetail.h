// CollectionDetail: what the files of Collection share and nothing else needs:
// the code-unit key order, the room a key takes in front of its node, and
// the threads' positional cursors that CollectionPositions.cpp keeps and
// verify reads back.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <tarnel/Collection.h>

namespace tnl::detail {

inline constexpr std::u16string_view kSource = u"Collection";

// Three-way code-unit order of `a` and `b`, which are known to agree on their
// first `from` units; `common` receives the length of their common prefix.
// Reads four code units at a time.
inline int compareKeys(std::u16string_view a, std::u16string_view b, std::size_t from, std::size_t& common) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = from;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) {
            const std::uint64_t d = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(d)) / 16;
            else
                i += static_cast<std::size_t>(std::countl_zero(d)) / 16;
            common = i;
            return a[i] < b[i] ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            common = i;
            return a[i] < b[i] ? -1 : 1;
        }
    }
    common = n;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Asks for the cache line at `p` ahead of a read that will need it, so that
// loads known early overlap instead of waiting one after another. Never
// faults, whatever `p` is. The compiler counts a prefetch as no effect at
// all, so a function that only hashes and prefetches (the key index's look
// ahead, whose hash the caller drops) would be deemed free of effects and its
// calls deleted; the empty volatile statement is an effect it must keep.
inline void prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
#else
    static_cast<void>(p);
#endif
}

// Raise 9 for a position outside 1..`count` and 5 for a key that no item has.
[[noreturn]] void raiseBadPosition(std::int32_t position, std::int32_t count);
[[noreturn]] void raiseAbsentKey(std::u16string_view key);

// A thread's cursor on one collection: current only while `owner` is that
// collection's id and `changes` its change count, so a cursor left behind by
// a change or by a destroyed collection is never followed.
struct ThreadCursor {
    std::uint64_t owner = 0;
    std::uint64_t changes = 0;
    Collection::Node* node = nullptr;
    std::int32_t position = 0;
};

// The calling thread's cursor on the collection with id `owner`, current or
// not, or nullptr when it has none.
ThreadCursor* findThreadCursor(std::uint64_t owner) noexcept;

}  // namespace tnl::detail
