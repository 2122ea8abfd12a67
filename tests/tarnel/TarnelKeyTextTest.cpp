// Tests of the members that take a key as text (Tarnel's KeyText forms of
// Item, Item's write form, remove and operator[]): which form each kind of
// argument picks, and that the text forms give what the Variant forms give,
// results, errors and folded keys alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <tarnel/Tarnel.h>

#include "tests/support/Checks.h"

namespace tnl {
namespace {

// Every text form compiles, unambiguously, for each member; a Variant, a
// number and Missing take the IndexOrKey forms, which the text forms do not
// accept.
template <class A>
constexpr bool readable = requires(const Tarnel& t, const A& a) {
    t.Item(a);
};
template <class A>
constexpr bool writable = requires(Tarnel& t, const A& a) {
    t.Item(a, Variant());
};
template <class A>
constexpr bool removable = requires(Tarnel& t, const A& a) {
    t.remove(a);
};
template <class A>
constexpr bool subscriptable = requires(Tarnel& t, const Tarnel& c, const A& a) {
    t[a] = Variant();
    Variant(c[a]);
};
template <class A>
constexpr bool allForms = readable<A>&& writable<A>&& removable<A>&& subscriptable<A>;

static_assert(allForms<std::u16string> && allForms<std::u16string_view> && allForms<const char16_t*> &&
              allForms<char16_t[4]>);
static_assert(KeyText<std::u16string> && KeyText<std::u16string_view> && KeyText<const char16_t*> &&
              KeyText<char16_t[4]>);
static_assert(!KeyText<Variant> && !KeyText<std::int32_t> && !KeyText<double> && !KeyText<char16_t>);
// The write form of two arguments is the text form only: Item(Variant, v) has
// never meant anything.
static_assert(!writable<Variant> && !writable<std::int32_t>);

// Each row reads, writes or removes through a text form and through the
// Variant form the text form stands for, on the same starting instance; both
// must raise the same error (0: none) and leave the same items.
struct Pair {
    const char* name;
    std::function<Variant(Tarnel&)> text;
    std::function<Variant(Tarnel&)> variant;
};

TEST(TarnelKeyText, TextFormsDoWhatTheirVariantFormsDo) {
    const std::u16string owned(u"Pear");
    const Pair pairs[] = {
        {"read, literal", [](Tarnel& t) { return t.Item(u"Pear"); },
         [](Tarnel& t) { return t.Item(Variant(u"Pear")); }},
        {"read, string", [&](Tarnel& t) { return t.Item(owned); }, [&](Tarnel& t) { return t.Item(Variant(owned)); }},
        {"read, view of an absent key", [](Tarnel& t) { return t.Item(std::u16string_view(u"fig")); },
         [](Tarnel& t) { return t.Item(Variant(u"fig")); }},
        {"read, pointer, letter case other than stored",
         [](Tarnel& t) {
             const char16_t* key = u"PEAR";
             return t.Item(key);
         },
         [](Tarnel& t) { return t.Item(Variant(u"PEAR")); }},
        {"read, a key that looks like a number", [](Tarnel& t) { return t.Item(u"2"); },
         [](Tarnel& t) { return t.Item(Variant(u"2")); }},
        {"const subscript", [](Tarnel& t) { return std::as_const(t)[u"Pear"]; },
         [](Tarnel& t) { return std::as_const(t)[Variant(u"Pear")]; }},
        {"subscript read", [&](Tarnel& t) { return Variant(t[owned]); },
         [](Tarnel& t) { return Variant(t[Variant(u"Pear")]); }},
        {"write an existing key",
         [](Tarnel& t) {
             t.Item(u"Pear", Variant(9));
             return Variant();
         },
         [](Tarnel& t) {
             t.Item(Variant(u"Pear"), 0, Variant(9));
             return Variant();
         }},
        {"write a new key",
         [](Tarnel& t) {
             t.Item(std::u16string(u"fig"), Variant(9));
             return Variant();
         },
         [](Tarnel& t) {
             t.Item(Variant(u"fig"), 0, Variant(9));
             return Variant();
         }},
        {"subscript write, new key, then the other item copied over it",
         [](Tarnel& t) {
             t[u"fig"] = Variant(7);
             t[u"fig"] = t[u"Pear"];
             return Variant();
         },
         [](Tarnel& t) {
             t[Variant(u"fig")] = Variant(7);
             t[Variant(u"fig")] = t[Variant(u"Pear")];
             return Variant();
         }},
        {"remove",
         [](Tarnel& t) {
             t.remove(u"Pear");
             return Variant();
         },
         [](Tarnel& t) {
             t.remove(Variant(u"Pear"));
             return Variant();
         }},
        {"remove an absent key",
         [](Tarnel& t) {
             t.remove(std::u16string_view(u"fig"));
             return Variant();
         },
         [](Tarnel& t) {
             t.remove(Variant(u"fig"));
             return Variant();
         }},
    };
    struct Start {
        const char* name;
        bool fold;
        int items;
    };
    for (const Start start : {Start{"empty", false, 0}, Start{"keys kept", false, 3}, Start{"keys folded", true, 3}}) {
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(std::string(start.name) + ": " + pair.name);
            const auto make = [&start] {
                Tarnel t;
                t.OptionIgnoreKeyCase = start.fold;
                if (start.items > 0) {
                    t.Add(Variant(1), u"Pear");
                    t.Add(Variant(2));
                    t.Add(Variant(3), u"2");
                }
                return t;
            };
            Tarnel viaText = make();
            Tarnel viaVariant = make();
            Variant textResult;
            Variant variantResult;
            const std::int32_t textError = test::errorOf([&] { textResult = pair.text(viaText); });
            const std::int32_t variantError = test::errorOf([&] { variantResult = pair.variant(viaVariant); });
            EXPECT_EQ(textError, variantError);
            EXPECT_TRUE(identical(textResult, variantResult));
            EXPECT_EQ(viaText.dumpKeys(), viaVariant.dumpKeys());
            EXPECT_EQ(viaText.toString(u","), viaVariant.toString(u","));
            EXPECT_TRUE(viaText.BaseCollection()->verify());
        }
    }
}

// Numbers, Missing and a Variant holding text keep the meaning they had: a
// position, nothing, a key.
TEST(TarnelKeyText, NumbersMissingAndVariantsKeepTheirMeaning) {
    Tarnel t;
    t.Add(Variant(10), u"a");
    t.Add(Variant(20), u"1");
    EXPECT_EQ(t.Item(2).asLong(), 20);              // position 2
    EXPECT_EQ(t.Item(Variant(u"1")).asLong(), 20);  // key "1"
    EXPECT_EQ(t.Item(u"1").asLong(), 20);           // key "1"
    EXPECT_TRUE(t.Item(Missing()).isEmpty());
    EXPECT_EQ(Variant(t[1]).asLong(), 10);  // position 1
    t[2] = Variant(21);
    EXPECT_EQ(t.Item(u"1").asLong(), 21);
    t.remove(1);  // position 1, the item under "a"
    EXPECT_FALSE(t.keyExists(u"a"));
    EXPECT_EQ(t.Count(), 1);
}

}  // namespace
}  // namespace tnl
