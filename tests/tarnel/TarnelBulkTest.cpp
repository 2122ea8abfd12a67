// Tests of Tarnel's bulk members: toArray, fromArray, toString, Clone,
// keyForValue, Append, and findMatches / diff by key and by value. The set
// operations by value are checked against a literal pair-by-pair scan on
// randomised mixed values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include "tests/support/AllocationGate.h"
#include "tests/support/Checks.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TarnelSnapshot.h"
#include "tests/tarnel/SuffixClashes.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A user object; with a default value it converts and compares through it.
class Probe final : public Object {
  public:
    // Leaves default_ without a value, so hasDefaultValue answers false. The Append test for
    // invalid arguments needs such an object: neither a collection nor an instance, and with no
    // value behind it.
    Probe() = default;
    explicit Probe(Variant defaultValue) : default_(std::move(defaultValue)) {}
    std::u16string typeName() const override { return u"Probe"; }
    bool hasDefaultValue() const override { return default_.has_value(); }
    // Dereferences the optional without a check, which is undefined when it holds nothing. A
    // caller has to ask hasDefaultValue first.
    Variant defaultValue() const override { return *default_; }

  private:
    std::optional<Variant> default_;
};

using Items = std::initializer_list<std::pair<std::u16string_view, Variant>>;

// Pairs are written key first, while Add takes the value first. An empty key gives a keyless item.
// The options are still off while the items go in, so keys such as "b" and "B" can stand side by
// side, and an option that a test sets afterwards does not change the keys already stored.
std::shared_ptr<Tarnel> make(Items items) {
    auto t = std::make_shared<Tarnel>();
    for (const auto& [key, value] : items) t->Add(value, key);
    return t;
}

// The order of the checks matters. Objects go first so that a default value is not read in place
// of the type name, and Null and arrays are caught before toText, which raises for them. Empty
// prints as empty text, so a test that must tell Empty from "" has to look at the type as well.
std::string describe(const Variant& v) {
    if (v.isObject()) return "[" + utf8FromUtf16(v.typeName()) + "]";
    if (v.isNull()) return "Null";
    if (v.isArray()) return "Array";
    return utf8FromUtf16(v.toText());
}

// Each item as "key=value"; a keyless item reads "=value".
std::vector<std::string> itemsOf(const Tarnel& t) {
    Array<std::u16string> keys;
    Array<Variant> values;
    // Enumerate fills both arrays from index 1 and returns the number of items, hence the loop
    // from 1 to n. An empty instance returns 0 and the arrays are not touched.
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<std::string> out;
    for (std::int32_t i = 1; i <= n; ++i) out.push_back(utf8FromUtf16(keys[i]) + "=" + describe(values[i]));
    return out;
}

// The lower bound is 0. Tests that care about other bounds, or about arrays of text, build their
// Array themselves.
Variant variantArray(std::vector<Variant> elements) {
    return Variant(Array<Variant>(0, std::move(elements)));
}

// Each call makes a new object, so two results with equal contents still differ by identity. The
// keyForValue tests rely on that.
std::shared_ptr<Collection> collectionHolding(const Variant& v) {
    auto c = std::make_shared<Collection>();
    c->Add(v);
    return c;
}

// Compares the error number and nothing else. A test that also cares about the source or the
// description catches RaisedError itself, as the Append test for invalid arguments does.
template <class F>
void expectError(std::int32_t number, F&& f) {
    EXPECT_EQ(test::errorOf(std::forward<F>(f)), number) << "expected error " << number;
}

// --- toString ------------------------------------------------------------

