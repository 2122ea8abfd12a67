// Collection: the order chain, the red-black key tree over the keyed nodes, the
// threads' positional cursors and the position index. Each item costs one allocation,
// its key text followed by the node; the tree's sentinel is a node of its own
// that stands for every absent child. Keyless nodes carry null tree links, so
// nothing can mistake them for tree members. Every mutation checks all its
// arguments and allocates before it links anything, so a call that raises
// leaves the collection as it was.
//
// Key comparisons read four code units at a time, and a descent skips the
// units that the search key is known to share with every key of the subtree:
// at the root those it shares with the least key within the prefix common to
// the least and the greatest key, below it the shorter of its common prefixes
// with the nearest smaller and greater ancestor. Stored keys often share long
// prefixes. Adding past the greatest key, as adding keys in ascending order
// does, costs one comparison.
#include <tarnel/Collection.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include "value/IntegerText.h"

namespace tnl {

namespace {

constexpr std::u16string_view kSource = u"Collection";

std::u16string quoted(std::u16string_view key) {
    std::u16string out(u"\"");
    out += key;
    out += u'"';
    return out;
}

[[noreturn]] void raiseBadPosition(std::int32_t position, std::int32_t count) {
    std::u16string detail = u"expected a position from 1 to " + detail::decimalText(count) + u", found " + detail::decimalText(position);
    if (count == 0) detail = u"expected a position, but the collection is empty (found " + detail::decimalText(position) + u")";
    raiseSubscriptOutOfRange(kSource, detail);
}

[[noreturn]] void raiseAbsentKey(std::u16string_view key) {
    raiseInvalidArgument(kSource, u"expected a key of the collection, found " + quoted(key) + u", which no item has");
}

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

// Walks that have covered this many steps more than there are items pay for
// a position index; below it a walk is cheap anyway.
constexpr std::int64_t kIndexAfterSteps = 256;

// Every collection draws its id here once; 0 names none.
std::atomic<std::uint64_t> collectionsMade{0};

// A thread's cursor on one collection: current only while `owner` is that
// collection's id and `changes` its change count, so a cursor left behind by
// a change or by a destroyed collection is never followed.
struct ThreadCursor {
    std::uint64_t owner = 0;
    std::uint64_t changes = 0;
    Collection::Node* node = nullptr;
    std::int32_t position = 0;
};

// A few cursors per thread, so that walks that take turns over several
// collections (a set operation reads two and writes a third) keep theirs.
constexpr std::size_t kThreadCursors = 4;
struct ThreadCursors {
    ThreadCursor entries[kThreadCursors];
    std::size_t nextVictim = 0;
};
thread_local ThreadCursors threadCursors;

ThreadCursor* findThreadCursor(std::uint64_t owner) noexcept {
    for (ThreadCursor& cursor : threadCursors.entries)
        if (cursor.owner == owner) return &cursor;
    return nullptr;
}

// Asks for the cache lines a descent reads next at `node`: its links and the
// end of its key just before them. A descent issues this for both children
// before it compares, so the next level's loads overlap with this one's work.
inline void prefetchNode(const void* node) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(node);
    __builtin_prefetch(static_cast<const unsigned char*>(node) - 48);
#else
    static_cast<void>(node);
#endif
}

// Three-way code-unit order of `a` and `b`, which are known to agree on their
// first `from` units; `common` receives the length of their common prefix.
int compareKeys(std::u16string_view a, std::u16string_view b, std::size_t from, std::size_t& common) noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = from;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if (x != y) {
            const std::uint64_t d = x ^ y;
            if constexpr (std::endian::native == std::endian::little)
                i += static_cast<std::size_t>(std::countr_zero(d)) / 16;
            else
                i += static_cast<std::size_t>(std::countl_zero(d)) / 16;
            common = i;
            return a[i] < b[i] ? -1 : 1;
        }
    }
    for (; i < n; ++i) {
        if (a[i] != b[i]) {
            common = i;
            return a[i] < b[i] ? -1 : 1;
        }
    }
    common = n;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

Collection::Collection()
    : sentinel_(new Node()), id_(collectionsMade.fetch_add(1, std::memory_order_relaxed) + 1) {
    nil_ = sentinel_.get();
    nil_->left_ = nil_;
    nil_->right_ = nil_;
    nil_->parent_ = nil_;
    root_ = nil_;
}

