// Tests of Tarnel membership: the stored-key encoding and what raw stored keys
// decode to, options read at each call, the classification of every kind of
// argument, error numbers of Item and remove (and that they change nothing),
// uniqueKey, AddAutoIndex, CreateKey, Before/After, Clear, the enumerator and
// moving an instance.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/KeyText.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/TarnelSnapshot.h"
#include "tests/tarnel/SuffixClashes.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl {
namespace {

using test::errorOf;
using test::itemsOf;
using test::show;

std::u16string storedAt(const Tarnel& t, std::int32_t i) {
    return t.keyForNormalIndex(*t.BaseCollection(), i);
}

TEST(TarnelEncoding, StoredKeyExamples) {
    struct Case {
        std::u16string key;
        bool ignoreCase;
        std::u16string stored;
        std::u16string readBack;
    };
    const std::vector<Case> cases = {
        {u"Ab", false, u"key:00410062", u"Ab"},
        {u"5", false, u"key:0035", u"5"},
        {u"\u00e9", false, u"key:00E9", u"\u00e9"},
        {u"\uffff", false, u"key:FFFF", u"\uffff"},
        {u"\U0001F600", false, u"key:D83DDE00", u"\U0001F600"},
        {u"MixedCase", true, u"key:006D00690078006500640063006100730065", u"mixedcase"},
        // Only A-Z fold.
        {u"\u00c0Z", true, u"key:00C0007A", u"\u00c0z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.stored));
        Tarnel t;
        t.OptionIgnoreKeyCase = c.ignoreCase;
        t.Add(u"v", c.key);
        EXPECT_EQ(storedAt(t, 1), c.stored);
        EXPECT_EQ(t.keyForIndex(1), c.readBack);
        EXPECT_TRUE(t.keyExists(c.key));
    }
}

// Keys put into the base collection directly decode as documented: a partial
// trailing group is dropped, a group that is no hex number gives U+FFFD, and
// the prefix matches in any letter case only while keys are folded. Every
// listing member must agree with keyForIndex, and the scan must find it.
TEST(TarnelEncoding, RawStoredKeysDecodeTheSameEverywhere) {
    struct Case {
        std::u16string raw;
        bool ignoreCase;
        std::u16string decoded;
    };
    const std::vector<Case> cases = {
        {u"key:0061", false, u"a"},    {u"key:00e9", false, u"\u00e9"}, {u"key:ffff", false, u"\uffff"},
        {u"key:0061006", false, u"a"}, {u"key:00g1", false, u"\ufffd"}, {u"KEY:0061", false, u"\ufffda"},
        {u"KEY:0061", true, u"a"},     {u"0041", true, u"A"},           {u"ra", false, u""},
        {u"key:", false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.raw) + (c.ignoreCase ? " folded" : ""));
        Tarnel t;
        t.BaseCollection()->addAt(u"v", c.raw);
        t.Add(u"w", u"zz");
        t.OptionIgnoreKeyCase = c.ignoreCase;
        EXPECT_EQ(t.keyForIndex(1), c.decoded);
        EXPECT_EQ(t.keyForNormalIndex(*t.BaseCollection(), 1), c.raw);
        EXPECT_EQ(t.Keys()[1], c.decoded);
        EXPECT_EQ(t.dumpKeys(), c.decoded + u"\r\nzz");
        Array<std::u16string> keys;
        Array<Variant> values;
        ASSERT_EQ(t.Enumerate(keys, values), 2);
        EXPECT_EQ(keys[1], c.decoded);
        EXPECT_EQ(t.indexForKey(c.decoded), 1);
    }
}

TEST(TarnelMembership, BasicsAndDuplicateKeys) {
    Tarnel t;
    EXPECT_TRUE(t.isEmpty());
    EXPECT_EQ(t.Count(), 0);
    t.Add(u"A", u"a");
    t.Add(u"B", u"b");
    t.Add(u"C");
    EXPECT_EQ(t.Count(), 3);
    EXPECT_FALSE(t.isEmpty());
    EXPECT_TRUE(t.keyExists(u"a"));
    EXPECT_FALSE(t.keyExists(u"zz"));
    EXPECT_FALSE(t.keyExists(u"A"));  // letter case counts
    EXPECT_FALSE(t.keyExists(u""));
    EXPECT_FALSE(t.BaseCollection()->lastNode()->storedKey().has_value());
    EXPECT_EQ(errorOf([&] { t.Add(u"dup", u"a"); }), 457);
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=A", u"b=B", u"=C"}));
    t.Add(u"upper", u"A");
    EXPECT_EQ(t.Count(), 4);
    // Only a stored "key:" answers the empty key.
    t.BaseCollection()->addAt(u"E", u"key:");
    EXPECT_TRUE(t.keyExists(u""));
}

TEST(TarnelMembership, IgnoreKeyCaseIsReadAtEachCall) {
    Tarnel t;
    t.Add(u"m", u"MixedCase");
    t.OptionIgnoreKeyCase = true;
    EXPECT_FALSE(t.keyExists(u"MixedCase"));  // its stored key keeps the capitals
    t.Add(u"f", u"Folded");
    EXPECT_TRUE(t.keyExists(u"FOLDED"));
    EXPECT_TRUE(t.keyExists(u"folded"));
    EXPECT_EQ(errorOf([&] { t.Add(u"x", u"fOLDED"); }), 457);
    EXPECT_TRUE(identical(t.Item(u"FoLdEd"), Variant(u"f")));
    t.OptionIgnoreKeyCase = false;
    EXPECT_TRUE(t.keyExists(u"MixedCase"));
    EXPECT_FALSE(t.keyExists(u"Folded"));
    EXPECT_TRUE(t.keyExists(u"folded"));
    EXPECT_EQ(errorOf([&] { (void)t.Item(u"Folded"); }), 5);
    t.Add(u"F", u"Folded");
    t.OptionIgnoreKeyCase = true;
    t.remove(u"FOLDED");
    t.OptionIgnoreKeyCase = false;
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"MixedCase=m", u"Folded=F"}));
}