TEST(TarnelToString, PartsPrefixesAndDelimiters) {
    const auto bag = std::make_shared<Collection>();
    const auto inner = std::make_shared<Tarnel>();
    struct Case {
        const char* name;
        std::shared_ptr<Tarnel> t;
        std::u16string delimiter;
        bool includeKeys;
        std::u16string expected;
    };
    // The delimiter stands between items, even where an item yields no text. In the Null case the
    // three parts are "n = ", "" and "e = ", and joining them with "|" gives "n = ||e = ". A
    // keyless item gets no " = " at all, so its part may be wholly empty.
    const Case cases[] = {
        {"empty", make({}), u"|", true, u""},
        {"values", make({{u"a", u"A"}, {u"b", u"B"}, {u"c", u"C"}}), u"|", false, u"A|B|C"},
        {"keys", make({{u"a", u"A"}, {u"b", u"B"}, {u"c", u"C"}}), u"|", true, u"a = A|b = B|c = C"},
        {"keyless has no prefix", make({{u"a", u"A"}, {u"", u"C"}}), u", ", true, u"a = A, C"},
        {"null yields its prefix", make({{u"n", Variant::null()}, {u"", Variant::null()}, {u"e", Variant()}}), u"|",
         true, u"n = ||e = "},
        {"objects by type name", make({{u"o", bag}, {u"", inner}}), u"|", true,
         u"o = [ Collection object ]|[ Tarnel object ]"},
        {"text forms, default delimiter", make({{u"", std::int16_t{1}}, {u"", 2.5}, {u"", true}}), u"\r\n", false,
         u"1\r\n2.5\r\nTrue"},
        {"single item, no delimiter", make({{u"k", u"v"}}), u"|", true, u"k = v"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.t->toString(c.delimiter, c.includeKeys), c.expected) << c.name;
    // Called without arguments, toString puts a carriage return and line feed between the values
    // and leaves the keys out.
    EXPECT_EQ(make({{u"a", u"A"}, {u"b", u"B"}})->toString(), u"A\r\nB");
}

TEST(TarnelToString, ValueWithoutTextRaises) {
    // Unlike Null, which only loses its text, an array value makes the whole call raise, even
    // though the item before it converts without trouble.
    const auto t = make({{u"a", u"A"}, {u"b", variantArray({u"x"})}});
    expectError(errTypeMismatch, [&] { (void)t->toString(); });
}

// --- toArray ---------------------------------------------------------------

TEST(TarnelToArray, BoundsAndObjectIdentity) {
    // An empty instance yields an array that has no bounds, not one of length zero, so callers
    // must ask hasBounds before they read lowerBound or upperBound.
    EXPECT_FALSE(make({})->toArray().hasBounds());

    const auto bag = std::make_shared<Collection>();
    const auto t = make({{u"a", u"A"}, {u"", bag}, {u"c", std::int32_t{7}}});
    // The array counts from 0 while positions in the instance count from 1, so a[0] is the item
    // that ValueAt(1) returns. The collection in a[1] is the same object as in the item, not a
    // copy of it.
    Array<Variant> a = t->toArray();
    ASSERT_TRUE(a.hasBounds());
    EXPECT_EQ(a.lowerBound(), 0);
    EXPECT_EQ(a.upperBound(), 2);
    EXPECT_EQ(a[0].asString(), u"A");
    EXPECT_EQ(a[1].asObject(), bag);
    EXPECT_EQ(a[2].asLong(), 7);

    // The array holds its own values: overwriting an element must not write through to the item.
    a[0] = Variant(u"changed");
    EXPECT_EQ(t->ValueAt(1).asString(), u"A");
}

// --- fromArray ---------------------------------------------------------------

TEST(TarnelFromArray, AppendsKeylessInArrayOrder) {
    const auto t = make({{u"z", u"Z"}});
    // The lower bound of 3 checks that the elements are read from the array's own bounds and not
    // from 0 or 1. The call below does the same with a negative bound and an array of text instead
    // of variants.
    t->fromArray(Variant(Array<Variant>(3, {u"p", u"q", u"r"})));
    EXPECT_THAT(itemsOf(*t), ElementsAre("z=Z", "=p", "=q", "=r"));

    t->fromArray(Variant(Array<std::u16string>(-1, {u"s", u"t"})));
    EXPECT_THAT(itemsOf(*t), ElementsAre("z=Z", "=p", "=q", "=r", "=s", "=t"));
}

TEST(TarnelFromArray, AppendFalseClearsFirstAndKeepsOptions) {
    const auto t = make({{u"z", u"Z"}, {u"y", u"Y"}});
    // Set after the items are in, so it plays no part in their keys. It is there to show that
    // clearing removes items and leaves the options as they are.
    t->OptionIgnoreKeyCase = true;
    t->fromArray(variantArray({u"p", u"q"}), false);
    EXPECT_THAT(itemsOf(*t), ElementsAre("=p", "=q"));
    EXPECT_TRUE(t->OptionIgnoreKeyCase);

    // An array with bounds that holds nothing is still an array: it clears.
    t->fromArray(Variant(Array<Variant>(0, -1)), false);
    EXPECT_EQ(t->Count(), 0);
}

TEST(TarnelFromArray, NoArrayOrNoBoundsChangesNothing) {
    // Both kinds of array without bounds belong here, next to values that are no arrays at all. An
    // array from 0 to -1 does not: it has bounds and clears the instance, as the test above shows.
    const Variant notArrays[] = {Variant(),
                                 Variant(u"abc"),
                                 Variant(std::int16_t{3}),
                                 Variant::null(),
                                 Variant(Array<Variant>()),
                                 Variant(Array<std::u16string>()),
                                 Variant(std::make_shared<Collection>())};
    for (const Variant& v : notArrays) {
        const auto t = make({{u"a", u"A"}, {u"", u"B"}});
        // Append is false on purpose. If the instance were cleared before the argument is found to
        // be unusable, both items would be gone.
        t->fromArray(v, false, true, true);
        EXPECT_THAT(itemsOf(*t), ElementsAre("a=A", "=B")) << utf8FromUtf16(v.typeName());
    }
}

TEST(TarnelFromArray, UniqueOnlyKeysByTextAndSeesEveryItem) {
    Tarnel t;
    // Each element's text becomes its key, and an element whose key is taken is skipped. The
    // Integer 5 comes first and takes the key "5", so the text "5" after it is dropped, and item 3
    // keeps the type Integer because only the key is made from text.
    t.fromArray(variantArray({u"x", u"x", u"y", std::int16_t{5}, u"5"}), true, true);
    EXPECT_THAT(itemsOf(t), ElementsAre("x=x", "y=y", "5=5"));
    EXPECT_EQ(t.VarTypeAt(3), static_cast<std::int16_t>(VarType::Integer));

    // Items present before the call count too.
    t.fromArray(variantArray({u"y", u"w"}), true, true);
    EXPECT_THAT(itemsOf(t), ElementsAre("x=x", "y=y", "5=5", "w=w"));

    // With letter case ignored the key is stored in lower case while the value stays as given: "X"
    // becomes x=X, and the "x" after it finds its key taken.
    Tarnel folded;
    folded.OptionIgnoreKeyCase = true;
    folded.fromArray(variantArray({u"X", u"x", u"Y"}), true, true);
    EXPECT_THAT(itemsOf(folded), ElementsAre("x=X", "y=Y"));

    // Empty text is no key: each such element is added, keyless.
    Tarnel blanks;
    blanks.fromArray(variantArray({u"", u"", Variant()}), true, true);
    EXPECT_THAT(itemsOf(blanks), ElementsAre("=", "=", "="));
}

TEST(TarnelFromArray, TrimTurnsElementsIntoTextButKeepsNull) {
    Tarnel t;
    // Trimming works on the text of an element, so the Integer and the Boolean come out as String
    // items. Null has no text and is passed through with its type, where a conversion would raise.
    t.fromArray(variantArray({std::int16_t{5}, u"  a b  ", Variant::null(), true}), true, false, true);
    EXPECT_THAT(itemsOf(t), ElementsAre("=5", "=a b", "=Null", "=True"));
    EXPECT_EQ(t.VarTypeAt(1), static_cast<std::int16_t>(VarType::String));
    EXPECT_EQ(t.VarTypeAt(3), static_cast<std::int16_t>(VarType::Null));
    EXPECT_EQ(t.VarTypeAt(4), static_cast<std::int16_t>(VarType::String));

    // Trimming has to come before the key is made. " k " turns into "k" both as key and as value,
    // and the second element then counts as a duplicate.
    Tarnel keyed;
    keyed.fromArray(variantArray({u" k ", u"k"}), true, true, true);
    EXPECT_THAT(itemsOf(keyed), ElementsAre("k=k"));
}

TEST(TarnelFromArray, ElementWithoutTextRaisesAndKeepsWhatWasAdded) {
    const auto t = make({{u"old", u"O"}});
    // Append is false, so "old" is cleared first. Then "a" is added, and Null raises because a key
    // is wanted and it has no text. Nothing is rolled back: "a" stays, "old" is not restored and
    // "b" is never reached. Without uniqueOnly a Null element would need no key.
    expectError(errTypeMismatch, [&] { t->fromArray(variantArray({u"a", Variant::null(), u"b"}), false, true); });
    EXPECT_THAT(itemsOf(*t), ElementsAre("a=a"));
}

// --- Clone -------------------------------------------------------------------

TEST(TarnelClone, CopiesItemsSharesObjectsAndIsIndependent) {
    const auto bag = std::make_shared<Collection>();
    const auto t = make({{u"a", u"A"}, {u"", u"B"}, {u"o", bag}});
    const std::shared_ptr<Tarnel> k = t->Clone();
    ASSERT_NE(k, t);
    EXPECT_THAT(itemsOf(*k), ElementsAre("a=A", "=B", "o=[Collection]"));
    EXPECT_EQ(k->Item(u"o").asObject(), bag);

    // One structural change and one change of a value, both made to the clone. Neither may show in
    // the source; only the objects held by the items are common to both.
    k->Add(u"D", u"d");
    k->SetValueAt(1, u"changed");
    EXPECT_THAT(itemsOf(*t), ElementsAre("a=A", "=B", "o=[Collection]"));

    const std::shared_ptr<Tarnel> empty = make({})->Clone();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Count(), 0);
}

