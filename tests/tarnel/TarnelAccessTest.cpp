// Tests of Tarnel positional access and listing: the empty instance, every
// positional member at positions that hold no item, the three-item examples,
// values overwritten in place, Item assignment by position and by key, raw
// keys of a plain collection, and Item assignment by key agreeing with the
// linear scan when raw, lower-hex or capitalised keys defeat the key tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/TarnelSnapshot.h"

namespace tnl {
namespace {

using test::itemsOf;

using test::Raised;
using test::raisedBy;

class ThreeItems : public ::testing::Test {
  protected:
    void SetUp() override {
        t_.Add(u"alpha", u"a");
        t_.Add(u"bravo", u"b");
        t_.Add(u"charlie");
    }
    Tarnel t_;
};

TEST_F(ThreeItems, KeysValuesAndPositions) {
    EXPECT_EQ(t_.keyForIndex(2), u"b");
    EXPECT_EQ(t_.keyForIndex(3), u"");
    EXPECT_EQ(t_.indexForKey(u"b"), 2);
    EXPECT_EQ(t_.indexForKey(u"nope"), 0);
    EXPECT_EQ(t_.indexForKey(u""), 3);
    EXPECT_EQ(t_.indexForKey(u"B"), 0);
    EXPECT_TRUE(identical(t_.First(), Variant(u"alpha")));
    EXPECT_TRUE(identical(t_.Last(), Variant(u"charlie")));
    EXPECT_TRUE(identical(t_.ValueAt(2), Variant(u"bravo")));
    EXPECT_EQ(t_.VarTypeAt(1), 8);

    const Array<std::u16string> keys = t_.Keys();
    ASSERT_EQ(keys.lowerBound(), 0);
    ASSERT_EQ(keys.upperBound(), 3);
    EXPECT_EQ(keys.elements(), (std::vector<std::u16string>{u"", u"a", u"b", u""}));
    EXPECT_EQ(t_.dumpKeys(), u"a\r\nb\r\n");

    Array<std::u16string> outKeys(7, 9);
    Array<Variant> outValues;
    ASSERT_EQ(t_.Enumerate(outKeys, outValues), 3);
    EXPECT_EQ(outKeys.lowerBound(), 1);
    EXPECT_EQ(outKeys.elements(), (std::vector<std::u16string>{u"a", u"b", u""}));
    ASSERT_EQ(outValues.lowerBound(), 1);
    ASSERT_EQ(outValues.upperBound(), 3);
    EXPECT_TRUE(identical(outValues[3], Variant(u"charlie")));
}

TEST_F(ThreeItems, VarTypeAtReportsTheStoredCode) {
    t_.SetValueAt(1, Variant(std::int16_t{1}));
    t_.SetValueAt(2, Variant(Array<Variant>(0, 1)));
    t_.SetValueAt(3, Variant::null());
    EXPECT_EQ(t_.VarTypeAt(1), 2);
    EXPECT_EQ(t_.VarTypeAt(2), 8192 + 12);
    EXPECT_EQ(t_.VarTypeAt(3), 1);
}

TEST(TarnelAccess, EmptyInstance) {
    Tarnel t;
    EXPECT_TRUE(t.First().isEmpty());
    EXPECT_TRUE(t.Last().isEmpty());
    EXPECT_FALSE(t.Keys().hasBounds());
    EXPECT_EQ(t.dumpKeys(), u"");
    EXPECT_EQ(t.indexForKey(u""), 0);
    EXPECT_EQ(t.indexForKey(u"a"), 0);
    // Enumerate leaves both arrays as the caller passed them.
    Array<std::u16string> keys(0, 1);
    keys[0] = u"kept";
    Array<Variant> values;
    EXPECT_EQ(t.Enumerate(keys, values), 0);
    EXPECT_EQ(keys.elements(), (std::vector<std::u16string>{u"kept", u""}));
    EXPECT_FALSE(values.hasBounds());
    EXPECT_EQ(raisedBy([&] { (void)t.ValueAt(1); }).number, 9);
    EXPECT_EQ(raisedBy([&] { (void)t.keyForIndex(1); }).number, 9);
    EXPECT_EQ(raisedBy([&] { t.Item(Variant(std::int16_t{1}), 0, Variant(u"x")); }).number, 9);
    EXPECT_EQ(t.Count(), 0);
}

// Every positional member raises 9 from "Tarnel" at 0, -1 and Count + 1, and
// changes nothing.
TEST_F(ThreeItems, PositionsWithoutAnItemRaise9) {
    struct Member {
        const char* name;
        std::function<void(Tarnel&, std::int32_t)> call;
    };
    const std::vector<Member> members = {
        {"ValueAt", [](Tarnel& t, std::int32_t i) { (void)t.ValueAt(i); }},
        {"SetValueAt", [](Tarnel& t, std::int32_t i) { t.SetValueAt(i, Variant(u"x")); }},
        {"VarTypeAt", [](Tarnel& t, std::int32_t i) { (void)t.VarTypeAt(i); }},
        {"keyForIndex", [](Tarnel& t, std::int32_t i) { (void)t.keyForIndex(i); }},
        {"keyForNormalIndex", [](Tarnel& t, std::int32_t i) { (void)t.keyForNormalIndex(*t.BaseCollection(), i); }},
        {"Item assignment", [](Tarnel& t, std::int32_t i) { t.Item(Variant(i), 0, Variant(u"x")); }},
    };
    const std::vector<std::u16string> before = itemsOf(t_);
    for (const Member& m : members) {
        for (const std::int32_t index : {0, -1, 4}) {
            SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(index));
            const Raised r = raisedBy([&] { m.call(t_, index); });
            EXPECT_EQ(r.number, 9);
            EXPECT_EQ(r.source, u"Tarnel");
            EXPECT_EQ(itemsOf(t_), before);
        }
    }
}

TEST(TarnelAccess, SetValueAtKeepsKeyAndPosition) {
    Tarnel t;
    t.Add(Variant(std::int32_t{10}), u"a");
    t.Add(Variant(std::int32_t{20}), u"b");
    t.Add(Variant(std::int32_t{30}), u"c");
    t.SetValueAt(2, Variant(std::int32_t{999}));
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=10", u"b=999", u"c=30"}));
    EXPECT_EQ(t.indexForKey(u"b"), 2);
    EXPECT_TRUE(identical(t.Item(u"b"), Variant(std::int32_t{999})));
    // A value that is the slot it replaces.
    t.SetValueAt(1, t.BaseCollection()->Item(std::int32_t{1}));
    EXPECT_TRUE(identical(t.ValueAt(1), Variant(std::int32_t{10})));
}

// A value that lives inside what it replaces must be copied before the old
// value goes: an element of an array held in the slot, or an item of a
// collection that only the slot keeps alive. Numbers, because a Variant
// assigned a value that copies without fail may drop its old one first (ASan
// then reports a use after free).
TEST(TarnelAccess, SetValueAtWithAValueFromInsideTheSlot) {
    {
        Tarnel t;
        t.Add(Variant(Array<Variant>(0, std::vector<Variant>{Variant(std::int32_t{1}), Variant(std::int32_t{2})})));
        const Variant& slot = t.BaseCollection()->Item(std::int32_t{1});
        t.SetValueAt(1, slot.asVariantArray()[1]);
        EXPECT_TRUE(identical(t.ValueAt(1), Variant(std::int32_t{2})));
    }
    {
        Tarnel t;
        auto inner = std::make_shared<Collection>();
        inner->Add(Variant(std::int32_t{7}));
        t.Add(Variant(inner));
        const Collection* held = inner.get();
        inner.reset();
        t.SetValueAt(1, held->Item(std::int32_t{1}));
        EXPECT_TRUE(identical(t.ValueAt(1), Variant(std::int32_t{7})));
    }
}

TEST(TarnelAccess, ItemAssignmentReplacesOrAppends) {
    Tarnel t;
    t.Add(Variant(std::int32_t{10}), u"a");
    t.Add(Variant(std::int32_t{20}), u"b");
    t.Add(Variant(std::int32_t{30}), u"c");
    t.Item(Variant(u"a"), 0, Variant(std::int32_t{111}));
    t.Item(Variant(u"newk"), 0, Variant(std::int32_t{555}));
    t.Item(Variant(std::int16_t{1}), 0, Variant(std::int32_t{7}));
    t[Variant(u"c")] = Variant(std::int32_t{33});
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=7", u"b=20", u"c=33", u"newk=555"}));
    // Neither a position nor a key: nothing happens.
    t.Item(Variant(true), 0, Variant(std::int32_t{1}));
    t.Item(Variant(), 0, Variant(std::int32_t{1}));
    EXPECT_EQ(t.Count(), 4);
    // Forced, a number is a key: "1" is absent and is appended.
    t.Item(Variant(std::int16_t{1}), 1, Variant(std::int32_t{9}));
    EXPECT_EQ(itemsOf(t).back(), u"1=9");
    EXPECT_EQ(raisedBy([&] { t.Item(Variant::null(), 1, Variant(std::int32_t{1})); }).number, 13);
}

TEST(TarnelAccess, ItemAssignmentWithTheEmptyKey) {
    Tarnel t;
    t.Add(u"A", u"a");
    t.Item(Variant(u""), 0, Variant(u"appended"));
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=A", u"=appended"}));
    EXPECT_FALSE(t.BaseCollection()->lastNode()->storedKey().has_value());
    t.Add(u"second keyless");
    t.Item(Variant(u""), 0, Variant(u"over"));
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=A", u"=over", u"=second keyless"}));
}

TEST(TarnelAccess, IgnoreKeyCaseFoldsBothSidesOfTheScan) {
    Tarnel t;
    t.Add(u"v", u"MixedCase");
    EXPECT_EQ(t.indexForKey(u"MIXEDCASE"), 0);
    t.OptionIgnoreKeyCase = true;
    EXPECT_EQ(t.indexForKey(u"MIXEDCASE"), 1);
    EXPECT_EQ(t.indexForKey(u"mixedcase"), 1);
    t.OptionIgnoreKeyCase = false;
    EXPECT_EQ(t.indexForKey(u"MixedCase"), 1);
}

TEST(TarnelAccess, ObjectsStoredBySetValueAtStayTheSameObject) {
    Tarnel t;
    t.Add(u"x", u"k");
    auto object = std::make_shared<Collection>();
    t.SetValueAt(1, Variant(object));
    EXPECT_EQ(t.VarTypeAt(1), 9);
    EXPECT_EQ(t.ValueAt(1).asObject(), object);
    EXPECT_EQ(t.First().asObject(), object);
    Array<std::u16string> keys;
    Array<Variant> values;
    t.Enumerate(keys, values);
    EXPECT_EQ(values[1].asObject(), object);
    t.Item(Variant(u"k"), 0, Variant(object));
    EXPECT_EQ(t.Item(u"k").asObject(), object);
}

TEST(TarnelAccess, KeyForNormalIndexReadsRawKeys) {
    Tarnel t;
    Collection plain;
    plain.Add(Variant(u"r1"), Variant(u"ra"));
    plain.Add(Variant(u"r2"), Variant(u"rb"));
    plain.Add(Variant(u"r3"));
    EXPECT_EQ(t.keyForNormalIndex(plain, 1), u"ra");
    EXPECT_EQ(t.keyForNormalIndex(plain, 2), u"rb");
    EXPECT_EQ(t.keyForNormalIndex(plain, 3), u"");
    EXPECT_EQ(raisedBy([&] { (void)t.keyForNormalIndex(plain, 4); }).number, 9);
    t.Add(u"v", u"Ab");
    EXPECT_EQ(t.keyForNormalIndex(*t.BaseCollection(), 1), u"key:00410062");
    EXPECT_EQ(t.keyForNormalIndex(t.BaseCollection(), 1), u"key:00410062");
    EXPECT_EQ(raisedBy([&] { (void)t.keyForNormalIndex(std::shared_ptr<Collection>(), 1); }).number, 5);
}

// t[k] in the expression that made it reads at that moment and writes through;
// a proxy kept in a variable can be neither read nor written.
template <class P>
concept ReadableProxy = requires(P&& p) {
    std::forward<P>(p).toText();
    std::forward<P>(p).value();
};
template <class P>
constexpr bool usableOnlyAsTemporary =
    !std::is_copy_constructible_v<P> && !std::is_move_constructible_v<P> && std::is_convertible_v<P&&, Variant> &&
    !std::is_convertible_v<P&, Variant> && std::is_assignable_v<P&&, Variant> && !std::is_assignable_v<P&, Variant> &&
    std::is_assignable_v<P&&, Tarnel::ItemProxy&&> && !std::is_assignable_v<P&, Tarnel::ItemProxy&&> &&
    std::is_assignable_v<P&&, Tarnel::PositionProxy&&> && !std::is_assignable_v<P&, Tarnel::PositionProxy&&> &&
    ReadableProxy<P> && !ReadableProxy<P&>;
static_assert(usableOnlyAsTemporary<Tarnel::ItemProxy> && usableOnlyAsTemporary<Tarnel::PositionProxy>);

TEST_F(ThreeItems, ItemProxyReadsWhenUsedAndWritesThrough) {
    EXPECT_EQ(t_[2].toText(), u"bravo");
    EXPECT_EQ(t_[u"a"].typeName(), u"String");
    Variant kept = t_[1];
    t_.remove(1);
    EXPECT_EQ(kept.asString(), u"alpha");
    EXPECT_EQ(t_[1].toText(), u"bravo");

    t_[u"k"] = 5;
    EXPECT_EQ(t_[u"k"].type(), VarType::Long);
    EXPECT_EQ(t_[u"k"].toLong(), 5);
    t_[1] = t_[u"k"];
    EXPECT_EQ(itemsOf(t_), (std::vector<std::u16string>{u"b=5", u"=charlie", u"k=5"}));
    t_[3] = t_[2];
    t_[u"b"] = t_[Variant(2)];
    EXPECT_EQ(itemsOf(t_), (std::vector<std::u16string>{u"b=charlie", u"=charlie", u"k=charlie"}));
    EXPECT_EQ(raisedBy([&] { (void)t_[u"absent"].isEmpty(); }).number, 5);
    EXPECT_EQ(raisedBy([&] { (void)t_[9].toDouble(); }).number, 9);
}

// t[x] reads and writes what Item(Variant(x)) and Item(Variant(x), 0, v) do,
// whichever overload of operator[] takes x: a std::int32_t goes its own way,
// every other kind becomes a Variant of its own kind (a Double rounds, a
// Boolean names nothing), and OptionForceAsKey makes every number a key.
TEST(TarnelAccess, SubscriptFormsReadAndWriteAsItemDoes) {
    enum class State { threeItems, forcedKeys, empty };
    struct Form {
        const char* name;
        std::function<Variant(Tarnel&)> read;  // Variant v = t[x], then t[x].value() must agree
        std::function<Variant(Tarnel&)> value;
        std::function<Variant(const Tarnel&)> readConst;
        std::function<void(Tarnel&)> write;  // t[x] = "w"
    };
    const auto form = [](const char* name, auto arg) {
        return Form{name, [arg](Tarnel& t) -> Variant { return t[arg]; }, [arg](Tarnel& t) { return t[arg].value(); },
                    [arg](const Tarnel& t) { return t[arg]; }, [arg](Tarnel& t) { t[arg] = Variant(u"w"); }};
    };
    struct Case {
        State state;
        Form form;
        std::u16string read;                // the value's text, "(Empty)" or "raises N from Source"
        std::vector<std::u16string> after;  // the items after the write; empty when it raises
        std::u16string writeRaises;
    };
    const std::vector<std::u16string> three = {u"a=alpha", u"b=bravo", u"=charlie"};
    const std::vector<Case> cases = {
        {State::threeItems, form("int32 2", std::int32_t{2}), u"bravo", {u"a=alpha", u"b=w", u"=charlie"}, u""},
        {State::threeItems, form("int32 3", std::int32_t{3}), u"charlie", {u"a=alpha", u"b=bravo", u"=w"}, u""},
        {State::threeItems, form("int32 0", std::int32_t{0}), u"raises 9 from Tarnel", {}, u"raises 9 from Tarnel"},
        {State::threeItems, form("int32 -1", std::int32_t{-1}), u"raises 9 from Tarnel", {}, u"raises 9 from Tarnel"},
        {State::threeItems, form("int32 4", std::int32_t{4}), u"raises 9 from Tarnel", {}, u"raises 9 from Tarnel"},
        {State::threeItems, form("int16 2", std::int16_t{2}), u"bravo", {u"a=alpha", u"b=w", u"=charlie"}, u""},
        {State::threeItems, form("int64 2", std::int64_t{2}), u"bravo", {u"a=alpha", u"b=w", u"=charlie"}, u""},
        {State::threeItems, form("Double 2.6", 2.6), u"charlie", {u"a=alpha", u"b=bravo", u"=w"}, u""},
        {State::threeItems, form("Double 4.4", 4.4), u"raises 9 from Tarnel", {}, u"raises 9 from Tarnel"},
        {State::threeItems, form("Variant Long 2", Variant(2)), u"bravo", {u"a=alpha", u"b=w", u"=charlie"}, u""},
        {State::threeItems, form("Boolean", true), u"(Empty)", three, u""},
        {State::threeItems, form("Missing", Missing()), u"(Empty)", three, u""},
        {State::threeItems, form("key", u"b"), u"bravo", {u"a=alpha", u"b=w", u"=charlie"}, u""},
        {State::threeItems,
         form("absent key", u"z"),
         u"raises 5 from Tarnel",
         {u"a=alpha", u"b=bravo", u"=charlie", u"z=w"},
         u""},
        {State::forcedKeys, form("int32 2", std::int32_t{2}), u"two", {u"a=alpha", u"b=bravo", u"2=w"}, u""},
        {State::forcedKeys,
         form("int32 3", std::int32_t{3}),
         u"raises 5 from Tarnel",
         {u"a=alpha", u"b=bravo", u"2=two", u"3=w"},
         u""},
        {State::forcedKeys,
         form("Double 2.6", 2.6),
         u"raises 5 from Tarnel",
         {u"a=alpha", u"b=bravo", u"2=two", u"2.6=w"},
         u""},
        {State::empty, form("int32 1", std::int32_t{1}), u"(Empty)", {}, u"raises 9 from Tarnel"},
        {State::empty, form("int32 0", std::int32_t{0}), u"(Empty)", {}, u"raises 9 from Tarnel"},
        {State::empty, form("key", u"b"), u"(Empty)", {u"b=w"}, u""},
    };
    const auto make = [](State state) {
        auto t = std::make_unique<Tarnel>();
        if (state == State::empty) return t;
        t->Add(u"alpha", u"a");
        t->Add(u"bravo", u"b");
        // Forced, t[2] names the key "2", which is not the item at position 2.
        if (state == State::forcedKeys) {
            t->Add(u"two", u"2");
            t->OptionForceAsKey = true;
        } else {
            t->Add(u"charlie");
        }
        return t;
    };
    const auto outcome = [](const std::function<Variant()>& f) -> std::u16string {
        try {
            const Variant v = f();
            return v.isEmpty() ? u"(Empty)" : v.toText();
        } catch (const RaisedError& e) {
            return u"raises " + utf16FromUtf8(std::to_string(e.number())) + u" from " + e.source();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form.name) + " in state " + std::to_string(static_cast<int>(c.state)));
        const std::unique_ptr<Tarnel> t = make(c.state);
        EXPECT_EQ(outcome([&] { return c.form.read(*t); }), c.read);
        EXPECT_EQ(outcome([&] { return c.form.value(*t); }), c.read);
        EXPECT_EQ(outcome([&] { return c.form.readConst(*t); }), c.read);
        const std::vector<std::u16string> before = itemsOf(*t);
        EXPECT_EQ(outcome([&] {
                      c.form.write(*t);
                      return Variant();
                  }),
                  c.writeRaises.empty() ? u"(Empty)" : c.writeRaises);
        EXPECT_EQ(itemsOf(*t), c.writeRaises.empty() ? c.after : before);
    }
}