Collection::~Collection() {
    // Iterative on purpose: a long chain must not cost stack depth.
    Node* node = first_;
    while (node != nullptr) {
        Node* next = node->next_;
        destroyNode(node);
        node = next;
    }
}

// --- Everyday API ------------------------------------------------------------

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
    InsertPoint at;
    if (keyText) {
        at = locate(*keyText, true);
        if (at.found != nullptr) raiseKeyTaken(*keyText);
    }
    if (count_ == INT32_MAX) raiseFull();

    Node* next = nullptr;  // the new node goes just before this one; nullptr is the end
    if (hasBefore) next = requireNode(Before);
    if (hasAfter) next = requireNode(After)->next_;

    Node* node = makeNode(item, keyText);
    linkBefore(node, next);
    if (keyText) treeAttach(node, at);
    changed();
}

void Collection::addAt(const Variant& item, std::optional<std::u16string_view> key, std::int32_t position) {
    InsertPoint at;
    if (key) {
        at = locate(*key, true);
        if (at.found != nullptr) raiseKeyTaken(*key);
    }
    if (position < 0 || position > count_ + std::int64_t{1}) {
        raiseSubscriptOutOfRange(kSource, u"expected 0 (the end) or a position from 1 to " +
                                              detail::decimalText(count_ + std::int64_t{1}) + u", found " + detail::decimalText(position));
    }
    if (count_ == INT32_MAX) raiseFull();

    Node* next = (position == 0 || position == count_ + 1) ? nullptr : nodeAt(position);
    Node* node = makeNode(item, key);
    linkBefore(node, next);
    if (key) treeAttach(node, at);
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
    for (Node* node : order) {
        node->prev_ = last_;
        node->next_ = nullptr;
        if (last_ != nullptr) last_->next_ = node; else first_ = node;
        last_ = node;
    }
    count_ = from.count_;
    from.first_ = nullptr;
    from.last_ = nullptr;
    from.count_ = 0;
    from.changed();
    changes_ += static_cast<std::uint64_t>(count_);
}

void Collection::moveItem(std::int32_t from, std::int32_t to) {
    Node* node = nodeAt(from);
    if (node == nullptr) raiseBadPosition(from, count_);
    if (to < 1 || to > count_) raiseBadPosition(to, count_);
    if (to == from) return;
    // The node that will follow it: the one at `to` moves up a place when the
    // item comes from behind it, down a place otherwise.
    Node* next = nodeAt(to < from ? to : to + 1);
    unlink(node);
    linkBefore(node, next);
    changed();
}

bool Collection::addIfAbsent(const Variant& item, std::u16string_view key) {
    const InsertPoint at = locate(key, true);
    if (at.found != nullptr) return false;
    if (count_ == INT32_MAX) raiseFull();
    Node* node = makeNode(item, key);
    linkBefore(node, nullptr);
    treeAttach(node, at);
    changed();
    return true;
}

