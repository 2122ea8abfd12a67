// CollectionTestAccess: the test-access friend of Collection. It reaches the
// private building blocks so that a test can break one invariant at a time
// and see verify() notice it. Tests only; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarnel/Collection.h>

#include "collection/KeyIndex.h"
#include "collection/RedBlackTree.h"

namespace tnl {

struct CollectionTestAccess {
    static void unlink(Collection& c, Collection::Node* n) { c.unlink(n); }
    static void linkBefore(Collection& c, Collection::Node* n, Collection::Node* next) { c.linkBefore(n, next); }
    static void treeErase(Collection& c, Collection::Node* n) { c.treeErase(n); }
    static void treeInsert(Collection& c, Collection::Node* n) { c.treeInsert(n); }
    static void rotateLeft(Collection& c, Collection::Node* n) { RedBlackTree::rotateLeft(c.root_, c.nil_, n); }
    static void rotateRight(Collection& c, Collection::Node* n) { RedBlackTree::rotateRight(c.root_, c.nil_, n); }
    static std::int32_t& count(Collection& c) { return c.count_; }
    /// The slots of the key index, 0 while it has none.
    static std::size_t keySlots(const Collection& c) { return c.keys_.slots ? c.keys_.mask + 1 : 0; }
    /// Where the key index's slots lie (nullptr while it has none).
    static const void* keySlotsAddress(const Collection& c) { return c.keys_.slots.get(); }
    /// Whether the key tree is built.
    static bool treeBuilt(const Collection& c) { return c.treeBuilt(); }
    /// Builds the key tree, as the node view's first use does.
    static void buildTree(const Collection& c) { c.ensureTree(); }
    /// Whether a lookup by key has built the key index.
    static bool keysIndexed(const Collection& c) { return c.keysIndexed(); }
    /// The key index as it is where node addresses leave no room for hash bits.
    static void dropKeyHashBits(Collection& c) { KeyIndex::dropHashBits(c.keys_); }
    /// Clears one slot of the key index that names a node, so verify must notice.
    static void forgetOneIndexedKey(Collection& c) {
        for (std::size_t at = 0; at <= c.keys_.mask; ++at) {
            if (c.keys_.slots[at] != 0) {
                c.keys_.slots[at] = 0;
                return;
            }
        }
    }
    static std::int32_t& cursorPosition(Collection& c) { return *c.threadCursorPosition(); }
    /// The seed the key index hashes under (0 while it has no slots).
    static std::uint64_t keySeed(const Collection& c) { return c.keys_.seed; }
    /// The farthest any key of the index lies from its home slot.
    static std::size_t longestKeyRun(const Collection& c) { return KeyIndex::longestRun(c.keys_); }
    /// Erases `n` from the key index of `c`, whether or not the index holds it.
    static void eraseFromKeyIndex(Collection& c, const Collection::Node* n) { KeyIndex::erase(c.keys_, n); }
};

}  // namespace tnl