// Each kind of argument is a position, a key or neither; with a force flag or
// OptionForceAsKey every kind is a key, which must then convert to text.
TEST(TarnelClassify, EveryTypeCode) {
    enum Kind { position, key, neither };
    struct Case {
        const char* name;
        Variant arg;
        Kind kind;
        std::optional<std::u16string> asText;  // nullopt: has no text form
    };
    const std::vector<Case> cases = {
        {"Integer", Variant(std::int16_t{2}), position, u"2"},
        {"Long", Variant(std::int32_t{2}), position, u"2"},
        {"Single", Variant(2.0f), position, u"2"},
        {"Double", Variant(2.0), position, u"2"},
        {"Currency", Variant::currency(20000), position, u"2"},
        {"Date", Variant::date(2.0), position, u"01/01/1900"},
        {"String", Variant(u"2"), key, u"2"},
        {"Empty", Variant(), neither, u""},
        {"Null", Variant::null(), neither, std::nullopt},
        {"Boolean", Variant(true), neither, u"True"},
        {"Byte", Variant(std::uint8_t{2}), neither, u"2"},
        {"Decimal", Variant(Decimal{}), neither, u"0"},
        {"Error", Variant::error(2), neither, u"Error 2"},
        {"Missing", Missing(), neither, u"Error -2147352572"},
        {"object", Variant(std::make_shared<Collection>()), neither, std::nullopt},
        {"Variant()", Variant(Array<Variant>(0, 1)), neither, std::nullopt},
        {"String()", Variant(Array<std::u16string>(0, 1)), neither, std::nullopt},
    };
    // Position 2 holds "at2"; the item under the argument's text holds "byKey".
    const auto makeFixture = [](const Case& c) {
        auto t = std::make_unique<Tarnel>();
        t->Add(u"at1", u"k1");
        t->Add(u"at2", u"k2");
        t->Add(u"at3", u"k3");
        if (c.asText) t->BaseCollection()->addAt(u"byKey", test::storedKeyOf(*c.asText));
        return t;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto t = makeFixture(c);
            const Variant expected = c.kind == position ? Variant(u"at2")
                                     : c.kind == key    ? Variant(u"byKey")
                                                        : Variant();
            EXPECT_TRUE(identical(t->Item(c.arg), expected));
            const std::int32_t before = t->Count();
            t->remove(c.arg);
            EXPECT_EQ(t->Count(), c.kind == neither ? before : before - 1);
            if (c.kind == position) {
                EXPECT_EQ(t->indexForKey(u"k2"), 0);
            }
        }
        for (const bool byOption : {false, true}) {
            SCOPED_TRACE(byOption ? "OptionForceAsKey" : "forceAsKey");
            auto t = makeFixture(c);
            t->OptionForceAsKey = byOption;
            const std::uint8_t force = byOption ? 0 : 1;
            if (c.asText) {
                EXPECT_TRUE(identical(t->Item(c.arg, force), Variant(u"byKey")));
                t->remove(c.arg, force);
                EXPECT_EQ(t->Count(), 3);
                EXPECT_EQ(t->indexForKey(u"k2"), 2);
            } else {
                EXPECT_EQ(errorOf([&] { (void)t->Item(c.arg, force); }), 13);
                EXPECT_EQ(errorOf([&] { t->remove(c.arg, force); }), 13);
                EXPECT_EQ(t->Count(), 3);
            }
        }
    }
}

