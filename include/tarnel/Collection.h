/// \file
/// Collection: an ordered keyed collection of Variant items. Items sit in a
/// doubly linked order chain (positions 1..Count); keys are unique and
/// compared by UTF-16 code units with letter case counting. The first lookup
/// by exact key builds a hash index over the keys in one pass, which every
/// later change keeps: from then on a lookup by key is a hash probe, O(1) on
/// average whatever the keys (the hash is seeded at random per process, see
/// the README). Adding keys in ascending order needs no index to know them new;
/// any other key that must be checked builds it. A red-black tree over the
/// keys (the key order, and the node view's tree links) is built the first
/// time the node view is reached (firstNode, lastNode, nodeAt, findNode,
/// treeRoot, treeNil), in one pass that allocates nothing, and kept by every
/// change from then on: adds, removals, loads and the set operations never
/// pay for key order that no one asked for. A positional lookup walks
/// the chain from the nearest of its two ends and the last position the calling
/// thread reached (its cursor), so a loop over positions 1..n costs O(n) in
/// all; once walks since the last change have covered more steps than there are
/// items, a position index is built and positional lookups cost O(1) until the
/// next change. Any Add, Remove or move drops every cursor and the index; node
/// pointers stay valid until their item is removed, the collection is
/// destroyed or it lays its nodes out again (layOutInOrder). A node holds its
/// key text in the same block; a collection of a few dozen items or more takes
/// the blocks from slabs of its own, so that nodes made one after another lie
/// one after another, and one of more than about a hundred thousand takes its
/// further slabs in huge pages where the system gives them to programs that ask
/// (Linux), which fill and look up faster. Nodes never move on their own: a
/// page of a slab whose nodes were all removed goes back to the system, and the
/// key index shrinks when removals leave it nearly empty.
///
/// Threads: any number of threads may call const members of one collection at
/// once (the cursor is per thread, the walk count atomic, the position index,
/// the key index and the key tree each published once under a lock); any other call needs exclusive access, as a
/// standard container does. Iterators (bidirectional; writable on a collection one may change) and node pointers die
/// with their item: removing it (Remove, or destroying the collection) while a loop holds it is a use-after-free, and
/// writing a node's value, through an iterator or the node, races with every reader.
///
/// Besides the everyday API (Add, Item, Remove, Count, iteration) the class
/// offers a low-level node view (firstNode, lastNode, treeRoot, treeNil and the
/// Node accessors) for code that must read keys back or overwrite a value in
/// place. Tree bookkeeping (parent links, colours) stays private.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tarnel/export.h>
#include <tarnel/value/Object.h>
#include <tarnel/value/Variant.h>

namespace tnl {

namespace detail {
struct CollectionState;
struct CollectionAccess;
struct HashedKey;
}  // namespace detail

/// The base collection: items in insertion order under optional keys, found by
/// position or by key (see the file comment for costs, threads and the node view).
///
/// \par Example
/// \snippet Collections.cpp collection
/// \snippet Collections.cpp base
class TARNEL_EXPORT Collection final : public Object {
  public:
    class Node;
    template <class Value>
    class ChainIterator;
    /// Walks the values first to last or back, and writes them in place.
    using iterator = ChainIterator<Variant>;
    /// Walks the values first to last or back, read only.
    using const_iterator = ChainIterator<const Variant>;
    using reverse_iterator = std::reverse_iterator<iterator>;              ///< last to first
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;  ///< last to first, read only

    /// An empty collection.
    Collection();
    ~Collection() override;
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    std::u16string typeName() const override { return u"Collection"; }