TEST(TarnelClone, OptionsAreNotCopiedAndKeysStayLowerCased) {
    Tarnel t;
    t.OptionIgnoreKeyCase = true;
    t.OptionForceAsKey = true;
    // With OptionIgnoreKeyCase on, Add stores the key as "mixedcase". The clone receives that
    // stored form but not the option, so it looks keys up by exact case and no longer finds
    // "MixedCase".
    t.Add(u"v", u"MixedCase");
    const std::shared_ptr<Tarnel> k = t.Clone();
    EXPECT_FALSE(k->OptionIgnoreKeyCase);
    EXPECT_FALSE(k->OptionForceAsKey);
    EXPECT_TRUE(k->keyExists(u"mixedcase"));
    EXPECT_FALSE(k->keyExists(u"MixedCase"));
}

// --- keyForValue ---------------------------------------------------------------

TEST(TarnelKeyForValue, FirstMatchInOrderByVariantEquality) {
    // "x" stands at items 1 and 3, so the answer "a" proves that the first one wins. "y" belongs
    // to a keyless item: the call returns true with an empty key, which is why callers must go by
    // the return value and not by whether the key is empty. The Double 5.0 finds the Long 5, while
    // "X" and Null find nothing.
    const auto t = make({{u"a", u"x"}, {u"", u"y"}, {u"c", u"x"}, {u"d", std::int32_t{5}}});
    struct Case {
        Variant val;
        bool found;
        std::u16string key;
    };
    const Case cases[] = {
        {u"x", true, u"a"}, {u"y", true, u""}, {5.0, true, u"d"}, {u"X", false, u""}, {Variant::null(), false, u""},
    };
    for (const Case& c : cases) {
        // Starts with a value that no case could produce, so that a search without a result can be
        // seen to have left the argument alone.
        Variant key(std::int16_t{42});
        EXPECT_EQ(t->keyForValue(c.val, key), c.found) << describe(c.val);
        if (c.found)
            EXPECT_EQ(key.asString(), c.key) << describe(c.val);
        else
            EXPECT_EQ(key.asInteger(), 42) << "key must stay as it was";
    }
}

TEST(TarnelKeyForValue, ObjectsByIdentityWhereverTheyStand) {
    // Both collections hold the same text, so a comparison by contents would stop at o1 when o2 is
    // asked for. The search for o2 also has to pass a text item, another object and a number
    // without raising.
    const auto o1 = collectionHolding(u"same");
    const auto o2 = collectionHolding(u"same");
    const auto t = make({{u"t", u"text"}, {u"o1", o1}, {u"n", std::int16_t{1}}, {u"o2", o2}});
    Variant key;
    EXPECT_TRUE(t->keyForValue(o2, key));
    EXPECT_EQ(key.asString(), u"o2");
    EXPECT_TRUE(t->keyForValue(o1, key));
    EXPECT_EQ(key.asString(), u"o1");
    EXPECT_FALSE(t->keyForValue(collectionHolding(u"same"), key));

    // A non-object value passes over object items.
    EXPECT_TRUE(t->keyForValue(std::int16_t{1}, key));
    EXPECT_EQ(key.asString(), u"n");
}

TEST(TarnelKeyForValue, ComparisonThatCannotBeMadeRaises) {
    const auto t = make({{u"a", u"x"}});
    Variant key;
    // Comparing an array with text raises here instead of counting as no match. diff by value
    // differs in this: there a comparison that cannot be made makes the two values unequal.
    expectError(errTypeMismatch, [&] { (void)t->keyForValue(variantArray({u"x"}), key); });
    EXPECT_TRUE(key.isEmpty());
}

// --- Append -----------------------------------------------------------------

TEST(TarnelAppend, BaseCollectionKeepsItsKeysAsStored) {
    // The keys of a plain collection are taken over as they stand. "ra" is already in use in the
    // target, so the first item arrives as "ra_1"; "rb" is free and stays, and the item without a
    // key remains keyless.
    const auto p = std::make_shared<Collection>();
    p->Add(u"r1", u"ra");
    p->Add(u"r2", u"rb");
    p->Add(u"r3");
    const auto t = make({{u"ra", u"mine"}});
    t->Append(p);
    EXPECT_THAT(itemsOf(*t), ElementsAre("ra=mine", "ra_1=r1", "rb=r2", "=r3"));
    EXPECT_EQ(p->Count(), 3);
}

TEST(TarnelAppend, InstanceKeysAreDecodedAndClashesGetASuffix) {
    const auto bag = std::make_shared<Collection>();
    // The suffix goes onto the whole clashing key, even if that key looks like a suffix itself:
    // "a" becomes "a_1", and "_1" becomes "_1_1". The keyless item needs no suffix.
    const auto t = make({{u"a", u"A"}, {u"_1", u"U"}});
    const auto x = make({{u"a", u"X"}, {u"", u"K"}, {u"_1", bag}});
    t->Append(x);
    EXPECT_THAT(itemsOf(*t), ElementsAre("a=A", "_1=U", "a_1=X", "=K", "_1_1=[Collection]"));
    EXPECT_EQ(t->Item(u"_1_1").asObject(), bag);
    EXPECT_EQ(x->Count(), 3);
}