void Collection::appendAll(std::span<Variant> values, std::span<const std::optional<std::u16string_view>> keys) {
    if (values.size() != keys.size()) {
        raiseInvalidArgument(kSource, u"expected as many keys as values, found " +
                                          detail::decimalText(static_cast<std::int64_t>(keys.size())) + u" keys for " +
                                          detail::decimalText(static_cast<std::int64_t>(values.size())) + u" values");
    }
    const std::size_t n = values.size();
    if (n == 0) return;

    // The keyed items in key order, equal keys in item order: the first item
    // that adding one by one would refuse is the earliest second of a run of
    // equal keys, or the earliest whose key the collection holds already.
    const auto before = [&keys](std::size_t a, std::size_t b) {
        std::size_t common = 0;
        const int order = compareKeys(*keys[a], *keys[b], 0, common);
        return order != 0 ? order < 0 : a < b;
    };
    std::vector<std::size_t> keyed;
    for (std::size_t i = 0; i < n; ++i) {
        if (keys[i]) keyed.push_back(i);
    }
    if (!std::is_sorted(keyed.begin(), keyed.end(), before)) std::sort(keyed.begin(), keyed.end(), before);
    std::size_t refused = n;
    for (std::size_t k = 0; k < keyed.size(); ++k) {
        const std::size_t i = keyed[k];
        if (k > 0 && *keys[keyed[k - 1]] == *keys[i]) refused = std::min(refused, i);
        else if (root_ != nil_ && i < refused && findNode(*keys[i]) != nullptr) refused = std::min(refused, i);
    }
    const std::size_t room = static_cast<std::size_t>(INT32_MAX - count_);
    if (refused < n && refused <= room) raiseKeyTaken(*keys[refused]);
    if (n > room) raiseFull();

    // A tree built whole from the sorted keys needs its list of nodes, too,
    // before anything is linked.
    const bool buildTree = root_ == nil_ && !keyed.empty();
    std::vector<Node*> made;
    std::vector<Node*> sorted;
    made.reserve(n);
    try {
        for (std::size_t i = 0; i < n; ++i) made.push_back(makeNode(Variant(), keys[i]));
        if (buildTree) sorted.resize(keyed.size());
    } catch (...) {
        for (Node* node : made) destroyNode(node);
        throw;
    }

    // Nothing can fail from here on.
    for (std::size_t i = 0; i < n; ++i) {
        made[i]->value.swap(values[i]);
        linkBefore(made[i], nullptr);
    }
    if (buildTree) {
        for (std::size_t k = 0; k < keyed.size(); ++k) sorted[k] = made[keyed[k]];
        // A tree built by halving holds its leaves on its last two levels; the
        // last level is red unless it is full, so every path has as many black nodes.
        const std::size_t count = sorted.size();
        const int levels = static_cast<int>(std::bit_width(count));
        const int redDepth = std::has_single_bit(count + 1) ? -1 : levels - 1;
        root_ = buildBalanced(sorted.data(), count, 0, redDepth, nil_);
        nil_->parent_ = nil_;
        least_ = sorted.front();
        greatest_ = sorted.back();
        boundsChanged();
    } else {
        for (const std::size_t i : keyed) treeInsert(made[i]);
    }
    changes_ += n - 1;
    changed();
}

const Variant& Collection::Item(const Variant& IndexOrKey) const { return requireNode(IndexOrKey)->value; }

const Variant& Collection::Item(std::int32_t position) const {
    Node* node = nodeAt(position);
    if (node == nullptr) raiseBadPosition(position, count_);
    return node->value;
}

const Variant& Collection::Item(std::u16string_view key) const {
    Node* node = findNode(key);
    if (node == nullptr) raiseAbsentKey(key);
    return node->value;
}

void Collection::Remove(const Variant& IndexOrKey) {
    Node* node = requireNode(IndexOrKey);
    unlink(node);
    if (node->hasKey_) treeErase(node);
    destroyNode(node);
    changed();
}

void Collection::Remove(std::int32_t position) {
    Node* node = nodeAt(position);
    if (node == nullptr) raiseBadPosition(position, count_);
    unlink(node);
    if (node->hasKey_) treeErase(node);
    destroyNode(node);
    changed();
}

void Collection::Remove(std::u16string_view key) {
    Node* node = findNode(key);
    if (node == nullptr) raiseAbsentKey(key);
    unlink(node);
    treeErase(node);
    destroyNode(node);
    changed();
}

// --- Lookups -----------------------------------------------------------------

Collection::Node* Collection::nodeAt(std::int32_t position) const noexcept {
    if (position < 1 || position > count_) return nullptr;
    if (indexed_.load(std::memory_order_acquire))
        return positions_[static_cast<std::size_t>(position - 1)];

    ThreadCursor* cursor = findThreadCursor(id_);
    const bool cursorCurrent =
        cursor != nullptr && cursor->changes == changes_ && cursor->node != nullptr;
    // The end is chosen exactly as a plain two-ended walk would choose it;
    // the cursor wins only when it is strictly nearer.
    Node* node = last_;
    std::int32_t at = count_;
    if (position <= count_ / 2) {
        node = first_;
        at = 1;
    }
    if (cursorCurrent && std::abs(position - cursor->position) < std::abs(position - at)) {
        node = cursor->node;
        at = cursor->position;
    }
    // A load and a store rather than one atomic add: threads that walk at once
    // may lose each other's steps, which only puts the index off for a while,
    // and a plain store keeps the single-threaded loop as cheap as it was.
    const std::int64_t walked = walked_.load(std::memory_order_relaxed) + std::abs(position - at);
    walked_.store(walked, std::memory_order_relaxed);
    for (; at < position; ++at) node = node->next_;
    for (; at > position; --at) node = node->prev_;

    if (cursor == nullptr) {
        ThreadCursors& mine = threadCursors;
        cursor = &mine.entries[mine.nextVictim];
        mine.nextVictim = (mine.nextVictim + 1) % kThreadCursors;
    }
    *cursor = ThreadCursor{id_, changes_, node, position};
    if (walked > count_ + kIndexAfterSteps) indexPositions();
    return node;
}

