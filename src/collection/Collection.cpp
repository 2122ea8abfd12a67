// Collection: construction, the mutations (adding, moving, removing, taking
// over another collection's items) and their building blocks. Each item
// takes one block, its key text followed by the node, from the collection's
// slabs once it holds a few dozen items (NodeSlabs.h); the tree's
// sentinel is a node of its own that stands for every absent child. Keyless
// nodes carry null tree links, so nothing can mistake them for tree members.
// Every mutation checks all its arguments and allocates before it links
// anything, so a call that raises leaves the collection as it was.
//
// The key tree lives in CollectionKeys.cpp (over the red-black algorithms of
// RedBlackTree.cpp), positional lookups in CollectionPositions.cpp and the
// invariant check in CollectionVerify.cpp.
#include <tarnel/Collection.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include "value/IntegerText.h"

#include "collection/CollectionDetail.h"
#include "collection/CollectionState.h"
#include "collection/KeyIndex.h"
#include "collection/NodeSlabs.h"
#include "collection/PositionError.h"
#include "collection/RedBlackTree.h"

namespace tnl {

using detail::KeyIndex;
using detail::RedBlackTree;

using detail::compareKeys;
using detail::kSource;
using detail::raiseAbsentKey;
using detail::raiseBadPosition;
using Access = detail::CollectionAccess;
using detail::InsertPoint;

namespace {

std::u16string quoted(std::u16string_view key) {
    std::u16string out(u"\"");
    out += key;
    out += u'"';
    return out;
}

}  // namespace

std::u16string detail::positionRangeText(std::int32_t position, std::int32_t count) {
    return u"expected a position from 1 to " + detail::decimalText(count) + u", found " + detail::decimalText(position);
}

void detail::raiseBadPosition(std::int32_t position, std::int32_t count) {
    if (count == 0)
        raiseSubscriptOutOfRange(kSource, u"expected a position, but the collection is empty (found " +
                                              detail::decimalText(position) + u")");
    raiseSubscriptOutOfRange(kSource, positionRangeText(position, count));
}

void detail::raiseAbsentKey(std::u16string_view key) {
    raiseInvalidArgument(kSource, u"expected a key of the collection, found " + quoted(key) + u", which no item has");
}

namespace {

[[noreturn]] void raiseKeyTaken(std::u16string_view key) {
    raiseDuplicateKey(kSource, u"expected a new key, found " + quoted(key) + u", which an item already has");
}

[[noreturn]] void raiseFull() {
    raiseOverflow(kSource, u"the collection already holds the most items it can count");
}

// Bytes in front of a node for a key of `length` units, so that the node
// itself stays aligned.
constexpr std::size_t keyRoomFor(std::size_t length) noexcept {
    constexpr std::size_t align = alignof(Collection::Node);
    return (length * sizeof(char16_t) + align - 1) / align * align;
}

static_assert(alignof(Collection::Node) <= alignof(void*), "slab blocks are aligned for pointers");

// Below this many items a collection's nodes are blocks of their own: a slab
// would cost a small collection more than it saves.
constexpr std::size_t kSlabsFrom = 32;

// Every collection draws its id here once; 0 names none.
std::atomic<std::uint64_t> collectionsMade{0};

using KeySpan = std::span<const std::optional<std::u16string_view>>;

// The positions of appendAll's keyed items in key order, equal keys in item order.
std::vector<std::size_t> keyedInKeyOrder(KeySpan keys) {
    const auto before = [&keys](std::size_t a, std::size_t b) {
        std::size_t common = 0;
        const int order = compareKeys(*keys[a], *keys[b], 0, common);
        return order != 0 ? order < 0 : a < b;
    };
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i]) keyed.push_back(i);
    }
    if (!std::is_sorted(keyed.begin(), keyed.end(), before)) std::sort(keyed.begin(), keyed.end(), before);
    return keyed;
}

// The first item that adding the items one by one would refuse, or
// keys.size(): the earliest second of a run of equal keys, or the earliest
// whose key the collection holds already (`held`).
template <class Held>
std::size_t firstRefused(KeySpan keys, const std::vector<std::size_t>& keyed, Held&& held) {
    std::size_t refused = keys.size();
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        const std::size_t i = keyed[k];
        if (k > 0 && *keys[keyed[k - 1]] == *keys[i])
            refused = std::min(refused, i);
        else if (i < refused && held(*keys[i]))
            refused = std::min(refused, i);
    }
    return refused;
}

}  // namespace

