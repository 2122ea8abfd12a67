// CollectionTestAccess: the test-access friend of Collection. It reaches the
// private building blocks so that a test can break one invariant at a time
// and see verify() notice it. Tests only; never installed.
#pragma once

#include <cstdint>

#include <tarnel/Collection.h>

#include "collection/RedBlackTree.h"

namespace tnl {

struct CollectionTestAccess {
    static void unlink(Collection& c, Collection::Node* n) { c.unlink(n); }
    static void linkBefore(Collection& c, Collection::Node* n, Collection::Node* next) {
        c.linkBefore(n, next);
    }
    static void treeErase(Collection& c, Collection::Node* n) { c.treeErase(n); }
    static void treeInsert(Collection& c, Collection::Node* n) { c.treeInsert(n); }
    static void rotateLeft(Collection& c, Collection::Node* n) {
        RedBlackTree::rotateLeft(c.root_, c.nil_, n);
    }
    static void rotateRight(Collection& c, Collection::Node* n) {
        RedBlackTree::rotateRight(c.root_, c.nil_, n);
    }
    static std::int32_t& count(Collection& c) { return c.count_; }
    static std::int32_t& cursorPosition(Collection& c) { return *c.threadCursorPosition(); }
};

}  // namespace tnl
