// Tests of the base Collection: a randomised replay against a plain vector
// model, the error table (each failing call must change nothing), the node
// view, key order by code units, appending many items at once, taking over
// another collection's items, the position index, shared objects, a deep
// tree, and verify() catching invariants broken on purpose.
#include <tarnel/Collection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>

#include "tests/support/Checks.h"
#include "tests/support/CollectionTestAccess.h"
#include "tests/support/KeyText.h"

namespace tnl {

namespace {

using Node = Collection::Node;

// One item of the model. Its position in the collection is its index in the vector plus one. A
// nullopt key marks a keyless item, which is not the same as an item under the empty key. The
// value is a plain 32-bit number, so the tests can compare it through asLong().
struct Entry {
    std::optional<std::u16string> key;
    std::int32_t value;
};
using Model = std::vector<Entry>;

using test::narrow;

// Text for failure messages. The quotes keep an empty key, shown as "", apart from an item with no
// key at all.
std::string describe(const std::optional<std::u16string_view>& key) {
    if (!key) return "(no key)";
    std::string out = narrow(*key);
    out.insert(out.begin(), '"');
    out += '"';
    return out;
}

// Keys met by an in-order walk of the key tree, through the public node view.
std::vector<std::u16string> treeKeys(const Collection& c) {
    // The walk keeps its own stack of nodes whose left side is still being visited, and tests
    // against the sentinel, since children are never null here. For a root m with children c and q
    // it pushes m and c, emits c, then m, then goes right and emits q.
    std::vector<std::u16string> keys;
    std::vector<const Node*> stack;
    const Node* node = c.treeRoot();
    while (node != c.treeNil() || !stack.empty()) {
        while (node != c.treeNil()) {
            stack.push_back(node);
            node = node->leftChild();
        }
        node = stack.back();
        stack.pop_back();
        keys.emplace_back(node->storedKey().value_or(u"<keyless node in the tree>"));
        node = node->rightChild();
    }
    return keys;
}

// Nodes on the longest path from the root down to the sentinel.
int treeHeight(const Collection& c) {
    // Each stacked node carries its own depth, with the root at 1, so the answer is the largest
    // depth popped. A tree without keys returns 0, and one key returns 1.
    int height = 0;
    std::vector<std::pair<const Node*, int>> stack;
    if (c.treeRoot() != c.treeNil()) stack.emplace_back(c.treeRoot(), 1);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        height = std::max(height, depth);
        if (node->leftChild() != c.treeNil()) stack.emplace_back(node->leftChild(), depth + 1);
        if (node->rightChild() != c.treeNil()) stack.emplace_back(node->rightChild(), depth + 1);
    }
    return height;
}

// Takes a snapshot that outlives later changes: the key text is copied out of the node instead of
// being kept as a view into it. Values are read with asLong(), so this is meant for collections
// that hold numbers.
Model modelOf(const Collection& c) {
    Model m;
    for (const Node* n = c.firstNode(); n != nullptr; n = n->nextNode()) {
        std::optional<std::u16string> key;
        if (n->storedKey()) key = std::u16string(*n->storedKey());
        m.push_back({std::move(key), n->value.asLong()});
    }
    return m;
}

// The whole state against the model: verify(), count, order both ways, keys,
// values and the key tree.
::testing::AssertionResult matches(const Collection& c, const Model& m) {
    // verify() goes first, so a broken structure is reported with its own reason before the walks
    // below follow its links. The later checks then ask whether the structure, sound in itself,
    // holds what the model holds.
    std::string why;
    if (!c.verify(&why)) return ::testing::AssertionFailure() << "verify() failed: " << why;
    if (c.Count() != static_cast<std::int32_t>(m.size())) {
        return ::testing::AssertionFailure() << "Count " << c.Count() << ", model " << m.size();
    }
    std::size_t i = 0;
    for (const Node* n = c.firstNode(); n != nullptr; n = n->nextNode(), ++i) {
        // This has to stand before m[i] is read, as a chain with too many nodes would run past the
        // end of the model. A chain with too few nodes leaves the loop early and is caught by the
        // length check after it.
        if (i >= m.size()) return ::testing::AssertionFailure() << "chain longer than the model";
        std::optional<std::u16string_view> expected;
        if (m[i].key) expected = *m[i].key;
        if (n->storedKey() != expected) {
            return ::testing::AssertionFailure()
                   << "position " << i + 1 << ": key " << describe(n->storedKey()) << ", model " << describe(expected);
        }
        if (n->value.asLong() != m[i].value) {
            return ::testing::AssertionFailure()
                   << "position " << i + 1 << ": value " << n->value.asLong() << ", model " << m[i].value;
        }
    }
    // The backward walk compares lengths only. Keys and values were already matched one by one on
    // the way forward.
    std::size_t back = 0;
    for (const Node* n = c.lastNode(); n != nullptr; n = n->prevNode()) ++back;
    if (i != m.size() || back != m.size()) {
        return ::testing::AssertionFailure()
               << "chain forward " << i << ", backward " << back << ", model " << m.size();
    }
    std::vector<std::u16string> sorted;
    for (const Entry& e : m) {
        if (e.key) sorted.push_back(*e.key);
    }
    // std::u16string orders by code unit, which is the order the tree has to keep. Comparing the
    // whole lists also shows a keyed item that the tree lacks or holds twice.
    std::sort(sorted.begin(), sorted.end());
    if (treeKeys(c) != sorted) return ::testing::AssertionFailure() << "tree in-order keys differ from the model's";
    return ::testing::AssertionSuccess();
}

// The number of the error that `call` raises, or nullopt. Errors of the
// collection's own come from "Collection"; a position that is no 32-bit
// number keeps the error of its conversion.
std::optional<std::int32_t> raisedNumber(const std::function<void()>& call,
                                         std::u16string_view source = u"Collection") {
    // A number of 0 from raisedBy() is taken as "nothing raised" and becomes nullopt, so a caller
    // that compares with an expected number fails when the call goes through. The source and
    // description checks are EXPECTs: they mark the test as failed but still let it continue.
    const test::Raised raised = test::raisedBy(call);
    if (raised.number == 0) return std::nullopt;
    EXPECT_EQ(raised.source, source);
    EXPECT_FALSE(raised.description.empty());
    return raised.number;
}

// An absent key has to be passed as Missing(), because an empty text is a key in its own right.
Variant keyVariant(const std::optional<std::u16string>& key) {
    return key ? Variant(*key) : Missing();
}

// Gives a 1-based position, or 0 when the key is absent. Keyless entries never match, as an empty
// optional is unequal to any string. Callers subtract one to index the model, so they ask only for
// keys they know to be there.
std::int32_t positionOfKey(const Model& m, const std::u16string& key) {
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (m[i].key == key) return static_cast<std::int32_t>(i + 1);
    }
    return 0;
}

// --- Randomised replay ---------------------------------------------------------

class CollectionReplay : public ::testing::Test {
  protected:
    // The fixed seed makes a failing step number repeatable with the same standard library. The
    // engine's output is set by the standard but that of the distributions is not, so another
    // library may replay a different sequence.
    std::mt19937 rng{20240611u};
    Collection c;
    Model model;
    // The value for the next insertion or in-place write. It moves on only when it has been used,
    // so no two writes share a value and an item that lands in the wrong place cannot pass for its
    // neighbour.
    std::int32_t nextValue = 1;
    // What changeCount() has to show: one more for each insertion or removal that succeeds, and
    // nothing for reads, refused calls or values written in place.
    std::uint64_t changes = 0;
    std::size_t largest = 0;

    // Both ends are included and low must not exceed high, so pick(1, n) needs at least one item.
    // step() sees to that by turning any operation on an empty collection into an append.
    std::int32_t pick(std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(rng);
    }
    std::int32_t size() const { return static_cast<std::int32_t>(model.size()); }

    // Keys from a small pool so that duplicates and re-use happen; the pool
    // has pairs that differ only in letter case.
    std::optional<std::u16string> newKey() {
        // Four calls in ten give no key. The rest draw from 150 keys, 75 numbers under two
        // letters: n = 6 gives "k3" and n = 7 gives "K3", which must count as different keys.
        if (pick(0, 9) < 4) return std::nullopt;
        const std::int32_t n = pick(0, 149);
        std::u16string key = (n % 2 == 0 ? u"k" : u"K");
        for (char ch : std::to_string(n / 2)) key += static_cast<char16_t>(ch);
        return key;
    }
    // The pointer leads into the model and holds only until the model changes. Branches that
    // insert or erase copy the text first, while the read branch uses the pointer directly. The
    // result is null when no item has a key.
    const std::u16string* existingKey() {
        std::vector<const std::u16string*> keys;
        for (const Entry& e : model) {
            if (e.key) keys.push_back(&*e.key);
        }
        if (keys.empty()) return nullptr;
        return keys[static_cast<std::size_t>(pick(0, static_cast<std::int32_t>(keys.size()) - 1))];
    }
    // Keyless items never clash, so an absent key is never taken, however many keyless entries the
    // model has.
    bool taken(const std::optional<std::u16string>& key) const {
        return key && std::any_of(model.begin(), model.end(), [&](const Entry& e) { return e.key == key; });
    }

