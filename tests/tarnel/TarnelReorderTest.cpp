// Tests of Tarnel's reordering: Sort and SortedByKey (against a plain
// recursive quicksort on random input with duplicates), their all-or-nothing
// rebuild, the key-tree walk, and re-keying and moving items, including the
// cases where the re-insertion cannot be made and nothing may be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>

namespace tnl {
namespace {

struct Entry {
    std::u16string key;  // empty: keyless
    Variant value;
};
using Entries = std::vector<Entry>;

class Probe final : public Object {
  public:
    std::u16string typeName() const override { return u"Probe"; }
};

std::shared_ptr<Tarnel> make(const Entries& entries) {
    auto t = std::make_shared<Tarnel>();
    for (const Entry& e : entries) t->Add(e.value, e.key);
    return t;
}

std::string describe(const Variant& v) {
    if (v.isObject()) return "[object]";
    if (v.isNull()) return "Null";
    if (v.isArray()) return "Array";
    return utf8FromUtf16(v.typeName()) + ":" + utf8FromUtf16(v.toText());
}

// Each item as "key=value"; a keyless item reads "=value". Texts are shown
// bare so that tables stay readable.
std::vector<std::string> itemsOf(const Tarnel& t) {
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<std::string> out;
    for (std::int32_t i = 1; i <= n; ++i) {
        const Variant& v = values[i];
        out.push_back(utf8FromUtf16(keys[i]) + "=" + (v.isText() ? utf8FromUtf16(v.asString()) : describe(v)));
    }
    return out;
}

std::vector<std::string> itemsOf(const Entries& entries) {
    std::vector<std::string> out;
    for (const Entry& e : entries)
        out.push_back(utf8FromUtf16(e.key) + "=" +
                      (e.value.isText() ? utf8FromUtf16(e.value.asString()) : describe(e.value)));
    return out;
}

void expectSound(const Tarnel& t) {
    std::string why;
    EXPECT_TRUE(t.BaseCollection()->verify(&why)) << why;
}

std::vector<std::u16string> elementsOf(const Array<std::u16string>& a) {
    return a.elements();
}

// --- The sorts' quicksort in its plain form: same steps, recursing into both parts.

bool before(const Variant& x, const Variant& pivot, bool descending) {
    return descending ? isGreater(x, pivot) : isLess(x, pivot);
}
bool after(const Variant& x, const Variant& pivot, bool descending) {
    return descending ? isLess(x, pivot) : isGreater(x, pivot);
}
bool before(const std::u16string& x, const std::u16string& pivot, bool descending) {
    return descending ? x > pivot : x < pivot;
}
bool after(const std::u16string& x, const std::u16string& pivot, bool descending) {
    return descending ? x < pivot : x > pivot;
}

template <class Get>
void referenceSort(Entries& e, std::int32_t low, std::int32_t high, bool descending, Get get) {
    auto at = [&](std::int32_t position) -> Entry& { return e[static_cast<std::size_t>(position - 1)]; };
    std::int32_t j = low;
    std::int32_t i = high;
    const auto pivot = get(at((low + high) / 2));
    while (j <= i) {
        while (before(get(at(j)), pivot, descending)) ++j;
        while (after(get(at(i)), pivot, descending)) --i;
        if (j <= i) {
            std::swap(at(i), at(j));
            ++j;
            --i;
        }
    }
    if (low < i) referenceSort(e, low, i, descending, get);
    if (j < high) referenceSort(e, j, high, descending, get);
}

Entries referenceByValue(Entries e, bool descending) {
    referenceSort(e, 1, static_cast<std::int32_t>(e.size()), descending,
                  [](const Entry& x) -> const Variant& { return x.value; });
    return e;
}

Entries referenceByKey(Entries e, bool descending) {
    referenceSort(e, 1, static_cast<std::int32_t>(e.size()), descending,
                  [](const Entry& x) -> const std::u16string& { return x.key; });
    return e;
}

// --- Sorting -------------------------------------------------------------------

TEST(TarnelSort, EmptyCollectionIsNotSorted) {
    Tarnel t;
    const auto base = t.BaseCollection();
    EXPECT_FALSE(t.Sort());
    EXPECT_FALSE(t.Sort(false));
    EXPECT_FALSE(t.SortedByKey());
    EXPECT_FALSE(t.SortedByKey(true));
    EXPECT_EQ(t.BaseCollection(), base);
    EXPECT_FALSE(t.TreeKeysInOrder().hasBounds());
}

const Entries kThree = {{u"d", u"delta"}, {u"a", u"alpha"}, {u"c", u"charlie"}};

TEST(TarnelSort, ThreeValuesBothWaysAndByDefault) {
    struct Case {
        const char* name;
        std::function<bool(Tarnel&)> sort;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> ascending = {"a=alpha", "c=charlie", "d=delta"};
    const std::vector<std::string> descending = {"d=delta", "c=charlie", "a=alpha"};
    const Case cases[] = {
        {"Sort(false)", [](Tarnel& t) { return t.Sort(false); }, ascending},
        {"Sort()", [](Tarnel& t) { return t.Sort(); }, descending},
        {"Sort(true)", [](Tarnel& t) { return t.Sort(true); }, descending},
        {"SortedByKey()", [](Tarnel& t) { return t.SortedByKey(); }, ascending},
        {"SortedByKey(true)", [](Tarnel& t) { return t.SortedByKey(true); }, descending},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make(kThree);
        const auto old = t->BaseCollection();
        ASSERT_TRUE(c.sort(*t));
        EXPECT_EQ(itemsOf(*t), c.expected);
        expectSound(*t);
        // The keys sit in the new collection's tree, not only in its chain.
        EXPECT_EQ(t->Item(Variant(u"a")).asString(), u"alpha");
        EXPECT_EQ(t->Item(Variant(u"d")).asString(), u"delta");
        // A reference taken earlier keeps the old collection in the old order.
        EXPECT_NE(t->BaseCollection(), old);
        EXPECT_EQ(old->Item(1).asString(), u"delta");
        EXPECT_EQ(old->Count(), 3);
    }
}

TEST(TarnelSort, ObjectAmongTextsBlocksSortButMovesWithItsKey) {
    const auto object = std::make_shared<Probe>();
    auto t = make({{u"m", u"mike"}, {u"b", Variant(object)}, {u"a", u"alpha"}});
    const auto base = t->BaseCollection();
    const auto before = itemsOf(*t);

    EXPECT_FALSE(t->Sort());
    EXPECT_FALSE(t->Sort(false));
    EXPECT_EQ(t->BaseCollection(), base);
    EXPECT_EQ(itemsOf(*t), before);

    ASSERT_TRUE(t->SortedByKey());
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"a=alpha", "b=[object]", "m=mike"}));
    EXPECT_EQ(t->ValueAt(2).asObject(), object);
    expectSound(*t);
}

