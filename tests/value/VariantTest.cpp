// Variant: kinds and type names, typed access, copy semantics, identity,
// comparison across kinds, conversions that must fail, trim, lower-case and
// text joining, objects with and without a default value, array elements;
// how deep default values are followed, and nesting that must cost no stack
// in proportion to its depth when released, copied or compared.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/DefaultValueChains.h"

namespace {

using tnl::Array;
using tnl::Decimal;
using tnl::Object;
using tnl::Variant;
using tnl::test::chainOf;
using tnl::test::Echo;
using tnl::test::errorOf;
using tnl::test::Link;
using tnl::test::show;

// A small object whose default value can be set; without one it behaves like
// a Collection (no default value).
class Widget : public Object {
  public:
    // No argument means no default value at all, which differs from Widget(Variant()), whose
    // default value is Empty. Being explicit stops a Variant from turning into a Widget unasked.
    explicit Widget(std::optional<Variant> value = std::nullopt) : value_(std::move(value)) {}
    std::u16string typeName() const override { return u"Widget"; }
    bool hasDefaultValue() const override { return value_.has_value(); }
    // Without a value the base class answers, so such a widget fails in the same way as any Object
    // that does not override this.
    Variant defaultValue() const override { return value_ ? *value_ : Object::defaultValue(); }
    // State outside the default value, used to show that two Variants refer to one object.
    int counter = 0;