    // Runs one insertion that lands at model index `at` (0-based), or expects
    // 457 and no change when the key is taken.
    void insert(const std::optional<std::u16string>& key, std::size_t at,
                const std::function<void(const Variant&)>& add) {
        // The model alone decides the expected outcome, before the collection is asked. A refused
        // insertion returns with the model, nextValue and changes untouched, so the comparison
        // after the step also proves that the collection changed nothing.
        const Variant value(nextValue);
        if (taken(key)) {
            EXPECT_EQ(raisedNumber([&] { add(value); }), errDuplicateKey) << "key " << describe(key);
            return;
        }
        add(value);
        // `at` was worked out on the model as it stood before the insertion, so it is the index
        // the new entry will have.
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), Entry{key, nextValue});
        ++nextValue;
        ++changes;
    }

    // Reads one position, which must lie in 1 to size(), by one of three lookups picked at random.
    // Mixing them lets each one start from whatever cursor or index state another left behind.
    void readPosition(std::int32_t p) {
        const std::int32_t expected = model[static_cast<std::size_t>(p - 1)].value;
        switch (pick(0, 2)) {
            case 0: {
                const Node* n = c.nodeAt(p);
                ASSERT_NE(n, nullptr) << "position " << p;
                EXPECT_EQ(n->value.asLong(), expected) << "nodeAt(" << p << ")";
                break;
            }
            case 1:
                EXPECT_EQ(c.Item(p).asLong(), expected) << "Item(" << p << ")";
                break;
            default:
                EXPECT_EQ(c.Item(Variant(p)).asLong(), expected) << "Item(Variant " << p << ")";
        }
    }

    // Draws one operation by weight: 55 in 100 insert, 25 remove, and the rest read or write in
    // place, so the collection tends to grow. Above 250 items the draw is 60 to 80, where 20 of
    // the 21 values remove, so the size swings around that limit and never passes 251.
    void step() {
        const std::int32_t n = size();
        const std::int32_t op = n > 250 ? pick(60, 80) : pick(0, 99);
        // An empty collection always takes this branch, whatever was drawn, because the branches
        // below need a position or a key that exists.
        if (op < 22 || n == 0) {
            auto key = newKey();
            insert(key, model.size(), [&](const Variant& v) { c.Add(v, keyVariant(key)); });
        } else if (op < 30) {
            // Placing before position p puts the item at model index p - 1, and placing after p
            // puts it at index p. With p = 3 that is index 2 here and index 3 in the branch that
            // follows.
            auto key = newKey();
            const std::int32_t p = pick(1, n);
            insert(key, static_cast<std::size_t>(p - 1),
                   [&](const Variant& v) { c.Add(v, keyVariant(key), Variant(p)); });
        } else if (op < 37) {
            auto key = newKey();
            const std::int32_t p = pick(1, n);
            insert(key, static_cast<std::size_t>(p),
                   [&](const Variant& v) { c.Add(v, keyVariant(key), Missing(), Variant(p)); });
        } else if (op < 48) {
            const std::u16string* anchor = existingKey();
            // With no keyed item to stand beside, the step does nothing. The comparison after it
            // still holds, as neither side has changed.
            if (anchor == nullptr) return;
            // A copy, because the pointer leads into the model and insert() may move the model's
            // entries.
            const std::u16string anchorKey = *anchor;
            const std::int32_t p = positionOfKey(model, anchorKey);
            auto key = newKey();
            if (pick(0, 1) == 0) {
                insert(key, static_cast<std::size_t>(p - 1),
                       [&](const Variant& v) { c.Add(v, keyVariant(key), Variant(anchorKey)); });
            } else {
                insert(key, static_cast<std::size_t>(p),
                       [&](const Variant& v) { c.Add(v, keyVariant(key), Missing(), Variant(anchorKey)); });
            }
        } else if (op < 55) {
            auto key = newKey();
            // The draw covers the whole range addAt() accepts. Both 0 and n + 1 mean the end: 0 is
            // mapped to model.size() below, and n + 1 gives index n, which is the same place.
            const std::int32_t p = pick(0, n + 1);
            const std::size_t at = p == 0 ? model.size() : static_cast<std::size_t>(p - 1);
            insert(key, at, [&](const Variant& v) {
                c.addAt(v, key ? std::optional<std::u16string_view>(*key) : std::nullopt, p);
            });
        } else if (op < 68) {
            const std::int32_t p = pick(1, n);
            // The two forms must agree: one takes a plain integer, the other a Variant that holds
            // the position as a double and has to be converted first.
            if (pick(0, 1) == 0)
                c.Remove(p);
            else
                c.Remove(Variant(static_cast<double>(p)));
            model.erase(model.begin() + (p - 1));
            ++changes;
        } else if (op < 80) {
            const std::u16string* found = existingKey();
            if (found == nullptr) return;
            const std::u16string key = *found;
            // The position is looked up while the key is still in the model, and the model's entry
            // is erased after the collection has removed its own.
            const std::int32_t p = positionOfKey(model, key);
            if (pick(0, 1) == 0)
                c.Remove(std::u16string_view(key));
            else
                c.Remove(Variant(key));
            model.erase(model.begin() + (p - 1));
            ++changes;
        } else if (op < 88) {
            // Random reads, by position and by key, between changes.
            for (int i = 0; i < 8; ++i) readPosition(pick(1, n));
            // Reading leaves the model alone, so this pointer stays good for the whole branch. All
            // three ways of looking up a key have to reach the value the model holds for it.
            if (const std::u16string* key = existingKey()) {
                const std::int32_t expected = model[static_cast<std::size_t>(positionOfKey(model, *key) - 1)].value;
                EXPECT_EQ(c.Item(std::u16string_view(*key)).asLong(), expected);
                EXPECT_EQ(c.Item(Variant(*key)).asLong(), expected);
                ASSERT_NE(c.findNode(*key), nullptr);
                EXPECT_EQ(c.findNode(*key)->value.asLong(), expected);
            }
        } else if (op < 95) {
            // A sequential sweep, forward or backward, starting anywhere.
            const std::int32_t from = pick(1, n);
            // Neighbouring positions read in turn let a lookup start from the cursor the last one
            // left. Going both ways covers steps forward and backward from it.
            if (pick(0, 1) == 0) {
                for (std::int32_t p = from; p <= n; ++p) readPosition(p);
            } else {
                for (std::int32_t p = from; p >= 1; --p) readPosition(p);
            }
        } else {
            // A value written through the node view is no structural change.
            const std::int32_t p = pick(1, n);
            // The model takes the same new value but `changes` stays as it is, so a collection
            // that counted this write as a change would fail the next comparison.
            c.nodeAt(p)->value = Variant(nextValue);
            model[static_cast<std::size_t>(p - 1)].value = nextValue++;
        }
    }
};

// The full state is compared after each step, and the loop stops at the first difference, since
// later steps would only build on a state that no longer agrees. The cap on size in step() keeps
// 6000 full walks cheap.
TEST_F(CollectionReplay, MixedOperationsAgreeWithVectorModel) {
    for (int i = 0; i < 6000; ++i) {
        step();
        ASSERT_TRUE(matches(c, model)) << "after step " << i;
        ASSERT_EQ(c.changeCount(), changes) << "after step " << i;
        largest = std::max(largest, model.size());
    }
    // The replay must have reached sizes where the tree has real depth.
    EXPECT_GE(largest, 200u);
}

// --- Errors --------------------------------------------------------------------

struct ErrorCase {
    // Also the name of the generated test, so within the table it has to be unique and made of
    // letters, digits and underscores.
    const char* name;
    std::int32_t number;
    std::function<void(Collection&)> call;
    // Where the error must say it comes from. The two overflow cases in the table set it to
    // "Variant", because there the position fails while being converted, before the collection
    // gets to judge it.
    const char16_t* source = u"Collection";
};
// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it the output would be a dump of the struct's bytes.
void PrintTo(const ErrorCase& errorCase, std::ostream* out) {
    *out << errorCase.name;
}

class CollectionErrors : public ::testing::TestWithParam<ErrorCase> {};

Variant nullVariant() {
    return Variant::null();
}
Variant arrayVariant() {
    return Variant(Array<Variant>(1, std::vector<Variant>{Variant(std::int32_t{1})}));
}