TEST(TarnelAppend, ItselfDoublesOnce) {
    const auto t = make({{u"a", u"A"}, {u"", u"B"}});
    // The source grows while it is being read, so the number of items to copy has to be settled
    // beforehand. Two items must become four, and the "a_1" just added must not be copied again.
    t->Append(t);
    EXPECT_THAT(itemsOf(*t), ElementsAre("a=A", "=B", "a_1=A", "=B"));

    // Its own base collection: the stored keys come back as they are stored.
    const auto u = make({{u"a", u"A"}});
    // A plain collection's keys are not decoded, so the stored form "key:0061" becomes an ordinary
    // user key. It differs from "a" and therefore gets no suffix.
    u->Append(u->BaseCollection());
    EXPECT_THAT(itemsOf(*u), ElementsAre("a=A", "key:0061=A"));
}

TEST(TarnelAppend, ArrayElementsAreAddedKeyless) {
    const auto t = make({{u"a", u"A"}});
    // The lower bound 5 has no influence on the result, and the Integer stays a value of its own.
    // The last of the three calls passes an array without bounds, which adds nothing and does not
    // raise.
    t->Append(Variant(Array<Variant>(5, {u"p", std::int16_t{2}})));
    t->Append(Variant(Array<std::u16string>(0, {u"s"})));
    t->Append(Variant(Array<Variant>()));
    EXPECT_THAT(itemsOf(*t), ElementsAre("a=A", "=p", "=2", "=s"));
}

TEST(TarnelAppend, AnythingElseRaisesInvalidArgument) {
    const Variant args[] = {Variant(u"text"), Variant(std::int16_t{5}), Variant(), Variant::null(),
                            Variant(std::make_shared<Probe>())};
    for (const Variant& arg : args) {
        const auto t = make({{u"a", u"A"}});
        // Caught by hand because number, source and description are all part of what callers see.
        // The check after the block makes sure that the refused argument left the one existing
        // item alone.
        try {
            t->Append(arg);
            ADD_FAILURE() << "no error for " << utf8FromUtf16(arg.typeName());
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), 5);
            EXPECT_EQ(e.source(), u"Tarnel.Append");
            EXPECT_EQ(e.description(), u"invalid argument");
        }
        EXPECT_EQ(t->Count(), 1);
    }
}

// Every source kind, keys that clash with the target's, with each other
// once folded, and with keys made by earlier suffixes; then AddAutoIndex on
// the result, removals and another round, so that what Append leaves for the
// next suffix search is checked too.
TEST(TarnelAppend, AgreesWithTheFirstFreeSearchForEverySource) {
    // Gives the instance and the model the same keys and values from one draw per item, so that
    // they can differ only by how each resolves a clash.
    const auto fill = [](std::mt19937& rng, Tarnel& t, model::TarnelModel& m, int n) {
        for (int i = 0; i < n; ++i) {
            const std::u16string key = test::clashingKey(rng);
            t.AddAutoIndex(Variant(i), key);
            m.AddAutoIndex(Variant(i), key, u"");
        }
    };
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        const auto self = std::make_shared<Tarnel>();
        Tarnel& t = *self;
        model::TarnelModel m;
        // A single draw sets both options. Two draws could give the instance and the model
        // different rules for letter case.
        t.OptionIgnoreKeyCase = m.OptionIgnoreKeyCase = test::pick(rng, 2) == 1;
        fill(rng, t, m, 6);
        for (int round = 0; round < 3; ++round) {
            const std::uint32_t kind = test::pick(rng, 4);
            const std::string what = "seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                                     ", source kind " + std::to_string(kind);
            // Made and filled in each round, even when the source turns out to be the instance
            // itself. Its option is drawn separately, so a source that keeps capitals can be
            // appended to a target that folds them, and the other way round.
            auto other = std::make_shared<Tarnel>();
            model::TarnelModel otherModel;
            other->OptionIgnoreKeyCase = otherModel.OptionIgnoreKeyCase = test::pick(rng, 2) == 1;
            fill(rng, *other, otherModel, 8);
            switch (kind) {
                case 0:
                    t.Append(Variant(other));
                    m.appendInstance(otherModel, u"");
                    break;
                case 1:
                    t.Append(Variant(self));
                    m.appendInstance(m, u"");
                    break;
                case 2:
                    // The model's own items serve as the plain collection here. As in the case
                    // above, source and target are the same data, so the copy must stop at the
                    // items present at the start.
                    t.Append(Variant(t.BaseCollection()));
                    m.appendCollection(m.items, u"");
                    break;
                default:
                    t.Append(Variant(other->BaseCollection()));
                    m.appendCollection(otherModel.items, u"");
                    break;
            }
            test::expectSameItems(t, m, what);
            fill(rng, t, m, 4);
            test::expectSameItems(t, m, what + ", then AddAutoIndex");
            // Removing items frees suffixes that earlier searches had passed over, and the next
            // round must find them again. Count is read anew for each removal because it shrinks,
            // and the test for zero keeps the draw from being asked for a position in an empty
            // instance.
            for (int k = 0; k < 3 && t.Count() > 0; ++k) {
                const Variant at(static_cast<std::int32_t>(1 + test::pick(rng, static_cast<std::uint32_t>(t.Count()))));
                t.remove(at);
                m.remove(at, 0);
            }
        }
    }
}