Collection::Collection()
    : sentinel_(new Node()),
      id_(collectionsMade.fetch_add(1, std::memory_order_relaxed) + 1),
      state_(std::make_unique<detail::CollectionState>()) {
    nil_ = sentinel_.get();
    nil_->left_ = nil_;
    nil_->right_ = nil_;
    nil_->parent_ = nil_;
    root_ = nil_;
}

Collection::~Collection() {
    // Iterative on purpose: a long chain must not cost stack depth.
    if (state_->slabs_) state_->slabs_->beginTeardown();
    Node* node = first_;
    while (node != nullptr) {
        Node* next = node->next_;
        destroyNode(node);
        node = next;
    }
}

// --- Adding ------------------------------------------------------------------

void Collection::Add(const Variant& item, const Variant& key, const Variant& Before, const Variant& After) {
    std::optional<std::u16string_view> keyText;
    if (!key.isMissing()) {
        if (!key.isText()) raiseTypeMismatch(kSource, u"expected a key text or no key, found " + key.typeName());
        keyText = key.asString();
    }
    const bool hasBefore = !Before.isMissing();
    const bool hasAfter = !After.isMissing();
    if (hasBefore && hasAfter) {
        raiseInvalidArgument(kSource, u"expected Before or After, found both");
    }
    const InsertPoint at = Access::placeForNewKey(*this, keyText);
    requireRoom();

    Node* next = nullptr;  // the new node goes just before this one; nullptr is the end
    if (hasBefore) next = requireNode(Before);
    if (hasAfter) next = requireNode(After)->next_;
    Access::insertNew(*this, item, keyText, at, next);
}

void Collection::addAt(const Variant& item, std::optional<std::u16string_view> key, std::int32_t position) {
    addAtItem(item, key, position);
}

void Collection::addAt(Variant&& item, std::optional<std::u16string_view> key, std::int32_t position) {
    addAtItem(std::move(item), key, position);
}

template <class V>
void Collection::addAtItem(V&& item, std::optional<std::u16string_view> key, std::int32_t position) {
    const InsertPoint at = Access::placeForNewKey(*this, key);
    if (position < 0 || position > count_ + std::int64_t{1}) {
        raiseSubscriptOutOfRange(kSource, u"expected 0 (the end) or a position from 1 to " +
                                              detail::decimalText(count_ + std::int64_t{1}) + u", found " +
                                              detail::decimalText(position));
    }
    requireRoom();
    Access::insertNew(*this, std::forward<V>(item), key, at,
                      (position == 0 || position == count_ + 1) ? nullptr : Access::walkTo(*this, position));
}

bool Collection::addIfAbsent(const Variant& item, std::u16string_view key) {
    return addIfAbsentItem(item, key);
}

bool Collection::addIfAbsent(Variant&& item, std::u16string_view key) {
    return addIfAbsentItem(std::move(item), key);
}

template <class V>
bool Collection::addIfAbsentItem(V&& item, std::u16string_view key) {
    // The descent that finds the insert point meets the key if it is there:
    // no probe of the hash index first, whose slot for a new key is cold.
    const InsertPoint at = Access::placeForKey(*this, key);
    if (at.found != nullptr) return false;
    requireRoom();
    Access::insertNew(*this, std::forward<V>(item), key, at, nullptr);
    return true;
}

void Collection::addAtEndHashed(const Variant& item, std::u16string_view storedKey, const detail::HashedKey& hashed) {
    const InsertPoint at = Access::placeForNewKey(*this, storedKey, &hashed);
    requireRoom();
    Access::insertNew(*this, item, storedKey, at, nullptr);
}

InsertPoint Access::placeForNewKey(const Collection& c, std::optional<std::u16string_view> key,
                                   const detail::HashedKey* hashed) {
    if (!key) return InsertPoint{};
    const InsertPoint at = placeForKey(c, *key, hashed);  // as in addIfAbsent
    if (at.found != nullptr) raiseKeyTaken(*key);
    return at;
}