// The cases assume the three items that the test below adds: "a", a keyless one, and "c".
// Positions 0, -1 and 4 are thus just outside, while addAt() also accepts 4 as the end, so its
// first bad position is 5. "n" and "zz" are free keys, and "A" and "C" are absent because case
// counts. A text such as "1" is looked up as a key, never as a position, and True as a position is
// -1.
const ErrorCase kErrorCases[] = {
    {"AddDuplicateKey", errDuplicateKey, [](Collection& c) { c.Add(Variant(99), Variant(u"a")); }},
    {"AddDuplicateKeyBefore", errDuplicateKey, [](Collection& c) { c.Add(Variant(99), Variant(u"c"), Variant(1)); }},
    {"AddAtDuplicateKey", errDuplicateKey, [](Collection& c) { c.addAt(Variant(99), u"a", 1); }},
    {"ItemPosition0", errSubscriptOutOfRange, [](Collection& c) { c.Item(0); }},
    {"ItemPositionMinus1", errSubscriptOutOfRange, [](Collection& c) { c.Item(-1); }},
    {"ItemPositionCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.Item(4); }},
    {"ItemVariantPosition0", errSubscriptOutOfRange, [](Collection& c) { c.Item(Variant(0)); }},
    {"ItemVariantPositionMinus1", errSubscriptOutOfRange, [](Collection& c) { c.Item(Variant(std::int16_t{-1})); }},
    {"ItemVariantPositionCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.Item(Variant(4.0)); }},
    {"ItemBooleanTrueIsMinus1", errSubscriptOutOfRange, [](Collection& c) { c.Item(Variant(true)); }},
    {"RemovePosition0", errSubscriptOutOfRange, [](Collection& c) { c.Remove(0); }},
    {"RemovePositionMinus1", errSubscriptOutOfRange, [](Collection& c) { c.Remove(-1); }},
    {"RemovePositionCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.Remove(4); }},
    {"RemoveVariantPositionCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.Remove(Variant(4)); }},
    {"BeforePosition0", errSubscriptOutOfRange, [](Collection& c) { c.Add(Variant(99), Missing(), Variant(0)); }},
    {"BeforePositionMinus1", errSubscriptOutOfRange,
     [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Variant(-1)); }},
    {"BeforePositionCountPlus1", errSubscriptOutOfRange,
     [](Collection& c) { c.Add(Variant(99), Missing(), Variant(4)); }},
    {"AfterPosition0", errSubscriptOutOfRange,
     [](Collection& c) { c.Add(Variant(99), Missing(), Missing(), Variant(0)); }},
    {"AfterPositionMinus1", errSubscriptOutOfRange,
     [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Missing(), Variant(-1)); }},
    {"AfterPositionCountPlus1", errSubscriptOutOfRange,
     [](Collection& c) { c.Add(Variant(99), Missing(), Missing(), Variant(4)); }},
    {"AddAtPositionMinus1", errSubscriptOutOfRange, [](Collection& c) { c.addAt(Variant(99), u"n", -1); }},
    {"AddAtPositionCountPlus2", errSubscriptOutOfRange, [](Collection& c) { c.addAt(Variant(99), std::nullopt, 5); }},
    {"MoveItemFrom0", errSubscriptOutOfRange, [](Collection& c) { c.moveItem(0, 1); }},
    {"MoveItemFromCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.moveItem(4, 1); }},
    {"MoveItemTo0", errSubscriptOutOfRange, [](Collection& c) { c.moveItem(1, 0); }},
    {"MoveItemToCountPlus1", errSubscriptOutOfRange, [](Collection& c) { c.moveItem(1, 4); }},
    {"ItemAbsentKey", errInvalidArgument, [](Collection& c) { c.Item(std::u16string_view(u"zz")); }},
    {"ItemKeyOtherCase", errInvalidArgument, [](Collection& c) { c.Item(Variant(u"A")); }},
    {"ItemNumberTextIsKey", errInvalidArgument, [](Collection& c) { c.Item(Variant(u"1")); }},
    {"RemoveAbsentKey", errInvalidArgument, [](Collection& c) { c.Remove(std::u16string_view(u"zz")); }},
    {"RemoveVariantAbsentKey", errInvalidArgument, [](Collection& c) { c.Remove(Variant(u"C")); }},
    {"BeforeAbsentKey", errInvalidArgument, [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Variant(u"zz")); }},
    {"AfterAbsentKey", errInvalidArgument,
     [](Collection& c) { c.Add(Variant(99), Missing(), Missing(), Variant(u"zz")); }},
    {"BeforeAndAfterBoth", errInvalidArgument,
     [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Variant(1), Variant(2)); }},
    {"BeforeAndAfterBothKeys", errInvalidArgument,
     [](Collection& c) { c.Add(Variant(99), Missing(), Variant(u"a"), Variant(u"c")); }},
    {"ItemNull", errTypeMismatch, [](Collection& c) { c.Item(nullVariant()); }},
    {"ItemArray", errTypeMismatch, [](Collection& c) { c.Item(arrayVariant()); }},
    {"ItemEmpty", errTypeMismatch, [](Collection& c) { c.Item(Variant()); }},
    {"ItemMissing", errTypeMismatch, [](Collection& c) { c.Item(Missing()); }},
    {"RemoveNull", errTypeMismatch, [](Collection& c) { c.Remove(nullVariant()); }},
    {"RemoveArray", errTypeMismatch, [](Collection& c) { c.Remove(arrayVariant()); }},
    {"KeyNumber", errTypeMismatch, [](Collection& c) { c.Add(Variant(99), Variant(5)); }},
    {"KeyNull", errTypeMismatch, [](Collection& c) { c.Add(Variant(99), nullVariant()); }},
    {"BeforeArray", errTypeMismatch, [](Collection& c) { c.Add(Variant(99), Missing(), arrayVariant()); }},
    {"AfterNull", errTypeMismatch, [](Collection& c) { c.Add(Variant(99), Missing(), Missing(), nullVariant()); }},
    {"ItemPositionOverflow", errOverflow, [](Collection& c) { c.Item(Variant(1e12)); }, u"Variant"},
    {"BeforePositionOverflow", errOverflow, [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Variant(-1e12)); },
     u"Variant"},
};

TEST_P(CollectionErrors, RaisesItsNumberAndChangesNothing) {
    Collection c;
    c.Add(Variant(10), Variant(u"a"));
    c.Add(Variant(20));
    c.Add(Variant(30), Variant(u"c"));
    c.Item(2);  // leave a cursor in place: a failing call must not disturb it
    // Taken after the cursor has been placed, so that nothing but the failing call lies between
    // this snapshot and the comparison.
    const Model before = modelOf(c);
    const std::uint64_t changes = c.changeCount();

    EXPECT_EQ(raisedNumber([&] { GetParam().call(c); }, GetParam().source), GetParam().number);

    // matches() runs verify() as well, which also notices a cursor that no longer fits the chain.
    EXPECT_TRUE(matches(c, before));
    EXPECT_EQ(c.changeCount(), changes);
}

INSTANTIATE_TEST_SUITE_P(Table, CollectionErrors, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) {
                             // The case's name becomes the suffix of the test's name, so one row
                             // of the table can be run by itself with a filter.
                             return std::string(param.param.name);
                         });