TEST(TarnelSort, KeysAreEncodedAgainUnderTheCurrentOptions) {
    auto t = make({{u"MixedCase", u"m"}, {u"Zed", u"z"}});
    t->OptionIgnoreKeyCase = true;
    ASSERT_FALSE(t->keyExists(u"MixedCase"));
    ASSERT_TRUE(t->Sort(false));
    EXPECT_TRUE(t->keyExists(u"MIXEDCASE"));
    EXPECT_EQ(t->keyForNormalIndex(*t->BaseCollection(), 2), u"key:007A00650064");
}

// The rebuild is all or nothing: the error reaches the caller and the
// instance keeps its base collection, items and order.
TEST(TarnelSort, FailureLeavesTheInstanceAsItWas) {
    struct Case {
        const char* name;
        Entries start;
        bool ignoreKeyCase;
        std::function<bool(Tarnel&)> sort;
        std::int32_t error;
    };
    const Entries caseTwins = {{u"b", u"beta"}, {u"A", u"upper"}, {u"a", u"lower"}};
    const Entries withArray = {{u"a", u"alpha"}, {u"b", u"bravo"}, {u"c", Variant(Array<Variant>(0, {Variant(1)}))}};
    const Entries withError = {{u"a", u"alpha"}, {u"b", u"bravo"}, {u"c", Variant::error(5)}};
    const Case cases[] = {
        {"Sort, keys alike after case folding", caseTwins, true, [](Tarnel& t) { return t.Sort(false); },
         errDuplicateKey},
        {"SortedByKey, keys alike after case folding", caseTwins, true, [](Tarnel& t) { return t.SortedByKey(); },
         errDuplicateKey},
        {"Sort ascending, array value", withArray, false, [](Tarnel& t) { return t.Sort(false); }, errTypeMismatch},
        {"Sort descending, Error value", withError, false, [](Tarnel& t) { return t.Sort(); }, errTypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make(c.start);
        t->OptionIgnoreKeyCase = c.ignoreKeyCase;
        const auto base = t->BaseCollection();
        const auto before = itemsOf(*t);
        try {
            c.sort(*t);
            ADD_FAILURE() << "expected error " << c.error;
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), c.error);
        }
        EXPECT_EQ(t->BaseCollection(), base);
        EXPECT_EQ(itemsOf(*t), before);
        expectSound(*t);
    }
}