void Collection::indexPositions() const noexcept {
    // A thread that finds another one building the index walks on instead of
    // waiting for it.
    std::unique_lock lock(indexing_, std::try_to_lock);
    if (!lock.owns_lock() || indexed_.load(std::memory_order_relaxed)) return;
    try {
        positions_.reserve(static_cast<std::size_t>(count_));
    } catch (const std::bad_alloc&) {
        return;  // the index only speeds walks up: without it they still work
    }
    for (Node* node = first_; node != nullptr; node = node->next_) positions_.push_back(node);
    indexed_.store(true, std::memory_order_release);
}

std::int32_t* Collection::threadCursorPosition() const noexcept {
    ThreadCursor* cursor = findThreadCursor(id_);
    if (cursor == nullptr || cursor->changes != changes_ || cursor->node == nullptr) return nullptr;
    return &cursor->position;
}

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

Collection::Node* Collection::findNode(std::u16string_view storedKey) const noexcept {
    return locate(storedKey).found;
}

Collection::Node* Collection::requireNode(const Variant& IndexOrKey) const {
    if (IndexOrKey.isNumber()) {
        const std::int32_t position = IndexOrKey.toLong();
        Node* node = nodeAt(position);
        if (node == nullptr) raiseBadPosition(position, count_);
        return node;
    }
    if (IndexOrKey.isText()) {
        Node* node = findNode(IndexOrKey.asString());
        if (node == nullptr) raiseAbsentKey(IndexOrKey.asString());
        return node;
    }
    raiseTypeMismatch(kSource, u"expected a position (a number) or a key (text), found " + IndexOrKey.typeName());
}

// --- Building blocks -----------------------------------------------------------

Collection::Node* Collection::makeNode(const Variant& item, std::optional<std::u16string_view> key) {
    const std::size_t length = key ? key->size() : 0;
    if (length > UINT32_MAX) raiseInvalidArgument(kSource, u"expected a key of at most 4294967295 code units");
    const std::size_t keyRoom = keyRoomFor(length);
    auto* raw = static_cast<unsigned char*>(::operator new(keyRoom + sizeof(Node)));
    Node* node = nullptr;
    try {
        node = new (raw + keyRoom) Node();
        node->value = item;
    } catch (...) {
        if (node != nullptr) node->~Node();
        ::operator delete(raw);
        throw;
    }
    if (key) {
        node->keyLength_ = static_cast<std::uint32_t>(length);
        node->hasKey_ = true;
        if (length > 0) std::memcpy(raw + keyRoom - length * sizeof(char16_t), key->data(), length * sizeof(char16_t));
    }
    return node;
}

void Collection::linkBefore(Node* node, Node* next) {
    Node* prev = next != nullptr ? next->prev_ : last_;
    node->prev_ = prev;
    node->next_ = next;
    if (prev != nullptr) prev->next_ = node; else first_ = node;
    if (next != nullptr) next->prev_ = node; else last_ = node;
    ++count_;
}

void Collection::unlink(Node* node) {
    if (node->prev_ != nullptr) node->prev_->next_ = node->next_; else first_ = node->next_;
    if (node->next_ != nullptr) node->next_->prev_ = node->prev_; else last_ = node->prev_;
    node->prev_ = nullptr;
    node->next_ = nullptr;
    --count_;
}

void Collection::destroyNode(Node* node) noexcept {
    unsigned char* raw = reinterpret_cast<unsigned char*>(node) - keyRoomFor(node->keyLength_);
    node->~Node();
    ::operator delete(raw);
}

void Collection::changed() noexcept {
    // A change has exclusive access: no reader can see these stores race.
    ++changes_;
    walked_.store(0, std::memory_order_relaxed);
    if (indexed_.load(std::memory_order_relaxed)) {
        indexed_.store(false, std::memory_order_relaxed);
        std::vector<Node*>().swap(positions_);
    }
}

// --- Red-black tree ----------------------------------------------------------------