// A full collection (Count at the 32-bit maximum, reached by setting the
// count rather than by adding 2^31 items) refuses every way of adding.
TEST(CollectionFull, EveryAddRaises6AndChangesNothing) {
    // These names go only to SCOPED_TRACE and not into a test name, so they may contain spaces.
    struct Case {
        const char* name;
        std::function<void(Collection&)> call;
    };
    const std::vector<Case> cases = {
        {"Add keyless", [](Collection& c) { c.Add(Variant(99)); }},
        {"Add keyed before 1", [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Variant(1)); }},
        {"addAt the end", [](Collection& c) { c.addAt(Variant(99), std::nullopt); }},
        {"addAt position 1 keyed", [](Collection& c) { c.addAt(Variant(99), u"n", 1); }},
        {"addIfAbsent a free key", [](Collection& c) { (void)c.addIfAbsent(Variant(99), u"n"); }},
        {"appendAll one keyless",
         [](Collection& c) {
             Variant values[] = {Variant(99)};
             const std::optional<std::u16string_view> keys[] = {std::nullopt};
             c.appendAll(values, keys);
         }},
        {"appendAll one keyed",
         [](Collection& c) {
             Variant values[] = {Variant(99)};
             const std::optional<std::u16string_view> keys[] = {u"n"};
             c.appendAll(values, keys);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collection c;
        c.Add(Variant(10), Variant(u"a"));
        c.Add(Variant(20));
        const Model before = modelOf(c);
        const std::uint64_t changes = c.changeCount();
        // From here until the count is put back, the collection contradicts itself: it claims the
        // maximum while its chain has two nodes. Nothing that runs verify() may be called in
        // between.
        CollectionTestAccess::count(c) = INT32_MAX;
        EXPECT_EQ(raisedNumber([&] { k.call(c); }), errOverflow);
        EXPECT_EQ(c.changeCount(), changes);
        // The true count has to be back before matches() runs. An item that had slipped in would
        // still show, as the chain would then be longer than the model.
        CollectionTestAccess::count(c) = 2;
        EXPECT_TRUE(matches(c, before));
    }
}

// Before position 1 is out of range too when there is no item 1 to stand before. nodeAt() and
// findNode() report an absence with null, where Item() and Remove() raise. None of the failed
// calls may count as a change.
TEST(CollectionEmpty, HasNoPositionOrKey) {
    Collection c;
    EXPECT_EQ(raisedNumber([&] { c.Item(1); }), errSubscriptOutOfRange);
    EXPECT_EQ(raisedNumber([&] { c.Remove(Variant(1)); }), errSubscriptOutOfRange);
    EXPECT_EQ(raisedNumber([&] { c.Add(Variant(1), Missing(), Variant(1)); }), errSubscriptOutOfRange);
    EXPECT_EQ(raisedNumber([&] { c.Remove(std::u16string_view(u"a")); }), errInvalidArgument);
    EXPECT_EQ(c.nodeAt(1), nullptr);
    EXPECT_EQ(c.findNode(u"a"), nullptr);
    EXPECT_TRUE(matches(c, {}));
    EXPECT_EQ(c.changeCount(), 0u);
}

// --- Placement and lookup -----------------------------------------------------------

TEST(CollectionAdd, BeforeAndAfterByPositionAndByKey) {
    // By value the list grows as 2 4, then 1 2 4, 1 2 4 5, 1 2 3 4 5 and 1 2 6 3 4 5. The addAt()
    // calls then put 0 in front and 7 and 8 at the end. Nine insertions make nine changes.
    Collection c;
    c.Add(Variant(2), Variant(u"b"));
    c.Add(Variant(4), Variant(u"d"));
    c.Add(Variant(1), Missing(), Variant(1));                // before position 1
    c.Add(Variant(5), Missing(), Missing(), Variant(3));     // after the last position
    c.Add(Variant(3), Variant(u"c"), Variant(u"d"));         // before key "d"
    c.Add(Variant(6), Missing(), Missing(), Variant(u"b"));  // after key "b"
    c.addAt(Variant(0), u"z", 1);
    // Seven items are present here, so this is position 8, one past the last. The next call
    // reaches the same place by passing 0.
    c.addAt(Variant(7), std::nullopt, c.Count() + 1);
    c.addAt(Variant(8), std::nullopt, 0);
    EXPECT_TRUE(matches(c, {{u"z", 0}, {{}, 1}, {u"b", 2}, {{}, 6}, {u"c", 3}, {u"d", 4}, {{}, 5}, {{}, 7}, {{}, 8}}));
    EXPECT_EQ(c.changeCount(), 9u);
}

TEST(CollectionItem, AnyNumericKindIsAPosition) {
    Collection c;
    for (std::int32_t v = 10; v <= 40; v += 10) c.Add(Variant(v));
    // Fractions round to the nearest whole number and halves go to the even one, so 2.5 finds item
    // 2 (value 20) while 3.5 finds item 4 (value 40). The currency argument counts
    // ten-thousandths, which makes 30000 the position 3.
    const std::pair<Variant, std::int32_t> cases[] = {
        {Variant(std::int16_t{2}), 20},
        {Variant(std::int32_t{3}), 30},
        {Variant(4.0f), 40},
        {Variant(1.0), 10},
        {Variant(2.5), 20},
        {Variant(3.5), 40},
        {Variant(std::uint8_t{1}), 10},
        {Variant::currency(30000), 30},
    };
    for (const auto& [position, value] : cases) {
        EXPECT_EQ(c.Item(position).asLong(), value) << narrow(position.typeName());
    }
}

TEST(CollectionKeys, OrderByCodeUnitsWithCaseCounting) {
    // The list includes the empty key and a key with a null unit inside. That one needs its length
    // given, or the constructor would stop at the null and yield a second "a". It has to sort
    // between "a" and "ab".
    const std::u16string keys[] = {
        u"b", u"B", u"a", u"A", u"", u"\u00E9", u"\xD83D\xDE00", u"\uFF21", u"ab", std::u16string(u"a\0", 2)};
    Collection c;
    for (const auto& k : keys) c.Add(Variant(std::int32_t{1}), Variant(k));
    ASSERT_TRUE(c.verify());
    std::vector<std::u16string> expected(std::begin(keys), std::end(keys));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(treeKeys(c), expected);
    // Surrogates (D800-DFFF) order below U+FF21 by code units, unlike code points.
    EXPECT_LT(std::find(expected.begin(), expected.end(), u"\xD83D\xDE00") - expected.begin(),
              std::find(expected.begin(), expected.end(), u"\uFF21") - expected.begin());
    for (const auto& k : keys) {
        const Node* n = c.findNode(k);
        ASSERT_NE(n, nullptr) << narrow(k);
        EXPECT_EQ(n->storedKey(), std::optional<std::u16string_view>(k));
    }
    EXPECT_EQ(c.findNode(u"C"), nullptr);
}

// Keys that share long prefixes and differ anywhere, also inside a group of
// four units and in the high byte of a unit, must order and be found exactly
// as std::u16string compares them.
TEST(CollectionKeys, LongSharedPrefixesOrderAndFindLikeStringCompare) {
    // The units 'a', 0x0161 and 0x0261 share their low byte and differ only in the high one, so a
    // comparison that lost the high byte would take them for equal.
    const char16_t units[] = {u'0', u'A', u'a', 0x0161, 0x0261, 0xFFFF};
    std::mt19937 rng(99);
    auto randomKey = [&] {
        // The shared prefix is eight units, two whole groups of four. With a tail of 0 to 13 units
        // the keys are 8 to 21 long, so a difference, or the end of a key, can fall at any place
        // within a group. Short tails repeat often, which brings the duplicate branch below into
        // play.
        std::u16string key(u"key:0030");
        const int length = std::uniform_int_distribution<int>(0, 13)(rng);
        for (int i = 0; i < length; ++i) key += units[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
        return key;
    };
    Collection c;
    std::vector<std::u16string> present;
    for (int i = 0; i < 3000; ++i) {
        std::u16string key = randomKey();
        if (std::find(present.begin(), present.end(), key) != present.end()) {
            EXPECT_EQ(raisedNumber([&] { c.addAt(Variant(i), std::u16string_view(key)); }), errDuplicateKey);
            continue;
        }
        // Every third index goes to the front and the others to the end, so the chain order has
        // nothing to do with the key order. For i = 0 the collection is empty, and position 1 is
        // then Count + 1, which is allowed.
        c.addAt(Variant(i), std::u16string_view(key), i % 3 == 0 ? 1 : 0);
        // The move comes after addAt(), which was reading this same string through a view.
        present.push_back(std::move(key));
    }
    std::string why;
    ASSERT_TRUE(c.verify(&why)) << why;
    std::vector<std::u16string> sorted = present;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(treeKeys(c), sorted);
    for (int i = 0; i < 3000; ++i) {
        // The probes carry on the same random sequence, so some are present and some are not. The
        // sorted list tells which, and a wrong hit fails just as a wrong miss does.
        const std::u16string probe = randomKey();
        const Node* n = c.findNode(probe);
        const bool expected = std::binary_search(sorted.begin(), sorted.end(), probe);
        ASSERT_EQ(n != nullptr, expected) << narrow(probe);
        if (n != nullptr) {
            EXPECT_EQ(n->storedKey(), std::optional<std::u16string_view>(probe));
        }
    }
}

// --- Appending many at once ---------------------------------------------------------

struct Batch {
    // Two vectors of equal length: values[i] belongs to keys[i]. The batch owns the key text that
    // views() refers to.
    std::vector<Variant> values;
    std::vector<std::optional<std::u16string>> keys;

    // The views point into this batch's own strings. Once a key is assigned anew they must be
    // fetched again, and the batch has to outlive them.
    std::vector<std::optional<std::u16string_view>> views() const {
        std::vector<std::optional<std::u16string_view>> out;
        for (const auto& k : keys) out.push_back(k ? std::optional<std::u16string_view>(*k) : std::nullopt);
        return out;
    }
};

// n items with distinct keys in random order, every fifth keyless.
Batch randomBatch(std::size_t n, std::uint32_t seed) {
    // Item x has the value x and the key "key:x", except that x = 4, 9, 14 and so on have no key.
    // A batch of n therefore has n - n / 5 keyed items, which the height check relies on. The
    // shuffle keeps the keys from arriving in order.
    std::vector<std::int32_t> numbers(n);
    for (std::size_t i = 0; i < n; ++i) numbers[i] = static_cast<std::int32_t>(i);
    std::shuffle(numbers.begin(), numbers.end(), std::mt19937(seed));
    Batch b;
    for (const std::int32_t x : numbers) {
        b.values.emplace_back(x);
        if (x % 5 == 4) {
            b.keys.emplace_back();
        } else {
            const std::string digits = std::to_string(x);
            b.keys.emplace_back(u"key:" + std::u16string(digits.begin(), digits.end()));
        }
    }
    return b;
}

Model modelOf(const Batch& b) {
    Model m;
    for (std::size_t i = 0; i < b.values.size(); ++i) m.push_back({b.keys[i], b.values[i].asLong()});
    return m;
}

TEST(CollectionAppendAll, BuildsAValidBalancedTreeAtEverySize) {
    // Sizes 0 to 70 give each keyed count from 0 to 56. That takes in the full trees of 1, 3, 7,
    // 15 and 31 nodes and the counts on either side of them, where the bottom level is just
    // complete, nearly so, or barely begun.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
    for (const std::size_t n : {127u, 128u, 129u, 1000u, 4095u, 4096u}) sizes.push_back(n);
    for (const std::size_t n : sizes) {
        Batch b = randomBatch(n, static_cast<std::uint32_t>(n));
        // Taken before appendAll() is given the values, so the expectation does not depend on what
        // the call leaves in the batch.
        const Model expected = modelOf(b);
        Collection c;
        auto views = b.views();
        c.appendAll(b.values, views);
        ASSERT_TRUE(matches(c, expected)) << "n = " << n;
        EXPECT_EQ(c.changeCount(), n);
        const double keyed = static_cast<double>(c.Count() - c.Count() / 5);
        // At most one level above the least height possible. For n = 70 there are 56 keyed items,
        // log2(57) is about 5.83, rounded up to 6, so a height of 7 still passes. This is tighter
        // than the red-black limit of twice the logarithm.
        EXPECT_LE(treeHeight(c), static_cast<int>(std::ceil(std::log2(keyed + 1))) + 1) << "n = " << n;
        // The tree stays a working red-black tree afterwards.
        c.Add(Variant(-1), Variant(u"key:"));
        // The item added just above guarantees at least one, so this position is always valid. For
        // n = 0 the count is 1 and the position is 1 / 2 + 1 = 1.
        c.Remove(c.Count() / 2 + 1);
        ASSERT_TRUE(c.verify()) << "n = " << n;
    }
}

TEST(CollectionAppendAll, AddsToACollectionThatHoldsKeys) {
    Collection c;
    c.Add(Variant(-2), Variant(u"key:x"));
    c.Add(Variant(-1));
    Model expected = modelOf(c);
    Batch b = randomBatch(300, 1);
    // The clash sits in the middle, so a version that added items as it went would leave the first
    // half behind.
    b.keys[b.keys.size() / 2] = u"key:x";  // taken: the batch is refused whole
    auto views = b.views();
    // A copy of the values, to prove that a refused batch leaves the caller's own values as they
    // were and not moved away.
    const std::vector<Variant> kept = b.values;
    EXPECT_EQ(raisedNumber([&] { c.appendAll(b.values, views); }), errDuplicateKey);
    EXPECT_TRUE(matches(c, expected));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(identical(b.values[i], kept[i])) << i;

    b.keys[b.keys.size() / 2] = u"key:fresh";
    // One of the keys was just assigned, and the old view of it still refers to the text before
    // that.
    views = b.views();
    const Model added = modelOf(b);
    c.appendAll(b.values, views);
    expected.insert(expected.end(), added.begin(), added.end());
    EXPECT_TRUE(matches(c, expected));
}

// The refused item, and so the key named, is the one that adding the items
// one by one would have refused first.
TEST(CollectionAppendAll, RefusesTheKeyThatOneByOneAddingRefuses) {
    struct Case {
        std::vector<std::optional<std::u16string>> present;
        std::vector<std::optional<std::u16string>> batch;
    };
    // Each batch clashes in a telling order. In b a c a b the second "a" comes before the second
    // "b". With "c" already present, b a a c must name "a", repeated at the third item, while c a
    // a must name "c", which clashes at once. A check that looked at the collection first, or went
    // through the keys in sorted order, would name the wrong one in some of these.
    const Case cases[] = {
        {{}, {u"b", u"a", u"c", u"a", u"b"}},       {{}, {u"z", u"y", std::nullopt, u"y", u"z", u"z"}},
        {{u"c"}, {u"b", u"a", u"a", u"c"}},         {{u"c"}, {u"c", u"a", u"a"}},
        {{u"q", std::nullopt}, {u"a", u"b", u"q"}},
    };
    for (const Case& k : cases) {
        Collection oneByOne;
        Collection together;
        for (const auto& key : k.present) {
            oneByOne.Add(Variant(0), keyVariant(key));
            together.Add(Variant(0), keyVariant(key));
        }
        std::u16string expected;
        // Adding one by one sets the standard: the loop stops at the first refusal and keeps its
        // description for the comparison below.
        try {
            for (const auto& key : k.batch) oneByOne.Add(Variant(1), keyVariant(key));
        } catch (const RaisedError& e) {
            expected = e.description();
        }
        // An empty text would mean that nothing was refused, and the case would then prove
        // nothing.
        ASSERT_FALSE(expected.empty());
        std::vector<Variant> values(k.batch.size(), Variant(1));
        std::vector<std::optional<std::u16string_view>> views;
        for (const auto& key : k.batch) views.push_back(key ? std::optional<std::u16string_view>(*key) : std::nullopt);
        const Model before = modelOf(together);
        try {
            together.appendAll(values, views);
            ADD_FAILURE() << "no error for " << narrow(expected);
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), errDuplicateKey);
            EXPECT_EQ(e.description(), expected);
        }
        EXPECT_TRUE(matches(together, before));
    }
}