InsertPoint Access::placeForKey(const Collection& c, std::u16string_view key,
                                const detail::HashedKey* hashed) noexcept {
    CollectionState& s = *c.state_;
    // The hash is taken once, for the probe or the descent and the insert
    // alike; a hash the caller took serves while the index's seed is its own.
    const bool callerHashServes = hashed != nullptr && hashed->known && hashed->seed == s.keys_.seed;
    const auto indexHash = [&] { return callerHashServes ? hashed->hash : KeyIndex::hash(s.keys_, key); };
    if (!s.treeBuilt()) {
        InsertPoint at;
        if (c.keyed_ == 0) {
            at.pastGreatest = true;
            return at;
        }
        if (c.greatest_ != nullptr) {
            std::size_t common = 0;
            const int order = compareKeys(key, c.greatest_->key(), 0, common);
            at.pastGreatest = order > 0;
            if (order == 0) at.found = c.greatest_;
            if (order > 0 && callerHashServes && s.keysIndexed()) {
                at.hash = hashed->hash;  // for the insert, with no probe to hash for
                at.hashed = true;
            }
            if (order >= 0) return at;
        }
        if (s.keysIndexed() || c.indexKeys()) {
            at.hash = indexHash();
            at.hashed = true;
            at.found = KeyIndex::findHashed(s.keys_, key, at.hash);
            return at;
        }
        c.buildTree(true);  // no memory for the index: the tree, which takes none, finds the key
    }
    if (!s.keysIndexed()) return locate(c, key, true);
    const std::uint64_t hash = indexHash();
    KeyIndex::prefetchHome(s.keys_, hash);
    InsertPoint at = locate(c, key, true);
    at.hashed = true;
    at.hash = hash;
    return at;
}

void Collection::requireRoom() const {
    if (count_ == INT32_MAX) raiseFull();
}

template <class V>
void Access::insertNew(Collection& c, V&& item, std::optional<std::u16string_view> key, const InsertPoint& at,
                       Node* next) {
    // The index's room comes first: a value to move then goes into its node
    // as the node is made, once its memory is there, so that a failing add
    // leaves it as it was. Room reserved for an add that then fails is only
    // room the next add will not need.
    if (key && c.state_->keysIndexed()) KeyIndex::reserve(c.state_->keys_, 1);
    Node* node = c.makeNode(std::forward<V>(item), key);
    c.linkBefore(node, next);
    if (key) treeAttach(c, node, at);
    c.changed();
}

void Collection::appendAll(std::span<Variant> values, std::span<const std::optional<std::u16string_view>> keys) {
    if (values.size() != keys.size()) {
        raiseInvalidArgument(kSource, u"expected as many keys as values, found " +
                                          detail::decimalText(static_cast<std::int64_t>(keys.size())) + u" keys for " +
                                          detail::decimalText(static_cast<std::int64_t>(values.size())) + u" values");
    }
    const std::size_t n = values.size();
    if (n == 0) return;

    const std::vector<std::size_t> keyed = keyedInKeyOrder(keys);
    const std::size_t refused = firstRefused(keys, keyed, [this](std::u16string_view key) { return holdsKey(key); });
    const std::size_t room = static_cast<std::size_t>(INT32_MAX - count_);
    if (refused < n && refused <= room) raiseKeyTaken(*keys[refused]);
    if (n > room) raiseFull();

    // A tree built whole from the sorted keys needs its list of nodes, too,
    // before anything is linked. Without a tree the keys go into the index
    // alone, if it is built.
    const bool wholeTree = state_->treeBuilt() && root_ == nil_ && !keyed.empty();
    std::vector<Node*> made;
    std::vector<Node*> sorted;
    made.reserve(n);
    try {
        for (std::size_t i = 0; i < n; ++i) made.push_back(makeNode(Variant(), keys[i], n - i));
        if (wholeTree) sorted.resize(keyed.size());
        if (!keyed.empty() && state_->keysIndexed()) KeyIndex::reserve(state_->keys_, keyed.size());
    } catch (...) {
        for (Node* node : made) destroyNode(node);
        throw;
    }

    // Nothing can fail from here on.
    for (std::size_t i = 0; i < n; ++i) {
        made[i]->value = std::move(values[i]);  // a move into Empty: cheaper than a swap
        linkBefore(made[i], nullptr);
    }
    if (wholeTree) {
        for (std::size_t k = 0; k < keyed.size(); ++k) sorted[k] = made[keyed[k]];
        root_ = RedBlackTree::buildBalanced(sorted.data(), sorted.size(), nil_);
        if (state_->keysIndexed())
            for (Node* node : sorted) KeyIndex::insert(state_->keys_, node, KeyIndex::hash(state_->keys_, node->key()));
        keyed_ = sorted.size();
        least_ = sorted.front();
        greatest_ = sorted.back();
        boundsChanged();
    } else if (state_->treeBuilt()) {
        for (const std::size_t i : keyed) treeInsert(made[i]);
    } else if (!keyed.empty()) {
        Node* const top = made[keyed.back()];
        if (keyed_ == 0) {
            greatest_ = top;
        } else if (greatest_ != nullptr) {
            std::size_t common = 0;
            if (compareKeys(top->key(), greatest_->key(), 0, common) > 0) greatest_ = top;
        }
        keyed_ += keyed.size();
        if (state_->keysIndexed())
            for (const std::size_t i : keyed)
                KeyIndex::insert(state_->keys_, made[i], KeyIndex::hash(state_->keys_, made[i]->key()));
    }
    changes_ += n - 1;
    changed();
}