void Collection::rotateLeft(Node* x) {
    Node* y = x->right_;
    x->right_ = y->left_;
    if (y->left_ != nil_) y->left_->parent_ = x;
    y->parent_ = x->parent_;
    if (x->parent_ == nil_) root_ = y;
    else if (x == x->parent_->left_) x->parent_->left_ = y;
    else x->parent_->right_ = y;
    y->left_ = x;
    x->parent_ = y;
}

void Collection::rotateRight(Node* x) {
    Node* y = x->left_;
    x->left_ = y->right_;
    if (y->right_ != nil_) y->right_->parent_ = x;
    y->parent_ = x->parent_;
    if (x->parent_ == nil_) root_ = y;
    else if (x == x->parent_->right_) x->parent_->right_ = y;
    else x->parent_->left_ = y;
    y->right_ = x;
    x->parent_ = y;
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

Collection::Node* Collection::buildBalanced(Node* const* sorted, std::size_t count, int depth, int redDepth,
                                            Node* parent) {
    if (count == 0) return nil_;
    const std::size_t mid = (count - 1) / 2;
    Node* node = sorted[mid];
    node->parent_ = parent;
    node->red_ = depth == redDepth;
    node->left_ = buildBalanced(sorted, mid, depth + 1, redDepth, node);
    node->right_ = buildBalanced(sorted + mid + 1, count - mid - 1, depth + 1, redDepth, node);
    return node;
}

void Collection::treeAttach(Node* node, const InsertPoint& at) {
    Node* parent = at.parent;
    const bool least = parent == nil_ || (parent == least_ && at.left);
    const bool greatest = parent == nil_ || (parent == greatest_ && !at.left);
    if (least) least_ = node;
    if (greatest) greatest_ = node;
    if (least || greatest) boundsChanged();
    node->parent_ = parent;
    node->left_ = nil_;
    node->right_ = nil_;
    node->red_ = true;
    if (parent == nil_) root_ = node;
    else if (at.left) parent->left_ = node;
    else parent->right_ = node;

    Node* z = node;
    while (z->parent_->red_) {
        Node* grand = z->parent_->parent_;
        if (z->parent_ == grand->left_) {
            Node* uncle = grand->right_;
            if (uncle->red_) {
                z->parent_->red_ = false;
                uncle->red_ = false;
                grand->red_ = true;
                z = grand;
            } else {
                if (z == z->parent_->right_) {
                    z = z->parent_;
                    rotateLeft(z);
                }
                z->parent_->red_ = false;
                z->parent_->parent_->red_ = true;
                rotateRight(z->parent_->parent_);
            }
        } else {
            Node* uncle = grand->left_;
            if (uncle->red_) {
                z->parent_->red_ = false;
                uncle->red_ = false;
                grand->red_ = true;
                z = grand;
            } else {
                if (z == z->parent_->left_) {
                    z = z->parent_;
                    rotateRight(z);
                }
                z->parent_->red_ = false;
                z->parent_->parent_->red_ = true;
                rotateLeft(z->parent_->parent_);
            }
        }
    }
    root_->red_ = false;
    nil_->parent_ = nil_;
}

void Collection::boundsChanged() noexcept {
    sharedPrefix_ = 0;
    if (least_ != nullptr && greatest_ != nullptr) compareKeys(least_->key(), greatest_->key(), 0, sharedPrefix_);
}

void Collection::treeErase(Node* node) {
    const bool bounds = node == least_ || node == greatest_;
    if (node == least_) {
        // Its successor: the least of its right subtree, else its parent (the
        // least node is a left child or the root).
        Node* after = node->right_;
        if (after != nil_) {
            while (after->left_ != nil_) after = after->left_;
        } else {
            after = node->parent_;
        }
        least_ = after == nil_ ? nullptr : after;
    }
    if (node == greatest_) {
        // Its predecessor: the greatest of its left subtree, else its parent
        // (the greatest node is a right child or the root).
        Node* before = node->left_;
        if (before != nil_) {
            while (before->right_ != nil_) before = before->right_;
        } else {
            before = node->parent_;
        }
        greatest_ = before == nil_ ? nullptr : before;
    }
    if (bounds) boundsChanged();
    // Puts `with` in the place of `gone` under gone's parent. The sentinel's
    // parent link is written on purpose: the fix-up below starts from it.
    auto transplant = [this](Node* gone, Node* with) {
        if (gone->parent_ == nil_) root_ = with;
        else if (gone == gone->parent_->left_) gone->parent_->left_ = with;
        else gone->parent_->right_ = with;
        with->parent_ = gone->parent_;
    };

    Node* x = nullptr;
    bool removedBlack = !node->red_;
    if (node->left_ == nil_) {
        x = node->right_;
        transplant(node, node->right_);
    } else if (node->right_ == nil_) {
        x = node->left_;
        transplant(node, node->left_);
    } else {
        Node* successor = node->right_;
        while (successor->left_ != nil_) successor = successor->left_;
        removedBlack = !successor->red_;
        x = successor->right_;
        if (successor->parent_ == node) {
            x->parent_ = successor;
        } else {
            transplant(successor, successor->right_);
            successor->right_ = node->right_;
            successor->right_->parent_ = successor;
        }
        transplant(node, successor);
        successor->left_ = node->left_;
        successor->left_->parent_ = successor;
        successor->red_ = node->red_;
    }

    if (removedBlack) {
        while (x != root_ && !x->red_) {
            if (x == x->parent_->left_) {
                Node* sibling = x->parent_->right_;
                if (sibling->red_) {
                    sibling->red_ = false;
                    x->parent_->red_ = true;
                    rotateLeft(x->parent_);
                    sibling = x->parent_->right_;
                }
                if (!sibling->left_->red_ && !sibling->right_->red_) {
                    sibling->red_ = true;
                    x = x->parent_;
                } else {
                    if (!sibling->right_->red_) {
                        sibling->left_->red_ = false;
                        sibling->red_ = true;
                        rotateRight(sibling);
                        sibling = x->parent_->right_;
                    }
                    sibling->red_ = x->parent_->red_;
                    x->parent_->red_ = false;
                    sibling->right_->red_ = false;
                    rotateLeft(x->parent_);
                    x = root_;
                }
            } else {
                Node* sibling = x->parent_->left_;
                if (sibling->red_) {
                    sibling->red_ = false;
                    x->parent_->red_ = true;
                    rotateRight(x->parent_);
                    sibling = x->parent_->left_;
                }
                if (!sibling->right_->red_ && !sibling->left_->red_) {
                    sibling->red_ = true;
                    x = x->parent_;
                } else {
                    if (!sibling->left_->red_) {
                        sibling->right_->red_ = false;
                        sibling->red_ = true;
                        rotateLeft(sibling);
                        sibling = x->parent_->left_;
                    }
                    sibling->red_ = x->parent_->red_;
                    x->parent_->red_ = false;
                    sibling->left_->red_ = false;
                    rotateRight(x->parent_);
                    x = root_;
                }
            }
        }
        x->red_ = false;
    }

    nil_->parent_ = nil_;
    nil_->red_ = false;
    node->left_ = nullptr;
    node->right_ = nullptr;
    node->parent_ = nullptr;
    node->red_ = false;
}

// --- Invariants --------------------------------------------------------------------

bool Collection::verify(std::string* why) const {
    auto fail = [why](std::string message) {
        if (why != nullptr) *why = std::move(message);
        return false;
    };

    if (nil_ == nullptr || nil_ != sentinel_.get()) return fail("the sentinel is not the collection's own node");
    if (nil_->red_) return fail("the sentinel is red");
    if (nil_->hasKey_) return fail("the sentinel has a key");
    if (nil_->left_ != nil_ || nil_->right_ != nil_) return fail("the sentinel has children");

    // The chain: back links, ends, count, cursor; keyless nodes stay out of the tree.
    std::vector<const Node*> keyed;
    std::int32_t seen = 0;
    const ThreadCursor* cursor =
        threadCursorPosition() != nullptr ? findThreadCursor(id_) : nullptr;
    bool cursorSeen = false;
    const Node* prev = nullptr;
    for (const Node* node = first_; node != nullptr; node = node->next_) {
        if (seen == count_) return fail("the chain holds more nodes than Count (" + std::to_string(count_) + ")");
        ++seen;
        const std::string at = " at position " + std::to_string(seen);
        if (node == nil_) return fail("the sentinel is in the chain" + at);
        if (node->prev_ != prev) return fail("the back link is broken" + at);
        if (cursor != nullptr && node == cursor->node) {
            if (cursor->position != seen) {
                return fail("the cursor says position " + std::to_string(cursor->position) +
                            " for the node" + at);
            }
            cursorSeen = true;
        }
        if (node->hasKey_) {
            keyed.push_back(node);
        } else if (node->left_ != nullptr || node->right_ != nullptr || node->parent_ != nullptr || node->red_) {
            return fail("the keyless node" + at + " carries tree links");
        }
        prev = node;
    }
    if (prev != last_) return fail("lastNode is not the end of the chain");
    if (seen != count_) {
        return fail("the chain holds " + std::to_string(seen) + " nodes but Count is " + std::to_string(count_));
    }
    if (cursor != nullptr && !cursorSeen)
        return fail("the cursor points at a node outside the chain");
    if (indexed_.load(std::memory_order_acquire)) {
        if (positions_.size() != static_cast<std::size_t>(count_)) return fail("the position index is out of date");
        std::size_t at = 0;
        for (const Node* node = first_; node != nullptr; node = node->next_, ++at) {
            if (positions_[at] != node) return fail("the position index names another node at position " + std::to_string(at + 1));
        }
    }

    // The tree: sentinel leaves, parent links, colours, equal black heights,
    // ascending keys, and exactly the keyed nodes of the chain.
    if (root_->red_) return fail("the root is red");
    const Node* greatest = nullptr;
    for (const Node* node = root_; node != nil_ && node != nullptr; node = node->right_) greatest = node;
    if (greatest != greatest_) return fail("the greatest key is not the one the collection remembers");
    const Node* least = nullptr;
    for (const Node* node = root_; node != nil_ && node != nullptr; node = node->left_) least = node;
    if (least != least_) return fail("the least key is not the one the collection remembers");
    std::size_t shared = 0;
    if (least != nullptr && greatest != nullptr) compareKeys(least->key(), greatest->key(), 0, shared);
    if (shared != sharedPrefix_) return fail("the prefix that every key shares is not the one the collection remembers");
    if (root_ != nil_ && root_->parent_ != nil_) return fail("the root has a parent");
    std::sort(keyed.begin(), keyed.end(), std::less<const Node*>());
    // No red-black tree over n keys is deeper than this; a deeper walk also
    // catches a cycle before it can run away.
    const int depthLimit = 2 * static_cast<int>(std::bit_width(keyed.size() + 1)) + 1;
    std::size_t inTree = 0;
    const Node* previousKeyed = nullptr;
    std::string problem;

    auto check = [&](auto& self, const Node* node, int depth) -> int {
        if (node == nil_) return 1;
        if (depth > depthLimit) {
            problem = "the tree is deeper than a red-black tree over " + std::to_string(keyed.size()) + " keys can be";
            return -1;
        }
        if (node == nullptr || !node->hasKey_) {
            problem = "the tree holds a node without a key";
            return -1;
        }
        if (!std::binary_search(keyed.begin(), keyed.end(), node, std::less<const Node*>())) {
            problem = "the tree holds a node that is not in the chain";
            return -1;
        }
        if (node->left_ == nullptr || node->right_ == nullptr) {
            problem = "a keyed node in the tree lacks a child link";
            return -1;
        }
        if (node->left_ != nil_ && node->left_->parent_ != node) {
            problem = "a left child's parent link is broken";
            return -1;
        }
        if (node->right_ != nil_ && node->right_->parent_ != node) {
            problem = "a right child's parent link is broken";
            return -1;
        }
        if (node->red_ && (node->left_->red_ || node->right_->red_)) {
            problem = "a red node has a red child";
            return -1;
        }
        const int left = self(self, node->left_, depth + 1);
        if (left < 0) return -1;
        if (previousKeyed != nullptr && !(previousKeyed->key() < node->key())) {
            problem = "the keys are not in strictly ascending order in the tree";
            return -1;
        }
        previousKeyed = node;
        ++inTree;
        const int right = self(self, node->right_, depth + 1);
        if (right < 0) return -1;
        if (left != right) {
            problem = "two paths hold different numbers of black nodes";
            return -1;
        }
        return left + (node->red_ ? 0 : 1);
    };
    if (check(check, root_, 1) < 0) return fail(problem);
    if (inTree != keyed.size()) {
        return fail("the tree holds " + std::to_string(inTree) + " nodes but the chain " +
                    std::to_string(keyed.size()) + " keyed ones");
    }
    return true;
}

}  // namespace tnl