// --- Taking the items of another collection ---------------------------------------

class CollectionTakeItems : public ::testing::Test {
  protected:
    // `nodes` lists the nodes of `from` in chain order, and `into` stays empty, as taking over
    // requires. The pointers serve both to build orders and to prove later that the nodes
    // themselves have moved.
    void SetUp() override {
        const Batch b = randomBatch(300, 8);
        for (std::size_t i = 0; i < b.values.size(); ++i) {
            from.addAt(b.values[i], b.keys[i] ? std::optional<std::u16string_view>(*b.keys[i]) : std::nullopt);
        }
        model = modelOf(from);
        for (Node* n = from.firstNode(); n != nullptr; n = n->nextNode()) nodes.push_back(n);
    }
    Collection from;
    Collection into;
    Model model;
    std::vector<Node*> nodes;
};

TEST_F(CollectionTakeItems, MovesEveryNodeInTheGivenOrder) {
    // The reversed order with two nodes swapped is neither the old order nor its plain reverse.
    // The model gets the same two steps below.
    std::vector<Node*> order(nodes.rbegin(), nodes.rend());
    std::swap(order[0], order[150]);
    into.takeItemsOf(from, order);
    Model expected(model.rbegin(), model.rend());
    std::swap(expected[0], expected[150]);
    EXPECT_TRUE(matches(into, expected));
    EXPECT_EQ(into.nodeAt(1), order[0]);  // the very nodes, not copies
    // The takeover counts as one change for each of the 300 items, as if they had been added one
    // at a time.
    EXPECT_EQ(into.changeCount(), 300u);
    EXPECT_TRUE(matches(from, {}));
    // The emptied collection has to remain usable, so it takes a new item here.
    from.Add(Variant(1), Variant(u"again"));
    EXPECT_TRUE(matches(from, {{u"again", 1}}));
    into.Add(Variant(2), Variant(u"key:x"));
    EXPECT_TRUE(into.verify());
}

TEST_F(CollectionTakeItems, RefusesAnOrderThatIsNotEveryNodeOnce) {
    Collection other;
    other.Add(Variant(1), Variant(u"key:1"));
    // The four bad orders fail in different ways: one node short, the right length with a node
    // repeated, a node of another collection, and a null. The last three have the right length, so
    // counting alone does not catch them.
    std::vector<Node*> missing(nodes.begin(), nodes.end() - 1);
    std::vector<Node*> twice = nodes;
    twice[7] = twice[8];
    std::vector<Node*> foreign = nodes;
    // The foreign node has the key "key:1", which `from` holds as well, so comparing keys would
    // not tell it apart. What counts is whose node it is.
    foreign[9] = other.nodeAt(1);
    std::vector<Node*> null = nodes;
    null[3] = nullptr;
    for (const std::vector<Node*>* order : {&missing, &twice, &foreign, &null}) {
        EXPECT_EQ(raisedNumber([&] { into.takeItemsOf(from, *order); }), errInvalidArgument);
        EXPECT_TRUE(matches(from, model));
        EXPECT_TRUE(matches(into, {}));
    }
    // A refused order changes nothing: the right one still works after it.
    Collection busy;
    busy.Add(Variant(0));
    // The receiving collection must be empty, and it may not be the source itself. Both refusals
    // leave `from` whole, or the takeover after them would fail.
    EXPECT_EQ(raisedNumber([&] { busy.takeItemsOf(from, nodes); }), errInvalidArgument);
    EXPECT_EQ(raisedNumber([&] { from.takeItemsOf(from, nodes); }), errInvalidArgument);
    into.takeItemsOf(from, nodes);
    EXPECT_TRUE(matches(into, model));
}