    // --- Everyday API ------------------------------------------------------
    /// Places `item` last, or just before the item named by `Before`, or just
    /// after the one named by `After`: each a position (a number, 1..Count), a
    /// key of this collection (text), or Missing. `key` is text or Missing.
    /// Raises 457 for a key that is present, 9 for a position outside 1..Count,
    /// 5 for an absent Before/After key or when both are given, 13 for an
    /// argument of the wrong kind; a failing Add changes nothing.
    void Add(const Variant& item, const Variant& key = Missing(), const Variant& Before = Missing(),
             const Variant& After = Missing());
    /// Typed forms of Add: no key (nullopt) or a key; position 0 = at the end,
    /// else the new item takes that position (1..Count+1).
    void addAt(const Variant& item, std::optional<std::u16string_view> key, std::int32_t position = 0);
    /// As the form above, moving `item` into the new item; a failing call
    /// leaves `item` as it was.
    void addAt(Variant&& item, std::optional<std::u16string_view> key, std::int32_t position = 0);
    /// Moves the item at position `from` so that it takes position `to`, its
    /// node, key and value as they are; allocates nothing, so it cannot fail
    /// for want of memory. Raises 9, changing nothing, for a position outside
    /// 1..Count. Counts as one change unless `to` is `from`.
    void moveItem(std::int32_t from, std::int32_t to);
    /// Appends `item` under `key` unless an item has that key already; returns
    /// whether it added. Raises 6 when the collection is full.
    bool addIfAbsent(const Variant& item, std::u16string_view key);
    /// As the form above, moving `item` into the new item; `item` stays as it
    /// was when nothing is added or the call fails.
    bool addIfAbsent(Variant&& item, std::u16string_view key);
    /// Appends values[i] under keys[i] (nullopt: no key) for every i, in order,
    /// with the outcome of adding them one by one: a key that is present or
    /// given twice raises 457 for the first item that would meet it, 6 past
    /// the most items a collection can count, 5 for spans of unequal length.
    /// A failing call adds nothing and leaves `values` as they were; otherwise
    /// the values are moved out. Once the key tree is built, into a collection
    /// without keyed items it is built balanced from the sorted keys in O(n).
    void appendAll(std::span<Variant> values, std::span<const std::optional<std::u16string_view>> keys);

    /// The value of the item that `IndexOrKey` names: a number is a position,
    /// text is a key. Raises 9 for a position outside 1..Count, 5 for an absent
    /// key, 13 for an argument of another kind.
    /// The returned value lives in the item: it lasts until the item is
    /// removed or its value overwritten.
    const Variant& Item(const Variant& IndexOrKey) const;
    /// The value at a position; raises 9 for one outside 1..Count.
    const Variant& Item(std::int32_t position) const;
    /// The value stored under exactly this key; raises 5 when no item has it.
    const Variant& Item(std::u16string_view key) const;
    /// Removes the item named as by Item, with Item's errors; a failing Remove
    /// changes nothing. Iterators, node pointers and values taken from the
    /// removed item die with it.
    void Remove(const Variant& IndexOrKey);
    void Remove(std::int32_t position);    ///< raises 9 for a position outside 1..Count
    void Remove(std::u16string_view key);  ///< raises 5 when no item has the key

    std::int32_t Count() const noexcept { return count_; }  ///< the number of items, keyed or not

    /// Count() as a standard container's size: what std::ranges::size gives.
    std::size_t size() const noexcept { return static_cast<std::size_t>(count_); }

    /// Iteration over the values, first to last (a bidirectional range: see
    /// ChainIterator for what ends an iterator). Writing a value through an
    /// iterator replaces the item's value, its key and position kept, as
    /// writing Node::value does.
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;  ///< past the last value
    iterator begin() noexcept;            ///< the first value, writable
    iterator end() noexcept;              ///< past the last value
    /// The values last to first.
    const_reverse_iterator rbegin() const noexcept;
    const_reverse_iterator rend() const noexcept;  ///< before the first
    reverse_iterator rbegin() noexcept;            ///< last to first, writable
    reverse_iterator rend() noexcept;              ///< before the first

