// RedBlackTree: rotations, the insert and erase fix-ups and the balanced
// build over Collection::Node (see RedBlackTree.h). The left and right cases
// of each fix-up mirror each other line for line, as the algorithm is written;
// folding them into one with a side parameter would cost a branch per link.
#include "collection/RedBlackTree.h"

#include <bit>

namespace tnl {

using detail::RedBlackTree;

// Needs a right child that is not nil: y rises into x's place and x becomes its left child. y's
// old left subtree, whose keys lie between the two, changes sides, so the key order holds; colours
// are left to the caller.
void RedBlackTree::rotateLeft(Node*& root, Node* nil, Node* x) noexcept {
    Node* y = x->right_;
    x->right_ = y->left_;
    // nil's parent link is left alone here, since the fix-up in erase may be standing on nil and
    // still needs that link to climb.
    if (y->left_ != nil) y->left_->parent_ = x;
    y->parent_ = x->parent_;
    if (x->parent_ == nil)
        root = y;
    else if (x == x->parent_->left_)
        x->parent_->left_ = y;
    else
        x->parent_->right_ = y;
    y->left_ = x;
    x->parent_ = y;
}

void RedBlackTree::rotateRight(Node*& root, Node* nil, Node* x) noexcept {
    Node* y = x->left_;
    x->left_ = y->right_;
    if (y->right_ != nil) y->right_->parent_ = x;
    y->parent_ = x->parent_;
    if (x->parent_ == nil)
        root = y;
    else if (x == x->parent_->right_)
        x->parent_->right_ = y;
    else
        x->parent_->left_ = y;
    y->right_ = x;
    x->parent_ = y;
}

// The caller has found the free place under `parent`; with nil as parent the tree is empty and
// `left` is ignored. A red leaf adds no black node to any path, so only a red parent can need
// repair.
void RedBlackTree::attach(Node*& root, Node* nil, Node* node, Node* parent, bool left) noexcept {
    node->parent_ = parent;
    node->left_ = nil;
    node->right_ = nil;
    node->red_ = true;
    if (parent == nil)
        root = node;
    else if (left)
        parent->left_ = node;
    else
        parent->right_ = node;

    Node* z = node;
    // The root's parent is the black nil, which ends the climb there. A red parent is therefore
    // not the root, and `grand` is a real node.
    while (z->parent_->red_) {
        Node* grand = z->parent_->parent_;
        if (z->parent_ == grand->left_) {
            Node* uncle = grand->right_;
            if (uncle->red_) {
                // Moving grand's black down to both its children keeps the black count of every
                // path, but grand, now red, may clash with its own parent two levels up.
                z->parent_->red_ = false;
                uncle->red_ = false;
                grand->red_ = true;
                z = grand;
            } else {
                // An inner grandchild is first turned into an outer one, as the rotation at grand
                // would otherwise only move the red pair to the other side.
                if (z == z->parent_->right_) {
                    z = z->parent_;
                    rotateLeft(root, nil, z);
                }
                z->parent_->red_ = false;
                z->parent_->parent_->red_ = true;
                rotateRight(root, nil, z->parent_->parent_);
            }
        } else {  // the mirror image of the case above (see the top of the file)
            Node* uncle = grand->left_;
            if (uncle->red_) {
                z->parent_->red_ = false;
                uncle->red_ = false;
                grand->red_ = true;
                z = grand;
            } else {
                if (z == z->parent_->left_) {
                    z = z->parent_;
                    rotateRight(root, nil, z);
                }
                // Adding 10, 20, 30 in order ends here: 20 turns black, 10 red, and the left
                // rotation at 10 makes 20 the root over two red children. The top is black, so the
                // loop stops.
                z->parent_->red_ = false;
                z->parent_->parent_->red_ = true;
                rotateLeft(root, nil, z->parent_->parent_);
            }
        }
    }
    // Covers a first node and a recolouring that reached the root; a black root adds one to every
    // path alike.
    root->red_ = false;
    nil->parent_ = nil;
}

// Puts `with` in the place of `gone` under gone's parent. The sentinel's
// parent link is written on purpose: the erase fix-up starts from it.
void RedBlackTree::transplant(Node*& root, Node* nil, Node* gone, Node* with) noexcept {
    if (gone->parent_ == nil)
        root = with;
    else if (gone == gone->parent_->left_)
        gone->parent_->left_ = with;
    else
        gone->parent_->right_ = with;
    with->parent_ = gone->parent_;
}

// Restores the black heights after a black node left the tree: `x` took its
// place and counts one black short.
void RedBlackTree::eraseFixup(Node*& root, Node* nil, Node* x) noexcept {
    while (x != root && !x->red_) {
        if (x == x->parent_->left_) {
            Node* sibling = x->parent_->right_;
            if (sibling->red_) {
                sibling->red_ = false;
                x->parent_->red_ = true;
                rotateLeft(root, nil, x->parent_);
                sibling = x->parent_->right_;
            }
            if (!sibling->left_->red_ && !sibling->right_->red_) {
                sibling->red_ = true;
                x = x->parent_;
            } else {
                if (!sibling->right_->red_) {
                    sibling->left_->red_ = false;
                    sibling->red_ = true;
                    rotateRight(root, nil, sibling);
                    sibling = x->parent_->right_;
                }
                sibling->red_ = x->parent_->red_;
                x->parent_->red_ = false;
                sibling->right_->red_ = false;
                rotateLeft(root, nil, x->parent_);
                x = root;
            }
        } else {  // the mirror image of the case above (see the top of the file)
            Node* sibling = x->parent_->left_;
            if (sibling->red_) {
                sibling->red_ = false;
                x->parent_->red_ = true;
                rotateRight(root, nil, x->parent_);
                sibling = x->parent_->left_;
            }
            if (!sibling->right_->red_ && !sibling->left_->red_) {
                sibling->red_ = true;
                x = x->parent_;
            } else {
                if (!sibling->left_->red_) {
                    sibling->right_->red_ = false;
                    sibling->red_ = true;
                    rotateLeft(root, nil, sibling);
                    sibling = x->parent_->left_;
                }
                sibling->red_ = x->parent_->red_;
                x->parent_->red_ = false;
                sibling->left_->red_ = false;
                rotateRight(root, nil, x->parent_);
                x = root;
            }
        }
    }
    x->red_ = false;
}

void RedBlackTree::erase(Node*& root, Node* nil, Node* node) noexcept {
    Node* x = nullptr;
    bool removedBlack = !node->red_;
    if (node->left_ == nil) {
        x = node->right_;
        transplant(root, nil, node, node->right_);
    } else if (node->right_ == nil) {
        x = node->left_;
        transplant(root, nil, node, node->left_);
    } else {
        Node* successor = node->right_;
        while (successor->left_ != nil) successor = successor->left_;
        removedBlack = !successor->red_;
        x = successor->right_;
        if (successor->parent_ == node) {
            x->parent_ = successor;
        } else {
            transplant(root, nil, successor, successor->right_);
            successor->right_ = node->right_;
            successor->right_->parent_ = successor;
        }
        transplant(root, nil, node, successor);
        successor->left_ = node->left_;
        successor->left_->parent_ = successor;
        successor->red_ = node->red_;
    }

    if (removedBlack) eraseFixup(root, nil, x);

    nil->parent_ = nil;
    nil->red_ = false;
    node->left_ = nullptr;
    node->right_ = nullptr;
    node->parent_ = nullptr;
    node->red_ = false;
}

Collection::Node* RedBlackTree::buildBalanced(Node* const* sorted, std::size_t count, Node* nil) noexcept {
    const int levels = static_cast<int>(std::bit_width(count));
    const int redDepth = std::has_single_bit(count + 1) ? -1 : levels - 1;
    Node* root = buildLevel(sorted, count, 0, redDepth, nil, nil);
    nil->parent_ = nil;
    return root;
}

Collection::Node* RedBlackTree::buildLevel(Node* const* sorted, std::size_t count, int depth, int redDepth,
                                           Node* parent, Node* nil) noexcept {
    if (count == 0) return nil;
    const std::size_t mid = (count - 1) / 2;
    Node* node = sorted[mid];
    node->parent_ = parent;
    node->red_ = depth == redDepth;
    node->left_ = buildLevel(sorted, mid, depth + 1, redDepth, node, nil);
    node->right_ = buildLevel(sorted + mid + 1, count - mid - 1, depth + 1, redDepth, node, nil);
    return node;
}

Collection::Node* RedBlackTree::buildBalancedFromList(Node* head, std::size_t count, Node* nil) noexcept {
    const int levels = static_cast<int>(std::bit_width(count));
    const int redDepth = std::has_single_bit(count + 1) ? -1 : levels - 1;
    Node* root = buildLevelFromList(head, count, 0, redDepth, nil, nil);
    nil->parent_ = nil;
    return root;
}

// As buildLevel, the nodes taken from the list in order: the left subtree
// first, then the node (whose right link names the next in the list until
// its right subtree replaces it), then the right subtree.
Collection::Node* RedBlackTree::buildLevelFromList(Node*& head, std::size_t count, int depth, int redDepth,
                                                   Node* parent, Node* nil) noexcept {
    if (count == 0) return nil;
    const std::size_t mid = (count - 1) / 2;
    Node* left = buildLevelFromList(head, mid, depth + 1, redDepth, nullptr, nil);
    Node* node = head;
    head = node->right_;
    node->parent_ = parent;
    node->red_ = depth == redDepth;
    node->left_ = left;
    if (left != nil) left->parent_ = node;
    node->right_ = buildLevelFromList(head, count - mid - 1, depth + 1, redDepth, node, nil);
    return node;
}

Collection::Node* RedBlackTree::boundNeighbour(const Node* bound, Node* nil, bool least) noexcept {
    // The least node has no left child and is a left child or the root, so its
    // successor is the least of its right subtree, else its parent; the same
    // holds for the greatest node with the sides swapped.
    Node* near = least ? bound->right_ : bound->left_;
    if (near == nil) return bound->parent_;
    for (Node* next = least ? near->left_ : near->right_; next != nil; next = least ? next->left_ : next->right_)
        near = next;
    return near;
}

}  // namespace tnl
