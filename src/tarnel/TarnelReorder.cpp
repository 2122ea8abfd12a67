// Tarnel's reordering members: sorting by value or by key, giving one item a
// new key or a new position, and the in-order walk of the base collection's
// key tree.
//
// The sorts put the items' positions in order with a middle-pivot exchange
// quicksort (O(n log n) on ordinary, sorted, reversed and all-equal input;
// stack depth O(log n) on any input), comparing the values or keys where they
// are, and then fill a fresh base collection. When no one else holds the old
// collection and no key changes, its nodes move over in the new order, key
// tree and all, and are then laid out afresh in that order, so that walks
// read memory in order; otherwise the values move over (or, when the old collection
// is shared, are copied) under keys encoded again, and the key tree is built
// balanced in O(n) once the keys are sorted. The fresh collection replaces the
// old one only once it is complete. Re-keying and moving touch one item; both
// find it by a linear scan or walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include "value/IntegerText.h"

#include "collection/StoredKey.h"

namespace tnl {

namespace {

// The key-tree walk starts with room for this many node references. A
// red-black tree of at most 2^31 items is at most about 62 levels deep, so the
// doubling below is never reached through a valid tree; it keeps the walk
// whole should a tree ever be deeper.
constexpr std::size_t kInitialWalkStack = 64;

// Sorts a[low..high]. `order(x, pivot)` is a three-way comparison; ascending, the left scan passes what orders
// before the pivot and the right scan what orders after it (descending, the
// other way round). An element equal to the pivot, or unordered against it,
// stops both scans and is exchanged. The pivot is a copy of the middle element
// taken once, so it stays put when its cell moves. The two parts left after a
// partition are disjoint, so sorting the smaller one by recursion and the
// larger one in the loop gives the same order as sorting them in turn, while
// the depth stays logarithmic. A comparison that raises leaves the array
// permuted but otherwise whole.
template <class A, class Order>
void exchangeSort(A* a, std::ptrdiff_t low, std::ptrdiff_t high, bool descending, const Order& order) {
    const auto before = [&](const A& x, const A& pivot) {
        const auto o = order(x, pivot);
        return descending ? o > 0 : o < 0;
    };
    const auto after = [&](const A& x, const A& pivot) {
        const auto o = order(x, pivot);
        return descending ? o < 0 : o > 0;
    };
    while (low < high) {
        std::ptrdiff_t j = low;
        std::ptrdiff_t i = high;
        const A pivot = a[low + (high - low) / 2];
        // Both scans stay inside [low, high]: every cell passed by one scan,
        // or filled by an exchange, stops the other.
        while (j <= i) {
            while (before(a[j], pivot)) ++j;
            while (after(a[i], pivot)) --i;
            if (j <= i) {
                std::swap(a[i], a[j]);
                ++j;
                --i;
            }
        }
        if (i - low < high - j) {
            if (low < i) exchangeSort(a, low, i, descending, order);
            low = j;
        } else {
            if (j < high) exchangeSort(a, j, high, descending, order);
            high = i;
        }
    }
}

// An item as the sorts move it: its position, and for a text (a value, or a
// key as the sort sees it) its first eight code units, most significant first
// and zero past the end. Two texts whose packed units differ order as those
// units do (a text that ends there is a prefix of the other), so most
// comparisons need not reach the items; the others compare the items in full.
struct SortItem {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::int32_t position = 0;
    bool text = false;
};

// Packs four units from `unitAt(i)` for i = from.., zero past `length`.
template <class UnitAt>
std::uint64_t packedUnits(std::size_t length, std::size_t from, const UnitAt& unitAt) noexcept {
    std::uint64_t packed = 0;
    for (std::size_t i = from; i < from + 4; ++i) packed = (packed << 16) | (i < length ? unitAt(i) : 0u);
    return packed;
}

template <class UnitAt>
void packText(SortItem& item, std::size_t length, const UnitAt& unitAt) noexcept {
    item.text = true;
    item.head = packedUnits(length, 0, unitAt);
    item.tail = packedUnits(length, 4, unitAt);
}

// The positions of `items` in the order the exchange sort puts them in, with
// `inFull(x, y)` comparing the items at two original positions. Sorting
// positions makes exactly the exchanges that sorting the items would.
template <class InFull>
std::vector<std::int32_t> sortedPositions(std::vector<SortItem>& items, bool descending, const InFull& inFull) {
    const std::size_t n = items.size();
    if (n > 1) {
        const auto order = [&inFull](const SortItem& x, const SortItem& pivot) -> std::partial_ordering {
            if (x.text && pivot.text) {
                if (x.head != pivot.head) return x.head <=> pivot.head;
                if (x.tail != pivot.tail) return x.tail <=> pivot.tail;
            }
            return inFull(x.position, pivot.position);
        };
        exchangeSort(items.data(), 0, static_cast<std::ptrdiff_t>(n) - 1, descending, order);
    }
    std::vector<std::int32_t> positions(n);
    for (std::size_t k = 0; k < n; ++k) positions[k] = items[k].position;
    return positions;
}

std::vector<std::int32_t> positionsByValue(const std::vector<Collection::Node*>& nodes, bool descending) {
    std::vector<SortItem> items(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        items[i].position = static_cast<std::int32_t>(i);
        const Variant& v = nodes[i]->value;
        if (v.isText()) {
            const std::u16string& text = v.asString();
            packText(items[i], text.size(), [&text](std::size_t u) -> unsigned { return text[u]; });
        }
    }
    return sortedPositions(items, descending, [&nodes](std::int32_t x, std::int32_t y) {
        return compare(nodes[static_cast<std::size_t>(x)]->value, nodes[static_cast<std::size_t>(y)]->value);
    });
}

// By key: `keys` are the decoded keys, or, when `hexBodies`, the text after
// "key:" of keys in encoded form (four upper-case hex digits a unit), which
// order exactly as their decoded keys.
std::vector<std::int32_t> positionsByKey(const std::vector<std::u16string_view>& keys, bool hexBodies,
                                         bool descending) {
    std::vector<SortItem> items(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        items[i].position = static_cast<std::int32_t>(i);
        const std::u16string_view key = keys[i];
        if (hexBodies) {
            packText(items[i], key.size() / detail::kStoredKeyGroup, [key](std::size_t u) -> unsigned {
                return static_cast<unsigned>(
                    detail::hexGroupValue(key.substr(detail::kStoredKeyGroup * u, detail::kStoredKeyGroup), false));
            });
        } else {
            packText(items[i], key.size(), [key](std::size_t u) -> unsigned { return key[u]; });
        }
    }
    // Code unit by code unit, no case folding: "Z" orders before "a", and a
    // text orders before every longer text it begins.
    return sortedPositions(items, descending, [&keys](std::int32_t x, std::int32_t y) {
        return keys[static_cast<std::size_t>(x)].compare(keys[static_cast<std::size_t>(y)]) <=> 0;
    });
}

// Whether more than one step in sixteen along `chain` lands a page or more
// away: then a walk along it misses the cache at almost every step. Only the
// addresses are compared; no node is read.
bool scattered(const std::vector<Collection::Node*>& chain) noexcept {
    constexpr std::uintptr_t kNear = 4096;
    std::size_t far = 0;
    for (std::size_t k = 1; k < chain.size(); ++k) {
        const auto a = reinterpret_cast<std::uintptr_t>(chain[k - 1]);
        const auto b = reinterpret_cast<std::uintptr_t>(chain[k]);
        if ((a < b ? b - a : a - b) >= kNear) ++far;
    }
    return far > chain.size() / 16;
}

// A new collection holding the items of `nodes` in the order `positions`,
// each under its key decoded and encoded again (no key when that gives empty
// text; a key that `standsForItself` is taken as it is), with the outcome of
// adding them one by one: two keys that now encode alike raise 457 and leave
// `base` as it was. The values move over when `base` is held by no one else;
// otherwise they are copied.
template <class Same, class Decode, class Encode>
std::shared_ptr<Collection> rebuilt(const std::shared_ptr<Collection>& base,
                                    const std::vector<Collection::Node*>& nodes,
                                    const std::vector<std::int32_t>& positions, const Same& standsForItself,
                                    const Decode& decode, const Encode& encode) {
    const std::size_t n = positions.size();
    const bool sole = base.use_count() == 1;
    // When no one else holds the old collection and every key stays as it
    // is, its nodes, key tree and all, move to the new one in the new order.
    if (sole && std::all_of(nodes.begin(), nodes.end(), [&standsForItself](const Collection::Node* node) {
            return !node->storedKey() || standsForItself(*node->storedKey());
        })) {
        std::vector<Collection::Node*> ordered(n);
        for (std::size_t k = 0; k < n; ++k) ordered[k] = nodes[static_cast<std::size_t>(positions[k])];
        auto fresh = std::make_shared<Collection>();
        fresh->takeItemsOf(*base, ordered);
        // Nodes whose new order jumps through memory are laid out again, so
        // that walks read memory in order; without the memory for that, the
        // relinked nodes serve as they are.
        if (scattered(ordered)) fresh->layOutInOrder();
        return fresh;
    }
    std::vector<std::optional<std::u16string_view>> keys(n);
    std::deque<std::u16string> encoded;  // keys that do not stand for themselves
    for (std::size_t k = 0; k < n; ++k) {
        const std::optional<std::u16string_view> stored = nodes[static_cast<std::size_t>(positions[k])]->storedKey();
        if (!stored) continue;
        if (standsForItself(*stored)) {
            keys[k] = *stored;
            continue;
        }
        const std::u16string key = decode(*stored);
        if (key.empty()) continue;
        keys[k] = encoded.emplace_back(encode(key));
    }
    // Everything that can fail for want of memory comes before the values
    // leave their nodes.
    auto fresh = std::make_shared<Collection>();
    std::vector<Variant> values(n);
    for (std::size_t k = 0; k < n; ++k) {
        Variant& value = nodes[static_cast<std::size_t>(positions[k])]->value;
        if (sole)
            values[k].swap(value);
        else
            values[k] = value;
    }
    try {
        fresh->appendAll(values, keys);
    } catch (...) {
        if (sole) {
            for (std::size_t k = 0; k < n; ++k) nodes[static_cast<std::size_t>(positions[k])]->value.swap(values[k]);
        }
        throw;
    }
    return fresh;
}

// The nodes from `first` along the chain of a collection of `count` items.
std::vector<Collection::Node*> chainOf(Collection::Node* first, std::int32_t count) {
    std::vector<Collection::Node*> nodes;
    nodes.reserve(static_cast<std::size_t>(count));
    for (Collection::Node* node = first; node != nullptr; node = node->nextNode()) nodes.push_back(node);
    return nodes;
}

std::optional<std::u16string_view> viewOf(const std::optional<std::u16string>& stored) noexcept {
    if (!stored) return std::nullopt;
    return std::u16string_view(*stored);
}

// The key an inserted item gets: empty text stands for none.
std::optional<std::u16string_view> keyOrNone(std::u16string_view stored) noexcept {
    if (stored.empty()) return std::nullopt;
    return stored;
}

}  // namespace

bool Tarnel::Sort(bool descending) {
    if (Count() == 0) return false;
    const std::vector<Node*> nodes = chainOf(base_->firstInChain(), base_->Count());
    for (const Node* node : nodes) {
        if (node->value.isObject()) return false;
    }
    // A lone item is its own pivot and meets it once, so a value that cannot
    // be compared raises whatever the count, not only beside another.
    if (nodes.size() == 1) static_cast<void>(compare(nodes[0]->value, nodes[0]->value));
    const std::vector<std::int32_t> positions = positionsByValue(nodes, descending);
    base_ = rebuilt(
        base_, nodes, positions, [this](std::u16string_view k) { return encodesToItself(k, OptionIgnoreKeyCase); },
        [this](std::u16string_view k) { return decodeKey(k); }, [this](std::u16string_view k) { return encodeKey(k); });
    return true;
}

bool Tarnel::SortedByKey(bool descending) {
    if (Count() == 0) return false;
    const std::vector<Node*> nodes = chainOf(base_->firstInChain(), base_->Count());
    // Keys as the sort sees them: decoded, empty text for a keyless item. The
    // text after "key:" of a key in encoded form ("key:" and upper-case hex,
    // four digits a unit) orders exactly as its decoded key, so those stand
    // for them as they are, unless some key is stored otherwise.
    bool encodedForm = true;
    for (const Node* node : nodes) {
        const auto stored = node->storedKey();
        if (stored && !detail::isStoredKeyForm(*stored)) {
            encodedForm = false;
            break;
        }
    }
    std::vector<std::u16string> decoded;
    std::vector<std::u16string_view> sortKeys(nodes.size());
    if (!encodedForm) decoded.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto stored = nodes[i]->storedKey();
        if (encodedForm) {
            if (stored) sortKeys[i] = stored->substr(detail::kStoredKeyPrefix.size());
        } else {
            sortKeys[i] = decoded.emplace_back(nodeKey(nodes[i]));
        }
    }
    const std::vector<std::int32_t> positions = positionsByKey(sortKeys, encodedForm, descending);
    base_ = rebuilt(
        base_, nodes, positions, [this](std::u16string_view k) { return encodesToItself(k, OptionIgnoreKeyCase); },
        [this](std::u16string_view k) { return decodeKey(k); }, [this](std::u16string_view k) { return encodeKey(k); });
    return true;
}