    // --- Low-level node view -------------------------------------------------
    /// Every call of this view that hands out a node (or the tree's root or
    /// sentinel) first builds the key tree unless it is built, so that every
    /// node reached sees the whole tree; that first call costs O(n log n)
    /// (O(n) when the chain holds the keys in ascending order), allocates
    /// nothing, and waits for another thread building it.
    ///
    /// The first item's node, or nullptr when empty. A const collection hands
    /// out const nodes only: writing a value in place takes a collection one
    /// may change.
    const Node* firstNode() const noexcept { return withTree(first_); }
    Node* firstNode() noexcept { return withTree(first_); }  ///< the first item's node, or nullptr when empty
    /// The last item's node, or nullptr when empty.
    const Node* lastNode() const noexcept { return withTree(last_); }
    /// The last item's node, or nullptr when empty.
    Node* lastNode() noexcept { return withTree(last_); }
    /// The root of the key tree: treeNil() when no item has a key.
    const Node* treeRoot() const noexcept {
        ensureTree();
        return root_;
    }
    /// The root of the key tree, or treeNil().
    Node* treeRoot() noexcept {
        ensureTree();
        return root_;
    }
    /// The sentinel that stands for every absent child; it is no item.
    const Node* treeNil() const noexcept { return withTree(nil_); }
    Node* treeNil() noexcept { return withTree(nil_); }  ///< the sentinel of the key tree

    /// The node at a position (1..Count), or nullptr. Uses and moves the calling
    /// thread's cursor.
    const Node* nodeAt(std::int32_t position) const noexcept;
    /// As the const form.
    Node* nodeAt(std::int32_t position) noexcept;
    /// The node stored under exactly this key, or nullptr.
    const Node* findNode(std::u16string_view storedKey) const noexcept { return withTree(lookup(storedKey)); }
    /// The node stored under exactly this key, or nullptr.
    Node* findNode(std::u16string_view storedKey) noexcept { return withTree(lookup(storedKey)); }
    /// Asks memory for the part of the hash index where findNode(storedKey)
    /// starts, and returns at once: a loop of lookups that asks some keys
    /// ahead overlaps their fetches. Finds and changes nothing.
    void prefetchKey(std::u16string_view storedKey) const noexcept;

    /// Moves every item of `from` into this collection, which must be empty, in
    /// the order `order` names their nodes; keys, values and the key tree move
    /// as they are, nothing is copied or allocated, and `from` is left empty.
    /// Raises 5, changing neither, unless `order` names each node of `from`
    /// exactly once. Counts as adding each item.
    void takeItemsOf(Collection& from, std::span<Node* const> order);
    /// Moves every item into a fresh node, the nodes allocated one after
    /// another in chain order, so that a walk along the chain reads memory in
    /// order however the items were added or moved. Keys, values (objects keep
    /// their identity), positions and the key tree's shape stay as they are;
    /// every node pointer, iterator and value reference taken earlier dies.
    /// Needs as much memory again as the nodes take while it runs; when that
    /// cannot be had it keeps the nodes it has and returns false, changing
    /// nothing. Counts as one change when it moves the items.
    bool layOutInOrder();

    /// Counts every structural change (each successful Add, Remove or move), so
    /// that a caller can tell whether its knowledge of the keys is still current.
    std::uint64_t changeCount() const noexcept { return changes_; }
    /// Counts every removal of an item (Remove, and takeItemsOf emptying the
    /// collection it takes from): while it stays, every key once present is
    /// present still, which lets a search for a free key resume where it stopped.
    std::uint64_t removalCount() const noexcept { return removals_; }

    /// Checks the sentinel, the back links, the count, that no two items share a
    /// key and, once the key tree is built, the red-black rules, the ordering of
    /// keys and that chain and tree hold the same keyed nodes. Builds nothing.
    /// Returns true when all hold; otherwise false, with the first broken rule in `why`.
    bool verify(std::string* why = nullptr) const;

  private:
    friend class Node;
    /// The library's internals: the key index, the tree algorithms and the
    /// building blocks whose types are internal (src/collection/CollectionState.h).
    friend struct detail::CollectionAccess;
    /// Tarnel walks the chain and finds keys without asking for key order:
    /// it reaches nodes through the private forms below, which build no tree.
    friend class Tarnel;

