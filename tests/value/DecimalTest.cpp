// Decimal: exact text, comparison by value across scales and signs, and the
// conversions from and to integers and doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tarnel/value/Decimal.h>
#include <tarnel/value/Unicode.h>

namespace {

using tnl::Decimal;

// The value is (hi * 2^64 + lo) / 10^scale, so make(0, 15, 1) is 1.5 and make(1, 0, 0) is
// 18446744073709551616. The fields are set directly, so 15 at scale 1 and 150 at scale 2 stay
// different representations of one number, and a negative zero can be built.
Decimal make(std::uint32_t hi, std::uint64_t lo, std::uint8_t scale, bool negative = false) {
    Decimal d;
    d.hi32 = hi;
    d.lo64 = lo;
    d.scale = scale;
    d.sign = negative ? Decimal::negativeSign : std::uint8_t{0};
    return d;
}

// Together with a hi of 0xFFFFFFFF this gives the largest 96-bit mantissa, 2^96 - 1 =
// 79228162514264337593543950335.
constexpr std::uint64_t kAllOnes = std::numeric_limits<std::uint64_t>::max();

std::string text(const Decimal& d) {
    return tnl::utf8FromUtf16(d.toText());
}

TEST(Decimal, TextIsExact) {
    struct Case {
        Decimal value;
        const char* expected;
    };
    // Trailing zeros go only after the decimal point: 150 at scale 2 prints "1.5", but 100 at
    // scale 0 keeps its zeros. Zero loses both its scale and its sign.
    const std::vector<Case> cases = {
        {make(0, 15, 1), "1.5"},
        {make(0, 150, 2), "1.5"},
        {make(0, 100, 0), "100"},
        {make(0, 1, 3), "0.001"},
        {make(0, 125, 1, true), "-12.5"},
        {make(0, 0, 5), "0"},
        {make(0, 0, 0, true), "0"},
        {make(0, 1, 28), "0.0000000000000000000000000001"},
        {make(0xFFFFFFFFu, kAllOnes, 0), "79228162514264337593543950335"},
        {make(0xFFFFFFFFu, kAllOnes, 28, true), "-7.9228162514264337593543950335"},
        {make(1, 0, 0), "18446744073709551616"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.value), c.expected);
}

TEST(Decimal, ComparesByValue) {
    struct Case {
        Decimal a, b;
        std::strong_ordering expected;
    };
    // Neither the mantissa nor the scale decides alone. The row with the largest mantissa at
    // scales 0 and 28 has equal mantissas on both sides, and bringing them to one scale multiplies
    // one by 10^28, far past 96 bits.
    const std::vector<Case> cases = {
        {make(0, 150, 2), make(0, 15, 1), std::strong_ordering::equal},
        {make(0, 0, 0, true), make(0, 0, 7), std::strong_ordering::equal},
        {make(0, 1, 0, true), make(0, 0, 0), std::strong_ordering::less},
        {make(0, 2, 0, true), make(0, 1, 0, true), std::strong_ordering::less},
        {make(0, 1, 28), make(0, 0, 0), std::strong_ordering::greater},
        {make(0xFFFFFFFFu, kAllOnes, 0), make(0xFFFFFFFFu, kAllOnes, 28), std::strong_ordering::greater},
        // 10^28 at scale 28 is 1: alignment needs more than 96 bits.
        {make(0x204FCE5Eu, 0x3E25026110000000u, 28), make(0, 1, 0), std::strong_ordering::equal},
        {make(1, 0, 0), make(0, kAllOnes, 0), std::strong_ordering::greater},
        {make(0, 19, 1), make(0, 2, 0), std::strong_ordering::less},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.a) + " vs " + text(c.b));
        EXPECT_EQ(compareValue(c.a, c.b), c.expected);
        // Applying 0 <=> to an ordering reverses it, less becoming greater and equal staying
        // equal, so each row also checks the swapped operands.
        EXPECT_EQ(compareValue(c.b, c.a), 0 <=> c.expected);
    }
    EXPECT_EQ(text(make(0x204FCE5Eu, 0x3E25026110000000u, 28)), "1");
}

TEST(Decimal, FromInt64AndToDouble) {
    // The magnitude of the smallest int64 is 2^63, which int64 itself cannot hold, so a conversion
    // that negates in 64 signed bits would overflow here.
    EXPECT_EQ(text(Decimal::fromInt64(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(text(Decimal::fromInt64(42)), "42");
    EXPECT_EQ(text(Decimal::fromInt64(0)), "0");
    // The doubles are compared exactly on purpose: the result must be the double nearest to the
    // decimal value, the same one the compiler picks for the literal.
    EXPECT_EQ(make(0, 1, 1).toDouble(), 0.1);
    EXPECT_EQ(make(0, 25, 1, true).toDouble(), -2.5);
    EXPECT_EQ(make(0xFFFFFFFFu, kAllOnes, 0).toDouble(), 79228162514264337593543950335.0);
    EXPECT_EQ(make(0, 0, 0).toDouble(), 0.0);
}

TEST(Decimal, FromDoubleKeepsTheShortestDigits) {
    struct Case {
        double value;
        const char* expected;  // nullptr: does not fit
    };
    // The double 0.1 is really 0.1000000000000000055..., so digits come from the shortest text
    // that identifies it. Past 28 places the value is rounded with ties to even: 1.5e-28 and
    // 2.5e-28 both give 2e-28, and 1e-30 gives 0. 1e29 exceeds 2^96 - 1 and has no Decimal.
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {1e28, "10000000000000000000000000000"},
        {1e-30, "0"},
        {1.5e-28, "0.0000000000000000000000000002"},
        {2.5e-28, "0.0000000000000000000000000002"},
        {-0.0, "0"},
        {1e29, nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto d = Decimal::fromDouble(c.value);
        if (c.expected == nullptr) {
            EXPECT_FALSE(d.has_value());
        } else {
            // This has to be an ASSERT, because the lines below dereference the optional.
            ASSERT_TRUE(d.has_value());
            EXPECT_EQ(text(*d), c.expected);
            EXPECT_LE(d->scale, Decimal::maxScale);
        }
    }
    // The text cannot show this, since a negative zero prints "0" as well, so the sign is asked of
    // the value itself.
    EXPECT_FALSE(Decimal::fromDouble(-0.0)->isNegative());
}

}  // namespace