TEST(TarnelMembership, FailedItemAndRemoveChangeNothing) {
    struct Case {
        const char* name;
        Variant arg;
        std::uint8_t force;
        std::int32_t error;
    };
    const std::vector<Case> cases = {
        {"position 0", Variant(std::int16_t{0}), 0, 9},
        {"position -1", Variant(std::int32_t{-1}), 0, 9},
        {"position Count+1", Variant(4.0), 0, 9},
        {"absent key", Variant(u"zz"), 0, 5},
        {"number forced to an absent key", Variant(std::int16_t{1}), 1, 5},
        {"position too large for 32 bits", Variant(1e12), 0, 6},
        {"Null forced", Variant::null(), 1, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarnel t;
        t.Add(u"A", u"a");
        t.Add(u"B", u"b");
        t.Add(u"C");
        EXPECT_EQ(errorOf([&] { (void)t.Item(c.arg, c.force); }), c.error);
        EXPECT_EQ(errorOf([&] { t.remove(c.arg, c.force); }), c.error);
        EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=A", u"b=B", u"=C"}));
    }
}

// A failed Tarnel call names Tarnel and the key as the caller wrote it, never
// its stored form; the number is the base collection's. The base collection
// called directly still names itself and the key it was given.
TEST(TarnelMessages, FailuresNameTarnelAndTheUsersKey) {
    struct Case {
        const char* name;
        std::function<void(Tarnel&)> call;
        std::int32_t number;
        std::u16string detail;  // what the description ends with
    };
    const Variant x(u"x");
    const std::vector<Case> cases = {
        {"Item of an absent key", [](Tarnel& t) { (void)t.Item(u"cat"); }, 5,
         u"expected a key of the instance, found \"cat\", which no item has"},
        {"Item(Variant) of an absent key", [](Tarnel& t) { (void)t.Item(Variant(u"cat")); }, 5,
         u"found \"cat\", which no item has"},
        {"t[key] read", [](Tarnel& t) { (void)t[u"cat"].toLong(); }, 5, u"found \"cat\", which no item has"},
        {"const t[key]", [](Tarnel& t) { (void)std::as_const(t)[u"cat"]; }, 5, u"found \"cat\", which no item has"},
        {"a forced number key", [](Tarnel& t) { (void)t.Item(Variant(std::int32_t{7}), 1); }, 5,
         u"found \"7\", which no item has"},
        {"remove of an absent key", [](Tarnel& t) { t.remove(u"cat"); }, 5, u"found \"cat\", which no item has"},
        {"remove(Variant) of an absent key", [](Tarnel& t) { t.remove(Variant(u"cat")); }, 5,
         u"found \"cat\", which no item has"},
        {"Add of a taken key", [&](Tarnel& t) { t.Add(x, u"a"); }, 457,
         u"expected a new key, found \"a\", which an item already has"},
        {"Add of a taken key with Before", [&](Tarnel& t) { t.Add(x, u"a", std::int32_t{1}); }, 457,
         u"found \"a\", which an item already has"},
        {"Add of a key taken in other letter case, folding",
         [&](Tarnel& t) {
             t.OptionIgnoreKeyCase = true;
             t.Add(x, u"A");
         },
         457, u"found \"A\", which an item already has"},
        {"Add before an absent key", [&](Tarnel& t) { t.Add(x, u"new", u"cat"); }, 5,
         u"found \"cat\", which no item has"},
        {"Add after an absent key", [&](Tarnel& t) { t.Add(x, u"new", Missing(), u"dog"); }, 5,
         u"found \"dog\", which no item has"},
        {"Add with both Before and After", [&](Tarnel& t) { t.Add(x, u"new", u"a", u"a"); }, 5,
         u"expected Before or After, found both"},
        {"Add with both, one of them absent", [&](Tarnel& t) { t.Add(x, u"new", u"zz", u"a"); }, 5,
         u"expected Before or After, found both"},
        {"Add before a position past the end", [&](Tarnel& t) { t.Add(x, u"new", std::int32_t{9}); }, 9, u"found 9"},
        {"Item of a position past the end", [](Tarnel& t) { (void)t.Item(Variant(std::int32_t{9})); }, 9,
         u"expected a position from 1 to 2, found 9"},
        {"remove of a position past the end", [](Tarnel& t) { t.remove(Variant(std::int32_t{9})); }, 9, u"found 9"},
        {"a key with control characters and quotes", [](Tarnel& t) { (void)t.Item(u"a\n\"b\\\x7f"); }, 5,
         u"found \"a\\x0A\\\"b\\\\\\x7F\", which no item has"},
        {"a long key, cut", [](Tarnel& t) { (void)t.Item(std::u16string(99, u'k') + u"\U0001F600" + u"tail"); }, 5,
         u"found \"" + std::u16string(99, u'k') + u"\"... (105 code units), which no item has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tarnel t;
        t.Add(u"first", u"a");
        t.Add(u"second");
        const test::Raised raised = test::raisedBy([&] { c.call(t); });
        EXPECT_EQ(raised.number, c.number);
        EXPECT_EQ(raised.source, u"Tarnel");
        EXPECT_TRUE(raised.description.ends_with(c.detail)) << show(raised.description);
        EXPECT_EQ(raised.description.find(u"key:"), std::u16string::npos) << show(raised.description);
        EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=first", u"=second"}));
    }

    // The base collection's own errors stay as they were: its name, the key it was given.
    Tarnel t;
    t.Add(u"first", u"a");
    const test::Raised raised =
        test::raisedBy([&] { (void)t.BaseCollection()->Item(std::u16string_view(u"key:0063")); });
    EXPECT_EQ(raised.number, 5);
    EXPECT_EQ(raised.source, u"Collection");
    EXPECT_TRUE(raised.description.ends_with(u"found \"key:0063\", which no item has")) << show(raised.description);
}

TEST(TarnelMembership, EmptyInstanceReadsEmptyButCannotRemove) {
    Tarnel t;
    for (const Variant& arg : {Variant(std::int16_t{1}), Variant(u"a"), Variant::null(), Variant(99.0)}) {
        EXPECT_TRUE(t.Item(arg).isEmpty());
        EXPECT_TRUE(t.Item(arg, 1).isEmpty());
    }
    EXPECT_EQ(errorOf([&] { t.remove(Variant(std::int16_t{1})); }), 9);
    EXPECT_EQ(errorOf([&] { t.remove(Variant(u"a")); }), 5);
}

TEST(TarnelMembership, ObjectsComeBackAsTheSameObject) {
    Tarnel t;
    auto inner = std::make_shared<Collection>();
    t.Add(inner, u"obj");
    const Variant byKey = t.Item(u"obj");
    const Variant byPosition = t.Item(std::int16_t{1});
    ASSERT_TRUE(byKey.isObject());
    EXPECT_EQ(byKey.asObject(), inner);
    EXPECT_EQ(byPosition.asObject(), inner);
}

TEST(TarnelUniqueKey, FirstFreeSuffixNeverStacked) {
    struct Case {
        std::vector<std::u16string> present;
        std::u16string suggested;
        std::u16string expected;
    };
    const std::vector<Case> cases = {
        {{}, u"b", u"b"},
        {{u"a"}, u"a", u"a_1"},
        {{u"a", u"a_1"}, u"a", u"a_2"},
        {{u"a", u"a_2"}, u"a", u"a_1"},
        {{u"a_1"}, u"a", u"a"},
        {{u"a_1", u"a_1_1"}, u"a_1", u"a_1_2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.suggested));
        Tarnel t;
        for (const auto& k : c.present) t.Add(u"v", k);
        EXPECT_EQ(t.uniqueKey(c.suggested), c.expected);
    }
    // Folded keys are tested through keyExists; the result keeps the suggestion's case.
    Tarnel t;
    t.OptionIgnoreKeyCase = true;
    t.Add(u"v", u"Key");
    EXPECT_EQ(t.uniqueKey(u"KEY"), u"KEY_1");
}

// The suffix searches of AddAutoIndex and uniqueKey resume where the last one
// stopped across every add, and start again wherever a key may have become
// free: each case fills "k" to "k_3" through the memo, does one thing, and
// asks both members for the next key.
TEST(TarnelMembership, SuffixSearchesResumeAcrossAddsAndStartAgainWhenAKeyIsFreed) {
    struct Case {
        const char* name;
        std::function<void(Tarnel&)> change;
        std::u16string next;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Tarnel&) {}, u"k_4"},
        {"a keyless add", [](Tarnel& t) { t.Add(u"v"); }, u"k_4"},
        {"the next key added by hand", [](Tarnel& t) { t.Add(u"v", u"k_4"); }, u"k_5"},
        {"the next key added to the base collection",
         [](Tarnel& t) { t.BaseCollection()->addAt(u"v", u"key:006B005F0034"); }, u"k_5"},
        {"a suffixed key removed", [](Tarnel& t) { t.remove(u"k_2"); }, u"k_2"},
        {"a suffixed key removed by position", [](Tarnel& t) { t.remove(Variant(std::int32_t{2})); }, u"k_1"},
        {"a suffixed key removed from the base collection",
         [](Tarnel& t) { t.BaseCollection()->Remove(Variant(std::int32_t{3})); }, u"k_2"},
        {"a suffixed key re-keyed", [](Tarnel& t) { EXPECT_TRUE(t.changeKey(u"k_1", u"z")); }, u"k_1"},
        {"Clear", [](Tarnel& t) { t.Clear(); }, u"k"},
        {"a sort by key", [](Tarnel& t) { EXPECT_TRUE(t.SortedByKey(true)); }, u"k_4"},
    };
    for (const Case& c : cases) {
        for (const bool byUniqueKey : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byUniqueKey ? ", Add(v, uniqueKey)" : ", AddAutoIndex"));
            Tarnel t;
            for (int i = 0; i < 4; ++i) {
                if (byUniqueKey)
                    t.Add(u"v", t.uniqueKey(u"k"));
                else
                    t.AddAutoIndex(u"v", u"k");
            }
            ASSERT_EQ(t.keyForIndex(4), u"k_3");
            c.change(t);
            EXPECT_EQ(t.uniqueKey(u"k"), c.next);
            t.AddAutoIndex(u"v", u"k");
            EXPECT_EQ(t.keyForIndex(t.Count()), c.next);
        }
    }
}

