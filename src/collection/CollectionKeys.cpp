// Collection's keys: whether a key is new, finding it, and the key tree,
// built only when the node view is first reached: where a key is or would
// go, and keeping the tree, its least and greatest keys and the prefix they
// share current as keyed nodes come and go. The red-black rules are
// RedBlackTree's to keep.
//
// Until the tree is built a new key is known new when it is greater than the
// greatest key (which adding keys in ascending order keeps known), and
// otherwise by the hash index, which the first such key builds; should there
// be no memory for it, the tree is built instead, which takes none.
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
#include "collection/CollectionState.h"
#include "collection/KeyIndex.h"
#include "collection/RedBlackTree.h"
#include "collection/StoredKey.h"

namespace tnl {

using detail::KeyIndex;
using detail::RedBlackTree;

using detail::compareKeys;
using detail::raiseAbsentKey;
using Access = detail::CollectionAccess;
using detail::InsertPoint;

namespace {

// Asks for the cache lines a descent reads next at `node`: its links and the
// end of its key just before them. A descent issues this for both children
// before it compares, so the next level's loads overlap with this one's work.
inline void prefetchNode(const void* node) noexcept {
    detail::prefetch(node);
    detail::prefetch(static_cast<const unsigned char*>(node) - 48);
}

}  // namespace

InsertPoint Access::locate(const Collection& c, std::u16string_view key, bool atEndFirst) noexcept {
    InsertPoint at{c.nil_, false, nullptr};
    if (c.root_ == c.nil_) return at;
    // The units the key shares with every key of the tree: as many of the
    // shared prefix as it has in common with the least key.
    std::size_t shared = 0;
    {
        const std::size_t limit = std::min(c.sharedPrefix_, key.size());
        compareKeys(key.substr(0, limit), c.least_->key().substr(0, limit), 0, shared);
    }
    if (atEndFirst) {
        std::size_t common = 0;
        const int order = compareKeys(key, c.greatest_->key(), shared, common);
        if (order > 0) return InsertPoint{c.greatest_, false, nullptr};
        if (order == 0) {
            at.found = c.greatest_;
            return at;
        }
    }
    std::size_t belowCommon = shared;  // with the nearest ancestor whose key is smaller
    std::size_t aboveCommon = shared;  // with the nearest ancestor whose key is greater
    for (Node* node = c.root_; node != c.nil_;) {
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
    if (keyed_ == 0) return nullptr;
    bool busy = false;
    if (state_->keysIndexed_.load(std::memory_order_acquire) || indexKeys(&busy))
        return KeyIndex::find(state_->keys_, key);
    // No index: the tree if it is built; when there is no memory for the
    // index, the tree built now (it takes none) unless another thread is
    // building it; else, as while another thread builds the index, the chain.
    if (state_->treeBuilt_.load(std::memory_order_acquire) || (!busy && buildTree(false)))
        return Access::locate(*this, key).found;
    for (Node* node = first_; node != nullptr; node = node->next_)
        if (node->hasKey_ && node->key() == key) return node;
    return nullptr;
}

bool Collection::findIndexedUserKey(std::u16string_view userKey, bool fold, Node*& found) const noexcept {
    if (!state_->keysIndexed_.load(std::memory_order_acquire)) return false;
    found = KeyIndex::findUserKey(state_->keys_, userKey, fold);
    return true;
}

Collection::Node* Collection::lookupIfIndexed(std::u16string_view key) const noexcept {
    if (state_->keysIndexed_.load(std::memory_order_acquire)) return KeyIndex::find(state_->keys_, key);
    if (state_->treeBuilt_.load(std::memory_order_acquire)) return Access::locate(*this, key).found;
    return lookup(key);
}

bool Collection::holdsKey(std::u16string_view key) const noexcept {
    if (keyed_ == 0) return false;
    if (!state_->treeBuilt() && greatest_ != nullptr) {
        std::size_t common = 0;
        const int order = compareKeys(key, greatest_->key(), 0, common);
        if (order >= 0) return order == 0;
    }
    return lookupIfIndexed(key) != nullptr;
}

bool Collection::indexKeys(bool* busy) const noexcept {
    if (keyed_ == 0) return false;  // no key to find
    // A thread that finds another one building the index finds its key
    // another way instead of waiting for it.
    std::unique_lock lock(state_->keyIndexing_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (busy != nullptr) *busy = true;
        return false;
    }
    if (state_->keysIndexed_.load(std::memory_order_relaxed)) return true;
    try {
        KeyIndex::build(state_->keys_, first_, keyed_);
    } catch (const std::bad_alloc&) {
        return false;  // without the index, the tree still finds every key
    }
    state_->keysIndexed_.store(true, std::memory_order_release);
    return true;
}

void Collection::prefetchKey(std::u16string_view storedKey) const noexcept {
    if (state_->keysIndexed_.load(std::memory_order_acquire))
        static_cast<void>(KeyIndex::hashAndPrefetch(state_->keys_, storedKey));
}

detail::HashedKey Collection::prefetchHashedKey(std::u16string_view storedKey) const noexcept {
    if (!state_->keysIndexed_.load(std::memory_order_acquire)) return {};
    return {state_->keys_.seed, KeyIndex::hashAndPrefetch(state_->keys_, storedKey), true};
}

Collection::Node* Collection::underHashedKey(std::u16string_view storedKey,
                                             const detail::HashedKey& hashed) const noexcept {
    if (hashed.known && keyed_ != 0 && state_->keysIndexed_.load(std::memory_order_acquire) &&
        hashed.seed == state_->keys_.seed)
        return KeyIndex::findHashed(state_->keys_, storedKey, hashed.hash);
    return lookup(storedKey);
}

Collection::Node* Collection::nodeForKeyOrRaise(std::u16string_view key) const {
    Node* node = lookup(key);
    if (node == nullptr) raiseAbsentKey(key);
    return node;
}

// A key equal to one in the tree goes to its right, as a plain descent puts it.
void Collection::treeInsert(Node* node) {
    if (!state_->treeBuilt()) {
        InsertPoint at;
        if (keyed_ == 0) {
            at.pastGreatest = true;
        } else if (greatest_ != nullptr) {
            std::size_t common = 0;
            at.pastGreatest = compareKeys(node->key(), greatest_->key(), 0, common) > 0;
        }
        return Access::treeAttach(*this, node, at);
    }
    InsertPoint at = Access::locate(*this, node->key(), true);
    if (at.found != nullptr) {
        Node* parent = at.found;
        Node* below = parent->right_;
        while (below != nil_) {
            parent = below;
            below = node->key() < below->key() ? below->left_ : below->right_;
        }
        at = InsertPoint{parent, node->key() < parent->key(), nullptr};
    }
    Access::treeAttach(*this, node, at);
}

void Access::treeAttach(Collection& c, Node* node, const InsertPoint& at) {
    if (!c.state_->treeBuilt()) {
        // A greatest key stays known only while every key comes after it.
        if (at.pastGreatest) c.greatest_ = node;
        ++c.keyed_;
        if (c.state_->keysIndexed())
            KeyIndex::insert(c.state_->keys_, node, at.hashed ? at.hash : KeyIndex::hash(c.state_->keys_, node->key()));
        return;
    }
    Node* parent = at.parent;
    const bool least = parent == c.nil_ || (parent == c.least_ && at.left);
    const bool greatest = parent == c.nil_ || (parent == c.greatest_ && !at.left);
    if (least) c.least_ = node;
    if (greatest) c.greatest_ = node;
    if (least || greatest) c.boundsChanged();
    RedBlackTree::attach(c.root_, c.nil_, node, parent, at.left);
    ++c.keyed_;
    if (c.state_->keysIndexed())
        KeyIndex::insert(c.state_->keys_, node, at.hashed ? at.hash : KeyIndex::hash(c.state_->keys_, node->key()));
}

void Collection::boundsChanged() const noexcept {
    sharedPrefix_ = 0;
    if (least_ != nullptr && greatest_ != nullptr) compareKeys(least_->key(), greatest_->key(), 0, sharedPrefix_);
}

void Collection::treeErase(Node* node) {
    if (!state_->treeBuilt()) {
        if (node == greatest_) greatest_ = nullptr;  // the next greatest is not known without the tree
        --keyed_;
        if (state_->keysIndexed()) KeyIndex::erase(state_->keys_, node);
        return;
    }
    const bool bounds = node == least_ || node == greatest_;
    const auto neighbour = [this](const Node* bound, bool least) -> Node* {
        Node* next = RedBlackTree::boundNeighbour(bound, nil_, least);
        return next == nil_ ? nullptr : next;
    };
    if (node == least_) least_ = neighbour(node, true);
    if (node == greatest_) greatest_ = neighbour(node, false);
    if (bounds) boundsChanged();
    --keyed_;
    if (state_->keysIndexed()) KeyIndex::erase(state_->keys_, node);
    RedBlackTree::erase(root_, nil_, node);
}

void Collection::ensureTree() const noexcept {
    if (!state_->treeBuilt_.load(std::memory_order_acquire)) buildTree(true);
}

bool Collection::buildTree(bool wait) const noexcept {
    std::unique_lock lock(state_->treeBuilding_, std::defer_lock);
    if (wait)
        lock.lock();
    else if (!lock.try_lock())
        return false;
    if (state_->treeBuilt_.load(std::memory_order_relaxed)) return true;
    // The keyed nodes, sorted by key into a list through their right links
    // (which are null until now): one pass when the chain holds them in
    // ascending order, else a merge sort of sorted runs, neither allocating.
    // Readers meanwhile read keys, values and chain links only.
    const auto less = [](const Node* a, const Node* b) noexcept {
        std::size_t common = 0;
        return compareKeys(a->key(), b->key(), 0, common) < 0;
    };
    const auto merge = [&less](Node* a, Node* b) noexcept {
        Node* head = nullptr;
        Node** tail = &head;
        while (a != nullptr && b != nullptr) {
            Node*& next = less(b, a) ? b : a;
            *tail = next;
            tail = &next->right_;
            next = next->right_;
        }
        *tail = a != nullptr ? a : b;
        return head;
    };
    // bins[k] holds a sorted list of 2^k runs; a new run carries upward as
    // in binary addition. 64 bins outnumber the runs any memory can hold.
    Node* bins[64] = {};
    Node* run = nullptr;
    Node* runEnd = nullptr;
    const auto flushRun = [&] {
        if (run == nullptr) return;
        Node* carry = run;
        std::size_t k = 0;
        for (; bins[k] != nullptr; ++k) {
            carry = merge(bins[k], carry);
            bins[k] = nullptr;
        }
        bins[k] = carry;
        run = nullptr;
    };
    for (Node* node = first_; node != nullptr; node = node->next_) {
        if (!node->hasKey_) continue;
        node->right_ = nullptr;
        if (run != nullptr && less(runEnd, node)) {
            runEnd->right_ = node;
        } else {
            flushRun();
            run = node;
        }
        runEnd = node;
    }
    flushRun();
    Node* sorted = nullptr;
    for (Node* bin : bins)
        if (bin != nullptr) sorted = sorted == nullptr ? bin : merge(bin, sorted);

    root_ = RedBlackTree::buildBalancedFromList(sorted, keyed_, nil_);
    least_ = nullptr;
    greatest_ = nullptr;
    if (root_ != nil_) {
        least_ = root_;
        while (least_->left_ != nil_) least_ = least_->left_;
        greatest_ = root_;
        while (greatest_->right_ != nil_) greatest_ = greatest_->right_;
    }
    boundsChanged();
    state_->treeBuilt_.store(true, std::memory_order_release);
    return true;
}

}  // namespace tnl