// The key tree's shape through the public node view: each node's key in
// pre-order, "-" for the sentinel.
std::vector<std::u16string> treeShape(const Collection& c) {
    // Keys in order say nothing about shape, but pre-order with a mark for each missing child
    // fixes it fully. A root b with children a and c gives b a - - c - -, and a tree without keys
    // gives a single "-".
    std::vector<std::u16string> shape;
    std::vector<const Node*> stack{c.treeRoot()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        if (node == c.treeNil()) {
            shape.emplace_back(u"-");
            continue;
        }
        shape.emplace_back(node->storedKey().value_or(u"<keyless node in the tree>"));
        // The right child is pushed first so that the left one is popped, and written out, first.
        stack.push_back(node->rightChild());
        stack.push_back(node->leftChild());
    }
    return shape;
}

// A chain whose order is not the order the nodes were made in (appended in
// shuffled order, some moved, some removed), with a cursor and a position
// index standing on old nodes: laying it out moves every item into a fresh
// node and leaves order, keys, values and the tree's shape exactly as they
// were, and no lookup may reach an old node afterwards.
TEST(CollectionLayOutInOrder, MovesEveryItemIntoAFreshNodeKeepingOrderKeysAndTree) {
    for (const std::size_t n : {1u, 2u, 7u, 300u}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        Collection c;
        Batch b = randomBatch(n, 5);
        c.appendAll(b.values, b.views());
        std::mt19937 rng(9);
        // The count is read again on each call, so the positions stay in range while the removals
        // below shrink the collection.
        const auto position = [&] { return std::uniform_int_distribution<std::int32_t>(1, c.Count())(rng); };
        // The order in which the two arguments are evaluated is not fixed, so compilers may make
        // different moves. That does no harm, as the model and shape are taken from the result
        // afterwards. For n = 300 there are 100 moves and 30 removals, and for n = 1 and 2 there
        // are none.
        for (std::size_t k = 0; k < n / 3; ++k) c.moveItem(position(), position());
        for (std::size_t k = 0; k < n / 10; ++k) c.Remove(position());
        const Model model = modelOf(c);
        const std::vector<std::u16string> shape = treeShape(c);
        // These pointers are compared as addresses after the layout and never followed, since the
        // nodes they name are no longer in the collection by then.
        std::vector<const Node*> old;
        for (const Node* node = c.firstNode(); node != nullptr; node = node->nextNode()) old.push_back(node);
        for (std::int32_t i = 1; i <= c.Count(); ++i) c.nodeAt(i);  // index and cursor on the old nodes
        for (std::int32_t i = c.Count(); i >= 1; --i) c.nodeAt(i);
        const std::uint64_t changes = c.changeCount();

        ASSERT_TRUE(c.layOutInOrder());

        EXPECT_TRUE(matches(c, model));
        EXPECT_EQ(treeShape(c), shape);
        // The layout counts as one change however many items it moves.
        EXPECT_EQ(c.changeCount(), changes + 1);
        for (std::int32_t i = 1; i <= c.Count(); ++i) {
            const Node* node = c.nodeAt(i);
            EXPECT_EQ(std::find(old.begin(), old.end(), node), old.end()) << "position " << i << " kept its node";
            EXPECT_EQ(node->value.asLong(), model[static_cast<std::size_t>(i - 1)].value);
        }
        // The moved tree takes further changes.
        c.Add(Variant(-1), Variant(u"key:new"));
        // The first item may be keyless, in which case there is no key to remove it by.
        if (model.front().key) c.Remove(std::u16string_view(*model.front().key));
        EXPECT_TRUE(c.verify());
    }
    Collection empty;
    // With nothing to lay out the call returns false and leaves the collection empty.
    EXPECT_FALSE(empty.layOutInOrder());
    EXPECT_TRUE(matches(empty, {}));
}

// Every move within five items, keyed and keyless, against the model moved
// by a rotation: the very node takes its new place, the key tree stays as it
// is, and the cursor left at the old place does not mislead a later lookup.
TEST(CollectionMoveItem, PutsTheSameNodeAtEveryTargetPosition) {
    for (std::int32_t from = 1; from <= 5; ++from) {
        for (std::int32_t to = 1; to <= 5; ++to) {
            Collection c;
            for (std::int32_t i = 1; i <= 5; ++i) {
                // Items 2 and 4 are keyless, while 1, 3 and 5 get the keys "b", "d" and "f", so
                // both kinds are moved in both directions.
                if (i % 2 == 0)
                    c.addAt(Variant(i), std::nullopt);
                else
                    c.addAt(Variant(i), std::u16string(1, static_cast<char16_t>(u'a' + i)));
            }
            Model expected = modelOf(c);
            const auto at = expected.begin() + (from - 1);
            // Moving 2 to 4 turns 1 2 3 4 5 into 1 3 4 2 5, and moving 4 to 2 gives 1 4 2 3 5.
            // `to` is thus the position the item has once the move is done. When both are equal
            // the second rotation has an empty left part and changes nothing.
            if (from < to)
                std::rotate(at, at + 1, expected.begin() + to);
            else
                std::rotate(expected.begin() + (to - 1), at, at + 1);
            // This lookup also leaves the cursor at the place the item is about to leave, which is
            // what a careless move would fail to correct.
            Node* moved = c.nodeAt(from);
            const std::uint64_t changes = c.changeCount();

            c.moveItem(from, to);

            SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
            EXPECT_TRUE(matches(c, expected));
            EXPECT_EQ(c.nodeAt(to), moved);
            // Moving an item to the place it already has is no change and must not be counted.
            EXPECT_EQ(c.changeCount(), changes + (from == to ? 0u : 1u));
        }
    }
}

TEST(CollectionAddIfAbsent, AddsAtTheEndOnlyUnderAFreeKey) {
    Collection c;
    EXPECT_TRUE(c.addIfAbsent(Variant(1), u"m"));
    EXPECT_TRUE(c.addIfAbsent(Variant(2), u"z"));  // past the greatest key
    EXPECT_TRUE(c.addIfAbsent(Variant(3), u"a"));
    c.Item(2);
    // "z" is the greatest key by now, so this probes the equal case right beside the one that was
    // added past the greatest key above. Declining shows in the return value and raises nothing.
    EXPECT_FALSE(c.addIfAbsent(Variant(4), u"z"));
    EXPECT_FALSE(c.addIfAbsent(Variant(5), u"m"));
    EXPECT_TRUE(matches(c, {{u"m", 1}, {u"z", 2}, {u"a", 3}}));
    EXPECT_EQ(c.changeCount(), 3u);
}

// The moving forms of addAt and addIfAbsent take the value only when they add
// it: a refused or failing call leaves it as it was, text and all.
TEST(CollectionMovingAdd, TakesTheValueOnlyWhenItAdds) {
    const std::u16string text(u"a value long enough to hold memory of its own");
    struct Case {
        const char* name;
        std::function<void(Collection&, Variant&&)> call;
        std::optional<std::int32_t> raised;  // nullopt: the call adds
        // Kept apart from `raised` because addIfAbsent() under a present key neither raises nor
        // adds.
        bool adds;
    };
    const std::vector<Case> cases = {
        {"addAt a free key", [](Collection& c, Variant&& v) { c.addAt(std::move(v), u"n"); }, std::nullopt, true},
        {"addAt keyless at 1", [](Collection& c, Variant&& v) { c.addAt(std::move(v), std::nullopt, 1); }, std::nullopt,
         true},
        {"addAt a present key", [](Collection& c, Variant&& v) { c.addAt(std::move(v), u"a"); }, errDuplicateKey,
         false},
        {"addAt past the end", [](Collection& c, Variant&& v) { c.addAt(std::move(v), u"n", 4); },
         errSubscriptOutOfRange, false},
        {"addIfAbsent a free key", [](Collection& c, Variant&& v) { EXPECT_TRUE(c.addIfAbsent(std::move(v), u"n")); },
         std::nullopt, true},
        {"addIfAbsent a present key",
         [](Collection& c, Variant&& v) { EXPECT_FALSE(c.addIfAbsent(std::move(v), u"a")); }, std::nullopt, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collection c;
        c.Add(Variant(10), Variant(u"a"));
        c.Add(Variant(20));
        const Model before = modelOf(c);
        Variant value(text);
        // std::move() is only a cast, so the call itself decides whether the text is taken. That
        // is why `value` can be inspected afterwards in the cases that do not add.
        EXPECT_EQ(raisedNumber([&] { k.call(c, std::move(value)); }), k.raised);
        EXPECT_TRUE(c.verify());
        if (k.adds) {
            ASSERT_EQ(c.Count(), 3);
            // The items already there are numbers, so a text at position 1 means the new one went
            // to the front. Otherwise it was appended and stands at position 3.
            const bool atOne = c.Item(1).isText();
            EXPECT_EQ(c.Item(atOne ? 1 : 3).asString(), text);
        } else {
            EXPECT_TRUE(matches(c, before));
            ASSERT_TRUE(value.isText());
            EXPECT_EQ(value.asString(), text);
        }
    }
}

// Two values against one key: the call must refuse them before adding the first pair, so the
// collection is still empty afterwards.
TEST(CollectionAppendAll, SpansOfUnequalLengthAreRefused) {
    Collection c;
    std::vector<Variant> values(2, Variant(1));
    const std::vector<std::optional<std::u16string_view>> keys(1);
    EXPECT_EQ(raisedNumber([&] { c.appendAll(values, keys); }), errInvalidArgument);
    EXPECT_TRUE(matches(c, {}));
}

// --- Positional index -----------------------------------------------------------------

// Many long walks make the collection index its positions; every lookup must
// still name the node a walk would reach, before and after changes.
TEST(CollectionPositions, ManyRandomReadsAgreeWithTheChainAcrossChanges) {
    Collection c;
    for (std::int32_t i = 0; i < 3000; ++i) c.Add(Variant(i));
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        // The chain is collected anew each round because the change that ended the last round
        // moved the positions. Following the links gives an answer that owes nothing to the index
        // or the cursor.
        std::vector<const Node*> chain;
        for (const Node* n = c.firstNode(); n != nullptr; n = n->nextNode()) chain.push_back(n);
        for (int i = 0; i < 2000; ++i) {
            const auto p = std::uniform_int_distribution<std::int32_t>(1, c.Count())(rng);
            ASSERT_EQ(c.nodeAt(p), chain[static_cast<std::size_t>(p - 1)]) << "round " << round << ", position " << p;
        }
        std::string why;
        ASSERT_TRUE(c.verify(&why)) << why;
        // Each kind of change must leave no stale position behind.
        switch (round) {
            // Removing the first item shifts every position down by one, the insertion before 7
            // shifts those from 7 on, and the insertion at 1 shifts them all up. The following
            // round reads against each of these, so the last round needs no change of its own.
            case 0:
                c.Remove(1);
                break;
            case 1:
                c.Add(Variant(-1), Missing(), Variant(7));
                break;
            case 2:
                c.addAt(Variant(-2), std::nullopt, 1);
                break;
            default:
                break;
        }
    }
}

