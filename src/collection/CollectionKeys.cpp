// Collection's key tree: where a key is or would go, and keeping the tree,
// its least and greatest keys and the prefix they share current as keyed
// nodes come and go. The red-black rules are RedBlackTree's to keep.
//
// A descent skips the units that the search key is known to share with every
// key of the subtree: at the root those it shares with the least key within
// the prefix common to the least and the greatest key, below it the shorter
// of its common prefixes with the nearest smaller and greater ancestor.
// Stored keys often share long prefixes. Adding past the greatest key, as
// adding keys in ascending order does, costs one comparison.
#include <tarnel/Collection.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "collection/CollectionDetail.h"
#include "collection/KeyIndex.h"
#include "collection/RedBlackTree.h"

namespace tnl {

using collection_detail::compareKeys;
using collection_detail::raiseAbsentKey;

namespace {

// Asks for the cache lines a descent reads next at `node`: its links and the
// end of its key just before them. A descent issues this for both children
// before it compares, so the next level's loads overlap with this one's work.
inline void prefetchNode(const void* node) noexcept {
    collection_detail::prefetch(node);
    collection_detail::prefetch(static_cast<const unsigned char*>(node) - 48);
}

}  // namespace

Collection::InsertPoint Collection::locate(std::u16string_view key, bool atEndFirst) const noexcept {
    InsertPoint at{nil_, false, nullptr};
    if (root_ == nil_) return at;
    // The units the key shares with every key of the tree: as many of the
    // shared prefix as it has in common with the least key.
    std::size_t shared = 0;
    {
        const std::size_t limit = std::min(sharedPrefix_, key.size());
        compareKeys(key.substr(0, limit), least_->key().substr(0, limit), 0, shared);
    }
    if (atEndFirst) {
        std::size_t common = 0;
        const int order = compareKeys(key, greatest_->key(), shared, common);
        if (order > 0) return InsertPoint{greatest_, false, nullptr};
        if (order == 0) {
            at.found = greatest_;
            return at;
        }
    }
    std::size_t belowCommon = shared;  // with the nearest ancestor whose key is smaller
    std::size_t aboveCommon = shared;  // with the nearest ancestor whose key is greater
    for (Node* node = root_; node != nil_;) {
        prefetchNode(node->left_);
        prefetchNode(node->right_);
        std::size_t common = 0;
        const int order = compareKeys(key, node->key(), std::min(belowCommon, aboveCommon), common);
        if (order == 0) {
            at.found = node;
            return at;
        }
        at.parent = node;
        at.left = order < 0;
        if (at.left) {
            aboveCommon = common;
            node = node->left_;
        } else {
            belowCommon = common;
            node = node->right_;
        }
    }
    return at;
}

const Variant& Collection::Item(std::u16string_view key) const {
    return nodeForKeyOrRaise(key)->value;
}

Collection::Node* Collection::lookup(std::u16string_view key) const noexcept {
    if (keysIndexed_.load(std::memory_order_acquire) || indexKeys()) return KeyIndex::find(keys_, key);
    return locate(key).found;
}

Collection::Node* Collection::lookupIfIndexed(std::u16string_view key) const noexcept {
    if (keysIndexed_.load(std::memory_order_acquire)) return KeyIndex::find(keys_, key);
    return locate(key).found;
}

bool Collection::indexKeys() const noexcept {
    if (root_ == nil_) return false;  // no key to find: the descent ends at once
    // A thread that finds another one building the index descends the tree
    // instead of waiting for it.
    std::unique_lock lock(keyIndexing_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    if (keysIndexed_.load(std::memory_order_relaxed)) return true;
    try {
        KeyIndex::build(keys_, first_, keyed_);
    } catch (const std::bad_alloc&) {
        return false;  // without the index, the tree still finds every key
    }
    keysIndexed_.store(true, std::memory_order_release);
    return true;
}

void Collection::prefetchKey(std::u16string_view storedKey) const noexcept {
    if (keysIndexed_.load(std::memory_order_acquire)) static_cast<void>(KeyIndex::hashAndPrefetch(keys_, storedKey));
}

Collection::Node* Collection::nodeForKeyOrRaise(std::u16string_view key) const {
    Node* node = lookup(key);
    if (node == nullptr) raiseAbsentKey(key);
    return node;
}

// A key equal to one in the tree goes to its right, as a plain descent puts it.
void Collection::treeInsert(Node* node) {
    InsertPoint at = locate(node->key(), true);
    if (at.found != nullptr) {
        Node* parent = at.found;
        Node* below = parent->right_;
        while (below != nil_) {
            parent = below;
            below = node->key() < below->key() ? below->left_ : below->right_;
        }
        at = InsertPoint{parent, node->key() < parent->key(), nullptr};
    }
    treeAttach(node, at);
}

void Collection::treeAttach(Node* node, const InsertPoint& at) {
    Node* parent = at.parent;
    const bool least = parent == nil_ || (parent == least_ && at.left);
    const bool greatest = parent == nil_ || (parent == greatest_ && !at.left);
    if (least) least_ = node;
    if (greatest) greatest_ = node;
    if (least || greatest) boundsChanged();
    RedBlackTree::attach(root_, nil_, node, parent, at.left);
    ++keyed_;
    if (keysIndexed()) KeyIndex::insert(keys_, node, at.hashed ? at.hash : KeyIndex::hash(keys_, node->key()));
}

void Collection::boundsChanged() noexcept {
    sharedPrefix_ = 0;
    if (least_ != nullptr && greatest_ != nullptr) compareKeys(least_->key(), greatest_->key(), 0, sharedPrefix_);
}

void Collection::treeErase(Node* node) {
    const bool bounds = node == least_ || node == greatest_;
    const auto neighbour = [this](const Node* bound, bool least) -> Node* {
        Node* next = RedBlackTree::boundNeighbour(bound, nil_, least);
        return next == nil_ ? nullptr : next;
    };
    if (node == least_) least_ = neighbour(node, true);
    if (node == greatest_) greatest_ = neighbour(node, false);
    if (bounds) boundsChanged();
    --keyed_;
    if (keysIndexed()) KeyIndex::erase(keys_, node);
    RedBlackTree::erase(root_, nil_, node);
}

}  // namespace tnl