Variant randomValue(std::mt19937& rng) {
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
        case 0:
            return Variant();
        case 1:
            return Variant::null();
        case 2:
            return Variant(2.5);
        case 3:
            return Variant(u"");
        case 4:
            return Variant(u"B");
        case 5:
            return Variant(u"ab");
        case 6:
            return Variant(std::int16_t{3});
        default:
            return Variant(std::uniform_int_distribution<std::int32_t>(0, 4)(rng));
    }
}

TEST(TarnelSort, ByValueMatchesPlainQuicksort) {
    std::mt19937 rng(20240611);
    for (const std::int32_t n : {1, 2, 3, 4, 7, 16, 101, 1000}) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " descending=" << descending);
            Entries entries;
            for (std::int32_t i = 0; i < n; ++i) {
                // Most items keyed (so equal values stay distinguishable), some keyless.
                const bool keyed = rng() % 4 != 0;
                std::u16string key;
                if (keyed) key = utf16FromUtf8(std::to_string(i)).append(u"k");
                entries.push_back({std::move(key), randomValue(rng)});
            }
            auto t = make(entries);
            ASSERT_TRUE(t->Sort(descending));
            EXPECT_EQ(itemsOf(*t), itemsOf(referenceByValue(entries, descending)));
            expectSound(*t);
        }
    }
}

// Texts that agree on their first four or eight units, hold NUL units, end
// just there or run past them, among numbers and Empty: the sort compares
// leading units of texts apart from the values and must still order exactly
// as the values compare.
TEST(TarnelSort, ByValueOrdersTextsThatShareLongPrefixes) {
    const std::u16string pieces[] = {u"abcd", u"abcdefgh", std::u16string(u"ab\0\0", 4), u"ab", u"\uffff", u"a"};
    std::mt19937 rng(5);
    for (const bool descending : {false, true}) {
        Entries entries;
        for (std::int32_t i = 0; i < 600; ++i) {
            Variant value;
            const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
            if (kind == 0) {
                value = Variant(i % 7);
            } else if (kind > 1) {
                std::u16string text;
                for (int p = std::uniform_int_distribution<int>(1, 3)(rng); p > 0; --p)
                    text += pieces[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
                value = Variant(text);
            }
            entries.push_back({utf16FromUtf8(std::to_string(i)), value});
        }
        auto t = make(entries);
        ASSERT_TRUE(t->Sort(descending));
        EXPECT_EQ(itemsOf(*t), itemsOf(referenceByValue(entries, descending))) << "descending " << descending;
        expectSound(*t);
    }
}

// Keys that agree on their first four or eight units, as the sort by key
// packs them from their stored form: stored in encoded form, and once with a
// raw key among them, which makes the sort decode every key.
TEST(TarnelSort, ByKeyOrdersKeysThatShareLongPrefixes) {
    const std::u16string pieces[] = {u"abcd", u"abcdefgh", std::u16string(u"ab\0\0", 4), u"ab", u"\uffff", u"Z"};
    std::mt19937 rng(9);
    for (const bool raw : {false, true}) {
        for (const bool descending : {false, true}) {
            Entries entries;
            std::set<std::u16string> used;
            for (std::int32_t i = 0; i < 400; ++i) {
                std::u16string key;
                for (int p = std::uniform_int_distribution<int>(1, 3)(rng); p > 0; --p)
                    key += pieces[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
                if (!used.insert(key).second) key.clear();
                entries.push_back({key, Variant(i)});
            }
            auto t = make(entries);
            if (raw) {
                // "key:" followed by too few digits decodes to empty text.
                t->BaseCollection()->addAt(Variant(-1), std::u16string_view(u"key:12"));
                entries.push_back({u"", Variant(-1)});
            }
            ASSERT_TRUE(t->SortedByKey(descending));
            EXPECT_EQ(itemsOf(*t), itemsOf(referenceByKey(entries, descending)))
                << "raw " << raw << ", descending " << descending;
            expectSound(*t);
        }
    }
}

// With no one else holding the old collection its values move to the new one;
// a rebuild that fails must move them back.
TEST(TarnelSort, FailedRebuildOfAnUnsharedCollectionKeepsEveryValue) {
    for (const bool byKey : {false, true}) {
        auto t = make({{u"b", u"beta"}, {u"A", u"upper"}, {u"c", u"gamma"}, {u"a", u"lower"}});
        t->OptionIgnoreKeyCase = true;
        const auto before = itemsOf(*t);
        try {
            byKey ? t->SortedByKey() : t->Sort(false);
            ADD_FAILURE() << "expected error 457";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), errDuplicateKey);
        }
        EXPECT_EQ(itemsOf(*t), before) << "by key " << byKey;
        expectSound(*t);
    }
}