// uniqueKey is const and shares its memo with AddAutoIndex: threads asking at
// once all get the first free key, whichever of them holds the memo.
TEST(TarnelMembership, UniqueKeyFromManyThreadsAtOnce) {
    Tarnel t;
    for (int i = 0; i < 50; ++i) t.AddAutoIndex(u"v", u"k");
    t.remove(u"k_20");
    const Tarnel& shared = t;
    std::vector<std::u16string> answers(8 * 200);
    std::vector<std::thread> threads;
    for (std::size_t n = 0; n < 8; ++n) {
        threads.emplace_back([&shared, &answers, n] {
            for (std::size_t i = 0; i < 200; ++i) answers[n * 200 + i] = shared.uniqueKey(i % 2 == 0 ? u"k" : u"k_3");
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], i % 2 == 0 ? u"k_20" : u"k_3_1");
}

TEST(TarnelUniqueKey, EmptySuggestionEncodesTheClock) {
    RecordingHost host;
    ScopedHost scoped(host);
    host.clock = 45000.5;
    const std::u16string encodedClock = test::storedKeyOf(Variant::date(host.clock).toText());
    Tarnel t;
    EXPECT_EQ(t.uniqueKey(u""), encodedClock);
    t.Add(u"v", encodedClock);
    EXPECT_EQ(t.uniqueKey(u""), encodedClock + u"_1");
}

TEST(TarnelMembership, AddAutoIndexAndCreateKey) {
    Tarnel t;
    t.AddAutoIndex(u"1", u"a");
    t.AddAutoIndex(u"2", u"a");
    t.AddAutoIndex(u"3", u"a");
    t.AddAutoIndex(u"4", u"");
    t.CreateKey(u"ck");
    t.CreateKey(u"ck");
    t.CreateKey(u"");
    t.CreateKey(u"");
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=1", u"a_1=2", u"a_2=3", u"=4", u"ck=", u"=", u"="}));
    EXPECT_TRUE(t.ValueAt(5).isEmpty());
    EXPECT_FALSE(t.BaseCollection()->lastNode()->storedKey().has_value());
}

// AddAutoIndex remembers between calls where each key's suffix search
// stopped; every other change may free a suffix or re-spell keys, so the
// results must stay those of the literal search from _1 through removals,
// plain Adds of suffix-shaped keys, re-keying, Before/After, a switched key
// case and a new base collection (Clear, SortedByKey).
TEST(TarnelAutoIndex, AgreesWithTheFirstFreeSearchThroughEveryChange) {
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        std::mt19937 rng(seed);
        Tarnel t;
        model::TarnelModel m;
        for (int step = 0; step < 80; ++step) {
            const std::u16string key = test::clashingKey(rng);
            const Variant value(step);
            const std::uint32_t op = test::pick(rng, 23);
            std::string what = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            if (op < 12) {
                t.AddAutoIndex(value, key);
                m.AddAutoIndex(value, key, u"");
                what += ": AddAutoIndex " + show(key);
            } else if (op < 14 && t.Count() > 0) {
                // Before a position: the new item lands inside the chain.
                const Variant before(
                    static_cast<std::int32_t>(1 + test::pick(rng, static_cast<std::uint32_t>(t.Count()))));
                t.AddAutoIndex(value, key, before);
                m.Add(value, key.empty() ? key : m.uniqueKey(key, u""), before);
                what += ": AddAutoIndex before " + show(key);
            } else if (op < 16) {
                ASSERT_EQ(t.keyExists(key), m.keyExists(key)) << what;
                if (!t.keyExists(key)) {
                    t.Add(value, key);
                    m.Add(value, key);
                }
                what += ": Add " + show(key);
            } else if (op < 19 && t.Count() > 0) {
                const Variant at(static_cast<std::int32_t>(1 + test::pick(rng, static_cast<std::uint32_t>(t.Count()))));
                t.remove(at);
                m.remove(at, 0);
                what += ": remove";
            } else if (op == 19) {
                t.OptionIgnoreKeyCase = m.OptionIgnoreKeyCase = !t.OptionIgnoreKeyCase;
                what += ": switch key case";
            } else if (op == 20) {
                const std::u16string newKey = test::clashingKey(rng);
                bool changed = false, modelChanged = false;
                ASSERT_EQ(errorOf([&] { changed = t.changeKey(key, newKey); }),
                          errorOf([&] { modelChanged = m.changeKey(key, newKey); }))
                    << what;
                ASSERT_EQ(changed, modelChanged) << what;
                what += ": changeKey " + show(key) + " to " + show(newKey);
            } else if (op == 21) {
                const bool descending = test::pick(rng, 2) == 1;
                // Keys that encode alike since the key case switched raise in both.
                bool sorted = false, modelSorted = false;
                ASSERT_EQ(errorOf([&] { sorted = t.SortedByKey(descending); }),
                          errorOf([&] { modelSorted = m.SortedByKey(descending); }))
                    << what;
                ASSERT_EQ(sorted, modelSorted) << what;
                what += ": SortedByKey";
            } else {
                // A new base collection, whose change count starts again.
                if (test::pick(rng, 4) == 0) {
                    t.Clear();
                    m.Clear();
                }
                what += ": Clear";
            }
            test::expectSameItems(t, m, what);
        }
    }
}

