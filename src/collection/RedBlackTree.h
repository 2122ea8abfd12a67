// RedBlackTree: the red-black algorithms over Collection::Node, apart from the
// collection that keeps its keyed nodes in the tree. Every function works on a
// tree named by its root (which rotations may change) and its sentinel, the
// node that stands for every absent child; none of them compares keys, so
// where a node goes is the caller's to find.
#pragma once

#include <bit>
#include <cstddef>
#include <string>

#include <tarnel/Collection.h>

#include "collection/CollectionState.h"

namespace tnl::detail {

// Nested in the collection's one friend, so that it may reach a node's tree links.
using RedBlackTree = CollectionAccess::RedBlackTree;

struct CollectionAccess::RedBlackTree {
    using Node = Collection::Node;

    static void rotateLeft(Node*& root, Node* nil, Node* x) noexcept;
    static void rotateRight(Node*& root, Node* nil, Node* x) noexcept;
    // Hangs `node` under `parent` (the sentinel: as the root) on the side
    // `left`, red, and restores the colour rules.
    static void attach(Node*& root, Node* nil, Node* node, Node* parent, bool left) noexcept;
    // Takes `node` out of the tree, restores the colour rules and clears its
    // tree links, so that it reads as a keyless node.
    static void erase(Node*& root, Node* nil, Node* node) noexcept;
    // The root of a tree over `sorted`, built by halving: its leaves lie on
    // its last two levels, the last of them red unless it is full, so that
    // every path holds as many black nodes.
    static Node* buildBalanced(Node* const* sorted, std::size_t count, Node* nil) noexcept;
    /// The same tree over the `count` nodes of a list sorted by key and linked
    /// through their right links, from `head`; allocates nothing.
    static Node* buildBalancedFromList(Node* head, std::size_t count, Node* nil) noexcept;

    // The node next in key order to `bound`, the least node of the tree when
    // `least` (else the greatest), toward the middle; the sentinel for none.
    static Node* boundNeighbour(const Node* bound, Node* nil, bool least) noexcept;

    // Checks the red-black rules below `root`, a tree over `keys` nodes: child
    // and parent links, no red node with a red child, equal black heights, no
    // path deeper than such a tree can be (which also ends a walk round a cycle). `admit` sees each
    // node before its links are checked and `inOrder` each node in key order; either may name a
    // broken rule, as a non-empty text, which ends the check. Returns the first broken rule, or an
    // empty text when all hold.
    template <class Admit, class InOrder>
    static std::string check(const Node* root, const Node* nil, std::size_t keys, Admit&& admit, InOrder&& inOrder);

  private:
    static Node* buildLevel(Node* const* sorted, std::size_t count, int depth, int redDepth, Node* parent,
                            Node* nil) noexcept;
    static Node* buildLevelFromList(Node*& head, std::size_t count, int depth, int redDepth, Node* parent,
                                    Node* nil) noexcept;
    static void transplant(Node*& root, Node* nil, Node* gone, Node* with) noexcept;
    static void eraseFixup(Node*& root, Node* nil, Node* x) noexcept;
};

template <class Admit, class InOrder>
std::string RedBlackTree::check(const Node* root, const Node* nil, std::size_t keys, Admit&& admit, InOrder&& inOrder) {
    const int depthLimit = 2 * static_cast<int>(std::bit_width(keys + 1)) + 1;
    std::string problem;
    // The black height below `node`, or -1 once `problem` names a broken rule.
    auto visit = [&](auto& self, const Node* node, int depth) -> int {
        if (node == nil) return 1;
        if (depth > depthLimit) {
            problem = "the tree is deeper than a red-black tree over " + std::to_string(keys) + " keys can be";
            return -1;
        }
        problem = admit(node);
        if (!problem.empty()) return -1;
        if (node->left_ == nullptr || node->right_ == nullptr) {
            problem = "a keyed node in the tree lacks a child link";
            return -1;
        }
        if (node->left_ != nil && node->left_->parent_ != node) {
            problem = "a left child's parent link is broken";
            return -1;
        }
        if (node->right_ != nil && node->right_->parent_ != node) {
            problem = "a right child's parent link is broken";
            return -1;
        }
        if (node->red_ && (node->left_->red_ || node->right_->red_)) {
            problem = "a red node has a red child";
            return -1;
        }
        const int left = self(self, node->left_, depth + 1);
        if (left < 0) return -1;
        problem = inOrder(node);
        if (!problem.empty()) return -1;
        const int right = self(self, node->right_, depth + 1);
        if (right < 0) return -1;
        if (left != right) {
            problem = "two paths hold different numbers of black nodes";
            return -1;
        }
        return left + (node->red_ ? 0 : 1);
    };
    visit(visit, root, 1);
    return problem;
}

}  // namespace tnl::detail