// --- Node view --------------------------------------------------------------------

// A const collection, and a const node, hand out const nodes only; a
// collection one may change hands out nodes one may write through.
template <class Got, class Want>
constexpr bool same = std::is_same_v<Got, Want>;
using CC = const Collection&;
using MC = Collection&;
// These are checked while compiling. std::declval only names a value of the type, so no collection
// is built and no function runs.
static_assert(same<decltype(std::declval<CC>().firstNode()), const Node*>);
static_assert(same<decltype(std::declval<CC>().lastNode()), const Node*>);
static_assert(same<decltype(std::declval<CC>().treeRoot()), const Node*>);
static_assert(same<decltype(std::declval<CC>().treeNil()), const Node*>);
static_assert(same<decltype(std::declval<CC>().nodeAt(1)), const Node*>);
static_assert(same<decltype(std::declval<CC>().findNode(u"")), const Node*>);
static_assert(same<decltype(std::declval<MC>().firstNode()), Node*>);
static_assert(same<decltype(std::declval<MC>().lastNode()), Node*>);
static_assert(same<decltype(std::declval<MC>().treeRoot()), Node*>);
static_assert(same<decltype(std::declval<MC>().treeNil()), Node*>);
static_assert(same<decltype(std::declval<MC>().nodeAt(1)), Node*>);
static_assert(same<decltype(std::declval<MC>().findNode(u"")), Node*>);
// The same rule one level down: following a link from a const node must not lead to a node that
// can be written through.
static_assert(same<decltype(std::declval<const Node&>().prevNode()), const Node*>);
static_assert(same<decltype(std::declval<const Node&>().nextNode()), const Node*>);
static_assert(same<decltype(std::declval<const Node&>().leftChild()), const Node*>);
static_assert(same<decltype(std::declval<const Node&>().rightChild()), const Node*>);
static_assert(same<decltype(std::declval<Node&>().prevNode()), Node*>);
static_assert(same<decltype(std::declval<Node&>().nextNode()), Node*>);
static_assert(same<decltype(std::declval<Node&>().leftChild()), Node*>);
static_assert(same<decltype(std::declval<Node&>().rightChild()), Node*>);

class CollectionNodeView : public ::testing::Test {
  protected:
    // Order: m, c, (keyless), x, a, (keyless), q
    void SetUp() override {
        // Each value equals the item's position, which lets the tests below check a position by
        // reading its value.
        c.Add(Variant(1), Variant(u"m"));
        c.Add(Variant(2), Variant(u"c"));
        c.Add(Variant(3));
        c.Add(Variant(4), Variant(u"x"));
        c.Add(Variant(5), Variant(u"a"));
        c.Add(Variant(6));
        c.Add(Variant(7), Variant(u"q"));
    }
    Collection c;
};