TEST(TarnelSort, ByKeyMatchesPlainQuicksort) {
    std::mt19937 rng(77);
    const std::u16string alphabet = u"aAbB\u00e9\uffff";
    for (const std::int32_t n : {1, 2, 3, 5, 16, 200, 1000}) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "n=" << n << " descending=" << descending);
            Entries entries;
            std::set<std::u16string> used;
            for (std::int32_t i = 0; i < n; ++i) {
                std::u16string key;
                const auto length = std::uniform_int_distribution<std::size_t>(0, 4)(rng);
                for (std::size_t k = 0; k < length; ++k)
                    key += alphabet[std::uniform_int_distribution<std::size_t>(0, 5)(rng)];
                if (!key.empty() && !used.insert(key).second) key.clear();  // keyless duplicate
                entries.push_back({key, Variant(i)});
            }
            auto t = make(entries);
            ASSERT_TRUE(t->SortedByKey(descending));
            EXPECT_EQ(itemsOf(*t), itemsOf(referenceByKey(entries, descending)));
            expectSound(*t);
        }
    }
}

// An unshared instance sorts by moving its nodes into a fresh layout; one
// whose base collection someone else holds copies its values into a new one.
// Both must give the same items in the same order, objects by identity,
// whether the keys are stored folded (the option set before adding), must be
// encoded again (set after), or are absent, and values repeat.
TEST(TarnelSort, UnsharedAndSharedInstancesSortAlike) {
    struct Case {
        const char* name;
        bool byKey;
        bool descending;
        int folding;  // 0 none, 1 set before adding, 2 set after adding
    };
    const Case cases[] = {
        {"Sort ascending", false, false, 0},          {"Sort descending", false, true, 0},
        {"Sort, folded keys", false, false, 1},       {"Sort, keys folded afterwards", false, true, 2},
        {"SortedByKey ascending", true, false, 0},    {"SortedByKey descending", true, true, 0},
        {"SortedByKey, folded keys", true, false, 1}, {"SortedByKey, keys folded afterwards", true, true, 2},
    };
    const std::u16string letters = u"aBcD";
    std::mt19937 rng(515);
    for (const Case& c : cases) {
        for (const std::int32_t n : {1, 2, 17, 400}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", n=" << n);
            Entries entries;
            for (std::int32_t i = 0; i < n; ++i) {
                // Keys distinct whatever their case, a quarter keyless; objects only where the sort allows them.
                std::u16string key;
                if (rng() % 4 != 0) {
                    for (auto k = rng() % 3; k > 0; --k) key += letters[rng() % letters.size()];
                    key += utf16FromUtf8(std::to_string(i));
                }
                const bool object = c.byKey && rng() % 5 == 0;
                entries.push_back({key, object ? Variant(std::make_shared<Probe>()) : randomValue(rng)});
            }
            const auto build = [&] {
                auto t = std::make_shared<Tarnel>();
                t->OptionIgnoreKeyCase = c.folding == 1;
                for (const Entry& e : entries) t->Add(e.value, e.key);
                t->OptionIgnoreKeyCase = c.folding != 0;
                return t;
            };
            auto unshared = build();
            auto shared = build();
            const auto held = shared->BaseCollection();
            const auto sort = [&c](Tarnel& t) { return c.byKey ? t.SortedByKey(c.descending) : t.Sort(c.descending); };
            ASSERT_TRUE(sort(*unshared));
            ASSERT_TRUE(sort(*shared));

            EXPECT_EQ(itemsOf(*unshared), itemsOf(*shared));
            if (c.folding == 0) {
                const Entries expected =
                    c.byKey ? referenceByKey(entries, c.descending) : referenceByValue(entries, c.descending);
                EXPECT_EQ(itemsOf(*unshared), itemsOf(expected));
                for (std::int32_t i = 1; i <= n; ++i) {
                    const Variant& want = expected[static_cast<std::size_t>(i - 1)].value;
                    if (want.isObject()) {
                        EXPECT_EQ(unshared->ValueAt(i).asObject(), want.asObject()) << i;
                    }
                }
            }
            for (std::int32_t i = 1; i <= n; ++i) {
                if (shared->ValueAt(i).isObject()) {
                    EXPECT_EQ(unshared->ValueAt(i).asObject(), shared->ValueAt(i).asObject()) << i;
                }
            }
            expectSound(*unshared);
            expectSound(*shared);
            EXPECT_EQ(held->Count(), n);  // the holder keeps the old collection whole
        }
    }
}