// Before and After name a position, or an item by its user key; both at once,
// an absent key and a bad position raise and add nothing.
TEST(TarnelMembership, BeforeAndAfter) {
    struct Case {
        const char* name;
        const char16_t* key;
        Variant before, after;
        std::int32_t error;
        std::vector<std::u16string> expected;
    };
    const Variant none = Missing();
    const std::vector<Case> cases = {
        {"before position 1", u"n", Variant(std::int32_t{1}), none, 0, {u"n=N", u"a=A", u"B=B", u"c=C"}},
        {"after position 1", u"n", none, Variant(std::int16_t{1}), 0, {u"a=A", u"n=N", u"B=B", u"c=C"}},
        {"before user key", u"n", Variant(u"B"), none, 0, {u"a=A", u"n=N", u"B=B", u"c=C"}},
        {"after user key", u"n", none, Variant(u"c"), 0, {u"a=A", u"B=B", u"c=C", u"n=N"}},
        {"after the last position", u"n", none, Variant(std::int32_t{3}), 0, {u"a=A", u"B=B", u"c=C", u"n=N"}},
        {"before absent key", u"n", Variant(u"b"), none, 5, {u"a=A", u"B=B", u"c=C"}},
        {"before position 0", u"n", Variant(std::int32_t{0}), none, 9, {u"a=A", u"B=B", u"c=C"}},
        {"after Count+1", u"n", none, Variant(std::int32_t{4}), 9, {u"a=A", u"B=B", u"c=C"}},
        {"both", u"n", Variant(std::int32_t{1}), Variant(std::int32_t{1}), 5, {u"a=A", u"B=B", u"c=C"}},
        // Giving both is refused before the key is looked at.
        {"both and a taken key", u"a", Variant(std::int32_t{1}), Variant(std::int32_t{1}), 5, {u"a=A", u"B=B", u"c=C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool autoIndex : {false, true}) {
            Tarnel t;
            t.Add(u"A", u"a");
            t.Add(u"B", u"B");
            t.Add(u"C", u"c");
            const std::int32_t error = errorOf([&] {
                if (autoIndex)
                    t.AddAutoIndex(u"N", c.key, c.before, c.after);
                else
                    t.Add(u"N", c.key, c.before, c.after);
            });
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(itemsOf(t), c.expected);
        }
    }
}

TEST(TarnelMembership, ClearKeepsOptionsAndLeavesTheOldCollection) {
    Tarnel t;
    t.Add(u"A", u"a");
    t.OptionIgnoreKeyCase = true;
    t.OptionForceAsKey = true;
    const auto old = t.BaseCollection();
    t.Clear();
    EXPECT_TRUE(t.OptionIgnoreKeyCase);
    EXPECT_TRUE(t.OptionForceAsKey);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_NE(t.BaseCollection(), old);
    EXPECT_EQ(old->Count(), 1);
    t.Add(u"B", u"b");
    EXPECT_EQ(old->Count(), 1);
    // The base collection is shared: what a caller does to it, the instance sees.
    t.BaseCollection()->addAt(u"C", std::nullopt);
    EXPECT_EQ(t.Count(), 2);
}

TEST(TarnelMembership, NewEnumVisitsTheValuesInOrder) {
    Tarnel t;
    t.Add(u"x", u"k");
    t.Add(u"y");
    t.Add(u"z", u"a", Variant(std::int32_t{1}));
    std::u16string seen;
    for (const Variant& v : t.NewEnum()) seen += v.toText();
    EXPECT_EQ(seen, u"zxy");
    seen.clear();
    for (const Variant& v : t) seen += v.toText();
    EXPECT_EQ(seen, u"zxy");
    // The enumerator keeps the collection it started on, even past Clear.
    const auto range = t.NewEnum();
    t.Clear();
    seen.clear();
    for (const Variant& v : range) seen += v.toText();
    EXPECT_EQ(seen, u"zxy");
}

// --- Moving ----------------------------------------------------------------------

// Copying is deleted and a move allocates the moved-from instance's fresh
// collection, so the moves exist but promise no noexcept.
static_assert(std::is_move_constructible_v<Tarnel> && std::is_move_assignable_v<Tarnel>);
static_assert(!std::is_copy_constructible_v<Tarnel> && !std::is_copy_assignable_v<Tarnel>);
static_assert(!std::is_nothrow_move_constructible_v<Tarnel> && !std::is_nothrow_move_assignable_v<Tarnel>);

// Both options on, a folded key, a keyless item and an upper-case key stored
// while folding was off, so that Item assignment by key must scan rather
// than trust the key tree; the key census is made current first.
std::unique_ptr<Tarnel> movingFixture() {
    auto t = std::make_unique<Tarnel>();
    t->Add(u"upper", u"A");
    t->Add(u"loose");
    t->OptionIgnoreKeyCase = true;
    t->AddAutoIndex(u"b0", u"B");
    t->AddAutoIndex(u"b1", u"B");
    t->Item(Variant(u"b"), 0, u"b0!");
    t->OptionForceAsKey = true;
    return t;
}

// Every member must work on a moved-from instance as on Tarnel().
void expectFresh(Tarnel& t, const std::shared_ptr<Collection>& handedOver) {
    const std::int32_t handedOverCount = handedOver->Count();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_FALSE(t.OptionForceAsKey);
    EXPECT_FALSE(t.OptionIgnoreKeyCase);
    ASSERT_NE(t.BaseCollection(), nullptr);
    EXPECT_NE(t.BaseCollection(), handedOver);
    EXPECT_TRUE(identical(t.Item(Variant(u"a")), Variant()));
    t.AddAutoIndex(u"1", u"b");
    t.AddAutoIndex(u"2", u"b");
    t[u"A"] = u"3";
    t.Add(u"4", u"c", Variant(std::int32_t{1}));
    EXPECT_TRUE(t.keyExists(u"b_1"));
    EXPECT_TRUE(t.Sort(false));
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"b=1", u"b_1=2", u"A=3", u"c=4"}));
    EXPECT_TRUE(t.BaseCollection()->verify());
    EXPECT_EQ(handedOver->Count(), handedOverCount) << "the moved-from instance wrote to the collection it handed over";
}