void Collection::takeItemsOf(Collection& from, std::span<Node* const> order) {
    if (&from == this || count_ != 0) {
        raiseInvalidArgument(kSource, u"expected an empty collection to take the items of another");
    }
    // Each node of `from` is marked, and each one that `order` names must be
    // marked still; its mark goes as it is named.
    for (Node* node = from.first_; node != nullptr; node = node->next_) node->mark_ = true;
    bool whole = order.size() == static_cast<std::size_t>(from.count_);
    for (std::size_t k = 0; whole && k < order.size(); ++k) {
        whole = order[k] != nullptr && order[k]->mark_;
        if (whole) order[k]->mark_ = false;
    }
    if (!whole) {
        for (Node* node = from.first_; node != nullptr; node = node->next_) node->mark_ = false;
        raiseInvalidArgument(kSource, u"expected every item of the other collection once, found another order");
    }

    // The tree and its sentinel come over whole; `from` keeps this one's
    // sentinel, that of an empty tree.
    Node* const tree = from.root_;
    Node* const treeNil = from.nil_;
    Node* const least = from.least_;
    Node* const greatest = from.greatest_;
    const std::size_t sharedPrefix = from.sharedPrefix_;
    sentinel_.swap(from.sentinel_);
    // The key index, built or not, comes over with the tree; this one's is
    // empty, as its tree is.
    std::swap(state_->keys_, from.state_->keys_);
    const bool indexed = state_->keysIndexed();
    state_->keysIndexed_.store(from.state_->keysIndexed(), std::memory_order_relaxed);
    from.state_->keysIndexed_.store(indexed, std::memory_order_relaxed);
    std::swap(keyed_, from.keyed_);
    // So does the tree's being built: this one's, over no key, goes to `from`.
    const bool treeWasBuilt = state_->treeBuilt();
    state_->treeBuilt_.store(from.state_->treeBuilt(), std::memory_order_relaxed);
    from.state_->treeBuilt_.store(treeWasBuilt, std::memory_order_relaxed);
    state_->slabs_.swap(from.state_->slabs_);  // this one holds no node, so no slab
    from.nil_ = from.sentinel_.get();
    from.root_ = from.nil_;
    from.least_ = nullptr;
    from.greatest_ = nullptr;
    from.sharedPrefix_ = 0;
    nil_ = treeNil;
    root_ = tree;
    least_ = least;
    greatest_ = greatest;
    sharedPrefix_ = sharedPrefix;
    for (Node* node : order) linkBefore(node, nullptr);
    from.first_ = nullptr;
    from.last_ = nullptr;
    from.count_ = 0;
    ++from.removals_;
    from.changed();
    changes_ += static_cast<std::uint64_t>(count_);
}