// An allocation that fails part way through leaves the instance as it was,
// and the memo of the suffix search does not outlive the items undone.
TEST(TarnelAppend, FailedAllocationLeavesTheInstanceAsItWas) {
    // The keys are chosen to clash in a chain. Appended to an instance that holds "a", the
    // source's "a" becomes "a_1", its own "a_1" then becomes "a_1_1", and the later AddAutoIndex
    // with "a" has to go on to "a_2".
    const auto source = make({{u"a", u"1"}, {u"a_1", u"2"}, {u"", u"3"}, {u"b", u"4"}});
    const Variant arg(source);
    const auto wanted = [&arg] {
        const auto t = make({{u"a", u"0"}});
        t->Append(arg);
        t->AddAutoIndex(u"5", u"a");
        return itemsOf(*t);
    }();
    bool completed = false;
    // Each turn lets one more allocation through than the one before, until Append completes. That
    // way every allocation Append makes is the first to fail in one of the turns, without the test
    // knowing how many there are.
    for (long failAt = 0; !completed; ++failAt) {
        const auto t = make({{u"a", u"0"}});
        // Taken before the gate is armed, since the snapshot needs memory of its own.
        const test::Snapshot before = test::snapshot(*t);
        // The first failAt allocations succeed; the next and every later one fail.
        test::allocationGate.sticky = true;
        test::allocationGate.countdown = failAt + 1;
        try {
            t->Append(arg);
            completed = true;
        } catch (const std::bad_alloc&) {
        }
        // The gate must be open again before anything below runs: the trace text, the comparison,
        // the second Append and AddAutoIndex all allocate.
        test::allocationGate.countdown = 0;
        test::allocationGate.refused = false;
        if (!completed) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " failed");
            test::expectUnchanged(*t, before);
            // The same instance is used again after the failure. If the failed call had left a
            // remembered suffix behind, this Append or the AddAutoIndex below would skip a free
            // key and the result would differ from wanted.
            t->Append(arg);
        }
        t->AddAutoIndex(u"5", u"a");
        EXPECT_EQ(itemsOf(*t), wanted) << "allocation " << failAt;
    }
}

// --- findMatches and diff ---------------------------------------------------

TEST(TarnelSetOps, ByKeyBothDirections) {
    // Both sides have three items, and on a tie the instance that is called is the one walked. The
    // values differ between the sides, so the results show whose items were returned: B from t, B2
    // from u.
    const auto t = make({{u"a", u"A"}, {u"b", u"B"}, {u"c", u"C"}});
    const auto u = make({{u"b", u"B2"}, {u"c", u"C2"}, {u"e", u"E2"}});
    EXPECT_THAT(itemsOf(*t->findMatches(*u, true)), ElementsAre("b=B", "c=C"));
    EXPECT_THAT(itemsOf(*t->diff(*u, true)), ElementsAre("a=A"));
    EXPECT_THAT(itemsOf(*u->findMatches(*t, true)), ElementsAre("b=B2", "c=C2"));
    EXPECT_THAT(itemsOf(*u->diff(*t, true)), ElementsAre("e=E2"));
}

// The set operations take what Clone, findMatches and diff return.
TEST(TarnelSetOps, TakeTheSharedPointersTheyReturn) {
    const auto t = make({{u"a", u"A"}, {u"b", u"B"}, {u"c", u"C"}});
    const auto u = make({{u"b", u"B2"}, {u"c", u"C2"}, {u"e", u"E2"}});
    EXPECT_THAT(itemsOf(*t->findMatches(u->Clone(), true)), ElementsAre("b=B", "c=C"));
    // The inner call yields b and c, so the outer diff keeps just a. The temporary result has to
    // live until the outer call is done, which the shared pointer sees to.
    EXPECT_THAT(itemsOf(*t->diff(t->findMatches(u, true), true)), ElementsAre("a=A"));
    EXPECT_THAT(itemsOf(*t->findMatches(t->Clone())), ElementsAre("a=A", "b=B", "c=C"));
    // A null pointer raises error 5 in both operations, whether it points to a const instance or
    // not; it is not treated as an empty instance.
    const std::shared_ptr<const Tarnel> none;
    expectError(5, [&] { (void)t->findMatches(none); });
    expectError(5, [&] { (void)t->diff(std::shared_ptr<Tarnel>(), true); });
}

// findMatches and diff by key against the rule they follow: each walked
// item's decoded key tested with the other side's keyExists, the result added
// to in walk order with clashing keys skipped. Both sides hold stored keys of every
// form (canonical, lower-case hex, prefix in capitals, bare text, "key:",
// keyless, capital letters) and the other side folds letter case or not.
TEST(TarnelSetOps, ByKeyFollowsKeyExistsForEveryStoredForm) {
    const std::u16string_view raw[] = {u"key:006D", u"key:006a",     u"KEY:006B",    u"raw",     u"key:",
                                       u"key:004C", u"key:00420063", u"key:0041006", u"key:00zz"};
    // Leaves out every third stored key, starting at a place that depends on shift. Shift 0 drops
    // entries 0, 3 and 6, shift 1 drops 2, 5 and 8. Entries 1, 4 and 7 are thus on both sides and
    // the rest on one. The keys go straight into the base collection because Add would encode them
    // in its own form.
    const auto fill = [&](Tarnel& t, int shift) {
        for (std::size_t i = 0; i < std::size(raw); ++i) {
            if ((i + static_cast<std::size_t>(shift)) % 3 != 0)
                t.BaseCollection()->addAt(Variant(std::int32_t{1}), raw[i]);
        }
        t.Add(Variant(u"keyless"));
        t.Add(Variant(u"J"), u"J");
        t.Add(Variant(u"Ab"), u"Ab");
        t.Add(Variant(u"j"), u"j");
    };
    for (const bool fold : {false, true}) {
        Tarnel walked;
        fill(walked, 0);
        walked.Add(Variant(u"extra"), u"extra");  // so that this side is the walked one
        Tarnel other;
        fill(other, 1);
        // Set after filling, so the capital letters stay in the stored keys and only the lookup
        // changes.
        other.OptionIgnoreKeyCase = fold;

        Tarnel matching;
        Tarnel lacking;
        Array<std::u16string> keys;
        Array<Variant> values;
        const std::int32_t n = walked.Enumerate(keys, values);
        for (std::int32_t i = 1; i <= n; ++i) {
            // Different stored forms may decode to one user key, and the second Add of that key
            // raises. Swallowing the error keeps the first item, which is the rule expected of the
            // result.
            try {
                (other.keyExists(keys[i]) ? matching : lacking).Add(values[i], keys[i]);
            } catch (const RaisedError&) {
            }
        }
        EXPECT_EQ(itemsOf(*walked.findMatches(other, true)), itemsOf(matching)) << "fold " << fold;
        EXPECT_EQ(itemsOf(*walked.diff(other, true)), itemsOf(lacking)) << "fold " << fold;
        // Without these two checks the comparisons above could pass on empty results.
        EXPECT_THAT(itemsOf(matching), Not(IsEmpty()));
        EXPECT_THAT(itemsOf(lacking), Not(IsEmpty()));
    }
}