    // --- The node view's forms that build no key tree ------------------------
    const Node* firstInChain() const noexcept { return first_; }
    Node* firstInChain() noexcept { return first_; }
    const Node* lastInChain() const noexcept { return last_; }
    Node* lastInChain() noexcept { return last_; }
    Node* atPosition(std::int32_t position) const noexcept;
    Node* underKey(std::u16string_view storedKey) const noexcept { return lookup(storedKey); }
    /// As prefetchKey, and returns the hash it took, for underHashedKey and
    /// addAtEndHashed (src/collection/HashedKey.h).
    detail::HashedKey prefetchHashedKey(std::u16string_view storedKey) const noexcept;
    /// As underKey, by `hashed` where it was taken under this index's seed.
    Node* underHashedKey(std::u16string_view storedKey, const detail::HashedKey& hashed) const noexcept;
    /// As addAt(item, storedKey) at the end, by `hashed` where it was taken
    /// under this index's seed.
    void addAtEndHashed(const Variant& item, std::u16string_view storedKey, const detail::HashedKey& hashed);
    /// Whether the key index is built; if so, `found` is the node under the
    /// stored form of the Tarnel user key `userKey` (lower-cased first while
    /// `fold`), or nullptr, found without that form being made.
    bool findIndexedUserKey(std::u16string_view userKey, bool fold, Node*& found) const noexcept;

    /// Builds the key tree unless it is built (under a lock, published by a
    /// flag: release, acquire); `passThrough` comes back as it is.
    template <class P>
    P withTree(P passThrough) const noexcept {
        ensureTree();
        return passThrough;
    }
    void ensureTree() const noexcept;
    /// Builds the key tree unless it is built; when another thread is
    /// building it, waits for it when `wait`, else returns false at once.
    bool buildTree(bool wait) const noexcept;
    /// Adding: the check that one more item fits (raises 6).
    void requireRoom() const;
    /// The bodies of both forms of addAt and addIfAbsent.
    template <class V>
    void addAtItem(V&& item, std::optional<std::u16string_view> key, std::int32_t position);
    template <class V>
    bool addIfAbsentItem(V&& item, std::u16string_view key);
    /// Removing a node of this collection, found by any means.
    void removeNode(Node* node) noexcept;
    /// A new node, the first of `coming` about to be made, from this
    /// collection's slabs once it is large enough for them, holding `item` as
    /// makeNodeIn does (src/collection/CollectionState.h).
    template <class V>
    Node* makeNode(V&& item, std::optional<std::u16string_view> key, std::size_t coming = 1);
    /// Appends a keyless item holding `item`, moved in once its node is made,
    /// so a failing call leaves `item` as it was: Add with no key, no
    /// position and nothing to look up, for the loaders that add line by line.
    void appendKeyless(Variant&& item);
    void linkBefore(Node* node, Node* next);
    void unlink(Node* node);
    /// The node under exactly `key`, or nullptr: by the hash index, which the
    /// first call builds; by the tree while it cannot be built (no memory, or
    /// another thread building it).
    Node* lookup(std::u16string_view key) const noexcept;
    /// As lookup, but by the tree when the index is not built yet: for the
    /// callers that would pay more for building it than for their descents.
    Node* lookupIfIndexed(std::u16string_view key) const noexcept;
    /// Whether an item has exactly `key`, for a change: builds the key index,
    /// or the tree when there is no memory for the index, unless the key is
    /// known new.
    bool holdsKey(std::u16string_view key) const noexcept;
    /// Builds the key index unless it is built; returns whether it is, and
    /// sets `busy` when it is not because another thread is building it.
    bool indexKeys(bool* busy = nullptr) const noexcept;
    void treeInsert(Node* node);
    /// A positional lookup out of line: the position index once built, else a
    /// walk along the chain from the nearest end or the calling thread's
    /// cursor, which it moves.
    Node* walkChain(std::int32_t position) const noexcept;
    void indexPositions() const noexcept;
    /// The calling thread's cursor position on this collection as it is now, or
    /// nullptr when the thread has none (CollectionPositions.cpp keeps the cursors).
    std::int32_t* threadCursorPosition() const noexcept;
    void boundsChanged() const noexcept;
    void treeErase(Node* node);
    void destroyNode(Node* node) noexcept;
    /// The node at a position (raises 9), under a key (raises 5), or named by a
    /// position or a key (raises 13 for anything else).
    Node* nodeAtOrRaise(std::int32_t position) const;
    Node* nodeForKeyOrRaise(std::u16string_view key) const;
    Node* requireNode(const Variant& IndexOrKey) const;
    void changed() noexcept;
    /// verify's sections, each the first rule it finds broken, or an empty
    /// text: the chain (collecting its keyed nodes into `keyed`), the position
    /// index, and the key tree over `keyed` (sorted by address), built or not.
    std::string checkChain(bool tree, std::vector<const Node*>& keyed) const;
    std::string checkPositionIndex() const;
    std::string checkTree(const std::vector<const Node*>& keyed) const;
    std::string checkUnbuiltTree(const std::vector<const Node*>& keyed) const;