bool Collection::layOutInOrder() {
    if (count_ == 0) return false;
    const std::size_t n = static_cast<std::size_t>(count_);
    // The old nodes lie anywhere: each is visited once along the chain, where
    // its new node is made, its value, key and colour move and its back link,
    // no longer needed, names the new node. The tree links then follow those
    // names, and the old nodes go in address order.
    std::unique_ptr<detail::NodeSlabs> slabs;
    std::vector<Node*> olds;
    std::vector<Node*> fresh;
    try {
        // Fresh slabs, so that the new nodes fill them in order rather than
        // the holes of the old ones.
        if (n >= kSlabsFrom) slabs = std::make_unique<detail::NodeSlabs>();
        olds.reserve(n);
        fresh.reserve(n);
        for (Node* node = first_; node != nullptr; node = node->next_) {
            Node* const to = Access::makeNodeIn(slabs.get(), Variant(), node->storedKey());
            to->value.swap(node->value);
            to->red_ = node->red_;
            to->left_ = node->left_;
            to->right_ = node->right_;
            to->parent_ = node->parent_;
            fresh.push_back(to);
            olds.push_back(node);
            node->prev_ = to;
        }
    } catch (const std::bad_alloc&) {
        for (std::size_t k = 0; k < fresh.size(); ++k) {
            olds[k]->value.swap(fresh[k]->value);
            olds[k]->prev_ = k > 0 ? olds[k - 1] : nullptr;
            Access::destroyNodeIn(slabs.get(), fresh[k]);
        }
        return false;
    }

    // Nothing can fail from here on.
    const auto moved = [this](Node* node) noexcept { return node == nullptr || node == nil_ ? node : node->prev_; };
    for (std::size_t k = 0; k < n; ++k) {
        Node* const to = fresh[k];
        to->left_ = moved(to->left_);
        to->right_ = moved(to->right_);
        to->parent_ = moved(to->parent_);
        to->prev_ = k > 0 ? fresh[k - 1] : nullptr;
        to->next_ = k + 1 < n ? fresh[k + 1] : nullptr;
    }
    KeyIndex::renameNodes(state_->keys_, moved);
    root_ = moved(root_);
    nil_->parent_ = moved(nil_->parent_);
    if (least_ != nullptr) least_ = moved(least_);
    if (greatest_ != nullptr) greatest_ = moved(greatest_);
    std::sort(olds.begin(), olds.end(), std::less<Node*>());
    for (Node* node : olds) destroyNode(node);
    state_->slabs_ = std::move(slabs);
    if (state_->slabs_ && state_->slabs_->empty()) state_->slabs_.reset();
    first_ = fresh.front();
    last_ = fresh.back();
    changed();
    return true;
}

void Collection::moveItem(std::int32_t from, std::int32_t to) {
    Node* node = nodeAtOrRaise(from);
    if (to < 1 || to > count_) raiseBadPosition(to, count_);
    if (to == from) return;
    // The node that will follow it: the one at `to` moves up a place when the
    // item comes from behind it, down a place otherwise.
    Node* next = Access::walkTo(*this, to < from ? to : to + 1);
    unlink(node);
    linkBefore(node, next);
    changed();
}

// --- Reading and removing ---------------------------------------------------------

const Variant& Collection::Item(const Variant& IndexOrKey) const {
    return requireNode(IndexOrKey)->value;
}

void Collection::Remove(const Variant& IndexOrKey) {
    if (IndexOrKey.isText()) return Remove(std::u16string_view(IndexOrKey.asString()));
    removeNode(requireNode(IndexOrKey));
}
void Collection::Remove(std::int32_t position) {
    removeNode(nodeAtOrRaise(position));
}
void Collection::Remove(std::u16string_view key) {
    // Erasing rebalances along the node's path from the root anyway, so once
    // the tree is built the descent that finds it costs little more and a
    // removal alone does not build the key index. Without either, a
    // collection whose keys all came in ascending order (its greatest key
    // known) builds the tree, one pass along a chain in key order, whose
    // descents then share their path from one removal to the next when
    // removals come in key order too; any other builds the index.
    if (!state_->treeBuilt() && !state_->keysIndexed() && greatest_ != nullptr) buildTree(true);
    Node* node = lookupIfIndexed(key);
    if (node == nullptr) raiseAbsentKey(key);
    removeNode(node);
}

