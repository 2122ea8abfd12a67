// Array: bounds, arrays without bounds, checked indexing and re-sizing; every
// failure is error 9 with a description naming the bounds and the index.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <tarnel/value/Array.h>
#include <tarnel/value/RaisedError.h>
#include "tests/support/Checks.h"

namespace {

using tnl::Array;
using tnl::test::errorOf;

// Builds arrays of text and of bytes, from two bounds or from a lower bound and a vector, then
// reads, writes and re-sizes them. Failing calls go through errorOf, which gives the number of the
// error raised, or 0 when there is none. Each test makes its own arrays, and only the last one
// changes the bounds of an existing array.
TEST(Array, BoundsAndValueInitialisedElements) {
    const Array<std::u16string> a(1, 3);
    EXPECT_TRUE(a.hasBounds());
    EXPECT_EQ(a.lowerBound(), 1);
    EXPECT_EQ(a.upperBound(), 3);
    EXPECT_EQ(a.size(), 3);
    for (std::int32_t i = 1; i <= 3; ++i) EXPECT_EQ(a[i], u"");

    // The upper bound follows from the element count: -2 + 3 - 1 = 0, so index 0 is the last
    // element.
    const Array<std::uint8_t> b(-2, std::vector<std::uint8_t>{10, 20, 30});
    EXPECT_EQ(b.lowerBound(), -2);
    EXPECT_EQ(b.upperBound(), 0);
    EXPECT_EQ(b[-2], 10);
    EXPECT_EQ(b[0], 30);
}

TEST(Array, WithoutBoundsHoldsNothingAndRaises9WhenAskedForABound) {
    const Array<std::u16string> none;
    EXPECT_FALSE(none.hasBounds());
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(errorOf([&] { (void)none.lowerBound(); }), 9);
    EXPECT_EQ(errorOf([&] { (void)none.upperBound(); }), 9);
    EXPECT_EQ(errorOf([&] { (void)none[0]; }), 9);
}

TEST(Array, BoundedButEmpty) {
    // An upper bound one below the lower is allowed and gives size -1 - 0 + 1 = 0: the bounds can
    // be read, but no index fits.
    const Array<std::uint8_t> empty(0, -1);
    EXPECT_TRUE(empty.hasBounds());
    EXPECT_EQ(empty.size(), 0);
    EXPECT_EQ(empty.upperBound(), -1);
    EXPECT_EQ(errorOf([&] { (void)empty[0]; }), 9);
    EXPECT_EQ(errorOf([&] { (void)empty[-1]; }), 9);
}

TEST(Array, IndexOutsideTheBoundsRaises9NamingThem) {
    Array<std::u16string> a(1, 3);
    struct Case {
        std::int32_t index;
        int expected;
    };
    const std::vector<Case> cases = {{0, 9},
                                     {1, 0},
                                     {3, 0},
                                     {4, 9},
                                     {-1, 9},
                                     {std::numeric_limits<std::int32_t>::min(), 9},
                                     {std::numeric_limits<std::int32_t>::max(), 9}};
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { a[c.index].push_back(u'x'); }), c.expected) << "index " << c.index;
    }
    try {
        (void)a[4];
        ADD_FAILURE() << "no error raised";
    } catch (const tnl::RaisedError& e) {
        EXPECT_NE(e.description().find(u"1 to 3"), std::u16string::npos);
        EXPECT_NE(e.description().find(u"found 4"), std::u16string::npos);
    }
}

// The distance from lo to hi is 4294967295, too large for an int32, so the check must not subtract
// in that type.
TEST(Array, BoundsAtTheEndsOfTheIndexRange) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    Array<std::uint8_t> low(lo, lo + 1);
    low[lo] = 1;
    low[lo + 1] = 2;
    EXPECT_EQ(low.upperBound(), lo + 1);
    EXPECT_EQ(errorOf([&] { (void)low[hi]; }), 9);
    Array<std::uint8_t> high(hi - 1, hi);
    high[hi] = 3;
    EXPECT_EQ(high[hi], 3);
    EXPECT_EQ(errorOf([&] { (void)high[lo]; }), 9);
}

TEST(Array, RedimChecksBoundsAndPreserveKeepsWhatFits) {
    Array<std::u16string> a(0, std::vector<std::u16string>{u"a", u"b", u"c"});
    EXPECT_EQ(errorOf([&] { a.redim(5, 3); }), 9);
    EXPECT_EQ(a.upperBound(), 2);  // unchanged after the failure
    // Takes only a new upper bound; the lower one stays 0, and "c" is dropped.
    a.redimPreserve(1);
    EXPECT_EQ(a.upperBound(), 1);
    EXPECT_EQ(a[1], u"b");
    a.redimPreserve(3);
    EXPECT_EQ(a[1], u"b");
    EXPECT_EQ(a[3], u"");
    // Without Preserve both bounds may move and the old elements are not kept.
    a.redim(2, 2);
    EXPECT_EQ(a.lowerBound(), 2);
    EXPECT_EQ(a[2], u"");
    a.erase();
    EXPECT_FALSE(a.hasBounds());
    EXPECT_EQ(errorOf([&] { (void)a.upperBound(); }), 9);
    // Two below the lower bound is refused, unlike the one below that makes an empty array.
    EXPECT_EQ(errorOf([] { Array<std::uint8_t> bad(1, -1); }), 9);
}

}  // namespace
