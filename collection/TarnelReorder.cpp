// Tarnel's reordering members: sorting by value or by key, giving one item a
// new key or a new position, and the in-order walk of the base collection's
// key tree.
//
// The sorts copy every key and value out, sort the two parallel arrays with a
// middle-pivot exchange quicksort (O(n log n) on ordinary, sorted, reversed and
// all-equal input; stack depth O(log n) on any input) and rebuild a fresh base
// collection, which replaces the old one only once it is complete. Re-keying
// and moving touch one item; both find it by a linear scan or walk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/Tarnel.h"
#include "platform/RaisedError.h"

namespace tnl {

namespace {

// The key-tree walk starts with room for this many node references. A
// red-black tree of at most 2^31 items is at most about 62 levels deep, so the
// doubling below is never reached through a valid tree; it keeps the walk
// whole should a tree ever be deeper.
constexpr std::size_t kInitialWalkStack = 64;

// Sorts a[low..high] and moves b[k] along with every a[k]. `order(x, pivot)`
// is a three-way comparison; ascending, the left scan passes what orders
// before the pivot and the right scan what orders after it (descending, the
// other way round). An element equal to the pivot, or unordered against it,
// stops both scans and is exchanged. The pivot is a copy of the middle element
// taken once, so it stays put when its cell moves. The two parts left after a
// partition are disjoint, so sorting the smaller one by recursion and the
// larger one in the loop gives the same order as sorting them in turn, while
// the depth stays logarithmic. A comparison that raises leaves the arrays
// permuted but otherwise whole.
template <class A, class B, class Order, class SwapA, class SwapB>
void exchangeSort(A* a, B* b, std::ptrdiff_t low, std::ptrdiff_t high, bool descending,
                  const Order& order, SwapA swapA, SwapB swapB) {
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
                swapA(a[i], a[j]);
                swapB(b[i], b[j]);
                ++j;
                --i;
            }
        }
        if (i - low < high - j) {
            if (low < i) exchangeSort(a, b, low, i, descending, order, swapA, swapB);
            low = j;
        } else {
            if (j < high) exchangeSort(a, b, j, high, descending, order, swapA, swapB);
            high = i;
        }
    }
}

// Runs exchangeSort over positions low..high of two parallel arrays with the
// same bounds. A range outside the arrays raises 9 before anything moves.
template <class A, class B, class Order, class SwapA, class SwapB>
void sortRange(Array<A>& a, Array<B>& b, std::int32_t low, std::int32_t high, bool descending,
               const Order& order, SwapA swapA, SwapB swapB) {
    if (low >= high) return;
    static_cast<void>(a[low]);
    static_cast<void>(a[high]);
    static_cast<void>(b[low]);
    static_cast<void>(b[high]);
    if (a.lowerBound() != b.lowerBound()) {
        raiseSubscriptOutOfRange(u"Tarnel", u"expected key and value arrays with the same bounds");
    }
    const std::ptrdiff_t first = a.lowerBound();
    exchangeSort(a.elements().data(), b.elements().data(), low - first, high - first, descending,
                 order, swapA, swapB);
}

// A new collection holding values(i) under the stored form of keys(i), in
// order; empty key text adds the item without key. Raises (457 for two keys
// that encode alike) without touching anything but the new collection.
template <class Encode>
std::shared_ptr<Collection> rebuilt(const Array<std::u16string>& keys, const Array<Variant>& values,
                                    std::int32_t n, const Encode& encode) {
    auto fresh = std::make_shared<Collection>();
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::u16string& key = keys[i];
        if (key.empty()) {
            fresh->addAt(values[i], std::nullopt);
        } else {
            const std::u16string stored = encode(key);
            fresh->addAt(values[i], std::u16string_view(stored));
        }
    }
    return fresh;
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
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    if (n == 0) return false;
    for (const Variant& v : values) {
        if (v.isObject()) return false;
    }
    quickSortByValue(values, keys, 1, n, descending);
    base_ = rebuilt(keys, values, n, [this](std::u16string_view k) { return encodeKey(k); });
    return true;
}

bool Tarnel::SortedByKey(bool descending) {
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    if (n == 0) return false;
    quickSortByKey(keys, values, 1, n, descending);
    base_ = rebuilt(keys, values, n, [this](std::u16string_view k) { return encodeKey(k); });
    return true;
}

void Tarnel::quickSortByValue(Array<Variant>& a, Array<std::u16string>& b, std::int32_t low,
                              std::int32_t high, bool descending) {
    // A lone item is its own pivot and meets it once, so a value that cannot
    // be compared raises whatever the count, not only beside another.
    if (low == high) static_cast<void>(compare(a[low], a[low]));
    sortRange(a, b, low, high, descending,
              [](const Variant& x, const Variant& pivot) { return compare(x, pivot); },
              &Tarnel::swapValues, &Tarnel::swapStrings);
}

void Tarnel::quickSortByKey(Array<std::u16string>& a, Array<Variant>& b, std::int32_t low,
                            std::int32_t high, bool descending) {
    // Code unit by code unit, no case folding: "Z" orders before "a", and a
    // text orders before every longer text it begins.
    sortRange(a, b, low, high, descending,
              [](const std::u16string& x, const std::u16string& pivot) { return x.compare(pivot); },
              &Tarnel::swapStrings, &Tarnel::swapValues);
}

void Tarnel::swapValues(Variant& x, Variant& y) noexcept { x.swap(y); }

void Tarnel::swapStrings(std::u16string& x, std::u16string& y) noexcept { x.swap(y); }

void Tarnel::insertAt(const Variant& item, std::u16string_view storedKey, std::int32_t position) {
    const std::optional<std::u16string_view> key = keyOrNone(storedKey);
    const std::int32_t count = base_->Count();
    if (count == 0 || position > count) {
        base_->addAt(item, key);  // at the end
        return;
    }
    if (position < 1) {
        raiseSubscriptOutOfRange(u"Tarnel.insertAt",
                                 u"expected a position of 1 or more, found " +
                                     Variant(position).toText());
    }
    base_->addAt(item, key, position);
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
        const std::optional<std::u16string> oldStored(node->storedKey());
        // The re-keyed copy goes in first, just before the item; only when that
        // has worked (the key is free) does the original go. A failure thus
        // leaves the collection exactly as it was.
        bool wasCurrent = censusCurrent();
        insertAt(value, stored, index);
        noteKeyChange(wasCurrent, std::u16string_view(stored), +1);
        wasCurrent = censusCurrent();
        base_->Remove(index + 1);
        noteKeyChange(wasCurrent, viewOf(oldStored), -1);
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
            const Node* holder = base_->findNode(stored);
            if (holder != nullptr && holder != node) return false;
        }
        const Variant value = node->value;
        const std::optional<std::u16string> oldStored(node->storedKey());
        bool wasCurrent = censusCurrent();
        base_->Remove(oldIndex);
        noteKeyChange(wasCurrent, viewOf(oldStored), -1);
        wasCurrent = censusCurrent();
        insertAt(value, stored, newIndex);
        noteKeyChange(wasCurrent, keyOrNone(stored), +1);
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