void Collection::removeNode(Node* node) noexcept {
    ++removals_;
    unlink(node);
    if (node->hasKey_) treeErase(node);
    destroyNode(node);
    changed();
}

Collection::Node* Collection::requireNode(const Variant& IndexOrKey) const {
    if (IndexOrKey.isNumber()) return nodeAtOrRaise(IndexOrKey.toLong());
    if (IndexOrKey.isText()) return nodeForKeyOrRaise(IndexOrKey.asString());
    raiseTypeMismatch(kSource, u"expected a position (a number) or a key (text), found " + IndexOrKey.typeName());
}

// --- Building blocks -----------------------------------------------------------

template <class V>
Collection::Node* Collection::makeNode(V&& item, std::optional<std::u16string_view> key, std::size_t coming) {
    if (!state_->slabs_ && static_cast<std::size_t>(count_) + coming >= kSlabsFrom)
        state_->slabs_ = std::make_unique<detail::NodeSlabs>();
    try {
        return Access::makeNodeIn(state_->slabs_.get(), std::forward<V>(item), key);
    } catch (...) {
        if (state_->slabs_ && state_->slabs_->empty()) state_->slabs_.reset();
        throw;
    }
}

template <class V>
Collection::Node* Access::makeNodeIn(detail::NodeSlabs* slabs, V&& item, std::optional<std::u16string_view> key) {
    const std::size_t length = key ? key->size() : 0;
    if (length > UINT32_MAX) raiseInvalidArgument(kSource, u"expected a key of at most 4294967295 code units");
    const std::size_t keyRoom = keyRoomFor(length);
    const std::size_t size = keyRoom + sizeof(Node);
    auto* raw =
        static_cast<unsigned char*>(slabs != nullptr ? slabs->allocate(size) : detail::NodeSlabs::allocateAlone(size));
    Node* node = nullptr;
    try {
        node = new (raw + keyRoom) Node(std::forward<V>(item));
    } catch (...) {
        if (slabs != nullptr)
            slabs->release(raw);
        else
            detail::NodeSlabs::releaseAlone(raw);
        throw;
    }
    if (key) {
        node->keyLength_ = static_cast<std::uint32_t>(length);
        node->hasKey_ = true;
        if (length > 0) std::memcpy(raw + keyRoom - length * sizeof(char16_t), key->data(), length * sizeof(char16_t));
    }
    return node;
}

void Collection::appendKeyless(Variant&& item) {
    requireRoom();
    Access::insertNew(*this, std::move(item), std::nullopt, InsertPoint{}, nullptr);
}

void Collection::linkBefore(Node* node, Node* next) {
    Node* prev = next != nullptr ? next->prev_ : last_;
    node->prev_ = prev;
    node->next_ = next;
    if (prev != nullptr)
        prev->next_ = node;
    else
        first_ = node;
    if (next != nullptr)
        next->prev_ = node;
    else
        last_ = node;
    ++count_;
}

void Collection::unlink(Node* node) {
    if (node->prev_ != nullptr)
        node->prev_->next_ = node->next_;
    else
        first_ = node->next_;
    if (node->next_ != nullptr)
        node->next_->prev_ = node->prev_;
    else
        last_ = node->prev_;
    node->prev_ = nullptr;
    node->next_ = nullptr;
    --count_;
}

void Collection::destroyNode(Node* node) noexcept {
    Access::destroyNodeIn(state_->slabs_.get(), node);
    if (state_->slabs_ && state_->slabs_->empty()) state_->slabs_.reset();
}

void Access::destroyNodeIn(detail::NodeSlabs* slabs, Node* node) noexcept {
    unsigned char* raw = reinterpret_cast<unsigned char*>(node) - keyRoomFor(node->keyLength_);
    node->~Node();
    if (slabs != nullptr)
        slabs->release(raw);
    else
        detail::NodeSlabs::releaseAlone(raw);
}

void Collection::changed() noexcept {
    // A change has exclusive access: no reader can see these stores race.
    ++changes_;
    state_->walked_.store(0, std::memory_order_relaxed);
    if (state_->indexed_.load(std::memory_order_relaxed)) {
        state_->indexed_.store(false, std::memory_order_relaxed);
        std::vector<Node*>().swap(state_->positions_);
    }
}

}  // namespace tnl