void Tarnel::insertAt(const Variant& item, std::u16string_view storedKey, std::int32_t position) {
    const std::optional<std::u16string_view> key = keyOrNone(storedKey);
    const std::int32_t count = base_->Count();
    if (count == 0 || position > count) {
        base_->addAt(item, key);  // at the end
        return;
    }
    if (position < 1) {
        raiseSubscriptOutOfRange(u"Tarnel",
                                 u"expected a position of 1 or more, found " + detail::decimalText(position));
    }
    base_->addAt(item, key, position);
}

void Tarnel::insertThenRemove(const Variant& value, std::u16string_view storedKey, std::int32_t insertPosition,
                              const Node* original, std::int32_t removePosition) {
    const std::optional<std::u16string> oldStored(original->storedKey());
    bool wasCurrent = censusCurrent();
    insertAt(value, storedKey, insertPosition);
    noteKeyChange(wasCurrent, keyOrNone(storedKey), +1);
    wasCurrent = censusCurrent();
    base_->Remove(removePosition);
    noteKeyChange(wasCurrent, viewOf(oldStored), -1);
}

bool Tarnel::changeKey(std::u16string_view oldKey, std::u16string_view newKey) {
    try {
        const std::int32_t i = indexForKey(oldKey);
        if (i == 0) return false;
        return changeKeyByIndex(i, newKey);
    } catch (const RaisedError&) {
        return false;
    }
}