TEST(TarnelInstanceMove, MovedToHoldsEverythingAndMovedFromStartsAfresh) {
    const std::vector<std::u16string> items = {u"A=upper", u"=loose", u"b=b0!", u"b_1=b1"};
    for (const bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "move assignment" : "move construction");
        auto from = movingFixture();
        const auto handedOver = from->BaseCollection();
        Tarnel target;
        target.Add(u"old", u"o");
        const auto targetsOld = target.BaseCollection();
        std::unique_ptr<Tarnel> to;
        if (assign) {
            target = std::move(*from);
            EXPECT_EQ(targetsOld->Count(), 1) << "a collection held elsewhere must keep what it held";
        } else {
            to = std::make_unique<Tarnel>(std::move(*from));
        }
        Tarnel& moved = assign ? target : *to;
        EXPECT_EQ(moved.BaseCollection(), handedOver);
        EXPECT_EQ(itemsOf(moved), items);
        EXPECT_TRUE(moved.OptionForceAsKey);
        EXPECT_TRUE(moved.OptionIgnoreKeyCase);
        // The caches went along with their collection, or were rebuilt: the
        // folded "a" must find "A", and AddAutoIndex must go on at "b_2".
        moved[u"a"] = u"UPPER";
        moved.AddAutoIndex(u"b2", u"b");
        EXPECT_EQ(itemsOf(moved), (std::vector<std::u16string>{u"A=UPPER", u"=loose", u"b=b0!", u"b_1=b1", u"b_2=b2"}));
        expectFresh(*from, handedOver);
    }
}

