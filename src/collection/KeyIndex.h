// KeyIndex: the hash index over a collection's stored keys, which finds a node
// by its exact key with one probe sequence while the key tree keeps the order.
// Open addressing with linear probing over 64-bit slots: a node's address in
// the low 48 bits, 8 bits of its key's hash and its distance from its home slot
// (255: count it again) in the 16 above, so that a probe reads a node only when
// those 8 bits agree. Should an address ever need the upper bits, the slots
// fall back to bare addresses and every probe compares keys. The capacity is a
// power of two, doubled before the index would be more than 4/5 full; removing
// shifts the slots after the gap back, so no marker lengthens later probes,
// and a table that removals leave less than 1/16 full shrinks to 1/4 full.
// Only growing and shrinking allocate; a failed growth leaves the index as it
// was, and a failed shrink leaves it larger. Keys come from outside, so the hash is seeded: each
// table takes the process's seed (HashSeed.h) when it is made, and an insert
// whose probe run grows longer than kLongestRun hashes the table again under
// a fresh seed (kept as it was when the memory for that cannot be had).
// A Tarnel user key is found under its stored form (StoredKey.h) from the
// words of four digits that its units stand for, made one per unit: no
// encoder, no heap or thread buffer, the same hash as the stored text's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <tarnel/Collection.h>
#include <tarnel/value/Unicode.h>

#include "collection/CollectionDetail.h"
#include "collection/CollectionState.h"
#include "collection/StoredKey.h"

namespace tnl::detail {

// Nested in the collection's one friend, so that it may read a node's key.
using KeyIndex = CollectionAccess::KeyIndex;

struct CollectionAccess::KeyIndex {
    using Node = Collection::Node;
    using Table = KeyTable;

    // The hash of a key under `seed`, over its UTF-16 code units: the low
    // bits choose the home slot, the top eight are kept beside the node's
    // address. The seed enters every round, so without it no one can tell
    // which keys share a home or which input cancels a round's product.
    static std::uint64_t hash(std::u16string_view key, std::uint64_t seed) noexcept;
    // The hash of a key under the table's seed.
    static std::uint64_t hash(const Table& table, std::u16string_view key) noexcept { return hash(key, table.seed); }
    // The probe run an insert may meet before the table is hashed again under
    // a fresh seed: random keys at 4/5 load reach it about once in 10^10 keys.
    static constexpr std::size_t kLongestRun = 1024;

    // The node under exactly `key`, or nullptr.
    static Node* find(const Table& table, std::u16string_view key) noexcept;
    // As find, for a key whose hash under the table's seed is `h` already.
    static Node* findHashed(const Table& table, std::u16string_view key, std::uint64_t h) noexcept;

