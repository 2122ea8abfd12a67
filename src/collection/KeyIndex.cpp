// KeyIndex: growing, placing, removing and checking (see KeyIndex.h); the
// probe for a key is inline in the header.
#include "collection/KeyIndex.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <functional>
#include <memory>
#include <new>

#include "collection/CollectionDetail.h"
#include "collection/HashSeed.h"
#include "collection/HugePages.h"

namespace tnl {

using detail::KeyIndex;

using detail::freshHashSeed;
using detail::prefetch;
using detail::processHashSeed;

namespace {

constexpr std::size_t kLeastCapacity = 16;

// Whether `used` keys may sit in `capacity` slots: at most 4/5 of them taken,
// which keeps a probe for an absent key short and the table within 8 bytes
// times 2.5 per key after a doubling.
constexpr bool roomy(std::size_t used, std::size_t capacity) noexcept {
    return used <= capacity / 5 * 4 + capacity % 5 * 4 / 5;
}

}  // namespace

std::size_t KeyIndex::distanceOf(const Table& table, std::uint64_t slot, std::size_t at) noexcept {
    if (table.tagged) {
        const std::uint64_t stored = slot >> kDistanceShift;
        if (stored != kUnknownDistance) return static_cast<std::size_t>(stored);
    }
    return (at - (hash(table, nodeOf(table, slot)->key()) & table.mask)) & table.mask;
}

KeyIndex::Node* KeyIndex::findLongUserKey(const Table& table, std::u16string_view userKey, bool fold) noexcept {
    return probe(table, hashUserKey(userKey, fold, table.seed),
                 [userKey, fold](const Node* node) { return isStoredFormOf(node->key(), userKey, fold); });
}

std::size_t KeyIndex::place(Table& table, Node* node, std::uint64_t h) noexcept {
    std::uint64_t* slots = table.slots.get();
    std::size_t at = h & table.mask;
    std::uint64_t distance = 0;
    for (; slots[at] != 0; at = (at + 1) & table.mask) ++distance;
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    if (table.tagged)
        slots[at] = address | tagOf(table, h) | (std::min(distance, kUnknownDistance) << kDistanceShift);
    else
        slots[at] = address;
    return static_cast<std::size_t>(distance);
}

void KeyIndex::reserve(Table& table, std::size_t more) {
    const std::size_t wanted = table.used + more;
    const std::size_t capacity = table.slots ? table.mask + 1 : 0;
    if (capacity != 0 && roomy(wanted, capacity)) return;
    std::size_t grown = std::max(capacity, kLeastCapacity);
    while (!roomy(wanted, grown)) {
        if (grown > SIZE_MAX / 2 / sizeof(std::uint64_t)) throw std::bad_alloc();
        grown *= 2;
    }
    // A table never seeded takes the seed of the process; one that grows, or
    // fills again after it emptied, keeps its own, which the hash of a key
    // about to be added may have been taken under already.
    rehash(table, grown, table.seed != 0 ? table.seed : processHashSeed());
}

void detail::SlotsRelease::operator()(std::uint64_t* slots) const noexcept {
    if (huge)
        detail::releaseHugePages(slots);
    else
        delete[] slots;
}

void KeyIndex::rehash(Table& table, std::size_t capacity, std::uint64_t seed) {
    Table next;
    // Zero: every slot free. A random probe of a large table misses the TLB
    // on small pages nearly every time.
    const std::size_t bytes = capacity * sizeof(std::uint64_t);
    if (bytes >= detail::kHugePage) {
        auto* slots = static_cast<std::uint64_t*>(detail::allocateHugePages(bytes));
        std::fill_n(slots, capacity, std::uint64_t{0});
        next.slots = decltype(next.slots)(slots, detail::SlotsRelease{true});
    } else {
        next.slots = decltype(next.slots)(new std::uint64_t[capacity](), detail::SlotsRelease{false});
    }
    next.mask = capacity - 1;
    next.used = table.used;
    next.seed = seed;
    next.tagged = table.tagged;
    // Nothing can fail from here on. Each node is read for its key's hash;
    // asking for the nodes some slots ahead overlaps those reads.
    // The key ends where its node begins; two lines before it hold most keys.
    constexpr std::size_t ahead = 16;
    const std::size_t old = table.slots ? table.mask + 1 : 0;
    const std::uint64_t* slots = table.slots.get();
    for (std::size_t at = 0; at < old; ++at) {
        if (at + ahead < old && slots[at + ahead] != 0) {
            const auto* later = reinterpret_cast<const unsigned char*>(nodeOf(table, slots[at + ahead]));
            prefetch(later - 128);
            prefetch(later - 64);
            prefetch(later);
        }
        if (slots[at] == 0) continue;
        Node* node = nodeOf(table, slots[at]);
        place(next, node, hash(next, node->key()));
    }
    table = std::move(next);
}

void KeyIndex::build(Table& table, Node* first, std::size_t count) {
    Table next;
    reserve(next, count);
    // Nothing can fail from here on. The chain's nodes come in order, but
    // their slots are scattered: each key is hashed and its slot asked for
    // some keyed nodes before it is placed, so that the slots' fetches overlap.
    constexpr std::size_t ahead = 8;
    struct Pending {
        Node* node;
        std::uint64_t hash;
        std::uint64_t seed;
    };
    // A hash taken before an insert hashed the table again is taken anew.
    const auto insertPending = [&next](const Pending& p) {
        insert(next, p.node, p.seed == next.seed ? p.hash : hash(next, p.node->key()));
    };
    Pending pending[ahead];
    std::size_t queued = 0;
    for (Node* node = first; node != nullptr; node = node->next_) {
        if (!node->hasKey_) continue;
        const std::uint64_t h = hashAndPrefetch(next, node->key());
        Pending& oldest = pending[queued % ahead];
        if (queued >= ahead) insertPending(oldest);
        oldest = Pending{node, h, next.seed};
        ++queued;
    }
    for (std::size_t k = queued > ahead ? queued - ahead : 0; k < queued; ++k) insertPending(pending[k % ahead]);
    table = std::move(next);
}

void KeyIndex::insert(Table& table, Node* node, std::uint64_t h) noexcept {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    if (table.tagged && (address & ~kAddressBits) != 0) dropHashBits(table);
    const std::size_t distance = place(table, node, h);
    ++table.used;
    if (distance <= kLongestRun) return;
    // Random keys almost never meet so long a run: these keys were most
    // likely chosen against the seed, which a fresh one defeats. Without the
    // memory for it, the table keeps working as it is, only slower.
    try {
        rehash(table, table.mask + 1, freshHashSeed());
    } catch (const std::bad_alloc&) {
    }
}

void KeyIndex::dropHashBits(Table& table) noexcept {
    if (!table.tagged) return;
    for (std::size_t at = 0; table.slots && at <= table.mask; ++at) table.slots[at] &= kAddressBits;
    table.tagged = false;
}

void KeyIndex::erase(Table& table, const Node* node) noexcept {
    std::uint64_t* slots = table.slots.get();
    if (slots == nullptr) {
        assert(!"erasing a node from an empty key index");
        return;
    }
    std::size_t gap = hash(table, node->key()) & table.mask;
    // A node that was never indexed meets a free slot before it: that ends
    // the search, which would otherwise go round for ever.
    for (; nodeOf(table, slots[gap]) != node; gap = (gap + 1) & table.mask) {
        if (slots[gap] == 0) {
            assert(!"erasing a node the key index does not hold");
            return;
        }
    }
    // Each later slot of the run moves back into the gap when its home lies at
    // or before the gap, so that a probe from its home still meets it.
    for (std::size_t at = (gap + 1) & table.mask; slots[at] != 0; at = (at + 1) & table.mask) {
        const std::size_t distance = distanceOf(table, slots[at], at);
        const std::size_t back = (at - gap) & table.mask;
        if (distance < back) continue;
        std::uint64_t moved = slots[at];
        if (table.tagged) {
            const std::uint64_t stored = moved >> kDistanceShift;
            if (stored != kUnknownDistance || distance - back < kUnknownDistance) {
                moved &= ~(kUnknownDistance << kDistanceShift);
                moved |= static_cast<std::uint64_t>(distance - back) << kDistanceShift;
            }
        }
        slots[gap] = moved;
        gap = at;
    }
    slots[gap] = 0;
    if (--table.used == 0) {
        clear(table);
        return;
    }
    // A table that removals have left less than 1/16 full shrinks to at most
    // 1/4 full: the keys must halve again before it shrinks next, so a
    // removal stays O(1) amortised. Without the memory it stays as it is.
    const std::size_t capacity = table.mask + 1;
    if (capacity <= kLeastCapacity || table.used > capacity / 16) return;
    std::size_t smaller = kLeastCapacity;
    while (smaller / 4 < table.used) smaller *= 2;
    try {
        rehash(table, smaller, table.seed);
    } catch (const std::bad_alloc&) {
    }
}

std::size_t KeyIndex::longestRun(const Table& table) noexcept {
    std::size_t longest = 0;
    for (std::size_t at = 0; table.slots && at <= table.mask; ++at)
        if (table.slots[at] != 0) longest = std::max(longest, distanceOf(table, table.slots[at], at));
    return longest;
}

void KeyIndex::clear(Table& table) noexcept {
    table.slots.reset();
    table.mask = 0;
    table.used = 0;
    table.tagged = true;
}

std::string KeyIndex::check(const Table& table, const Node* const* keyed, std::size_t count) {
    if (table.used != count) {
        return "the key index holds " + std::to_string(table.used) + " nodes but the chain " + std::to_string(count) +
               " keyed ones";
    }
    if (!table.slots) return count == 0 ? std::string() : "the key index has no slots";
    const std::size_t capacity = table.mask + 1;
    if (!std::has_single_bit(capacity)) return "the key index's capacity is no power of two";
    if (!roomy(table.used, capacity)) return "the key index is fuller than it may be";
    std::size_t taken = 0;
    for (std::size_t at = 0; at < capacity; ++at) {
        const std::uint64_t slot = table.slots[at];
        if (slot == 0) continue;
        ++taken;
        const Node* node = nodeOf(table, slot);
        if (!std::binary_search(keyed, keyed + count, node, std::less<const Node*>()))
            return "the key index names a node that is not a keyed node of the chain";
        const std::uint64_t h = hash(table, node->key());
        if (tagBitsOf(table, slot) != tagOf(table, h))
            return "a slot of the key index carries hash bits of another key";
        const std::size_t distance = (at - (h & table.mask)) & table.mask;
        if (table.tagged && (slot >> kDistanceShift) != std::min<std::uint64_t>(distance, kUnknownDistance))
            return "a slot of the key index carries the wrong distance from its home";
        for (std::size_t k = 1; k <= distance; ++k) {
            if (table.slots[(at - k) & table.mask] == 0)
                return "a free slot lies between a key's home and its slot in the key index";
        }
        if (find(table, node->key()) != node) return "a probe for a key finds another node";
    }
    if (taken != count)
        return "the key index fills " + std::to_string(taken) + " slots for " + std::to_string(count) + " keys";
    for (std::size_t k = 0; k < count; ++k) {
        if (find(table, keyed[k]->key()) != keyed[k]) return "a keyed node of the chain is missing from the key index";
    }
    return {};
}

}  // namespace tnl