    Node* first_ = nullptr;
    Node* last_ = nullptr;
    /// The key tree, once built; until then root_ is nil_ and
    /// keyed nodes carry null tree links, as keyless ones always do.
    mutable Node* root_;
    Node* nil_;
    mutable Node* least_ = nullptr;  ///< the keyed node with the least key, known once the tree is built
    /// The keyed node with the greatest key. Before the tree is built, nullptr
    /// also when that node is not known (its item was removed): a key greater
    /// than a known greatest one is new without looking it up.
    mutable Node* greatest_ = nullptr;
    /// The units that the least and the greatest key, and so every key, begin with.
    mutable std::size_t sharedPrefix_ = 0;
    std::unique_ptr<Node> sentinel_;
    std::size_t keyed_ = 0;  ///< the keyed items, which a built index holds
    std::int32_t count_ = 0;
    std::uint64_t changes_ = 0;
    std::uint64_t removals_ = 0;
    /// Names this collection in the threads' cursors: never reused within the
    /// process, so that with changes_ no cursor can outlive its collection or
    /// the chain it was taken on.
    const std::uint64_t id_;
    /// The key index, the node slabs, the position index and the flags and
    /// locks that publish the lazy parts (src/collection/CollectionState.h);
    /// always present.
    std::unique_ptr<detail::CollectionState> state_;
};

/// A node of the view. `value` is the item's value, in place: writing it
/// replaces the item's value and leaves its key and position as they are.
class TARNEL_EXPORT Collection::Node {
  public:
    Variant value;  ///< the item's value; writing it races with every reader

    /// The key exactly as stored, or nullopt for a keyless item. The text belongs
    /// to the collection and is valid while the node is.
    std::optional<std::u16string_view> storedKey() const noexcept {
        if (!hasKey_) return std::nullopt;
        return key();
    }
    /// The item before, or nullptr for the first.
    const Node* prevNode() const noexcept { return prev_; }
    /// The item before, or nullptr for the first.
    Node* prevNode() noexcept { return prev_; }
    /// The item after, or nullptr for the last.
    const Node* nextNode() const noexcept { return next_; }
    /// The item after, or nullptr for the last.
    Node* nextNode() noexcept { return next_; }
    /// The child with the lesser keys in the key tree: treeNil() when there is
    /// none, nullptr for a keyless node.
    const Node* leftChild() const noexcept { return left_; }
    Node* leftChild() noexcept { return left_; }  ///< as the const form
    /// The child with the greater keys in the key tree: treeNil() when there is
    /// none, nullptr for a keyless node.
    const Node* rightChild() const noexcept { return right_; }
    Node* rightChild() noexcept { return right_; }  ///< as the const form

  private:
    friend class Collection;
    friend struct detail::CollectionAccess;  ///< the tree algorithms and the key index
    Node() = default;
    explicit Node(const Variant& v) : value(v) {}
    explicit Node(Variant&& v) noexcept : value(std::move(v)) {}

    /// The key text ends where the node begins, in the same allocation: the
    /// units a descent compares last lie next to the links it follows.
    std::u16string_view key() const noexcept {
        return {reinterpret_cast<const char16_t*>(this) - keyLength_, keyLength_};
    }