// --- Key tree ------------------------------------------------------------------

const Entries kFiveAndKeyless = {{u"delta", u"deltaV"},     {u"alpha", u"alphaV"}, {u"foxtrot", u"foxtrotV"},
                                 {u"charlie", u"charlieV"}, {u"bravo", u"bravoV"}, {u"", u"keylessV"}};

TEST(TarnelKeyTree, WalkAndSortByKeyAgree) {
    auto t = make(kFiveAndKeyless);
    const auto tree = t->TreeKeysInOrder();
    ASSERT_TRUE(tree.hasBounds());
    EXPECT_EQ(tree.lowerBound(), 0);
    EXPECT_EQ(elementsOf(tree), (std::vector<std::u16string>{u"alpha", u"bravo", u"charlie", u"delta", u"foxtrot"}));

    ASSERT_TRUE(t->SortedByKey());
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"=keylessV", "alpha=alphaV", "bravo=bravoV", "charlie=charlieV",
                                                     "delta=deltaV", "foxtrot=foxtrotV"}));
    EXPECT_EQ(elementsOf(t->TreeKeysInOrder()), elementsOf(tree));

    ASSERT_TRUE(t->SortedByKey(true));
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"foxtrot=foxtrotV", "delta=deltaV", "charlie=charlieV",
                                                     "bravo=bravoV", "alpha=alphaV", "=keylessV"}));
    expectSound(*t);
}

TEST(TarnelKeyTree, UpperCaseOrdersBeforeLowerCase) {
    auto t = make({{u"b", u"1"}, {u"a", u"2"}, {u"B", u"3"}, {u"A", u"4"}});
    const std::vector<std::u16string> order = {u"A", u"B", u"a", u"b"};
    EXPECT_EQ(elementsOf(t->TreeKeysInOrder()), order);
    ASSERT_TRUE(t->SortedByKey());
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"A=4", "B=3", "a=2", "b=1"}));
}

// Keys that differ in one unit whose hex digits cross from 9 to A: ':' is
// 0x3A and '9' is 0x39, so "9z" orders before ":a" although 'z' > 'a'.
TEST(TarnelKeyTree, SortByKeyOrdersUnitsAcrossTheNineToAHexBoundary) {
    const std::vector<std::pair<std::u16string, std::u16string>> pairs = {
        {u"9z", u":a"}, {u"x\u0099", u"x\u00A0"}, {u"\u09FF", u"\u0A00"}, {u"\u9FFF", u"\uA000"}};
    for (const auto& [lower, higher] : pairs) {
        SCOPED_TRACE(utf8FromUtf16(higher));
        for (const bool descending : {false, true}) {
            auto t = make({{higher, u"H"}, {lower, u"L"}});
            ASSERT_TRUE(t->SortedByKey(descending));
            EXPECT_EQ(t->ValueAt(1).asString(), descending ? u"H" : u"L");
            EXPECT_EQ(t->keyForIndex(1), descending ? higher : lower);
        }
    }
}

TEST(TarnelKeyTree, AllKeylessHasNoTreeAndEqualKeysAreExchanged) {
    auto t = make({{u"", u"x"}, {u"", u"y"}, {u"", u"z"}});
    EXPECT_FALSE(t->TreeKeysInOrder().hasBounds());
    // Every key equals the pivot, so both scans stop at once and the outer
    // pair is exchanged.
    ASSERT_TRUE(t->SortedByKey());
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"=z", "=y", "=x"}));
    EXPECT_FALSE(t->TreeKeysInOrder().hasBounds());
}