TEST(TarnelInstanceMove, SelfMoveAssignmentChangesNothing) {
    auto t = movingFixture();
    const auto base = t->BaseCollection();
    Tarnel& alias = *t;  // through a reference, as a generic swap or algorithm would
    *t = std::move(alias);
    EXPECT_EQ(t->BaseCollection(), base);
    EXPECT_EQ(itemsOf(*t), (std::vector<std::u16string>{u"A=upper", u"=loose", u"b=b0!", u"b_1=b1"}));
    EXPECT_TRUE(t->OptionForceAsKey);
    EXPECT_TRUE(t->OptionIgnoreKeyCase);
    t->AddAutoIndex(u"b2", u"b");
    EXPECT_TRUE(t->keyExists(u"b_2"));
}

// Copying is deleted, so a growing vector must move its elements: each keeps
// its very base collection and its items across every reallocation.
TEST(TarnelInstanceMove, VectorOfInstancesGrowsByMoving) {
    std::vector<Tarnel> all;
    std::vector<std::shared_ptr<Collection>> bases;
    for (std::int32_t i = 0; i < 40; ++i) {
        Tarnel& t = all.emplace_back();
        t.Add(Variant(i), u"n");
        t.AddAutoIndex(Variant(i + 1), u"n");
        bases.push_back(t.BaseCollection());
    }
    for (std::int32_t i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const Tarnel& t = all[static_cast<std::size_t>(i)];
        EXPECT_EQ(t.BaseCollection(), bases[static_cast<std::size_t>(i)]);
        EXPECT_EQ(itemsOf(t),
                  (std::vector<std::u16string>{u"n=" + Variant(i).toText(), u"n_1=" + Variant(i + 1).toText()}));
    }
}

}  // namespace
}  // namespace tnl