TEST(TarnelSetOps, TheLargerSideIsWalked) {
    // The result comes from the side with more items, even if the other one is called. t has one
    // item and u three, so t->diff(*u) returns the items of u that t lacks, and t->findMatches(*u,
    // true) returns the value A2 and not x.
    const auto t = make({{u"a", u"x"}});
    const auto u = make({{u"a", u"A2"}, {u"b", u"x"}, {u"", u"y"}});
    EXPECT_THAT(itemsOf(*t->findMatches(*u, true)), ElementsAre("a=A2"));
    EXPECT_THAT(itemsOf(*t->diff(*u, true)), ElementsAre("b=x", "=y"));
    EXPECT_THAT(itemsOf(*t->findMatches(*u)), ElementsAre("b=x"));
    EXPECT_THAT(itemsOf(*t->diff(*u)), ElementsAre("a=A2", "=y"));
}

TEST(TarnelSetOps, ResultsAreNewInstancesWithOptionsOff) {
    Tarnel t;
    t.OptionIgnoreKeyCase = true;
    t.OptionForceAsKey = true;
    t.Add(u"A", u"KeyA");
    t.Add(u"B");
    // Walked side and other side are the same instance in all four calls, and even the empty
    // results must be real instances.
    for (const std::shared_ptr<Tarnel>& r : {t.findMatches(t), t.findMatches(t, true), t.diff(t), t.diff(t, true)}) {
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->OptionIgnoreKeyCase);
        EXPECT_FALSE(r->OptionForceAsKey);
    }
    EXPECT_THAT(itemsOf(*t.findMatches(t)), ElementsAre("keya=A", "=B"));
    // A keyless item has no key that could be found, so it remains in the difference by key
    // although the instance is compared with itself. By value it finds itself, and the difference
    // below is empty.
    EXPECT_THAT(itemsOf(*t.diff(t, true)), ElementsAre("=B"));
    EXPECT_THAT(itemsOf(*t.diff(t)), IsEmpty());
}

TEST(TarnelSetOps, WithItselfByValueTrimsTheWalkedSideOnly) {
    // The other side offers the texts "a", " c", " b " and "b", the last from "B" in lower case.
    // Walking, " c" is trimmed to "c" and finds nothing, while " b " is trimmed to "b" and matches
    // the item "B". So c is missing from the result and b is in it, with its spaces kept.
    const auto t = make({{u"a", u"a"}, {u"c", u" c"}, {u"b", u" b "}, {u"B", u"B"}});
    EXPECT_THAT(itemsOf(*t->findMatches(*t)), ElementsAre("a=a", "b= b ", "B=B"));
}

// A value for the walked instance, one for the other, and whether the set
// operation by value counts them alike; oneEach holds one of each.
struct ValuePair {
    const char* name;
    Variant walked;
    Variant other;
    bool alike;
};
struct OneEach {
    Tarnel walked;
    Tarnel other;
    // One item on each side means a tie, so the instance that is called is the one walked. The
    // cases on trimming depend on this, as the two sides are treated differently. The keys differ
    // so that no match could come from them.
    OneEach(const Variant& walkedValue, const Variant& otherValue) {
        walked.Add(walkedValue, u"w");
        other.Add(otherValue, u"o");
    }
};

TEST(TarnelSetOps, FindMatchesByValueComparesTrimmedLowerCasedText) {
    const auto bag = std::make_shared<Collection>();
    const ValuePair cases[] = {
        {"walked side trimmed", u" TWO ", u"two", true},
        {"other side not trimmed", u"two", u" TWO ", false},
        {"both lower-cased", u"Two", u"tWO", true},
        {"inner spaces count", u"a b", u"a  b", false},
        {"only A-Z fold", u"\u00C9", u"\u00E9", false},
        {"tabs are not trimmed", u"\tx", u"x", false},
        {"blank walked equals empty", u"   ", Variant(), true},
        {"number by its text", std::int16_t{5}, u"5", true},
        {"Boolean by its text", true, u"TRUE", true},
        {"error value by its text", Variant::error(7), u"error 7", true},
        {"Null has no text", Variant::null(), Variant::null(), false},
        {"Null against empty text", Variant::null(), u"", false},
        {"array has no text", variantArray({u"x"}), variantArray({u"x"}), false},
        {"array on the other side", u"x", variantArray({u"x"}), false},
        {"the same object", bag, bag, true},
        {"two objects", bag, std::make_shared<Collection>(), false},
        {"object against its printed form", bag, u"[ Collection object ]", false},
        {"default value text", std::make_shared<Probe>(Variant(u" A ")), u"a", true},
    };
    for (const ValuePair& c : cases) {
        // A count of 1 or 0 is the whole answer, because the walked instance has a single item to
        // offer.
        OneEach pair(c.walked, c.other);
        EXPECT_EQ(pair.walked.findMatches(pair.other)->Count(), c.alike ? 1 : 0) << c.name;
    }
}