// Item assignment by key writes the first item whose decoded (optionally
// folded) key equals the probe, also when the key tree would name another
// node. Each case first assigns once so that any knowledge of the keys is
// current before the base collection is changed behind the instance's back.
TEST(TarnelAccess, AssignmentByKeyAgreesWithTheScan) {
    struct Case {
        const char* name;
        std::function<void(Tarnel&)> setup;
        std::u16string probe;
        std::int32_t written;  // the position that must receive the value
    };
    const auto raw = [](Tarnel& t, std::u16string_view key) { t.BaseCollection()->addAt(u"raw", key); };
    // `stored` put in directly, then an item that Tarnel stores under
    // `userKey` itself; folding switched on last when `fold`.
    const auto rawBeforeTwin = [raw](std::u16string_view stored, std::u16string_view userKey, bool fold = false) {
        return [raw, stored, userKey, fold](Tarnel& t) {
            raw(t, stored);
            t.Add(u"c", userKey);
            if (fold) t.OptionIgnoreKeyCase = true;
        };
    };
    // "A" stored before "a", folding switched on last when `fold`.
    const auto capitalBeforeLower = [](bool fold) {
        return [fold](Tarnel& t) {
            t.Add(u"A", u"A");
            t.Add(u"a", u"a");
            if (fold) t.OptionIgnoreKeyCase = true;
        };
    };
    const std::vector<Case> cases = {
        {"lower-case hex before its canonical twin", rawBeforeTwin(u"key:00e9", u"\u00e9"), u"\u00e9", 2},
        {"no prefix", rawBeforeTwin(u"0061", u"a"), u"a", 2},
        {"partial group", rawBeforeTwin(u"key:00620", u"b"), u"b", 2},
        {"upper-case prefix, folding", rawBeforeTwin(u"KEY:0063", u"c", true), u"c", 2},
        {"upper-case prefix, not folding", rawBeforeTwin(u"KEY:0063", u"c"), u"c", 3},
        {"capital stored before folding was set", capitalBeforeLower(true), u"a", 2},
        {"capital stored, probe in capitals", capitalBeforeLower(true), u"A", 2},
        {"capital stored, not folding", capitalBeforeLower(false), u"a", 3},
        {"all canonical, folding",
         [](Tarnel& t) {
             t.OptionIgnoreKeyCase = true;
             t.Add(u"x", u"x");
             t.Add(u"y", u"Y");
         },
         u"Y", 3},
        {"raw twin removed again",
         [&](Tarnel& t) {
             raw(t, u"key:00e9");
             t.Add(u"c", u"\u00e9");
             t.BaseCollection()->Remove(std::int32_t{2});
         },
         u"\u00e9", 2},
        {"raw key, probe absent", [&](Tarnel& t) { raw(t, u"key:00e9"); }, u"zz", 3},
        {"keyless before the stored empty key",
         [&](Tarnel& t) {
             t.Add(u"k");
             raw(t, u"key:");
         },
         u"", 2},
        {"stored empty key before a keyless one",
         [&](Tarnel& t) {
             raw(t, u"key:");
             t.Add(u"k");
         },
         u"", 2},
        {"after Clear",
         [&](Tarnel& t) {
             t.Clear();
             raw(t, u"0061");
             t.Add(u"c", u"a");
         },
         u"a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarnel t;
        t.Item(Variant(u"warm"), 0, Variant(u"w"));
        c.setup(t);
        const std::int32_t count = t.Count();
        const std::int32_t scanned = t.indexForKey(c.probe);
        t.Item(Variant(c.probe), 0, Variant(u"written"));
        EXPECT_EQ(scanned == 0 ? count + 1 : scanned, c.written);
        EXPECT_EQ(t.Count(), scanned == 0 ? count + 1 : count);
        for (std::int32_t i = 1; i <= t.Count(); ++i)
            EXPECT_EQ(identical(t.ValueAt(i), Variant(u"written")), i == c.written) << "position " << i;
    }
}

// valueOr reads what Item reads where the argument names an item, under the
// same options, and the fallback where Item would raise 5 or 9 or read Empty
// for want of an item; an item holding Empty is no miss.
TEST(TarnelValueOr, ReadsAsItemDoesAndTheFallbackWhereNoItemIsNamed) {
    enum class State { threeItems, forcedKeys, foldedKeys, empty };
    struct Case {
        State state;
        const char* name;
        Variant arg;
        std::uint8_t forceAsKey;
        std::u16string expected;  // a value's text, "(Empty)", or "fallback"
    };
    const std::vector<Case> cases = {
        {State::threeItems, "position 2", std::int32_t{2}, 0, u"bravo"},
        {State::threeItems, "position 0", std::int32_t{0}, 0, u"fallback"},
        {State::threeItems, "position past the end", std::int32_t{5}, 0, u"fallback"},
        {State::threeItems, "Double 2.6, rounded", 2.6, 0, u"charlie"},
        {State::threeItems, "key", u"b", 0, u"bravo"},
        {State::threeItems, "key holding Empty", u"e", 0, u"(Empty)"},
        {State::threeItems, "absent key", u"z", 0, u"fallback"},
        {State::threeItems, "key in other letter case", u"B", 0, u"fallback"},
        {State::threeItems, "position forced to be a key", std::int32_t{2}, 1, u"fallback"},
        {State::threeItems, "Boolean, neither", true, 0, u"fallback"},
        {State::threeItems, "Null, neither", Variant::null(), 0, u"fallback"},
        {State::forcedKeys, "number as a key", std::int32_t{2}, 0, u"two"},
        {State::forcedKeys, "absent number key", std::int32_t{3}, 0, u"fallback"},
        {State::foldedKeys, "key in other letter case", u"MIXED", 0, u"mixed"},
        {State::foldedKeys, "absent key", u"other", 0, u"fallback"},
        {State::empty, "position 1", std::int32_t{1}, 0, u"fallback"},
        {State::empty, "key", u"b", 0, u"fallback"},
    };
    const auto make = [](State state) {
        auto t = std::make_unique<Tarnel>();
        if (state == State::empty) return t;
        t->Add(u"alpha", u"a");
        t->Add(u"bravo", u"b");
        t->Add(u"charlie");
        t->Add(Variant(), u"e");
        if (state == State::forcedKeys) {
            t->Add(u"two", u"2");
            t->OptionForceAsKey = true;
        }
        if (state == State::foldedKeys) {
            t->OptionIgnoreKeyCase = true;
            t->Add(u"mixed", u"Mixed");
        }
        return t;
    };
    const auto shown = [](const Variant& v) { return v.isEmpty() ? std::u16string(u"(Empty)") : v.toText(); };
    const Variant fallback(u"fallback");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<const Tarnel> t = make(c.state);
        const Variant got = t->valueOr(c.arg, fallback, c.forceAsKey);
        EXPECT_EQ(shown(got), c.expected);
        if (c.arg.isText() && c.forceAsKey == 0) {
            EXPECT_TRUE(identical(t->valueOr(c.arg.asString(), fallback), got));
            EXPECT_TRUE(identical(t->valueOr(std::u16string_view(c.arg.asString()), fallback), got));
        }
        if (c.expected == u"fallback") {
            // Where valueOr falls back, Item raises for the miss or reads Empty.
            const Raised r = raisedBy([&] { (void)t->Item(c.arg, c.forceAsKey); });
            EXPECT_TRUE(r.number == 5 || r.number == 9 || (r.number == 0 && t->Item(c.arg, c.forceAsKey).isEmpty()))
                << "Item raised " << r.number;
        } else {
            EXPECT_TRUE(identical(t->Item(c.arg, c.forceAsKey), got));
        }
    }
    // A position that fits no 32-bit number is refused as Item refuses it.
    const std::unique_ptr<const Tarnel> t = make(State::threeItems);
    EXPECT_EQ(raisedBy([&] { (void)t->valueOr(Variant(1e20), fallback); }).number, 6);
    EXPECT_EQ(raisedBy([&] { (void)t->Item(Variant(1e20)); }).number, 6);
}