    std::uint32_t keyLength_ = 0;
    bool hasKey_ = false;
    bool red_ = false;
    bool mark_ = false;  ///< set only for the time of a check that visits each node once
    Node* prev_ = nullptr;
    Node* next_ = nullptr;
    Node* left_ = nullptr;
    Node* right_ = nullptr;
    Node* parent_ = nullptr;
};

/// A bidirectional iterator over the values of a collection in order, along
/// the chain; `Value` is Variant (iterator: the values can be written in
/// place) or const Variant (const_iterator). It lasts while the item it stands
/// on does, and the past-the-end one while its collection does: removing that
/// item or destroying the collection ends it, and so does layOutInOrder for
/// every iterator. Adding, moving another item or writing values does not.
/// Reading and moving it write nothing, so any number of threads may iterate
/// one collection at once; writing a value through it races with every reader.
template <class Value>
class Collection::ChainIterator {
    using NodePtr = std::conditional_t<std::is_const_v<Value>, const Node*, Node*>;
    using Owner = std::conditional_t<std::is_const_v<Value>, const Collection*, Collection*>;

  public:
    using iterator_concept = std::bidirectional_iterator_tag;   ///< forward and back
    using iterator_category = std::bidirectional_iterator_tag;  ///< forward and back
    using value_type = Variant;                                 ///< the values
    using difference_type = std::ptrdiff_t;                     ///< the distance type
    using pointer = Value*;                                     ///< what operator-> gives
    using reference = Value&;                                   ///< what operator* gives

    /// Stands on nothing: equal to the past-the-end iterator of every
    /// collection, but it cannot step back.
    ChainIterator() noexcept = default;
    /// An iterator turns into a const_iterator standing on the same item.
    template <class Other>
    requires(std::is_const_v<Value> && !std::is_const_v<Other>) ChainIterator(const ChainIterator<Other>& other)
    noexcept : owner_(other.owner_), node_(other.node_) {}

    reference operator*() const noexcept { return node_->value; }  ///< the value it stands on
    pointer operator->() const noexcept { return &node_->value; }  ///< the value it stands on
    /// To the next value; the past-the-end iterator after the last.
    ChainIterator& operator++() noexcept {
        node_ = node_->nextNode();
        return *this;
    }
    /// To the next value; returns where it stood.
    ChainIterator operator++(int) noexcept {
        ChainIterator old = *this;
        ++*this;
        return old;
    }
    /// To the value before; from past the end to the last value.
    ChainIterator& operator--() noexcept {
        // The chain's end itself: the node view's lastNode() would build the key tree.
        node_ = node_ != nullptr ? node_->prevNode() : owner_->last_;
        return *this;
    }
    /// To the value before; returns where it stood.
    ChainIterator operator--(int) noexcept {
        ChainIterator old = *this;
        --*this;
        return old;
    }
    /// Equal when both stand on the same item, or both past the end.
    friend bool operator==(const ChainIterator& a, const ChainIterator& b) noexcept { return a.node_ == b.node_; }

  private:
    friend class Collection;
    template <class>
    friend class ChainIterator;
    ChainIterator(Owner owner, NodePtr node) noexcept : owner_(owner), node_(node) {}
    Owner owner_ = nullptr;  ///< for stepping back from past the end
    NodePtr node_ = nullptr;
};

static_assert(std::bidirectional_iterator<Collection::iterator>);
static_assert(std::bidirectional_iterator<Collection::const_iterator>);
static_assert(std::same_as<std::iter_reference_t<Collection::const_iterator>, const Variant&>);

inline Collection::const_iterator Collection::begin() const noexcept {
    return const_iterator(this, first_);
}
inline Collection::const_iterator Collection::end() const noexcept {
    return const_iterator(this, nullptr);
}
inline Collection::iterator Collection::begin() noexcept {
    return iterator(this, first_);
}
inline Collection::iterator Collection::end() noexcept {
    return iterator(this, nullptr);
}
inline Collection::const_reverse_iterator Collection::rbegin() const noexcept {
    return const_reverse_iterator(end());
}
inline Collection::const_reverse_iterator Collection::rend() const noexcept {
    return const_reverse_iterator(begin());
}
inline Collection::reverse_iterator Collection::rbegin() noexcept {
    return reverse_iterator(end());
}
inline Collection::reverse_iterator Collection::rend() noexcept {
    return reverse_iterator(begin());
}

}  // namespace tnl