TEST_F(CollectionNodeView, ChainLinksBothWays) {
    const Node* first = c.firstNode();
    const Node* last = c.lastNode();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->prevNode(), nullptr);
    EXPECT_EQ(last->nextNode(), nullptr);
    EXPECT_EQ(first->storedKey(), std::optional<std::u16string_view>(u"m"));
    EXPECT_EQ(last->storedKey(), std::optional<std::u16string_view>(u"q"));
    EXPECT_EQ(first->nextNode()->nextNode()->storedKey(), std::nullopt);
    EXPECT_EQ(last->prevNode()->value.asLong(), 6);
    for (std::int32_t p = 1; p <= c.Count(); ++p) {
        const Node* n = c.nodeAt(p);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->value.asLong(), p);
        EXPECT_EQ(n->prevNode(), p == 1 ? nullptr : c.nodeAt(p - 1));
    }
    // The first positions outside on either side, with seven items present. nodeAt() answers null
    // here, where Item() would raise.
    EXPECT_EQ(c.nodeAt(0), nullptr);
    EXPECT_EQ(c.nodeAt(8), nullptr);
    std::vector<std::int32_t> iterated;
    for (const Variant& v : c) iterated.push_back(v.asLong());
    EXPECT_EQ(iterated, (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(CollectionNodeView, TreeHoldsOnlyKeyedNodesInKeyOrder) {
    EXPECT_EQ(treeKeys(c), (std::vector<std::u16string>{u"a", u"c", u"m", u"q", u"x"}));
    const Node* nil = c.treeNil();
    // The sentinel's children are the sentinel itself, so a step down from it stays on it and
    // never meets a null.
    EXPECT_EQ(nil->leftChild(), nil);
    EXPECT_EQ(nil->rightChild(), nil);
    EXPECT_EQ(nil->storedKey(), std::nullopt);
    // The keyless items are no part of the tree: removing them leaves it alone.
    c.Remove(6);
    // Position 6 goes first so that 3 still names the other keyless item. Removing 3 first would
    // have shifted the later one down to 5.
    c.Remove(3);
    EXPECT_EQ(treeKeys(c), (std::vector<std::u16string>{u"a", u"c", u"m", u"q", u"x"}));
    EXPECT_TRUE(c.verify());
}

TEST_F(CollectionNodeView, ValueWrittenInPlaceKeepsKeyPositionAndChangeCount) {
    const std::uint64_t changes = c.changeCount();
    // The node is found by key, given a text in place of its number, and then read back by
    // position and by key, so both routes have to lead to this one node.
    Node* n = c.findNode(u"x");
    ASSERT_NE(n, nullptr);
    n->value = Variant(u"new");
    EXPECT_EQ(c.Item(4).asString(), u"new");
    EXPECT_EQ(c.Item(std::u16string_view(u"x")).asString(), u"new");
    EXPECT_EQ(c.nodeAt(4), n);
    EXPECT_EQ(c.changeCount(), changes);
    EXPECT_TRUE(c.verify());
}

TEST(CollectionNodeViewEmpty, TreeRootIsNilWithoutKeys) {
    Collection c;
    EXPECT_EQ(c.treeRoot(), c.treeNil());
    EXPECT_EQ(c.firstNode(), nullptr);
    EXPECT_EQ(c.lastNode(), nullptr);
    EXPECT_EQ(c.begin(), c.end());
    c.Add(Variant(1));
    c.Add(Variant(2));
    // Two items are present but neither has a key, so the tree is still empty. Only the keyed item
    // added next gives it a root, and removing that item empties it again.
    EXPECT_EQ(c.treeRoot(), c.treeNil());
    c.Add(Variant(3), Variant(u"k"));
    EXPECT_NE(c.treeRoot(), c.treeNil());
    c.Remove(Variant(u"k"));
    EXPECT_EQ(c.treeRoot(), c.treeNil());
    EXPECT_TRUE(c.verify());
}

// --- Value semantics --------------------------------------------------------------

TEST(CollectionValues, ObjectsSharedOtherValuesCopied) {
    auto inner = std::make_shared<Collection>();
    Collection c;
    c.Add(Variant(inner), Variant(u"obj"));
    EXPECT_EQ(c.Item(1).asObject().get(), inner.get());
    // One reference is `inner` and the other is the stored item. The pointer that asObject()
    // returned on the line above is gone by the end of that statement.
    EXPECT_EQ(inner.use_count(), 2);
    inner->Add(Variant(42));  // seen through the stored reference: it is the same object
    const auto& stored = static_cast<const Collection&>(*c.Item(std::u16string_view(u"obj")).asObject());
    EXPECT_EQ(stored.Count(), 1);

    Variant text(u"before");
    c.Add(text);
    // Assigning to the caller's variable must not reach the stored item, which has its own copy of
    // the text.
    text = Variant(u"after");
    EXPECT_EQ(c.Item(2).asString(), u"before");

    c.Remove(Variant(u"obj"));
    // Removing the item gives up the collection's reference, so `inner` is the sole owner again.
    EXPECT_EQ(inner.use_count(), 1);
}

// --- Deep tree ---------------------------------------------------------------------

TEST(CollectionDeepTree, AscendingKeysStayBalanced) {
    constexpr std::int32_t n = 100000;
    // The zeros make text order agree with number order: "k000009" sorts before "k000010", while
    // "k9" would sort after "k10". The padding has room for numbers of up to six digits.
    auto keyOf = [](std::int32_t i) {
        std::string digits = std::to_string(i);
        digits.insert(0, 6 - digits.size(), '0');
        return std::u16string(u"k") + std::u16string(digits.begin(), digits.end());
    };
    Collection c;
    // Ascending keys are the worst input for a tree that does not rebalance, as each would go
    // below the last and give a height of 100000.
    for (std::int32_t i = 0; i < n; ++i) c.Add(Variant(i), Variant(keyOf(i)));
    std::string why;
    ASSERT_TRUE(c.verify(&why)) << why;
    // A red-black tree over n keys is at most 2 * log2(n + 1) nodes high.
    EXPECT_LE(treeHeight(c), static_cast<int>(2 * std::log2(n + 1.0)));
    // The lower limit is a check on treeHeight() itself, as no binary tree of this many nodes can
    // be flatter. For n = 100000 the height has to lie between 16 and 33.
    EXPECT_GE(treeHeight(c), static_cast<int>(std::log2(n + 1.0)));

    // Taking out the odd numbers leaves 50000 keys spread over the whole range, so erasing has to
    // rebalance throughout the tree. The height limit drops to 31.
    for (std::int32_t i = 1; i < n; i += 2) c.Remove(std::u16string_view(keyOf(i)));
    ASSERT_TRUE(c.verify(&why)) << why;
    EXPECT_EQ(c.Count(), n / 2);
    EXPECT_LE(treeHeight(c), static_cast<int>(2 * std::log2(n / 2 + 1.0)));
    const auto keys = treeKeys(c);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(n / 2));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // 99998 is the greatest even number below n, so this finds the last key left.
    EXPECT_EQ(c.Item(std::u16string_view(keyOf(n - 2))).asLong(), n - 2);
}

// With Count at the most a collection can count, the checks of each way of
// adding must still run in their order: a taken key before fullness, fullness
// before a Before/After argument, an addAt position before fullness.
TEST(CollectionFull, ChecksRunInTheirOrderAndChangeNothing) {
    // Most cases break more than one rule at once, and the error raised shows which check comes
    // first. Add() refuses both Before and After, then a taken key, then a full collection, and
    // looks for the neighbour last. addAt() checks the key, then the position, then fullness.
    const ErrorCase cases[] = {
        {"AddKeyless", errOverflow, [](Collection& c) { c.Add(Variant(99)); }},
        {"AddTakenKey", errDuplicateKey, [](Collection& c) { c.Add(Variant(99), Variant(u"a")); }},
        {"AddBeforeAValidPosition", errOverflow, [](Collection& c) { c.Add(Variant(99), Missing(), Variant(2)); }},
        {"AddAfterAnAbsentKey", errOverflow,
         [](Collection& c) { c.Add(Variant(99), Variant(u"n"), Missing(), Variant(u"zz")); }},
        {"AddBeforeAndAfter", errInvalidArgument,
         [](Collection& c) { c.Add(Variant(99), Variant(u"a"), Variant(1), Variant(2)); }},
        {"AddAtTakenKeyBadPosition", errDuplicateKey, [](Collection& c) { c.addAt(Variant(99), u"a", -1); }},
        {"AddAtBadPosition", errSubscriptOutOfRange, [](Collection& c) { c.addAt(Variant(99), u"n", -1); }},
        {"AddAtTheEnd", errOverflow, [](Collection& c) { c.addAt(Variant(99), std::nullopt, 0); }},
        {"AddIfAbsentFreeKey", errOverflow, [](Collection& c) { c.addIfAbsent(Variant(99), u"n"); }},
    };
    for (const ErrorCase& errorCase : cases) {
        SCOPED_TRACE(errorCase.name);
        Collection c;
        c.Add(Variant(10), Variant(u"a"));
        c.Add(Variant(20));
        c.Add(Variant(30), Variant(u"c"));
        const Model before = modelOf(c);
        const std::uint64_t changes = c.changeCount();
        CollectionTestAccess::count(c) = INT32_MAX;
        // The result is kept in a variable so that the true count can be put back before anything
        // is compared.
        const std::optional<std::int32_t> number = raisedNumber([&] { errorCase.call(c); });
        CollectionTestAccess::count(c) = 3;
        EXPECT_EQ(number, errorCase.number);
        EXPECT_TRUE(matches(c, before));
        EXPECT_EQ(c.changeCount(), changes);
    }
}

TEST(CollectionFull, AddIfAbsentUnderATakenKeyDeclinesWithoutRaising) {
    Collection c;
    c.Add(Variant(10), Variant(u"a"));
    CollectionTestAccess::count(c) = INT32_MAX;
    // Starts as true, so a false at the end can only have come from the call.
    bool added = true;
    const std::optional<std::int32_t> number = raisedNumber([&] { added = c.addIfAbsent(Variant(99), u"a"); });
    CollectionTestAccess::count(c) = 1;
    EXPECT_EQ(number, std::nullopt);
    EXPECT_FALSE(added);
    EXPECT_EQ(c.Count(), 1);
}

// --- verify() -----------------------------------------------------------------------

class CollectionVerify : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fifteen keys, "a" to "o", make a tree deep enough to break in several ways. The keyless
        // item after them keeps the number of items different from the number of keys.
        for (std::int32_t i = 0; i < 15; ++i) {
            c.Add(Variant(i), Variant(std::u16string(1, static_cast<char16_t>(u'a' + i))));
        }
        c.Add(Variant(99));
        std::string why;
        ASSERT_TRUE(c.verify(&why)) << why;
    }
    ::testing::AssertionResult brokenThenRestored(const std::function<void()>& breakIt,
                                                  const std::function<void()>& restore) {
        // The caller supplies a change and its exact undoing. verify() must reject the collection
        // in between with a reason, and accept it again at the end, so one broken rule does not
        // carry over into the next check.
        breakIt();
        std::string why;
        if (c.verify(&why)) {
            restore();
            return ::testing::AssertionFailure() << "verify() accepted the broken collection";
        }
        if (why.empty()) return ::testing::AssertionFailure() << "verify() gave no reason";
        restore();
        if (!c.verify(&why)) return ::testing::AssertionFailure() << "still broken after restoring: " << why;
        return ::testing::AssertionSuccess() << why;
    }
    Collection c;
};

TEST_F(CollectionVerify, DetectsEachBrokenInvariant) {
    using A = CollectionTestAccess;
    Node* keyed = c.findNode(u"e");
    // Taken while "e" is still linked, because the undoing needs to know which node to put it back
    // in front of.
    Node* next = keyed->nextNode();
    EXPECT_TRUE(brokenThenRestored([&] { A::unlink(c, keyed); }, [&] { A::linkBefore(c, keyed, next); }))
        << "keyed node in the tree but not in the chain";
    EXPECT_TRUE(brokenThenRestored([&] { A::treeErase(c, keyed); }, [&] { A::treeInsert(c, keyed); }))
        << "keyed node in the chain but not in the tree";
    EXPECT_TRUE(brokenThenRestored([&] { ++A::count(c); }, [&] { --A::count(c); })) << "Count off by one";
    // Fetched only now, since erasing and inserting "e" again may have rebalanced the tree under a
    // different root.
    Node* root = c.treeRoot();
    // The left rotation lifts the root's right child to the top, so the undoing has to ask for the
    // root again. Rotating right around `root` itself would turn the wrong node.
    EXPECT_TRUE(brokenThenRestored([&] { A::rotateLeft(c, root); }, [&] { A::rotateRight(c, c.treeRoot()); }))
        << "rotation without recolouring";
    // Puts the cursor on an item. Raising its position by one then makes it claim a place that its
    // node does not have.
    c.nodeAt(5);
    EXPECT_TRUE(brokenThenRestored([&] { ++A::cursorPosition(c); }, [&] { --A::cursorPosition(c); }))
        << "cursor out of step with the chain";
}

}  // namespace
}  // namespace tnl