TEST(TarnelSetOps, DiffByValueUsesVariantEqualityAndCountsFailuresAsUnequal) {
    const auto bag = std::make_shared<Collection>();
    const Decimal fiveScaled{0, 1, 0, 0, 50};  // 5.0
    // Some pairs are awkward for a lookup by hash. Empty equals both 0 and "", minus zero equals
    // zero, and one number may come in several types. 0.5f equals 0.5 because both are exact in
    // binary, whereas 0.1f widens to a value slightly different from the Double 0.1. Null and
    // error values are not even equal to themselves.
    const ValuePair cases[] = {
        {"text by code units", u"a", u"a", true},
        {"letter case counts", u"a", u"A", false},
        {"spaces count", u"a ", u"a", false},
        {"Integer and Double", std::int16_t{5}, 5.0, true},
        {"Boolean and Integer", true, std::int16_t{-1}, true},
        {"Currency and Byte", Variant::currency(50000), std::uint8_t{5}, true},
        {"Decimal and Long", fiveScaled, std::int32_t{5}, true},
        {"Date and Double", Variant::date(2.5), 2.5, true},
        {"Single and Double", 0.5f, 0.5, true},
        {"Single and Double differ", 0.1f, 0.1, false},
        {"minus zero", -0.0, std::int16_t{0}, true},
        {"huge Currency and its Decimal", Variant::currency(877867218081526011),
         Decimal{0, 4, 0, 0, 877867218081526011u}, true},
        {"Empty and zero", Variant(), std::int32_t{0}, true},
        {"Empty and empty text", Variant(), u"", true},
        {"Empty and Empty", Variant(), Variant(), true},
        {"Empty and text", Variant(), u"a", false},
        {"Empty and one", Variant(), std::int16_t{1}, false},
        {"text and number", u"5", std::int16_t{5}, false},
        {"Null and Null", Variant::null(), Variant::null(), false},
        {"Null and Empty", Variant::null(), Variant(), false},
        {"arrays", variantArray({u"x"}), variantArray({u"x"}), false},
        {"array on the other side", u"x", variantArray({u"x"}), false},
        {"error values", Variant::error(7), Variant::error(7), false},
        {"error and its text", Variant::error(7), u"Error 7", false},
        {"the same object", bag, bag, true},
        {"two objects", bag, std::make_shared<Collection>(), false},
        {"object and text", bag, u"x", false},
        {"default value and text", std::make_shared<Probe>(Variant(u"a")), u"a", true},
        {"default value and number", std::make_shared<Probe>(Variant(std::int16_t{5})), 5.0, true},
        {"two default values", std::make_shared<Probe>(Variant(u"a")), std::make_shared<Probe>(Variant(u"a")), true},
    };
    for (const ValuePair& c : cases) {
        // Equality must not depend on which side is walked, so each pair runs both ways.
        // findMatches is not symmetric, as trimming applies to one side, and its table is
        // therefore run one way.
        for (const bool swapSides : {false, true}) {
            OneEach pair(swapSides ? c.other : c.walked, swapSides ? c.walked : c.other);
            EXPECT_EQ(pair.walked.diff(pair.other)->Count(), c.alike ? 0 : 1)
                << c.name << (swapSides ? " (swapped)" : "");
        }
    }
}

TEST(TarnelSetOps, FailingAddToTheResultIsSkipped) {
    // Two stored keys that decode to the same user key, "j".
    Tarnel t;
    // Written past Tarnel's own Add, which would refuse the second one as a duplicate. Both are
    // found when t is compared with itself, but the second cannot enter the result, and the walk
    // has to go on to "k" instead of stopping at the error.
    t.BaseCollection()->Add(u"first", u"key:006a");
    t.BaseCollection()->Add(u"second", u"key:006A");
    t.Add(u"third", u"k");
    EXPECT_THAT(itemsOf(*t.findMatches(t, true)), ElementsAre("j=first", "k=third"));
    EXPECT_THAT(itemsOf(*t.findMatches(t)), ElementsAre("j=first", "k=third"));
    const auto none = make({});
    EXPECT_THAT(itemsOf(*t.diff(*none)), ElementsAre("j=first", "k=third"));
    EXPECT_THAT(itemsOf(*t.diff(*none, true)), ElementsAre("j=first", "k=third"));
}

// A host whose event pump runs the caller's code.
class PumpRunning final : public Host {
  public:
    // Must be set before anything pumps: calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> onPump;
    std::u16string executableFolder() override { return u"/tmp"; }
    std::u16string commandLineArguments() override { return {}; }
    std::optional<std::u16string> environmentVariable(std::u16string_view) override { return std::nullopt; }
    double now() override { return 45000.5; }
    void messageBox(std::u16string_view, std::int32_t, std::u16string_view) override {}
    void pumpEvents() override { onPump(); }
    char16_t pathSeparator() const override { return u'/'; }
};

// What diff walks is fixed when it starts: code that the pump runs may empty
// the walked side, and the other side is asked as it is at each step.
TEST(TarnelSetOps, DiffByKeyWalksTheItemsAsTheyWereWhenItStarted) {
    PumpRunning pump;
    // Declared after the host it refers to, so it is destroyed first and the host is still there
    // at that point.
    const ScopedHost scoped(pump);
    Tarnel walked;
    Tarnel other;
    // 600 items against the 300 even ones, so walked is the larger side. The first pump comes
    // after 256 walked items, which is before k300, the 301st item, is looked up.
    for (std::int32_t i = 0; i < 600; ++i) {
        walked.Add(Variant(i), u"k" + utf16FromUtf8(std::to_string(i)));
        if (i % 2 == 0) other.Add(Variant(i), u"k" + utf16FromUtf8(std::to_string(i)));
    }
    pump.onPump = [&] {
        walked.Clear();
        other.remove(Variant(u"k300"));
    };
    const auto result = walked.diff(other, true);
    // The odd keys, and k300, gone from the other side after the first pump.
    ASSERT_EQ(result->Count(), 301);
    EXPECT_EQ(result->keyForIndex(1), u"k1");
    // The 150 odd keys from k1 to k299 come first, so k300 stands at 151. The 150 odd keys from
    // k301 to k599 follow, which makes 301 in all.
    EXPECT_EQ(result->indexForKey(u"k300"), 151);
    EXPECT_EQ(result->keyForIndex(301), u"k599");
    EXPECT_EQ(walked.Count(), 0);
}

TEST(TarnelSetOps, DiffPumpsEventsEvery256WalkedItems) {
    RecordingHost recorder;
    const ScopedHost scoped(recorder);
    // A single item keeps this side smaller than each size of big, so big is walked whichever
    // instance is called.
    const auto small = make({{u"k0", std::int32_t{0}}});
    // The sizes lie just below the interval, exactly on it and beyond two of them, so n / 256
    // expects 0, 1 and 2 pumps. At 256 the pump is due although no item follows.
    for (const std::int32_t n : {255, 256, 600}) {
        Tarnel big;
        for (std::int32_t i = 0; i < n; ++i) big.Add(i, u"k" + utf16FromUtf8(std::to_string(i)));
        for (const bool byKey : {false, true}) {
            recorder.pumpCalls = 0;
            // Walked from either end of the call: the larger side is walked.
            (void)big.diff(*small, byKey);
            EXPECT_EQ(recorder.pumpCalls, n / 256) << n << " byKey " << byKey;
            recorder.pumpCalls = 0;
            (void)small->diff(big, byKey);
            EXPECT_EQ(recorder.pumpCalls, n / 256) << n << " byKey " << byKey << " swapped";
            // findMatches walks the same items but is expected not to pump at any of these sizes.
            recorder.pumpCalls = 0;
            (void)big.findMatches(*small, byKey);
            EXPECT_EQ(recorder.pumpCalls, 0);
        }
    }
}

