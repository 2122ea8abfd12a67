// Tests of a Variant meeting the standard library: operator<< and
// std::format write the text form in UTF-8, and std::hash agrees with isEqual
// across the kinds of number, text, Empty and default values, and refuses
// what cannot be compared.
#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>
#include <version>
#if defined(__cpp_lib_format)
#include <format>
#endif

#include <tarnel/Tarnel.h>
#include <tarnel/value/Array.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/DefaultValueChains.h"

namespace tnl {
namespace {

using test::errorOf;

// Requiring the result to be std::ostream& keeps chained output such as out << a << b working.
template <class T>
concept Streamable = requires(std::ostream& out, const T& v) {
    { out << v } -> std::same_as<std::ostream&>;
};
// These are checked while compiling, so losing one of the operations breaks the build before a
// test can run.
static_assert(Streamable<Variant>);
static_assert(std::is_invocable_r_v<std::size_t, std::hash<Variant>, const Variant&>);
// Unordered containers default-construct their hash when none is passed to them.
static_assert(std::is_default_constructible_v<std::hash<Variant>>);
#if defined(__cpp_lib_format)
static_assert(requires(const Variant& v) { std::format("{}", v); });
#endif

// The mantissa goes into the low 64 bits alone, and the scale is the number of decimal places:
// decimalOf(15, 1) is 1.5.
Variant decimalOf(std::uint64_t mantissa, std::uint8_t scale, bool negative = false) {
    Decimal d;
    d.lo64 = mantissa;
    d.scale = scale;
    d.sign = negative ? Decimal::negativeSign : std::uint8_t{0};
    return Variant(d);
}

// An object whose default value is `v`.
Variant standingFor(const Variant& v) {
    return test::chainOf<test::Link>(1, v);
}

// A new stream for each call keeps width, fill and flags from leaking between cases.
std::string streamed(const Variant& v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

TEST(VariantStream, WritesTheTextFormInUtf8) {
    struct Case {
        const char* name;
        Variant value;
        std::string expected;
    };
    // Currency is given in ten-thousandths, so 125000 is 12.5. In a date the whole part counts
    // days and the fraction is the time: 2 is 1 January 1900 and .5 is noon.
    const std::vector<Case> cases = {
        {"Long", Variant(std::int32_t{-42}), "-42"},
        {"Double", Variant(2.5), "2.5"},
        {"Boolean", Variant(true), "True"},
        {"Currency", Variant::currency(125000), "12.5"},
        {"Decimal", decimalOf(15, 1, true), "-1.5"},
        {"Date", Variant::date(2.5), "01/01/1900 12:00:00"},
        {"text beyond ASCII", Variant(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac"},
        {"a surrogate pair", Variant(u"\U0001F600"), "\xf0\x9f\x98\x80"},
        {"Empty", Variant(), ""},
        {"Null, as joined with text", Variant::null(), ""},
        {"an object's default value", standingFor(Variant(7.25)), "7.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(streamed(c.value), c.expected);
        // Null needs its own branch because toText() raises 13 for it, while the stream writes
        // nothing.
        EXPECT_EQ(test::show(c.value.isNull() ? u"" : c.value.toText()), c.expected);
#if defined(__cpp_lib_format)
        EXPECT_EQ(std::format("{}", c.value), c.expected);
#endif
    }
}

TEST(VariantStream, TheStreamsWidthAndTheFormatSpecApplyToTheWholeText) {
    std::ostringstream out;
    // A stream's width holds for one output only, and the whole text of the Variant must use it
    // up: "ab" is padded to six places as one item. Left alignment and the '*' fill persist, yet
    // 3.5 prints bare because no width is set for it.
    out << '[' << std::setw(6) << Variant(u"ab") << ']' << std::left << std::setfill('*') << std::setw(4)
        << Variant(std::int32_t{7}) << '|' << Variant(3.5) << '|';
    EXPECT_EQ(out.str(), "[    ab]7***|3.5|");
#if defined(__cpp_lib_format)
    // The precision of the layout shows in the middle field: "mid" centred in seven places gets
    // two stars on each side. Null formats as empty text here too.
    EXPECT_EQ(std::format("{:>5}|{:*^7}|{}", Variant(std::int32_t{12}), Variant(u"mid"), Variant::null()),
              "   12|**mid**|");
#endif
}

TEST(VariantStream, AValueWithoutATextFormRaises13AndWritesNothing) {
    const std::vector<Variant> refused = {
        Variant(Array<Variant>(1, std::vector<Variant>{Variant(std::int32_t{1})})),
        Variant(std::make_shared<Tarnel>()),
    };
    for (const Variant& v : refused) {
        SCOPED_TRACE(test::show(v.typeName()));
        std::ostringstream out;
        // Text already in the stream makes a partial write visible: the conversion has to fail
        // before the first character goes out.
        out << "before:";
        EXPECT_EQ(errorOf([&] { out << v; }), 13);
        EXPECT_EQ(out.str(), "before:");
#if defined(__cpp_lib_format)
        EXPECT_EQ(errorOf([&] { (void)std::format("{}", v); }), 13);
#endif
    }
}

// Each pair compares equal; the hash must agree. Differently made values of
// one kind are here too, as are the pairs where a careless hash goes wrong:
// -0.0, Empty against 0 and "", and a Currency beyond 2^53 / 10000, which
// stands for the double its decimal value rounds to.
TEST(VariantHash, ValuesThatCompareEqualHashAlike) {
    struct Pair {
        const char* name;
        Variant a;
        Variant b;
    };
    // The large Currency is 2^53 + 3 ten-thousandths, which no double holds. Rounding that
    // mantissa first gives 2^53 + 4, and dividing by 10000 then gives 900719925474.0996, one
    // double above the one nearest to 900719925474.0995. The exact quotient must be rounded once.
    const std::vector<Pair> pairs = {
        {"Integer and Long", Variant(std::int16_t{1}), Variant(std::int32_t{1})},
        {"Long and Double", Variant(std::int32_t{1}), Variant(1.0)},
        {"Single and Double", Variant(0.5f), Variant(0.5)},
        {"Byte and Integer", Variant(std::uint8_t{3}), Variant(std::int16_t{3})},
        {"Boolean True and -1", Variant(true), Variant(std::int32_t{-1})},
        {"Boolean False and 0.0", Variant(false), Variant(0.0)},
        {"Date and Long", Variant::date(2.0), Variant(std::int32_t{2})},
        {"Currency and Double", Variant::currency(15000), Variant(1.5)},
        {"Currency and Decimal", Variant::currency(15000), decimalOf(150, 2)},
        {"Decimal and Decimal of another scale", decimalOf(15, 1), decimalOf(1500, 3)},
        {"Decimal and Double", decimalOf(25, 2), Variant(0.25)},
        {"Decimal and Long", decimalOf(4000, 3), Variant(std::int32_t{4})},
        {"negative zero and zero", Variant(-0.0), Variant(std::int32_t{0})},
        {"negative Decimal zero and zero", decimalOf(0, 2, true), Variant(0.0)},
        {"Empty and zero", Variant(), Variant(std::int32_t{0})},
        {"Empty and empty text", Variant(), Variant(u"")},
        {"Empty and Empty", Variant(), Variant()},
        {"text and text", Variant(u"same text"), Variant(std::u16string(u"same text"))},
        {"large Currency and Decimal", Variant::currency(9007199254740995), decimalOf(9007199254740995, 4)},
        {"large Currency and Double", Variant::currency(9007199254740995), Variant(900719925474.0995)},
        {"object and its default value", standingFor(Variant(std::int32_t{5})), Variant(5.0)},
        {"two objects standing for one text", standingFor(Variant(u"x")), standingFor(Variant(u"x"))},
    };
    const std::hash<Variant> hash;
    // The pairs chain together: Empty must hash like 0 and also like the empty text, so those two
    // share a hash although they do not compare equal with each other.
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(isEqual(p.a, p.b));  // the pair is one the comparison calls equal
        EXPECT_EQ(hash(p.a), hash(p.b));
    }
}

TEST(VariantHash, DistinctValuesSpreadAndNullHashesAsOneValue) {
    // Values no two of which compare equal; a hash that ignored the value, the
    // letter case or the kind's scale would fold some of them together.
    const std::vector<Variant> distinct = {
        Variant(std::int32_t{1}),
        Variant(std::int32_t{2}),
        Variant(1.5),
        Variant::currency(1),
        decimalOf(1, 28),
        Variant(u"a"),
        Variant(u"A"),
        Variant(u"ab"),
        Variant(u"1"),
        Variant(0.1f),
        Variant(0.1),
    };
    // The table is checked first: a pair that compared equal would have to share a hash, and the
    // count below would then fail for the wrong reason.
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (std::size_t j = i + 1; j < distinct.size(); ++j)
            ASSERT_FALSE(isEqual(distinct[i], distinct[j])) << i << " and " << j;
    const std::hash<Variant> hash;
    std::set<std::size_t> hashes;
    for (const Variant& v : distinct) hashes.insert(hash(v));
    // This asks more than std::hash promises, since unequal values may collide. A changed hash
    // that is still valid can fail here by folding two rows.
    EXPECT_EQ(hashes.size(), distinct.size());

    // Null does not compare equal even to itself, so the rule for equal values does not cover it
    // and its stable hash needs this check.
    EXPECT_EQ(hash(Variant::null()), hash(Variant::null()));
}

TEST(VariantHash, WhatCannotBeComparedRaises13) {
    // The last row hides a Byte array behind an object's default value, so the refusal has to come
    // after the default value has been followed.
    const std::vector<Variant> refused = {
        Variant(Array<Variant>(1, std::vector<Variant>{Variant(std::int32_t{1})})),
        Variant(Array<std::u16string>(0, std::vector<std::u16string>{u"x"})),
        Missing(),
        Variant::error(5),
        Variant(std::make_shared<Tarnel>()),
        standingFor(Variant(Array<std::uint8_t>(0, std::vector<std::uint8_t>{1}))),
    };
    for (const Variant& v : refused) {
        SCOPED_TRACE(test::show(v.typeName()));
        EXPECT_EQ(errorOf([&] { (void)std::hash<Variant>{}(v); }), 13);
        // Hash and comparison must refuse the same values; otherwise a container could accept a
        // key that its equality then raises on.
        EXPECT_EQ(errorOf([&] { (void)compare(v, Variant(std::int32_t{1})); }), 13);
    }
}

TEST(VariantHash, AnUnorderedSetWithIsEqualFindsAValueOfAnotherKind) {
    const auto equal = [](const Variant& a, const Variant& b) { return isEqual(a, b); };
    // The equality is passed explicitly so that lookups use isEqual. It must agree with the hash,
    // because a lookup compares only within the bucket the hash selects.
    std::unordered_set<Variant, std::hash<Variant>, decltype(equal)> seen(8, std::hash<Variant>{}, equal);
    seen.insert(Variant(std::int32_t{1}));
    seen.insert(Variant(u"pear"));
    // The Double 1.0 and the Currency of 10000 ten-thousandths both equal the stored Long 1, so
    // neither is inserted and the size stays 2.
    EXPECT_FALSE(seen.insert(Variant(1.0)).second);
    EXPECT_FALSE(seen.insert(Variant::currency(10000)).second);
    EXPECT_TRUE(seen.contains(Variant(std::u16string(u"pear"))));
    EXPECT_FALSE(seen.contains(Variant(u"Pear")));
    EXPECT_EQ(seen.size(), 2U);
}

}  // namespace
}  // namespace tnl
