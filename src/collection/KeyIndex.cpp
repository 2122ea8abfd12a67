// KeyIndex: growing, placing, removing and checking (see KeyIndex.h); the
// probe for a key is inline in the header.
#include "collection/KeyIndex.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <new>

#include "collection/CollectionDetail.h"

namespace tnl {

using collection_detail::prefetch;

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
    return (at - (hash(nodeOf(table, slot)->key()) & table.mask)) & table.mask;
}

void KeyIndex::place(Table& table, Node* node, std::uint64_t h) noexcept {
    std::uint64_t* slots = table.slots.get();
    std::size_t at = h & table.mask;
    std::uint64_t distance = 0;
    for (; slots[at] != 0; at = (at + 1) & table.mask) ++distance;
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    if (table.tagged)
        slots[at] = address | tagOf(table, h) | (std::min(distance, kUnknownDistance) << kDistanceShift);
    else
        slots[at] = address;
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
    Table next;
    next.slots = std::make_unique<std::uint64_t[]>(grown);  // zero: every slot free
    next.mask = grown - 1;
    next.used = table.used;
    next.tagged = table.tagged;
    // Nothing can fail from here on. Each node is read for its key's hash;
    // asking for the nodes some slots ahead overlaps those reads.
    // The key ends where its node begins; two lines before it hold most keys.
    constexpr std::size_t ahead = 16;
    const std::uint64_t* old = table.slots.get();
    for (std::size_t at = 0; at < capacity; ++at) {
        if (at + ahead < capacity && old[at + ahead] != 0) {
            const auto* later = reinterpret_cast<const unsigned char*>(nodeOf(table, old[at + ahead]));
            prefetch(later - 128);
            prefetch(later - 64);
            prefetch(later);
        }
        if (old[at] == 0) continue;
        Node* node = nodeOf(table, old[at]);
        place(next, node, hash(node->key()));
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
    };
    Pending pending[ahead];
    std::size_t queued = 0;
    for (Node* node = first; node != nullptr; node = node->next_) {
        if (!node->hasKey_) continue;
        const std::uint64_t h = hashAndPrefetch(next, node->key());
        Pending& oldest = pending[queued % ahead];
        if (queued >= ahead) insert(next, oldest.node, oldest.hash);
        oldest = Pending{node, h};
        ++queued;
    }
    for (std::size_t k = queued > ahead ? queued - ahead : 0; k < queued; ++k)
        insert(next, pending[k % ahead].node, pending[k % ahead].hash);
    table = std::move(next);
}

void KeyIndex::insert(Table& table, Node* node, std::uint64_t h) noexcept {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node));
    if (table.tagged && (address & ~kAddressBits) != 0) dropHashBits(table);
    place(table, node, h);
    ++table.used;
}

void KeyIndex::dropHashBits(Table& table) noexcept {
    if (!table.tagged) return;
    for (std::size_t at = 0; table.slots && at <= table.mask; ++at) table.slots[at] &= kAddressBits;
    table.tagged = false;
}

void KeyIndex::erase(Table& table, const Node* node) noexcept {
    std::uint64_t* slots = table.slots.get();
    std::size_t gap = hash(node->key()) & table.mask;
    while (nodeOf(table, slots[gap]) != node) gap = (gap + 1) & table.mask;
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
    if (--table.used == 0) clear(table);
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
        const std::uint64_t h = hash(node->key());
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