    // hash(encodeStoredKey(userKey, fold), seed), bit for bit, from the
    // user key's units: the stored form is hashed word by word as it is made.
    static std::uint64_t hashUserKey(std::u16string_view userKey, bool fold, std::uint64_t seed) noexcept;
    // Whether `stored` == encodeStoredKey(userKey, fold), compared a group of
    // four digits (one 64-bit word) at a time.
    static bool isStoredFormOf(std::u16string_view stored, std::u16string_view userKey, bool fold) noexcept;
    // find(table, encodeStoredKey(userKey, fold)), without the stored form
    // being encoded through its tables or into a heap or thread buffer. A key
    // of fewer than kWordsOnStack units has its words put side by side on the
    // stack and is found as its stored form; a longer one is hashed and
    // compared word by word, each word made anew where it is needed.
    static constexpr std::size_t kWordsOnStack = 32;
    static Node* findUserKey(const Table& table, std::u16string_view userKey, bool fold) noexcept;
    // Makes room for `more` keys beyond those indexed; raises std::bad_alloc,
    // the index as it was, when the memory for a larger table cannot be had.
    static void reserve(Table& table, std::size_t more);
    // The hash of `key`, its home slot asked for from memory: a key about to
    // be added, whose slot the work before the insert can fetch meanwhile.
    static std::uint64_t hashAndPrefetch(const Table& table, std::u16string_view key) noexcept;
    // Asks memory for the home slot of a key of hash `h`.
    static void prefetchHome(const Table& table, std::uint64_t h) noexcept {
        if (table.slots) detail::prefetch(table.slots.get() + (h & table.mask));
    }
    // Fills an empty table with the `count` keyed nodes of the chain from
    // `first`, sized for them at once; raises std::bad_alloc, the table still
    // empty, when its memory cannot be had.
    static void build(Table& table, Node* first, std::size_t count);
    // Indexes a keyed node whose key, of hash `h`, is not indexed yet; reserve made room.
    static void insert(Table& table, Node* node, std::uint64_t h) noexcept;
    // Drops an indexed node, shrinking the table when it is left nearly
    // empty; a node the index does not hold is a fault of the caller
    // (asserted, and otherwise left alone).
    static void erase(Table& table, const Node* node) noexcept;
    // Turns every slot into a bare address, for good: what an address above
    // 2^48 forces, which leaves no room for the hash bits.
    static void dropHashBits(Table& table) noexcept;
    // The farthest any node lies from its home slot: how long a probe may run.
    static std::size_t longestRun(const Table& table) noexcept;
    // The slots only: their nodes are the collection's to free. The seed stays.
    static void clear(Table& table) noexcept;
    // Points every slot at the node that `moved` names for its own, keeping
    // its hash bits and distance: for nodes replaced by copies of themselves.
    template <class Moved>
    static void renameNodes(Table& table, Moved&& moved) noexcept;
    // Checks that the index holds exactly the `count` nodes of `keyed` (sorted
    // by address), each where a probe for its key finds it, with the hash bits
    // and distances it should carry; the first broken rule, or "" when all hold.
    static std::string check(const Table& table, const Node* const* keyed, std::size_t count);

  private:
    static constexpr std::uint64_t kAddressBits = (std::uint64_t{1} << 48) - 1;
    static constexpr int kTagShift = 48;
    static constexpr int kDistanceShift = 56;
    static constexpr std::uint64_t kUnknownDistance = 0xFF;