TEST(TarnelKeyTree, ManyKeysAreListedOnceInAscendingOrder) {
    constexpr std::int32_t kKeys = 200000;
    std::vector<std::int32_t> order(kKeys);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    Tarnel t;
    std::vector<std::u16string> expected;
    for (std::int32_t i = 0; i < kKeys; ++i) {
        std::u16string key = utf16FromUtf8(std::to_string(order[static_cast<std::size_t>(i)]));
        t.Add(Variant(i), key);
        expected.push_back(std::move(key));
        if (i % 1000 == 0) t.Add(Variant(-i));  // keyless items are left out
    }
    std::sort(expected.begin(), expected.end());

    const auto keys = t.TreeKeysInOrder();
    ASSERT_TRUE(keys.hasBounds());
    EXPECT_EQ(keys.lowerBound(), 0);
    ASSERT_EQ(keys.size(), kKeys);
    const auto [got, want] = std::mismatch(keys.begin(), keys.end(), expected.begin());
    EXPECT_TRUE(got == keys.end()) << "first difference at index " << (got - keys.begin());
}

// --- Re-keying and moving -------------------------------------------------------

const Entries kNumbers = {{u"one", u"v1"}, {u"two", u"v2"}, {u"three", u"v3"}};
const std::vector<std::string> kNumbersAsIs = {"one=v1", "two=v2", "three=v3"};

TEST(TarnelMove, ReKeyingAndMovingBoundaries) {
    struct Case {
        const char* name;
        Entries start;
        std::function<bool(Tarnel&)> act;
        bool result;
        std::vector<std::string> after;  // empty: exactly as before
    };
    const Entries solo = {{u"solo", u"s"}};
    const Entries gaps = {{u"", u"x"}, {u"yk", u"y"}, {u"", u"z"}};
    const Entries twoKeyless = {{u"", u"p"}, {u"", u"q"}};
    const Case cases[] = {
        {"changeKey renames in place",
         kNumbers,
         [](Tarnel& t) { return t.changeKey(u"two", u"TWO"); },
         true,
         {"one=v1", "TWO=v2", "three=v3"}},
        {"changeKey absent old key", kNumbers, [](Tarnel& t) { return t.changeKey(u"nope", u"x"); }, false, {}},
        {"changeKey old key in other case", kNumbers, [](Tarnel& t) { return t.changeKey(u"TWO", u"x"); }, false, {}},
        {"changeKey to another item's key",
         kNumbers,
         [](Tarnel& t) { return t.changeKey(u"two", u"three"); },
         false,
         {}},
        {"changeKey to its own key", kNumbers, [](Tarnel& t) { return t.changeKey(u"two", u"two"); }, true, {}},
        {"changeKey of empty text re-keys the first keyless item",
         gaps,
         [](Tarnel& t) { return t.changeKey(u"", u"k"); },
         true,
         {"k=x", "yk=y", "=z"}},
        {"changeKeyByIndex last",
         kNumbers,
         [](Tarnel& t) { return t.changeKeyByIndex(3, u"tres"); },
         true,
         {"one=v1", "two=v2", "tres=v3"}},
        {"changeKeyByIndex keyless after keyless",
         twoKeyless,
         [](Tarnel& t) { return t.changeKeyByIndex(2, u"xk"); },
         true,
         {"=p", "xk=q"}},
        {"changeKeyByIndex to another item's key",
         kNumbers,
         [](Tarnel& t) { return t.changeKeyByIndex(1, u"three"); },
         false,
         {}},
        {"changeIndex first to last",
         kNumbers,
         [](Tarnel& t) { return t.changeIndex(1, 3); },
         true,
         {"two=v2", "three=v3", "one=v1"}},
        {"changeIndex last to first",
         kNumbers,
         [](Tarnel& t) { return t.changeIndex(3, 1); },
         true,
         {"three=v3", "one=v1", "two=v2"}},
        {"changeIndex middle down",
         kNumbers,
         [](Tarnel& t) { return t.changeIndex(2, 3); },
         true,
         {"one=v1", "three=v3", "two=v2"}},
        {"changeIndex past the end",
         kNumbers,
         [](Tarnel& t) { return t.changeIndex(1, 99); },
         true,
         {"two=v2", "three=v3", "one=v1"}},
        {"changeIndex same position", kNumbers, [](Tarnel& t) { return t.changeIndex(2, 2); }, true, {}},
        {"changeIndex from 0", kNumbers, [](Tarnel& t) { return t.changeIndex(0, 2); }, false, {}},
        {"changeIndex from past the end", kNumbers, [](Tarnel& t) { return t.changeIndex(4, 1); }, false, {}},
        {"changeIndex to 0", kNumbers, [](Tarnel& t) { return t.changeIndex(2, 0); }, false, {}},
        {"changeIndex to -1", kNumbers, [](Tarnel& t) { return t.changeIndex(2, -1); }, false, {}},
        {"changeIndex single item, same", solo, [](Tarnel& t) { return t.changeIndex(2, 2); }, true, {}},
        {"changeIndex single item, nowhere", solo, [](Tarnel& t) { return t.changeIndex(7, 1); }, true, {}},
        {"changeIndex keyless stays keyless",
         gaps,
         [](Tarnel& t) { return t.changeIndex(1, 3); },
         true,
         {"yk=y", "=z", "=x"}},
        {"changeIndexByKey to front",
         kNumbers,
         [](Tarnel& t) { return t.changeIndexByKey(u"three", 1); },
         true,
         {"three=v3", "one=v1", "two=v2"}},
        {"changeIndexByKey absent key, to 0",
         kNumbers,
         [](Tarnel& t) { return t.changeIndexByKey(u"nope", 0); },
         true,
         {}},
        {"changeIndexByKey absent key, to 2",
         kNumbers,
         [](Tarnel& t) { return t.changeIndexByKey(u"nope", 2); },
         false,
         {}},
        {"changeIndexByKey empty text moves the first keyless item",
         gaps,
         [](Tarnel& t) { return t.changeIndexByKey(u"", 2); },
         true,
         {"yk=y", "=x", "=z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = make(c.start);
        const auto before = itemsOf(*t);
        EXPECT_EQ(c.act(*t), c.result);
        EXPECT_EQ(itemsOf(*t), c.after.empty() ? before : c.after);
        expectSound(*t);
    }
}

TEST(TarnelMove, ChangeKeyToEmptyTextKeepsAKey) {
    auto t = make(kNumbers);
    ASSERT_FALSE(t->keyExists(u""));
    ASSERT_TRUE(t->changeKey(u"two", u""));
    EXPECT_TRUE(t->keyExists(u""));
    EXPECT_EQ(t->keyForIndex(2), u"");
    EXPECT_EQ(t->keyForNormalIndex(*t->BaseCollection(), 2), u"key:");
    EXPECT_EQ(t->ValueAt(2).asString(), u"v2");
    expectSound(*t);
}

TEST(TarnelMove, ChangeKeyByIndexWithoutItemRaises9) {
    for (const std::int32_t index : {0, 4, 99}) {
        SCOPED_TRACE(index);
        auto t = make(kNumbers);
        try {
            t->changeKeyByIndex(index, u"x");
            ADD_FAILURE() << "expected error 9";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), errSubscriptOutOfRange);
        }
        EXPECT_EQ(itemsOf(*t), kNumbersAsIs);
    }
}