bool Tarnel::changeKeyByIndex(std::int32_t index, std::u16string_view newKey) {
    // Outside the trap: a position without an item raises 9 to the caller.
    static_cast<void>(keyForIndex(index));
    try {
        const Node* node = nodeAt(index);
        const std::u16string stored = encodeKey(newKey);
        if (node->storedKey() == std::u16string_view(stored)) return true;  // already its key
        const Variant value = node->value;
        // The re-keyed copy goes in just before the item, which it pushes on
        // by one; only when the key is free does the original go.
        insertThenRemove(value, stored, index, node, index + 1);
        return true;
    } catch (const RaisedError&) {
        return false;
    }
}

bool Tarnel::changeIndex(std::int32_t oldIndex, std::int32_t newIndex) {
    try {
        const std::int32_t count = Count();
        if (newIndex == oldIndex || count <= 1) return true;
        const Node* node = nodeAt(oldIndex);
        if (node == nullptr || newIndex < 1) return false;
        const std::u16string key = nodeKey(node);
        // A keyless item, and one whose user key is empty text, goes back keyless.
        const std::u16string stored = key.empty() ? std::u16string() : encodeKey(key);
        // The item's key may encode differently now (OptionIgnoreKeyCase was
        // switched on since it was added) and belong to another item: refuse
        // before the item is taken out, so that it is never lost.
        if (!stored.empty()) {
            const Node* holder = base_->underKey(stored);
            if (holder != nullptr && holder != node) return false;
        }
        // Where the item ends: a position past the last one is the end.
        const std::int32_t target = std::min(newIndex, count);
        if (node->storedKey() == keyOrNone(stored)) {
            // Its key stays: the node itself moves, which needs no memory.
            const bool wasCurrent = censusCurrent();
            base_->moveItem(oldIndex, target);
            noteKeyChange(wasCurrent, std::nullopt, 0);
            return true;
        }
        // Its key changes: the re-keyed copy goes in where it ends once the
        // original has gone.
        insertThenRemove(node->value, stored, target < oldIndex ? target : target + 1, node,
                         target < oldIndex ? oldIndex + 1 : oldIndex);
        return true;
    } catch (const RaisedError&) {
        return false;
    }
}

bool Tarnel::changeIndexByKey(std::u16string_view key, std::int32_t newIndex) {
    try {
        return changeIndex(indexForKey(key), newIndex);
    } catch (const RaisedError&) {
        return false;
    }
}

Array<std::u16string> Tarnel::TreeKeysInOrder() const {
    const std::int32_t n = Count();
    if (n == 0) return {};

    std::vector<const Node*> stack(kInitialWalkStack);
    Array<std::u16string> result(0, n - 1);
    const Node* const nil = base_->treeNil();
    const Node* node = base_->treeRoot();
    std::size_t depth = 0;
    std::int32_t found = 0;
    while (node != nil || depth > 0) {
        while (node != nil) {
            if (depth >= stack.size()) stack.resize(stack.size() * 2);
            stack[depth++] = node;
            node = node->leftChild();
        }
        node = stack[--depth];
        result[found++] = nodeKey(node);
        node = node->rightChild();
    }
    if (found == 0) return {};
    result.redimPreserve(found - 1);
    return result;
}

}  // namespace tnl