// The described pair-by-pair scans, kept literal as the reference for the
// indexed implementation.
bool sameObjects(const Variant& a, const Variant& b) {
    return a.isObject() && b.isObject() && a.asObject() == b.asObject();
}

// Identity is tested first, since an object without text would raise below and fail to match even
// itself. Only the walked value is trimmed, so the order of the arguments matters. A value that
// has no text on either side counts as no match.
bool referenceMatch(const Variant& walked, const Variant& other) {
    if (sameObjects(walked, other)) return true;
    try {
        return asciiLower(trimSpaces(walked.toText())) == asciiLower(other.toText());
    } catch (const RaisedError&) {
        return false;
    }
}

// Takes the values as they are, with no trimming or folding. An error from isEqual means unequal,
// so diff keeps such an item.
bool referenceEqual(const Variant& walked, const Variant& other) {
    if (sameObjects(walked, other)) return true;
    try {
        return isEqual(walked, other);
    } catch (const RaisedError&) {
        return false;
    }
}

std::shared_ptr<Tarnel> referenceScan(const Tarnel& self, const Tarnel& c2, bool keepFound,
                                      const std::function<bool(const Variant&, const Variant&)>& same) {
    auto result = std::make_shared<Tarnel>();
    // The comparison is strict, so on equal counts self is walked, and this choice decides whose
    // keys and values are returned. Both lines must use the same condition, or one instance would
    // be compared with itself.
    const Tarnel& walked = self.Count() < c2.Count() ? c2 : self;
    const Tarnel& other = self.Count() < c2.Count() ? self : c2;
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = walked.Enumerate(keys, values);
    for (std::int32_t i = 1; i <= n; ++i) {
        bool found = false;
        for (const Variant& o : other) {
            if (same(values[i], o)) {
                found = true;
                break;
            }
        }
        // One loop serves both operations: with keepFound true it keeps the items that have a
        // partner, as findMatches does, and with false those that have none, as diff does.
        if (found != keepFound) continue;
        try {
            result->Add(values[i], keys[i]);
        } catch (const RaisedError&) {
        }
    }
    return result;
}

// The ASSERT on the counts leaves this function at once, so the loop does not index past the end
// of the shorter instance. Values are compared with identical, as equality would let a Double 5
// pass for an Integer 5 and would fail for Null.
void expectSameItems(const Tarnel& got, const Tarnel& expected, const std::string& what) {
    ASSERT_EQ(got.Count(), expected.Count()) << what;
    for (std::int32_t i = 1; i <= got.Count(); ++i) {
        EXPECT_EQ(got.keyForIndex(i), expected.keyForIndex(i)) << what << " at " << i;
        EXPECT_TRUE(identical(got.ValueAt(i), expected.ValueAt(i))) << what << " at " << i;
    }
}

TEST(TarnelSetOps, ByValueAgreesWithPairByPairScan) {
    std::mt19937 rng(20240611u);
    // Drawn by pointer, so the same object can turn up on both sides and match by identity. The
    // Probe objects add values that compare through their default, including one whose default is
    // Null.
    const std::vector<Variant> shared = {
        std::make_shared<Collection>(),           std::make_shared<Collection>(),
        std::make_shared<Probe>(Variant(u"a")),   std::make_shared<Probe>(Variant(std::int16_t{5})),
        std::make_shared<Probe>(Variant::null()), std::make_shared<Tarnel>()};
    // Many entries are equal under one rule and different under the other, such as "a" and " A ".
    // The two large Doubles are neighbours, 0.015625 apart, and lie on either side of
    // 87786721808152.6011, the amount held by the large Currency and Decimal. Lookups that round
    // such an amount differently from the direct comparison would show up here.
    const std::vector<Variant> plain = {u"a",
                                        u"A",
                                        u" a",
                                        u"a ",
                                        u" A ",
                                        u"b",
                                        u"",
                                        u"  ",
                                        u"5",
                                        u"true",
                                        u"Error 7",
                                        u"0",
                                        std::int16_t{0},
                                        std::int16_t{5},
                                        std::int16_t{-1},
                                        std::int32_t{5},
                                        std::int32_t{0},
                                        5.0,
                                        -0.0,
                                        0.5,
                                        0.1,
                                        0.5f,
                                        0.1f,
                                        Variant::currency(50000),
                                        Variant::date(5.0),
                                        true,
                                        false,
                                        std::uint8_t{5},
                                        Decimal{0, 1, 0, 0, 50},
                                        Decimal{0, 0, 0, 0, 0},
                                        Variant::currency(877867218081526011),
                                        Decimal{0, 4, 0, 0, 877867218081526011u},
                                        87786721808152.609,
                                        87786721808152.594,
                                        Variant(),
                                        Variant::null(),
                                        Variant::error(7),
                                        variantArray({u"a"})};
    // Out of ten draws, about one is a shared object, one a new collection that equals nothing
    // else by identity, and eight are plain values. With so few plain values, matches and repeats
    // are frequent.
    const auto draw = [&]() -> Variant {
        const auto roll = rng() % 10;
        if (roll == 0) return shared[rng() % shared.size()];
        if (roll == 1) return std::make_shared<Collection>();
        return plain[rng() % plain.size()];
    };
    const auto build = [&](std::size_t n) {
        auto t = std::make_shared<Tarnel>();
        // The index makes each key unique within its instance, but the same key often occurs in
        // both, where it must not influence an operation by value. About half the items are
        // keyless.
        for (std::size_t i = 0; i < n; ++i) t->Add(draw(), rng() % 2 ? u"" : u"k" + utf16FromUtf8(std::to_string(i)));
        return t;
    };
    for (int round = 0; round < 300; ++round) {
        // From 0 to 24 items, so empty instances and equal counts come up too.
        const auto a = build(rng() % 25);
        const auto b = build(rng() % 25);
        const std::string what = "round " + std::to_string(round);
        // Both directions are run so that the smaller and the larger side each get to be the one
        // called, and the last pair compares an instance with itself.
        for (const auto& [self, c2] : {std::pair{a, b}, std::pair{b, a}, std::pair{a, a}}) {
            expectSameItems(*self->findMatches(*c2), *referenceScan(*self, *c2, true, referenceMatch),
                            what + " findMatches");
            expectSameItems(*self->diff(*c2), *referenceScan(*self, *c2, false, referenceEqual), what + " diff");
        }
    }
}

}  // namespace
}  // namespace tnl
