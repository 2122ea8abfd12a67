// CollectionTestAccess: the test access to Collection's internals. It reaches the
// private building blocks so that a test can break one invariant at a time
// and see verify() notice it. Tests only; never installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tarnel/Collection.h>

#include "collection/CollectionState.h"
#include "collection/KeyIndex.h"
#include "collection/RedBlackTree.h"

namespace tnl {

using detail::KeyIndex;
using detail::RedBlackTree;

// The collection's internals come through its one friend, detail::CollectionAccess.
struct CollectionTestAccess {
    using Access = detail::CollectionAccess;
    static void unlink(Collection& c, Collection::Node* n) { Access::unlink(c, n); }
    static void linkBefore(Collection& c, Collection::Node* n, Collection::Node* next) {
        Access::linkBefore(c, n, next);
    }
    static void treeErase(Collection& c, Collection::Node* n) { Access::treeErase(c, n); }
    static void treeInsert(Collection& c, Collection::Node* n) { Access::treeInsert(c, n); }
    static void rotateLeft(Collection& c, Collection::Node* n) {
        RedBlackTree::rotateLeft(Access::root(c), Access::nil(c), n);
    }
    static void rotateRight(Collection& c, Collection::Node* n) {
        RedBlackTree::rotateRight(Access::root(c), Access::nil(c), n);
    }
    static std::int32_t& count(Collection& c) { return Access::count(c); }
    /// The slots of the key index, 0 while it has none.
    static std::size_t keySlots(const Collection& c) { return keys(c).slots ? keys(c).mask + 1 : 0; }
    /// Where the key index's slots lie (nullptr while it has none).
    static const void* keySlotsAddress(const Collection& c) { return keys(c).slots.get(); }
    /// Whether the key tree is built.
    static bool treeBuilt(const Collection& c) { return Access::state(c).treeBuilt(); }
    /// Builds the key tree, as the node view's first use does.
    static void buildTree(const Collection& c) { Access::ensureTree(c); }
    /// Whether a lookup by key has built the key index.
    static bool keysIndexed(const Collection& c) { return Access::state(c).keysIndexed(); }
    /// The key index as it is where node addresses leave no room for hash bits.
    static void dropKeyHashBits(Collection& c) { KeyIndex::dropHashBits(keys(c)); }
    /// Clears one slot of the key index that names a node, so verify must notice.
    static void forgetOneIndexedKey(Collection& c) {
        detail::KeyTable& table = keys(c);
        for (std::size_t at = 0; at <= table.mask; ++at) {
            if (table.slots[at] != 0) {
                table.slots[at] = 0;
                return;
            }
        }
    }
    static std::int32_t& cursorPosition(Collection& c) { return *Access::threadCursorPosition(c); }
    /// The seed the key index hashes under (0 while it has no slots).
    static std::uint64_t keySeed(const Collection& c) { return keys(c).seed; }
    /// The farthest any key of the index lies from its home slot.
    static std::size_t longestKeyRun(const Collection& c) { return KeyIndex::longestRun(keys(c)); }
    /// Erases `n` from the key index of `c`, whether or not the index holds it.
    static void eraseFromKeyIndex(Collection& c, const Collection::Node* n) { KeyIndex::erase(keys(c), n); }

  private:
    static detail::KeyTable& keys(const Collection& c) { return Access::state(c).keys_; }
};

}  // namespace tnl