// Counting with t[w] = t[w].toLong() + 1 passes for one word (an empty
// instance reads Empty) and raises 5 at the second distinct word (an absent
// key raises); valueOr's fallback counts every word.
TEST(TarnelValueOr, CountsWordsWhereReadingAnAbsentKeyRaises) {
    const std::vector<std::u16string> words = {u"b", u"a", u"b", u"c", u"a", u"b"};
    Tarnel counts;
    for (const std::u16string& w : words) counts[w] = counts.valueOr(w, 0).toLong() + 1;
    EXPECT_EQ(itemsOf(counts), (std::vector<std::u16string>{u"b=3", u"a=2", u"c=1"}));

    Tarnel naive;
    naive[words[0]] = naive[words[0]].toLong() + 1;
    EXPECT_EQ(itemsOf(naive), (std::vector<std::u16string>{u"b=1"}));
    EXPECT_EQ(raisedBy([&] { naive[words[1]] = naive[words[1]].toLong() + 1; }).number, 5);
}

// Item assignment by key answers from an index of the unusual stored keys,
// which the instance keeps through its own adds at the end and removals and
// builds again after anything else. Thousands of mixed changes, each
// assignment checked against the linear scan (indexForKey): it must write the
// item the scan finds first, or add one when the scan finds none.
TEST(TarnelAccess, AssignmentByKeyAgreesWithTheScanThroughMixedChanges) {
    std::mt19937 rng(11);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    // Few user keys, so that unusual spellings of one key meet often.
    const std::u16string users[] = {u"a", u"B", u"ab", u"\u00e9"};
    const auto hex = [](char16_t unit, bool lower) {
        std::u16string digits;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const char16_t d = u"0123456789ABCDEF"[(unit >> shift) & 0xF];
            digits += lower ? asciiLower(d) : d;
        }
        return digits;
    };
    // A stored form of `user` that is not the encoded one: lower-case hex,
    // no prefix, a prefix in capitals, or a trailing partial group.
    const auto unusual = [&](const std::u16string& user) {
        const int kind = pick(0, 3);
        std::u16string stored = kind == 1 ? u"" : (kind == 2 ? u"KEY:" : u"key:");
        for (const char16_t unit : user) stored += hex(unit, kind == 0);
        if (kind == 3) stored += u"0";
        return stored;
    };
    for (const bool foldFirst : {false, true}) {
        SCOPED_TRACE(foldFirst ? "folding from the start" : "folding switched later");
        Tarnel t;
        t.OptionIgnoreKeyCase = foldFirst;
        Collection& base = *t.BaseCollection();
        for (int step = 0; step < 2500; ++step) {
            std::u16string user = users[pick(0, 3)];
            if (pick(0, 1) != 0) user = asciiLower(user);
            const int op = pick(0, 99);
            if (op < 12) {
                (void)base.addIfAbsent(Variant(step), unusual(user));
            } else if (op < 20) {
                if (!t.keyExists(user)) t.Add(Variant(step), user);
            } else if (op < 24) {
                if (!t.keyExists(user)) t.Add(Variant(step), user, Variant(std::int32_t{1}));
            } else if (op < 30 && t.Count() > 0) {
                t.remove(Variant(pick(1, t.Count())));
            } else if (op < 34) {
                if (t.keyExists(user)) t.remove(user);
            } else if (op < 36) {
                t.OptionIgnoreKeyCase = !t.OptionIgnoreKeyCase;
            } else if (op < 37 && t.Count() > 1) {
                t.changeIndex(pick(1, t.Count()), pick(1, t.Count()));
            } else {
                const std::int32_t count = t.Count();
                const std::int32_t scanned = t.indexForKey(user);
                const Variant marker(utf16FromUtf8("written at step " + std::to_string(step)));
                t[user] = marker;
                const std::int32_t written = scanned == 0 ? count + 1 : scanned;
                ASSERT_EQ(t.Count(), scanned == 0 ? count + 1 : count) << "step " << step;
                ASSERT_TRUE(identical(t.ValueAt(written), marker)) << "step " << step;
            }
        }
    }
}

}  // namespace
}  // namespace tnl