    static Node* nodeOf(const Table& table, std::uint64_t slot) noexcept {
        return reinterpret_cast<Node*>(static_cast<std::uintptr_t>(table.tagged ? slot & kAddressBits : slot));
    }
    // The hash bits a slot for a key with hash `h` carries, where a slot has them.
    static std::uint64_t tagOf(const Table& table, std::uint64_t h) noexcept {
        return table.tagged ? (h >> 56) << kTagShift : 0;
    }
    static std::uint64_t tagBitsOf(const Table& table, std::uint64_t slot) noexcept {
        return table.tagged ? slot & (std::uint64_t{0xFF} << kTagShift) : 0;
    }
    static bool holds(const Node* node, std::u16string_view key) noexcept {
        return node->keyLength_ == key.size() &&
               std::memcmp(node->key().data(), key.data(), key.size() * sizeof(char16_t)) == 0;
    }
    // findUserKey for a key of kWordsOnStack units or more, out of line so
    // that the short keys' path stays small where it is inlined.
    static Node* findLongUserKey(const Table& table, std::u16string_view userKey, bool fold) noexcept;
    // The first node from the home slot of hash `h` for which `holds` is
    // true, or nullptr at the first free slot.
    template <class Holds>
    static Node* probe(const Table& table, std::uint64_t h, Holds&& holds) noexcept;
    // Places `node`, of hash `h`, in the first free slot from its home; the
    // table has a free slot. Returns how far past its home it went.
    static std::size_t place(Table& table, Node* node, std::uint64_t h) noexcept;
    // Moves every node of `table` into `capacity` fresh slots hashed under
    // `seed`; raises std::bad_alloc, the table as it was, without the memory.
    static void rehash(Table& table, std::size_t capacity, std::uint64_t seed);
    // How far the slot at `at` lies past its node's home slot.
    static std::size_t distanceOf(const Table& table, std::uint64_t slot, std::size_t at) noexcept;
};

// The 128-bit product of `a` and `b`, its halves folded into 64 bits: every
// bit of either factor reaches most bits of the result.
inline std::uint64_t foldProduct(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t aLow = a & 0xFFFFFFFFu, aHigh = a >> 32, bLow = b & 0xFFFFFFFFu, bHigh = b >> 32;
    const std::uint64_t low = aLow * bLow, middle1 = aHigh * bLow, middle2 = aLow * bHigh, high = aHigh * bHigh;
    const std::uint64_t carry = ((low >> 32) + (middle1 & 0xFFFFFFFFu) + (middle2 & 0xFFFFFFFFu)) >> 32;
    const std::uint64_t productLow = low + (middle1 << 32) + (middle2 << 32);
    const std::uint64_t productHigh = high + (middle1 >> 32) + (middle2 >> 32) + carry;
    return productLow ^ productHigh;
#endif
}

inline std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t load32(const unsigned char* p) noexcept {
    std::uint32_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The rounds of KeyIndex::hash over `n` bytes, read through wordAt(offset),
// the 8 bytes from `offset` as load64 reads them; below 8 bytes the last one
// to seven bytes come from shortTail(offset, count, a, b). Text and user keys
// both hash through here, so their hashes cannot drift apart.
template <class WordAt, class ShortTail>
std::uint64_t hashRounds(std::size_t n, std::uint64_t seed, WordAt&& wordAt, ShortTail&& shortTail) noexcept {
    // Odd constants with about as many ones as zeros; the length goes in first,
    // so that keys that are prefixes of each other part at once.
    constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15u, k1 = 0xD6E8FEB86659FD93u, k2 = 0xA0761D6478BD642Fu,
                            k3 = 0xE7037ED1A0B428DBu;
    // Each round multiplies a seeded word by one that the chained state,
    // itself seeded, is mixed into: neither factor can be zeroed on purpose.
    std::uint64_t h = foldProduct(n ^ k0 ^ seed, k1);
    std::size_t at = 0;
    for (; n - at > 16; at += 16) h = foldProduct(wordAt(at) ^ k2 ^ seed, wordAt(at + 8) ^ h);
    // The last 1 to 16 bytes, read as two words that may overlap.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n - at >= 8) {
        a = wordAt(at);
        b = wordAt(n - 8);
    } else {
        shortTail(at, n - at, a, b);
    }
    return foldProduct(a ^ k3 ^ seed, b ^ h ^ k0);
}

inline std::uint64_t KeyIndex::hash(std::u16string_view key, std::uint64_t seed) noexcept {
    using detail::load32;
    using detail::load64;
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    return detail::hashRounds(
        key.size() * sizeof(char16_t), seed, [p](std::size_t at) { return load64(p + at); },
        [p](std::size_t at, std::size_t count, std::uint64_t& a, std::uint64_t& b) {
            if (count >= 4) {
                a = load32(p + at);
                b = load32(p + at + count - 4);
            } else if (count > 0) {
                a = p[at] | (std::uint64_t{p[at + 1]} << 8);
            }
        });
}

inline std::uint64_t KeyIndex::hashUserKey(std::u16string_view userKey, bool fold, std::uint64_t seed) noexcept {
    // The stored form is a word of prefix and a word per unit, a whole number
    // of words: the short tail never comes up.
    const std::uint64_t prefix = detail::storedKeyPrefixWord();
    const auto wordAt = [userKey, fold, prefix](std::size_t at) {
        if (at == 0) return prefix;
        const char16_t unit = userKey[at / sizeof(std::uint64_t) - 1];
        return detail::storedKeyGroupWord(fold ? asciiLower(unit) : unit);
    };
    return detail::hashRounds(detail::storedKeyLength(userKey.size()) * sizeof(char16_t), seed, wordAt,
                              [](std::size_t, std::size_t, std::uint64_t&, std::uint64_t&) {});
}

inline bool KeyIndex::isStoredFormOf(std::u16string_view stored, std::u16string_view userKey, bool fold) noexcept {
    if (stored.size() != detail::storedKeyLength(userKey.size())) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(stored.data());
    if (detail::load64(p) != detail::storedKeyPrefixWord()) return false;
    constexpr std::size_t groupBytes = detail::kStoredKeyGroup * sizeof(char16_t);
    p += detail::kStoredKeyPrefix.size() * sizeof(char16_t);
    for (std::size_t i = 0; i < userKey.size(); ++i, p += groupBytes) {
        const char16_t unit = fold ? asciiLower(userKey[i]) : userKey[i];
        if (detail::load64(p) != detail::storedKeyGroupWord(unit)) return false;
    }
    return true;
}

inline std::uint64_t KeyIndex::hashAndPrefetch(const Table& table, std::u16string_view key) noexcept {
    const std::uint64_t h = hash(table, key);
    prefetchHome(table, h);
    return h;
}

template <class Holds>
KeyIndex::Node* KeyIndex::probe(const Table& table, std::uint64_t h, Holds&& holds) noexcept {
    const std::uint64_t tag = tagOf(table, h);
    const std::uint64_t* slots = table.slots.get();
    for (std::size_t at = h & table.mask;; at = (at + 1) & table.mask) {
        const std::uint64_t slot = slots[at];
        if (slot == 0) return nullptr;
        if (tagBitsOf(table, slot) == tag) {
            Node* node = nodeOf(table, slot);
            if (holds(node)) return node;
        }
    }
}

inline KeyIndex::Node* KeyIndex::find(const Table& table, std::u16string_view key) noexcept {
    if (table.used == 0) return nullptr;
    return findHashed(table, key, hash(table, key));
}

inline KeyIndex::Node* KeyIndex::findHashed(const Table& table, std::u16string_view key, std::uint64_t h) noexcept {
    if (table.used == 0) return nullptr;
    return probe(table, h, [key](const Node* node) { return holds(node, key); });
}

inline KeyIndex::Node* KeyIndex::findUserKey(const Table& table, std::u16string_view userKey, bool fold) noexcept {
    if (table.used == 0) return nullptr;
    if (userKey.size() >= kWordsOnStack) return findLongUserKey(table, userKey, fold);
    // Made in one tight loop, the words leave the hash and the comparison
    // with a node's key (one memcmp) few instructions: a lookup in a loop
    // waits for its slot and its node, and the fewer instructions queue behind
    // those fetches, the sooner the next lookup's fetches start. Making the
    // words inside the hash and again for each comparison measured slower
    // where the user key itself had to come from memory.
    char16_t stored[detail::kStoredKeyGroup * kWordsOnStack];
    const std::uint64_t prefix = detail::storedKeyPrefixWord();
    std::memcpy(stored, &prefix, sizeof prefix);
    for (std::size_t i = 0; i < userKey.size(); ++i) {
        const std::uint64_t word = detail::storedKeyGroupWord(fold ? asciiLower(userKey[i]) : userKey[i]);
        std::memcpy(stored + detail::kStoredKeyGroup * (i + 1), &word, sizeof word);
    }
    return find(table, std::u16string_view(stored, detail::storedKeyLength(userKey.size())));
}

template <class Moved>
void KeyIndex::renameNodes(Table& table, Moved&& moved) noexcept {
    const auto addressOf = [&](std::uint64_t slot) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(moved(nodeOf(table, slot))));
    };
    // Whether the hash bits still fit is settled before any slot changes, so
    // that no slot is renamed twice.
    for (std::size_t at = 0; table.tagged && table.slots && at <= table.mask; ++at)
        if (table.slots[at] != 0 && (addressOf(table.slots[at]) & ~kAddressBits) != 0) dropHashBits(table);
    for (std::size_t at = 0; table.slots && at <= table.mask; ++at) {
        std::uint64_t& slot = table.slots[at];
        if (slot == 0) continue;
        const std::uint64_t kept = table.tagged ? slot & ~kAddressBits : 0;
        slot = addressOf(slot) | kept;
    }
}

}  // namespace tnl::detail
