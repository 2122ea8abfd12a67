// CollectionState: what a Collection keeps out of its public header: the hash
// index's table, the slabs its nodes live in, the position index, and the
// flags and locks under which the key tree, the key index and the position
// index are each published once (written under the lock, the flag set with
// release, read only after the flag is seen with acquire; dropped or changed
// only by a change, which has exclusive access). Also CollectionAccess, the
// one friend of Collection and its nodes: the building blocks whose
// parameters are internal, the hot paths inline for the library's own
// callers, and, nested in it, the red-black algorithms and the key index.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnel/Collection.h>

#include "collection/HashedKey.h"
#include "collection/NodeSlabs.h"

namespace tnl::detail {

/// Frees a key index's slots, which lie in huge pages when `huge` (KeyIndex.cpp).
struct SlotsRelease {
    SlotsRelease() noexcept : huge(false) {}
    explicit SlotsRelease(bool hugePages) noexcept : huge(hugePages) {}
    void operator()(std::uint64_t* slots) const noexcept;
    bool huge;
};

/// The hash index over the keyed nodes (KeyIndex.h): mask + 1 slots, a power
/// of two, `used` of them naming a node; each slot is a node's address with
/// bits of its key's hash above it while `tagged`, its bare address otherwise.
/// A table of 2 MiB or more lies in huge pages.
struct KeyTable {
    std::unique_ptr<std::uint64_t[], SlotsRelease> slots;
    std::size_t mask = 0;
    std::size_t used = 0;
    std::uint64_t seed = 0;  ///< what the keys are hashed under, from the table's making
    bool tagged = true;
};

/// Where a key goes in the tree: under `parent` on the side `left`, or
/// `found` when a node holds it already.
struct InsertPoint {
    Collection::Node* parent = nullptr;
    bool left = false;
    Collection::Node* found = nullptr;
    /// The key's hash for the hash index, when `hashed`: taken before the
    /// descent, whose work then hides the fetch of the key's slot.
    bool hashed = false;
    std::uint64_t hash = 0;
    /// Before the key tree is built: the key comes after the greatest key,
    /// which it becomes.
    bool pastGreatest = false;
};

struct CollectionState {
    /// The key tree, built once under treeBuilding_ and published by treeBuilt_.
    std::atomic<bool> treeBuilt_{false};
    std::mutex treeBuilding_;
    /// Built by the first lookup by key, as positions_ is by walks: written
    /// under keyIndexing_ before keysIndexed_ is set (release), read only after
    /// keysIndexed_ is seen (acquire); once built, every change keeps it.
    KeyTable keys_;
    std::atomic<bool> keysIndexed_{false};
    std::mutex keyIndexing_;
    /// The slabs the nodes live in; there only while some node lives in one.
    std::unique_ptr<NodeSlabs> slabs_;
    /// Steps walked along the chain since the last change, and the position
    /// index they paid for: positions_ is written under indexing_ before
    /// indexed_ is set (release), read only after indexed_ is seen (acquire),
    /// and dropped only by a change.
    std::atomic<std::int64_t> walked_{0};
    std::atomic<bool> indexed_{false};
    std::mutex indexing_;
    std::vector<Collection::Node*> positions_;

    /// Whether the key tree is built, as seen by a change, which has exclusive access.
    bool treeBuilt() const noexcept { return treeBuilt_.load(std::memory_order_relaxed); }
    /// Whether the key index is built, as seen by a change, which has exclusive access.
    bool keysIndexed() const noexcept { return keysIndexed_.load(std::memory_order_relaxed); }
};

struct CollectionAccess {
    using Node = Collection::Node;
    struct KeyIndex;      ///< the hash index over the keys (KeyIndex.h)
    struct RedBlackTree;  ///< the tree algorithms (RedBlackTree.h)

    static CollectionState& state(const Collection& c) noexcept { return *c.state_; }

    /// Collection::prefetchHashedKey and addAtEndHashed, for the set
    /// operations' look-ahead and the results it fills.
    static HashedKey prefetchHashedKey(const Collection& c, std::u16string_view storedKey) noexcept {
        return c.prefetchHashedKey(storedKey);
    }
    static void addAtEndHashed(Collection& c, const Variant& item, std::u16string_view storedKey,
                               const HashedKey& hashed) {
        c.addAtEndHashed(item, storedKey, hashed);
    }

    /// nodeAt for both constnesses; the cursor it moves is the thread's, not
    /// the collection's. Inline for the indexed case, which a loop over
    /// positions reaches after its first pass and which is one load; the walk
    /// along the chain (walkChain) stays out of line.
    static Node* walkTo(const Collection& c, std::int32_t position) noexcept {
        // One unsigned comparison checks 1..count_; the index answers without
        // the cursor, exactly as walkChain does once it is built.
        const CollectionState& s = *c.state_;
        if (s.indexed_.load(std::memory_order_acquire) &&
            static_cast<std::uint32_t>(position) - 1U < static_cast<std::uint32_t>(c.count_))
            return s.positions_[static_cast<std::size_t>(position - 1)];
        return c.walkChain(position);
    }

    /// Adding: the insert point of a key that must be new (raises 457 when it
    /// is not; none for no key), and linking a new node just before `next`
    /// (nullptr: at the end) once every argument has been checked.
    static InsertPoint placeForNewKey(const Collection& c, std::optional<std::u16string_view> key,
                                      const HashedKey* hashed = nullptr);
    /// The insert point of `key`, or its holder; hashed when the key index is
    /// built, by `hashed` when given and taken under the index's seed.
    static InsertPoint placeForKey(const Collection& c, std::u16string_view key,
                                   const HashedKey* hashed = nullptr) noexcept;
    /// `V` is const Variant& (copied) or Variant (moved, once nothing can fail).
    template <class V>
    static void insertNew(Collection& c, V&& item, std::optional<std::u16string_view> key, const InsertPoint& at,
                          Node* next);
    /// `atEndFirst`: try the greatest key first, which makes adding keys in
    /// ascending order cost one comparison per item.
    static InsertPoint locate(const Collection& c, std::u16string_view key, bool atEndFirst = false) noexcept;
    static void treeAttach(Collection& c, Node* node, const InsertPoint& at);
    /// A new node from `slabs`, or of its own for nullptr, holding `item`
    /// (const Variant&: copied; Variant: moved, which cannot fail, once the
    /// node's memory is there); and freeing one.
    template <class V>
    static Node* makeNodeIn(NodeSlabs* slabs, V&& item, std::optional<std::u16string_view> key);
    static void destroyNodeIn(NodeSlabs* slabs, Node* node) noexcept;

    // The private building blocks, for the test support, which breaks one
    // invariant at a time to see verify() notice it.
    static void unlink(Collection& c, Node* n) { c.unlink(n); }
    static void linkBefore(Collection& c, Node* n, Node* next) { c.linkBefore(n, next); }
    static void treeErase(Collection& c, Node* n) { c.treeErase(n); }
    static void treeInsert(Collection& c, Node* n) { c.treeInsert(n); }
    static Node*& root(Collection& c) noexcept { return c.root_; }
    static Node* nil(const Collection& c) noexcept { return c.nil_; }
    static std::int32_t& count(Collection& c) noexcept { return c.count_; }
    static void ensureTree(const Collection& c) noexcept { c.ensureTree(); }
    static std::int32_t* threadCursorPosition(const Collection& c) noexcept { return c.threadCursorPosition(); }
};

}  // namespace tnl::detail