  private:
    std::optional<Variant> value_;
};

// Sets the low 64 bits of the mantissa only; a test that needs a wider one fills in hi32 itself.
// decimal(125, 2, true) is -1.25.
Decimal decimal(std::uint64_t mantissa, std::uint8_t scale, bool negative = false) {
    Decimal d;
    d.lo64 = mantissa;
    d.scale = scale;
    d.sign = negative ? Decimal::negativeSign : std::uint8_t{0};
    return d;
}

TEST(Variant, KindsAndTypeNames) {
    struct Case {
        Variant value;
        int type;
        const char* name;
    };
    // An array's code is 8192 plus the code of its elements, so a String array is 8200. An object
    // gives its own type name, and a null object pointer keeps type 9 but is called "Nothing".
    const std::vector<Case> cases = {
        {Variant(), 0, "Empty"},
        {Variant::null(), 1, "Null"},
        {Variant(std::int16_t{-3}), 2, "Integer"},
        {Variant(std::int32_t{7}), 3, "Long"},
        {Variant(1.5f), 4, "Single"},
        {Variant(1.5), 5, "Double"},
        {Variant::currency(15000), 6, "Currency"},
        {Variant::date(2.5), 7, "Date"},
        {Variant(u"x"), 8, "String"},
        {Variant(std::make_shared<Widget>()), 9, "Widget"},
        {Variant(std::shared_ptr<Widget>()), 9, "Nothing"},
        {Variant::error(5), 10, "Error"},
        {Variant(true), 11, "Boolean"},
        {Variant::unknown(std::make_shared<Widget>()), 13, "Widget"},
        {Variant(decimal(15, 1)), 14, "Decimal"},
        {Variant(std::uint8_t{200}), 17, "Byte"},
        {Variant(Array<Variant>(0, 1)), 8192 + 12, "Variant()"},
        {Variant(Array<std::u16string>()), 8192 + 8, "String()"},
        {Variant(Array<std::uint8_t>(1, 4)), 8192 + 17, "Byte()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.value.type()), c.type);
        EXPECT_EQ(show(c.value.typeName()), c.name);
        EXPECT_EQ(c.value.isObject(), c.type == 9 || c.type == 13);
        EXPECT_EQ(c.value.isArray(), c.type > 8192);
        EXPECT_EQ(c.value.isText(), c.type == 8);
        // Codes 2 to 7 run from Integer to Date, so Currency and Date count as numbers; Boolean,
        // Decimal and Byte lie outside that run. Empty is no number here although it compares
        // equal to 0.
        const bool number = (c.type >= 2 && c.type <= 7) || c.type == 11 || c.type == 14 || c.type == 17;
        EXPECT_EQ(c.value.isNumber(), number);
        EXPECT_FALSE(c.value.isMissing());
    }
    EXPECT_TRUE(tnl::Missing().isMissing());
    EXPECT_EQ(tnl::Missing().type(), tnl::VarType::Error);
    // Missing is an ordinary Error value told apart by its code. The code exceeds INT32_MAX, hence
    // the cast; as a signed value it is -2147352572.
    EXPECT_EQ(tnl::Missing().asErrorCode(), static_cast<std::int32_t>(0x80020004u));
    EXPECT_TRUE(Variant::fromUtf8("\xC3\xA9").isText());
    EXPECT_EQ(Variant::fromUtf8("\xC3\xA9").asString(), u"\u00E9");
}

// Every code with a name reads back as that code; the codes without one, and
// any other text, name nothing and leave the output alone.
TEST(Variant, TypeCodeNamesAndTheirInverse) {
    struct Case {
        int code;
        const char16_t* name;
    };
    // Codes 15 and 16 are absent because they have no name; the loop further down checks that they
    // give empty text.
    const std::vector<Case> named = {
        {0, u"Empty"},    {1, u"Null"},     {2, u"Integer"},  {3, u"Long"},   {4, u"Single"}, {5, u"Double"},
        {6, u"Currency"}, {7, u"Date"},     {8, u"String"},   {9, u"Object"}, {10, u"Error"}, {11, u"Boolean"},
        {12, u"Variant"}, {13, u"Unknown"}, {14, u"Decimal"}, {17, u"Byte"},
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(tnl::varTypeName(static_cast<tnl::VarType>(c.code)), c.name);
        // The start value is a code that no row expects, so a lookup that returned true without
        // writing its result would be caught.
        tnl::VarType found = tnl::VarType::Array;
        ASSERT_TRUE(tnl::varTypeFromName(c.name, found));
        EXPECT_EQ(static_cast<int>(found), c.code);
    }
    for (const int code : {15, 16, 18, 8192 + 3, 0xFFFF}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(tnl::varTypeName(static_cast<tnl::VarType>(code)).empty());
    }
    // Names match exactly, including letter case and spaces. Type names that a value can report,
    // such as "Nothing" and the array form with brackets, are not code names.
    for (const char16_t* text : {u"", u"long", u"LONG", u"Long ", u"Long()", u"Nothing", u"type 3"}) {
        SCOPED_TRACE(show(text));
        tnl::VarType untouched = tnl::VarType::Array;
        EXPECT_FALSE(tnl::varTypeFromName(text, untouched));
        EXPECT_EQ(untouched, tnl::VarType::Array);
    }
}

// The integer types without a kind of their own make a Long or raise 6; the
// exact types keep their kinds, characters and UTF-8 pointers make nothing.
static_assert(std::is_constructible_v<Variant, long> && std::is_constructible_v<Variant, unsigned long long> &&
              std::is_constructible_v<Variant, std::size_t> && std::is_constructible_v<Variant, signed char>);
static_assert(!std::is_constructible_v<Variant, char> && !std::is_constructible_v<Variant, char16_t> &&
              !std::is_constructible_v<Variant, char32_t> && !std::is_constructible_v<Variant, wchar_t> &&
              !std::is_constructible_v<Variant, char8_t>);
// Any pointer converts to bool in C++, so a constructor taking bool could otherwise accept a char*
// and make True of it.
static_assert(!std::is_constructible_v<Variant, char*>);

TEST(VariantIntegers, OtherIntegerTypesMakeALongWhenTheValueFitsElseRaise6) {
    struct Case {
        const char* name;
        // A function and not a finished Variant: the overflowing rows raise during construction,
        // which has to happen inside errorOf and not while the table is being built.
        std::function<Variant()> make;
        std::int64_t expected;  // the Long made; 0 with overflow
        bool overflow;
    };
    // The limits are held in 64 bits so that kMin - 1 and kMax + 1 do not overflow themselves. As
    // constexpr values they can be read in the lambdas without a capture.
    constexpr std::int64_t kMin = INT32_MIN;
    constexpr std::int64_t kMax = INT32_MAX;
    // The rows stand on both sides of each limit: 2147483647 makes a Long and 2147483648 raises 6.
    // An unsigned 4294967295 must not wrap to -1, and a uint16 65535 must become a Long of that
    // value and not an Integer of -1.
    const std::vector<Case> cases = {
        {"long 0", [] { return Variant(0L); }, 0, false},
        {"int64 INT32_MIN", [] { return Variant(std::int64_t{kMin}); }, kMin, false},
        {"int64 INT32_MAX", [] { return Variant(std::int64_t{kMax}); }, kMax, false},
        {"int64 one below INT32_MIN", [] { return Variant(std::int64_t{kMin - 1}); }, 0, true},
        {"int64 one past INT32_MAX", [] { return Variant(std::int64_t{kMax + 1}); }, 0, true},
        {"int64 minimum", [] { return Variant(std::numeric_limits<std::int64_t>::min()); }, 0, true},
        {"int64 maximum", [] { return Variant(std::numeric_limits<std::int64_t>::max()); }, 0, true},
        {"long long -1", [] { return Variant(-1LL); }, -1, false},
        {"unsigned INT32_MAX", [] { return Variant(static_cast<unsigned>(kMax)); }, kMax, false},
        {"unsigned one past INT32_MAX", [] { return Variant(static_cast<unsigned>(kMax) + 1u); }, 0, true},
        {"unsigned UINT32_MAX", [] { return Variant(std::numeric_limits<std::uint32_t>::max()); }, 0, true},
        {"size_t 5", [] { return Variant(std::size_t{5}); }, 5, false},
        {"uint64 maximum", [] { return Variant(std::numeric_limits<std::uint64_t>::max()); }, 0, true},
        {"uint16 maximum", [] { return Variant(std::uint16_t{65535}); }, 65535, false},
        {"signed char minimum", [] { return Variant(static_cast<signed char>(-128)); }, -128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overflow) {
            EXPECT_EQ(errorOf([&] { (void)c.make(); }), 6);
            continue;
        }
        const Variant v = c.make();
        EXPECT_EQ(v.type(), tnl::VarType::Long);
        EXPECT_EQ(v.asLong(), c.expected);
    }
    // A plain literal is an int and so makes a Long, while int16, uint8 and bool select their own
    // kinds even though their values would fit a Long.
    EXPECT_EQ(Variant(5).type(), tnl::VarType::Long);
    EXPECT_EQ(Variant(std::int16_t{5}).type(), tnl::VarType::Integer);
    EXPECT_EQ(Variant(std::uint8_t{5}).type(), tnl::VarType::Byte);
    EXPECT_EQ(Variant(false).type(), tnl::VarType::Boolean);
}

TEST(VariantIntegers, DecimalFactoriesHoldEverySixtyFourBitValueExactly) {
    struct Case {
        Variant made;
        const char16_t* text;
    };
    // Both ends of the signed range and the top of the unsigned one are here, because a path
    // through int64 would lose the largest uint64 and a path through double would round all three.
    const std::vector<Case> cases = {
        {Variant::decimal(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808"},
        {Variant::decimal(std::numeric_limits<std::int64_t>::max()), u"9223372036854775807"},
        {Variant::decimal(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615"},
        {Variant::decimal(-1), u"-1"},
        {Variant::decimal(0u), u"0"},
        {Variant::decimal(decimal(125, 2, true)), u"-1.25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.text));
        EXPECT_EQ(c.made.type(), tnl::VarType::Decimal);
        EXPECT_EQ(c.made.toText(), c.text);
    }
    // Identity, unlike equality, would notice a changed scale, so this shows that the factory
    // stores the Decimal just as the constructor does.
    EXPECT_TRUE(identical(Variant::decimal(decimal(125, 2, true)), Variant(decimal(125, 2, true))));
}

TEST(Variant, BooleanIsSixteenBitsMinusOneOrZero) {
    static_assert(std::is_same_v<decltype(Variant().asBooleanBits()), std::int16_t>);
    // Pointers and narrow text never become a Boolean by accident.
    static_assert(!std::is_constructible_v<Variant, const char*>);
    static_assert(!std::is_constructible_v<Variant, const int*>);
    // True has all sixteen bits set, which reads as -1 in a signed type; that is why it sorts
    // below False further down.
    EXPECT_EQ(Variant(true).asBooleanBits(), -1);
    EXPECT_EQ(Variant(false).asBooleanBits(), 0);
    EXPECT_TRUE(Variant(true).asBoolean());
    EXPECT_FALSE(Variant(false).asBoolean());
    EXPECT_EQ(Variant(true).toLong(), -1);
    EXPECT_EQ(Variant(true).toDouble(), -1.0);
    EXPECT_EQ(show(Variant(true).toText()), "True");
    EXPECT_EQ(show(Variant(false).toText()), "False");
    // True is -1 among numbers.
    EXPECT_TRUE(isEqual(Variant(true), Variant(std::int16_t{-1})));
    EXPECT_TRUE(isLess(Variant(true), Variant(false)));
}

TEST(Variant, TypedAccessToAnotherKindRaises13) {
    const Variant s(u"5");
    const Variant n(std::int32_t{5});
    // Typed getters never convert here: the text "5" is refused as a Long although it could be
    // read as one, and Date and Double refuse each other although both are made from a double.
    const std::vector<std::function<void()>> calls = {
        [&] { (void)s.asLong(); },
        [&] { (void)n.asInteger(); },
        [&] { (void)n.asString(); },
        [&] { (void)n.asDouble(); },
        [&] { (void)n.asBoolean(); },
        [&] { (void)n.asObject(); },
        [&] { (void)n.asDecimal(); },
        [&] { (void)n.asCurrencyScaled(); },
        [&] { (void)Variant(1.0).asDate(); },
        [&] { (void)Variant::date(1).asDouble(); },
        [&] { (void)n.asVariantArray(); },
        [&] { (void)Variant(Array<std::uint8_t>()).asStringArray(); },
        [&] { (void)n.asErrorCode(); },
        [&] { (void)n.asByte(); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(errorOf(calls[i]), 13) << "call " << i;
    try {
        (void)s.asLong();
        ADD_FAILURE() << "no error raised";
    } catch (const tnl::RaisedError& e) {
        // The message must name the kind asked for and the kind held, so that a caller can see
        // both sides of the mismatch.
        EXPECT_NE(e.description().find(u"Long"), std::u16string::npos);
        EXPECT_NE(e.description().find(u"String"), std::u16string::npos);
    }
}

TEST(Variant, CopySharesObjectsButCopiesTextAndArrays) {
    auto widget = std::make_shared<Widget>();
    const Variant object(widget);
    Variant objectCopy = object;
    EXPECT_EQ(objectCopy.asObject().get(), widget.get());
    // The write goes through the copy and is read through the original pointer, which works only
    // if both refer to the same widget.
    static_cast<Widget&>(*objectCopy.asObject()).counter = 3;
    EXPECT_EQ(widget->counter, 3);

    const Variant array(Array<Variant>(0, std::vector<Variant>{Variant(u"a"), Variant(object)}));
    Variant arrayCopy = array;
    // Replacing an element of the copied array must leave the source's element alone; an array
    // storage shared between the two would change both.
    arrayCopy.asVariantArray()[0] = Variant(u"changed");
    EXPECT_EQ(array.asVariantArray()[0].asString(), u"a");
    // Elements that are objects stay shared inside the copied array.
    EXPECT_EQ(arrayCopy.asVariantArray()[1].asObject().get(), widget.get());

    const Variant strings(Array<std::u16string>(1, std::vector<std::u16string>{u"x"}));
    Variant stringsCopy = strings;
    // The index is 1 because this array's lower bound is 1. Appending in place, unlike assigning a
    // new string, would also reveal text shared between the copies.
    stringsCopy.asStringArray()[1].push_back(u'y');
    EXPECT_EQ(strings.asStringArray()[1], u"x");
    EXPECT_EQ(stringsCopy.asStringArray()[1], u"xy");

    Variant textCopy = Variant(u"abc");
    const Variant original = textCopy;
    // Here the source changes and not the copy, so independence is shown in the other direction as
    // well.
    textCopy = Variant(u"other");
    EXPECT_EQ(original.asString(), u"abc");
}

TEST(Variant, IdenticalMeansSameKindAndContent) {
    const auto w = std::make_shared<Widget>();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Identity is not equality: NaN is identical to NaN although they compare unordered, and 0.0
    // and -0.0 are not identical although they compare equal.
    EXPECT_TRUE(identical(Variant(nan), Variant(nan)));
    EXPECT_TRUE(identical(Variant(w), Variant(w)));
    EXPECT_TRUE(identical(Variant::null(), Variant::null()));
    // Arrays are identical element by element, even as separate arrays, but an object inside them
    // must be the same object.
    EXPECT_TRUE(identical(Variant(Array<Variant>(0, std::vector<Variant>{Variant(1.0), Variant(w)})),
                          Variant(Array<Variant>(0, std::vector<Variant>{Variant(1.0), Variant(w)}))));
    EXPECT_FALSE(identical(Variant(std::int16_t{1}), Variant(std::int32_t{1})));
    EXPECT_FALSE(identical(Variant(0.0), Variant(-0.0)));
    EXPECT_FALSE(identical(Variant(w), Variant(std::make_shared<Widget>())));
    // The same pointer is held twice, once as Object (9) and once as Unknown (13), and the
    // difference in kind is enough.
    EXPECT_FALSE(identical(Variant(w), Variant::unknown(w)));
    // Both arrays have one element; only the bounds 0..0 and 1..1 differ, and bounds are part of
    // the content.
    EXPECT_FALSE(identical(Variant(Array<Variant>(0, 0)), Variant(Array<Variant>(1, 1))));
    EXPECT_FALSE(identical(Variant(Array<Variant>(0, std::vector<Variant>{Variant(1.0)})),
                           Variant(Array<Variant>(0, std::vector<Variant>{Variant(std::int32_t{1})}))));
    EXPECT_FALSE(identical(Variant::currency(1), Variant::date(1)));
    EXPECT_FALSE(identical(Variant(), Variant::null()));
}

TEST(Variant, ComparesNumbersByValueAcrossKindsAndBeforeText) {
    using PO = std::partial_ordering;
    struct Case {
        Variant a, b;
        PO expected;
        const char* what;
    };
    // Numbers compare by value: 1.5 is below the Currency 1.5001, and 0.1f is widened to about
    // 0.1000000015, above 0.1. Near 9e18 neighbouring doubles lie 1024 apart, so the large rows
    // fail if compared as doubles. Text compares by code unit: U+1F600 begins with D83D and so
    // sorts below U+FFFF, against code point order.
    const std::vector<Case> cases = {
        {Variant(std::int16_t{1}), Variant(1.0), PO::equivalent, "Integer and Double"},
        {Variant(std::int32_t{2}), Variant::currency(20000), PO::equivalent, "Long and Currency"},
        {Variant::currency(15000), Variant(1.5), PO::equivalent, "Currency and Double"},
        {Variant(std::uint8_t{255}), Variant(std::int16_t{255}), PO::equivalent, "Byte and Integer"},
        {Variant::date(1.5), Variant(1.5f), PO::equivalent, "Date and Single"},
        {Variant(0.1f), Variant(0.1), PO::greater, "Single keeps its own value"},
        {Variant(decimal(150, 2)), Variant(decimal(15, 1)), PO::equivalent, "Decimal scales"},
        {Variant(decimal(0, 0, true)), Variant(decimal(0, 3)), PO::equivalent, "Decimal -0 and 0"},
        {Variant(decimal(15, 1)), Variant::currency(15001), PO::less, "Decimal and Currency"},
        {Variant(decimal(7, 0)), Variant(std::int32_t{7}), PO::equivalent, "Decimal and Long"},
        {Variant(decimal(25, 1)), Variant(2.5), PO::equivalent, "Decimal and Double"},
        // Exact where doubles could not tell them apart.
        {Variant::currency(9'000'000'000'000'000'000), Variant::currency(9'000'000'000'000'000'001), PO::less,
         "large Currency"},
        {Variant(decimal(10'000'000'000'000'000'001ull, 0)), Variant(decimal(10'000'000'000'000'000'000ull, 0)),
         PO::greater, "large Decimal"},
        {Variant(std::int32_t{-5}), Variant(std::int32_t{3}), PO::less, "negative Long"},
        {Variant(), Variant(std::int32_t{0}), PO::equivalent, "Empty is 0 against a number"},
        {Variant(), Variant(-1.0), PO::greater, "Empty above a negative number"},
        {Variant(), Variant(), PO::equivalent, "Empty and Empty"},
        {Variant(), Variant(u""), PO::equivalent, "Empty is the empty text"},
        {Variant(u"a"), Variant(), PO::greater, "text above Empty"},
        {Variant(std::int32_t{5}), Variant(u"1"), PO::less, "a number orders before text"},
        {Variant(u""), Variant(1e300), PO::greater, "empty text after a number"},
        {Variant(u"a"), Variant(u"B"), PO::greater, "letter case counts"},
        {Variant(u"ab"), Variant(u"abc"), PO::less, "prefix first"},
        {Variant(u"\uFFFF"), Variant(u"\U0001F600"), PO::greater, "code units, not code points"},
        {Variant(std::nan("")), Variant(1.0), PO::unordered, "NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(compare(c.a, c.b), c.expected);
        // The three predicates must follow from compare(): each is true for one outcome, and for
        // an unordered pair such as NaN and 1.0 all three are false.
        EXPECT_EQ(isEqual(c.a, c.b), c.expected == PO::equivalent);
        EXPECT_EQ(isLess(c.a, c.b), c.expected == PO::less);
        EXPECT_EQ(isGreater(c.a, c.b), c.expected == PO::greater);
    }
}

TEST(Variant, EveryComparisonWithNullIsFalse) {
    // Null is compared with itself too, and the widget has a default value, so following that
    // value must not turn the answer into a match.
    const std::vector<Variant> others = {Variant::null(),
                                         Variant(),
                                         Variant(std::int32_t{0}),
                                         Variant(u""),
                                         Variant(u"x"),
                                         Variant(true),
                                         Variant(std::make_shared<Widget>(Variant(std::int32_t{1})))};
    for (const Variant& other : others) {
        SCOPED_TRACE(show(other.typeName()));
        // Both orders are tried because Null on the left and Null on the right can take different
        // branches.
        for (const auto& [a, b] : {std::pair{Variant::null(), other}, std::pair{other, Variant::null()}}) {
            EXPECT_EQ(compare(a, b), std::partial_ordering::unordered);
            EXPECT_FALSE(isEqual(a, b));
            EXPECT_FALSE(isLess(a, b));
            EXPECT_FALSE(isGreater(a, b));
        }
    }
}

// The last entry does have a default value, but it is held as Unknown, and that kind is refused
// without following it. GoogleTest builds a new fixture for each test, so the tests do not share
// these values.
class ValuesWithoutComparison : public testing::Test {
  protected:
    // Arrays, Error values and objects without a default value.
    const std::vector<Variant> values = {
        Variant(Array<Variant>(0, 0)),
        Variant(Array<std::u16string>()),
        Variant(Array<std::uint8_t>(0, 1)),
        Variant::error(5),
        tnl::Missing(),
        Variant(std::make_shared<Widget>()),
        Variant(std::shared_ptr<Widget>()),
        Variant::unknown(std::make_shared<Widget>(Variant(1.0))),
    };
};

TEST_F(ValuesWithoutComparison, CompareRaises13OnEitherSide) {
    // Null is among the partners because it otherwise makes a comparison unordered without
    // raising; against one of these values the error has to win.
    const std::vector<Variant> partners = {Variant(std::int32_t{1}), Variant(u"a"), Variant(), Variant::null()};
    for (const Variant& v : values) {
        for (const Variant& p : partners) {
            SCOPED_TRACE(show(v.typeName()) + " against " + show(p.typeName()));
            EXPECT_EQ(errorOf([&] { (void)compare(v, p); }), 13);
            // The operands are swapped between the two checks, so the refused value stands once on
            // the left and once on the right.
            EXPECT_EQ(errorOf([&] { (void)isEqual(p, v); }), 13);
        }
    }
}

TEST_F(ValuesWithoutComparison, NumberConversionsRaise13) {
    for (const Variant& v : values) {
        SCOPED_TRACE(show(v.typeName()));
        EXPECT_EQ(errorOf([&] { (void)v.toLong(); }), 13);
        EXPECT_EQ(errorOf([&] { (void)v.toDouble(); }), 13);
        // Error values have a text form; nothing else here does.
        EXPECT_EQ(errorOf([&] { (void)v.toText(); }), v.type() == tnl::VarType::Error ? 0 : 13);
    }
    // Null is tested apart from the fixture's values because it can be compared without raising,
    // yet it has no conversion to text or number.
    EXPECT_EQ(errorOf([] { (void)Variant::null().toText(); }), 13);
    EXPECT_EQ(errorOf([] { (void)Variant::null().toLong(); }), 13);
    EXPECT_EQ(errorOf([] { (void)Variant::null().toDouble(); }), 13);
}

// The query savers ask instead of converting: it must agree with toText on
// every value that is no object, the dates at both ends of the years 100 to
// 9999 included (judged as shown, rounded to the second), and it never asks
// an object, even one whose default value has a text form.
TEST(Variant, HasOwnTextFormExactlyWhenToTextAnswersWithoutAnObject) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Decimal wide;
    wide.scale = 3;
    // Setting the high word puts the mantissa beyond 64 bits, so its text needs the full 96-bit
    // path.
    wide.hi32 = 0x11223344u;
    // Day 2958465 is 31 December 9999 and -657434 is 1 January 100. The rows just short of a whole
    // day are microseconds before midnight, so rounding to the second moves them a day on:
    // 2958465.999999999 leaves year 9999, while -657435.99999999988 enters year 100. A test on the
    // whole day number alone would get both wrong.
    const std::vector<Variant> values = {
        Variant(),
        Variant::null(),
        Variant(std::int16_t{-32768}),
        Variant(std::int32_t{-2147483647 - 1}),
        Variant(std::uint8_t{255}),
        Variant(std::numeric_limits<float>::infinity()),
        Variant(nan),
        Variant::currency(std::numeric_limits<std::int64_t>::min()),
        Variant::date(2958465.5),
        Variant::date(2958466.0),
        Variant::date(2958465.999999999),
        Variant::date(-657434.5),
        Variant::date(-657435.0),
        Variant::date(-657435.99999999988),
        Variant::date(nan),
        Variant::date(-std::numeric_limits<double>::infinity()),
        Variant(u"text"),
        Variant(false),
        Variant::error(5),
        tnl::Missing(),
        Variant(wide),
        Variant(Array<Variant>(0, 0)),
        Variant(Array<std::u16string>()),
        Variant(Array<std::uint8_t>(0, 1)),
    };
    for (const Variant& v : values) {
        SCOPED_TRACE(show(v.typeName()) + " " + (v.isText() ? show(v.asString()) : std::string()));
        // The query must be true exactly when the conversion raises nothing, which errorOf reports
        // as 0.
        EXPECT_EQ(v.hasOwnTextForm(), errorOf([&] { (void)v.toText(); }) == 0);
    }
    EXPECT_FALSE(Variant::date(2958466.0).hasOwnTextForm());  // the table holds both answers
    EXPECT_TRUE(Variant::date(2958465.5).hasOwnTextForm());

    const Variant object(std::make_shared<Widget>(Variant(u"default")));
    // The answer is false although toText() succeeds two lines down: a true answer would have
    // required asking the object for its default value.
    EXPECT_FALSE(object.hasOwnTextForm());
    EXPECT_FALSE(Variant(std::make_shared<Widget>()).hasOwnTextForm());
    EXPECT_EQ(object.toText(), u"default");
}

TEST(Variant, ObjectWithDefaultValueConvertsComparesAndPrintsThroughIt) {
    const Variant answer(std::make_shared<Widget>(Variant(std::int32_t{42})));
    EXPECT_EQ(show(answer.typeName()), "Widget");
    EXPECT_EQ(show(answer.toText()), "42");
    EXPECT_EQ(answer.toLong(), 42);
    EXPECT_EQ(answer.toDouble(), 42.0);
    EXPECT_TRUE(isEqual(answer, Variant(42.0)));
    EXPECT_TRUE(isLess(Variant(std::int16_t{41}), answer));
    // The default value keeps its kind in a comparison. It is the number 42, which sorts before
    // any text, so it is less than "0" although the text "42" would sort after it.
    EXPECT_TRUE(isLess(answer, Variant(u"0")));
    std::u16string joined = u"n=";
    answer.appendTextTo(joined);
    EXPECT_EQ(joined, u"n=42");

    const Variant named(std::make_shared<Widget>(Variant(u" Ab ")));
    EXPECT_EQ(named.trimmed().asString(), u"Ab");
    EXPECT_EQ(named.lowerCased().asString(), u" ab ");
    EXPECT_TRUE(isEqual(named, Variant(u" Ab ")));
    // A default value that is itself such an object is followed.
    const Variant nested(std::make_shared<Widget>(named));
    EXPECT_EQ(nested.toText(), u" Ab ");
    // Two defaults are followed on the left, down to the text " Ab ", and one on the right, to the
    // number 42; text sorts after numbers.
    EXPECT_TRUE(isGreater(nested, answer));
}

TEST(Variant, ToDoubleReadsNumbersAndText) {
    struct Case {
        Variant value;
        double expected;
    };
    // Hexadecimal text is read as a signed 32-bit number, so &HFFFFFFFF is -1. Text too small for
    // a double becomes 0 without an error, while the smallest denormal must survive.
    const std::vector<Case> cases = {
        {Variant(), 0.0},
        {Variant(u" 1.5e3 "), 1500.0},
        {Variant(u"-.25"), -0.25},
        {Variant(u"&H10"), 16.0},
        {Variant(u"&HFFFFFFFF"), -1.0},
        {Variant(u"0.1"), 0.1},
        {Variant(u"1e-400"), 0.0},
        {Variant(u"4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min()},
        {Variant::currency(12345), 1.2345},
        {Variant(decimal(1, 1)), 0.1},
        {Variant(std::uint8_t{9}), 9.0},
        {Variant(0.1f), static_cast<double>(0.1f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(show(c.value.typeName()));
        // Exact equality is intended: a Currency of 12345 has to give the double nearest to
        // 1.2345, the same one as the literal.
        EXPECT_EQ(c.value.toDouble(), c.expected);
    }
    // Overflow and text that is no number raise different errors, 6 and 13. "Inf" and "nan" belong
    // to the second group, although the C library's number parsers accept them.
    EXPECT_EQ(errorOf([] { (void)Variant(u"1e400").toDouble(); }), 6);
    EXPECT_EQ(errorOf([] { (void)Variant(u"abc").toDouble(); }), 13);
    EXPECT_EQ(errorOf([] { (void)Variant(u"Inf").toDouble(); }), 13);
    EXPECT_EQ(errorOf([] { (void)Variant(u"nan").toDouble(); }), 13);
}

TEST(Variant, TrimRemovesSpacesAndLowerCaseTouchesAToZ) {
    EXPECT_EQ(Variant(u"  a b  ").trimmed().asString(), u"a b");
    EXPECT_EQ(Variant(u" \ta\t ").trimmed().asString(), u"\ta\t");
    // '@' and '[' are the neighbours of A and Z in ASCII, so a range wrong by one at either end
    // would change them. The accented capital stays as it is.
    EXPECT_EQ(Variant(u"AZaz@[\u00C4").lowerCased().asString(), u"azaz@[\u00C4");
    // Null passes through as Null here, where toText() would raise 13.
    EXPECT_TRUE(Variant::null().trimmed().isNull());
    EXPECT_TRUE(Variant::null().lowerCased().isNull());
    // Other kinds become their text.
    EXPECT_EQ(Variant(std::int32_t{5}).trimmed().asString(), u"5");
    EXPECT_EQ(Variant(true).lowerCased().asString(), u"true");
    EXPECT_EQ(Variant().trimmed().asString(), u"");
    EXPECT_EQ(errorOf([] { (void)Variant(Array<Variant>(0, 0)).trimmed(); }), 13);
}

TEST(Variant, JoiningTextWithNullAppendsNothing) {
    std::u16string out = u"k=";
    Variant::null().appendTextTo(out);
    EXPECT_EQ(out, u"k=");
    Variant(2.5).appendTextTo(out);
    Variant().appendTextTo(out);
    Variant(u"|").appendTextTo(out);
    Variant(false).appendTextTo(out);
    // The pieces are "2.5" from the Double, nothing from Empty, "|" from the text and "False" from
    // the Boolean, each added after what the string already held.
    EXPECT_EQ(out, u"k=2.5|False");
    EXPECT_EQ(errorOf([&] { Variant(std::make_shared<Widget>()).appendTextTo(out); }), 13);
}

TEST(Variant, ArrayElementsOfEveryKind) {
    const Variant variants(Array<Variant>(1, std::vector<Variant>{Variant(u"a"), Variant(2.0)}));
    const Variant strings(Array<std::u16string>(0, std::vector<std::u16string>{u"s"}));
    const Variant bytes(Array<std::uint8_t>(-1, std::vector<std::uint8_t>{7, 8}));
    EXPECT_TRUE(variants.hasArrayBounds());
    EXPECT_EQ(variants.arrayLowerBound(), 1);
    EXPECT_EQ(variants.arrayUpperBound(), 2);
    EXPECT_EQ(variants.arrayElement(2).asDouble(), 2.0);
    EXPECT_EQ(strings.arrayElement(0).asString(), u"s");
    EXPECT_EQ(bytes.arrayLowerBound(), -1);
    // The lower bound is -1, so index 0 is the second element, 8, and not the first.
    EXPECT_EQ(bytes.arrayElement(0).asByte(), 8);
    EXPECT_EQ(bytes.arrayElement(0).type(), tnl::VarType::Byte);

    // An array that was never given bounds is still an array: asking whether it has bounds answers
    // false, while asking for a bound or an element raises 9.
    const Variant unbounded(Array<std::u16string>{});
    EXPECT_FALSE(unbounded.hasArrayBounds());
    EXPECT_EQ(errorOf([&] { (void)unbounded.arrayUpperBound(); }), 9);
    EXPECT_EQ(errorOf([&] { (void)unbounded.arrayElement(0); }), 9);
    EXPECT_EQ(errorOf([&] { (void)variants.arrayElement(3); }), 9);
    EXPECT_EQ(errorOf([&] { (void)bytes.arrayElement(-2); }), 9);
    // Kind is checked before index: a value that is no array raises 13, whereas a bad index into
    // an array raises 9. Even the bounds query raises 13 on Empty and does not answer false.
    EXPECT_EQ(errorOf([] { (void)Variant(u"abc").arrayElement(0); }), 13);
    EXPECT_EQ(errorOf([] { (void)Variant().hasArrayBounds(); }), 13);
}

// --- Following default values -----------------------------------------------------

constexpr std::size_t kLimit = tnl::kMaxDefaultValueDepth;
// Used for chains of links and for the mixed release below. Code that spends even one byte of a
// 512 KiB stack on each level would not get through such a chain.
constexpr std::size_t kLongChain = 1'000'000;
// Far past what recursion survives, where a million levels would be slow to build.
constexpr std::size_t kDeep = 200'000;

// Every path of the value layer that follows a default value, each checked
// against a value that stands for the text "7".
struct Path {
    const char* name;
    // Returns the verdict where the path succeeds and lets a raised error through, so one table
    // serves both the tests that expect an answer and those that expect an error.
    std::function<bool(const Variant&)> standsForSeven;
};
// Each entry enters the resolution at a different point. isEqual is tried on both sides since each
// operand is resolved, and compare uses "8" against "7" so that its answer is an order and not
// equality.
const Path kPaths[] = {
    {"toText", [](const Variant& v) { return v.toText() == u"7"; }},
    {"toLong", [](const Variant& v) { return v.toLong() == 7; }},
    {"toDouble", [](const Variant& v) { return v.toDouble() == 7.0; }},
    {"isEqual, left", [](const Variant& v) { return isEqual(v, Variant(u"7")); }},
    {"isEqual, right", [](const Variant& v) { return isEqual(Variant(u"7"), v); }},
    {"compare, right", [](const Variant& v) { return compare(Variant(u"8"), v) > 0; }},
    {"trimmed", [](const Variant& v) { return v.trimmed().asString() == u"7"; }},
};

// Chains of each kind, `length` default values deep, ending in the text "7".
struct Chain {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    Variant (*make)(std::size_t length);
};
const Chain kChains[] = {
    {"links", [](std::size_t n) { return chainOf<Link>(n, Variant(u"7")); }},
    {"echoes", [](std::size_t n) { return chainOf<Echo>(n, Variant(u"7")); }},
};

std::int32_t errorOnPath(const Path& path, const Variant& v) {
    // The verdict is dropped on purpose: only the error number counts here, and it is 0 when the
    // path returned normally.
    return errorOf([&] { (void)path.standsForSeven(v); });
}

TEST(VariantDefaultValueDepth, NestingUpToTheLimitResolvesOnEveryPath) {
    for (const Chain& chain : kChains) {
        // The limit itself is included and must still succeed; together with the next test, which
        // goes one level further, this fixes the boundary exactly.
        for (const std::size_t length : {std::size_t{1}, std::size_t{10}, kLimit}) {
            const Variant v = chain.make(length);
            for (const Path& path : kPaths)
                EXPECT_TRUE(path.standsForSeven(v)) << chain.name << " " << length << " " << path.name;
        }
    }
}

TEST(VariantDefaultValueDepth, OneLevelPastTheLimitRaises28AndLeavesNoDepthBehind) {
    for (const Chain& chain : kChains) {
        // Both chains are built before any path runs, so the value at the limit can be tried
        // straight after each failure. A depth counter that stayed raised would make that second
        // call fail.
        const Variant tooDeep = chain.make(kLimit + 1);
        const Variant atLimit = chain.make(kLimit);
        for (const Path& path : kPaths) {
            EXPECT_EQ(errorOnPath(path, tooDeep), 28) << chain.name << " " << path.name;
            // The depth counted by the failed call is given back.
            EXPECT_TRUE(path.standsForSeven(atLimit)) << chain.name << " " << path.name;
        }
    }
    try {
        (void)chainOf<Link>(kLimit + 1, Variant()).toText();
        FAIL() << "no error raised";
    } catch (const tnl::RaisedError& e) {
        // The source is the class alone, without a member. rfind with position 0 checks that the
        // description begins with the given words and leaves its ending free.
        EXPECT_EQ(show(e.source()), "Variant");
        EXPECT_EQ(show(e.description()).rfind("Out of stack space: ", 0), 0u) << show(e.description());
    }
}

TEST(VariantDefaultValueDepth, SelfReferenceCycleAndLongChainRaise28OnEveryPath) {
    const tnl::test::SelfReferences refs;
    // The first two shapes have no end, so a walk without a depth limit would never return. The
    // two chains do end in "7", and must still be refused because their end lies beyond the limit.
    const std::pair<const char*, Variant> shapes[] = {
        {"itself", Variant(refs.self)},
        {"cycle of two", Variant(refs.first)},
        {"chain of links", chainOf<Link>(kLongChain, Variant(u"7"))},
        {"chain of echoes", chainOf<Echo>(kDeep, Variant(u"7"))},
    };
    for (const auto& [name, v] : shapes)
        for (const Path& path : kPaths) EXPECT_EQ(errorOnPath(path, v), 28) << name << " " << path.name;
}

// Following through toText() recurses; the limit must leave room for it on a
// small thread stack, AddressSanitizer's larger frames included.
TEST(VariantDefaultValueDepth, LimitIsSafeOnASmallThreadStack) {
    // The chains are built out here, on the normal stack, so that the small thread spends its
    // stack on following them and not on making them.
    const Variant tooDeep = chainOf<Echo>(kLimit + 1, Variant(u"7"));
    const Variant atLimit = chainOf<Echo>(kLimit, Variant(u"7"));
    tnl::test::onThreadWithStack(512 * 1024, [&] {
        for (const Path& path : kPaths) {
            EXPECT_EQ(errorOnPath(path, tooDeep), 28) << path.name;
            // Raising early is not enough: the chain at the limit has to be followed to its end on
            // the same small stack.
            EXPECT_TRUE(path.standsForSeven(atLimit)) << path.name;
        }
    });
}

// --- Deep nesting: releasing, copying, comparing ---------------------------------------

// An array of Variants 0..0 holding `v`, moved in (a braced list would copy it).
Variant wrapped(Variant v) {
    std::vector<Variant> one;
    one.push_back(std::move(v));
    return Variant(Array<Variant>(0, std::move(one)));
}

// `depth` arrays of Variants, each the one element of the next, the innermost
// holding `bottom`.
Variant nestedArrays(std::size_t depth, const Variant& bottom) {
    Variant v = bottom;
    // Moving keeps each step at constant cost. If each step copied the nest built so far, 200,000
    // levels would take about 2 * 10^10 element copies.
    for (std::size_t i = 0; i < depth; ++i) v = wrapped(std::move(v));
    return v;
}

// How many arrays deep `v` is, and what the innermost holds, walked in a loop.
std::pair<std::size_t, const Variant*> innermost(const Variant& v) {
    std::size_t depth = 0;
    const Variant* at = &v;
    // Expects arrays of Variants with an element at index 0 on each level; another element type or
    // an empty array would raise. The returned pointer points into v, so it holds only while v
    // lives and is not changed.
    while (at->isArray()) {
        at = &at->asVariantArray()[0];
        ++depth;
    }
    return {depth, at};
}

TEST(VariantDeepNesting, DeeplyNestedArraysCopyCompareAndRelease) {
    auto bottom = std::make_shared<Widget>();
    const std::weak_ptr<Widget> watched = bottom;
    {
        Variant original = nestedArrays(kDeep, Variant(bottom));
        // From here on the nested arrays are the sole owners of the widget, so the weak pointer at
        // the end tells whether they were released down to the bottom.
        bottom.reset();
        Variant copy = original;
        const auto [depth, inner] = innermost(copy);
        EXPECT_EQ(depth, kDeep);
        // Copying duplicates the arrays at each level, but the object at the bottom is shared
        // between the copies.
        EXPECT_EQ(inner->asObject(), watched.lock());
        EXPECT_TRUE(identical(copy, original));
        // Assignment over an existing value is checked apart from copy construction, since it also
        // has to let go of the old content.
        Variant assigned(std::int32_t{1});
        assigned = original;
        EXPECT_TRUE(identical(assigned, original));
        // A difference at the very bottom is found.
        const_cast<Variant&>(*innermost(assigned).second) = Variant(std::int32_t{7});
        // Casting const away above is defined because assigned itself is not const. Only assigned
        // changed, so original still holds the widget at its bottom.
        EXPECT_FALSE(identical(assigned, original));
    }
    // The three nests have been destroyed with the block; a level left behind in any of them would
    // still keep the widget alive.
    EXPECT_TRUE(watched.expired());
}

TEST(VariantDeepNesting, CopyKeepsEveryArraysBoundsAndElements) {
    // Nested arrays of every shape side by side, so that a copy that fills
    // them out of order or loses a bound shows.
    const Variant leaf(Array<Variant>(-2, std::vector<Variant>{Variant(u"a"), Variant(std::int32_t{2})}));
    // The elements at 1 to 5 are the leaf, an array without bounds, an empty array with bounds
    // 5..4, an array that holds the leaf again one level deeper, and an array of strings.
    const Variant tree(
        Array<Variant>(1, std::vector<Variant>{leaf, Variant(Array<Variant>{}), Variant(Array<Variant>(5, 4)),
                                               Variant(Array<Variant>(0, std::vector<Variant>{leaf, Variant(3.5)})),
                                               Variant(Array<std::u16string>(0, std::vector<std::u16string>{u"s"}))}));
    const Variant copy = tree;
    ASSERT_TRUE(identical(copy, tree));
    const Array<Variant>& a = copy.asVariantArray();
    EXPECT_EQ(a.lowerBound(), 1);
    EXPECT_EQ(a[1].arrayLowerBound(), -2);
    EXPECT_EQ(a[1].arrayElement(-1).asLong(), 2);
    EXPECT_FALSE(a[2].hasArrayBounds());
    // An empty array keeps its bounds, upper 4 under lower 5, and so differs from the element
    // before it, which has none.
    EXPECT_EQ(a[3].arrayUpperBound(), 4);
    EXPECT_EQ(a[4].arrayElement(0).arrayElement(-2).asString(), u"a");
    EXPECT_EQ(a[5].asStringArray()[0], u"s");
    // Deep: the copy owns its arrays.
    EXPECT_NE(&a[4].asVariantArray()[0].asVariantArray(),
              &tree.asVariantArray()[4].asVariantArray()[0].asVariantArray());
    // Bounds count in identity at every level.
    Variant shifted = tree;
    // The replacement has the leaf's elements but starts at -1 and not at -2, two levels down, so
    // nothing but that bound can make the trees differ.
    shifted.asVariantArray()[4].asVariantArray()[0] =
        Variant(Array<Variant>(-1, std::vector<Variant>{Variant(u"a"), Variant(std::int32_t{2})}));
    EXPECT_FALSE(identical(shifted, tree));
}

// Every way a Variant lets go of what it holds: going out of scope, taking a
// value of another kind, taking another object, and being overwritten inside
// an array.
TEST(VariantDeepNesting, LongChainsOfObjectsAreReleasedEveryWay) {
    const std::pair<const char*, std::function<void(Variant&)>> ways[] = {
        {"destroyed", [](Variant& v) { Variant gone = std::move(v); }},
        {"assigned another kind", [](Variant& v) { v = Variant(1.5); }},
        {"assigned another object", [](Variant& v) { v = Variant(std::make_shared<Widget>()); }},
        {"overwritten in an array",
         [](Variant& v) {
             // The array takes over the chain and outlives the overwriting, so the release is
             // caused by assigning the element and not by destroying the array.
             Variant a = wrapped(std::move(v));
             a.asVariantArray()[0] = Variant();
         }},
    };
    for (const auto& [name, letGo] : ways) {
        auto tail = std::make_shared<Link>();
        const std::weak_ptr<Link> watched = tail;
        Variant head = chainOf<Link>(kDeep, Variant(tail));
        // After this the chain alone owns its tail, and the tail can expire only when the release
        // has passed through all the links before it.
        tail.reset();
        letGo(head);
        // head is still in scope at this point, so the chain must have been freed by the tested
        // way itself and not by the destruction of head at the end of the loop body.
        EXPECT_TRUE(watched.expired()) << name;
    }
}

// Releasing on a small stack, with objects and arrays mixed along the chain.
TEST(VariantDeepNesting, MixedChainIsReleasedOnASmallThreadStack) {
    auto tail = std::make_shared<Widget>();
    const std::weak_ptr<Widget> watched = tail;
    Variant head(tail);
    tail.reset();
    for (std::size_t i = 0; i < kLongChain; ++i) {
        // Arrays and links alternate, so a release that loops within one sort but recurses when
        // changing to the other would still go down a million levels.
        if (i % 2 == 0) {
            head = wrapped(std::move(head));
        } else {
            auto link = std::make_shared<Link>();
            link->next = std::move(head);
            // link is a second owner until this iteration ends; then head alone holds the chain
            // again, which the release below depends on.
            head = Variant(link);
        }
    }
    // Building and moving happened on the normal stack; the assignment of Empty, which frees the
    // whole chain, is the one step run on the small thread.
    tnl::test::onThreadWithStack(512 * 1024, [&] { head = Variant(); });
    EXPECT_TRUE(watched.expired());
}

}  // namespace