// Item assignment by key trusts the key tree only while it knows what the
// stored keys look like; re-keying and moving must keep that knowledge right.
TEST(TarnelMove, ReKeyedItemIsFoundByKeyAssignment) {
    auto t = make(kNumbers);
    (*t)[Variant(u"one")] = Variant(u"w1");
    ASSERT_TRUE(t->changeKey(u"two", u"TWO"));
    ASSERT_TRUE(t->changeIndex(2, 1));
    t->OptionIgnoreKeyCase = true;
    (*t)[Variant(u"two")] = Variant(u"w2");
    EXPECT_EQ(itemsOf(*t), (std::vector<std::string>{"TWO=w2", "one=w1", "three=v3"}));
}

// Keys stored before OptionIgnoreKeyCase was switched on may fold onto
// another item's key: the item cannot go back under it, so nothing moves.
TEST(TarnelMove, KeyThatNowFoldsOntoAnotherIsNeverLost) {
    auto t = make({{u"A", u"upper"}, {u"a", u"lower"}, {u"x", u"other"}});
    t->OptionIgnoreKeyCase = true;
    const auto before = itemsOf(*t);
    EXPECT_FALSE(t->changeIndex(1, 3));
    EXPECT_EQ(itemsOf(*t), before);
    EXPECT_FALSE(t->changeKey(u"x", u"A"));
    EXPECT_EQ(itemsOf(*t), before);
    expectSound(*t);
}

}  // namespace
}  // namespace tnl
