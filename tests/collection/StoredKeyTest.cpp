// Tests of the stored-key form: encoding with and without folding, decoding
// of every shape a stored text can take (partial groups, non-hex groups,
// prefix in either case), and which stored texts count as their own canonical
// encoding, at the edges of A-Z where folding makes the difference; and the
// stored form's words as a hash reads them.
#include "collection/StoredKey.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/KeyText.h"

namespace tnl::detail {

namespace {

using test::narrow;

TEST(StoredKeyTest, EncodesEachUnitAsFourUpperCaseDigits) {
    const struct {
        std::u16string_view text;
        bool fold;
        std::u16string_view stored;
    } cases[] = {
        {u"", false, u"key:"},          {u"Ab", false, u"key:00410062"},
        {u"Ab", true, u"key:00610062"}, {u"\u00C9\uFFFF", true, u"key:00C9FFFF"},  // only A-Z fold
        {u"Z[", true, u"key:007A005B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.text));
        EXPECT_EQ(encodeStoredKey(c.text, c.fold), c.stored);
        EXPECT_EQ(storedKeyLength(c.text.size()), c.stored.size());
    }
}

// A key read as ASCII bytes encodes as the same key widened does: every byte
// below 0x80, A-Z folding or not.
// The words a hash reads from the stored form, made without it: the prefix,
// and for every unit the four digits encode writes, byte for byte.
TEST(StoredKeyTest, GroupWordsAreTheBytesOfTheEncodedForm) {
    const auto wordOf = [](std::u16string_view digits) {
        std::uint64_t word = 0;
        std::memcpy(&word, digits.data(), sizeof word);
        return word;
    };
    EXPECT_EQ(storedKeyPrefixWord(), wordOf(kStoredKeyPrefix));
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string stored = encodeStoredKey(std::u16string(1, static_cast<char16_t>(unit)), false);
        ASSERT_EQ(storedKeyGroupWord(static_cast<char16_t>(unit)), wordOf(stored.substr(kStoredKeyPrefix.size())))
            << "unit " << unit;
    }
}

TEST(StoredKeyTest, AsciiBytesEncodeAsTheirWidenedText) {
    std::string ascii;
    for (int b = 0; b < 0x80; ++b) ascii += static_cast<char>(b);
    const std::u16string wide(ascii.begin(), ascii.end());
    for (const bool fold : {false, true}) {
        SCOPED_TRACE(fold);
        std::u16string out(storedKeyLength(ascii.size()), u'?');
        encodeStoredKeyAsciiInto(out.data(), ascii, fold);
        EXPECT_EQ(out, encodeStoredKey(wide, fold));
        EXPECT_EQ(out.substr(kStoredKeyPrefix.size() + 4 * 0x41, 8), fold ? u"00610062" : u"00410042");
    }
}

TEST(StoredKeyTest, DecodesWholeGroupsAndReplacesNonHexOnes) {
    const struct {
        std::u16string_view stored;
        bool fold;
        std::u16string_view text;
    } cases[] = {
        {u"key:00410062", false, u"Ab"},
        {u"key:004a", false, u"J"},   // lower-case digits read too
        {u"key:00410", false, u"A"},  // a trailing partial group is dropped
        {u"key:004", false, u""},
        {u"key:00G1", false, u"\uFFFD"},
        {u"KEY:0041", true, u"A"},         // the prefix matches in any case while folding
        {u"KEY:0041", false, u"\uFFFDA"},  // otherwise "KEY:" is a group of its own
        {u"plain", false, u"\uFFFD"},
        {u"key", false, u""},
        // units past 0xFF whose low byte is a hex digit ('A', '0', 'a') are no digits
        {u"key:0\u0141\u0130A0041", false, u"\uFFFDA"},
        {u"key:\u0161\u0161\u0161\u0161", true, u"\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.stored));
        EXPECT_EQ(decodeStoredKey(c.stored, c.fold), c.text);
    }
}

TEST(StoredKeyTest, EveryUnitInEveryDigitPlaceReadsAsItsHexValueOrNone) {
    for (std::size_t place = 0; place < kStoredKeyGroup; ++place) {
        for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
            std::u16string stored = u"key:1111";
            stored[kStoredKeyPrefix.size() + place] = static_cast<char16_t>(unit);
            int digit = -1;
            if (unit >= u'0' && unit <= u'9') digit = static_cast<int>(unit - u'0');
            if (unit >= u'A' && unit <= u'F') digit = static_cast<int>(unit - u'A' + 10);
            const int anyCaseDigit = unit >= u'a' && unit <= u'f' ? static_cast<int>(unit - u'a' + 10) : digit;
            const auto unitWith = [place](int d) {
                return static_cast<char16_t>(0x1111 + ((d - 1) << (4 * (kStoredKeyGroup - 1 - place))));
            };
            const std::u16string decoded = decodeStoredKey(stored, false);
            ASSERT_EQ(decoded.size(), 1u);
            ASSERT_EQ(decoded[0], anyCaseDigit < 0 ? u'\uFFFD' : unitWith(anyCaseDigit)) << "unit " << unit;
            ASSERT_EQ(isStoredKeyForm(stored), digit >= 0) << "unit " << unit;
        }
    }
}

TEST(StoredKeyTest, CanonicalFormIsUpperCaseGroupsThatFoldingWouldWriteAgain) {
    const struct {
        std::u16string_view stored;
        bool fold;
        bool encodedForm;  // "key:" and whole upper-case groups, whatever the folding
        bool canonical;
    } cases[] = {
        {u"key:", false, true, false},  // the empty key is stored as no key
        {u"key:0041", false, true, true},   {u"key:0040", true, true, true},    {u"key:0041", true, true, false},
        {u"key:004F", true, true, false},   {u"key:0050", true, true, false},   {u"key:005A", true, true, false},
        {u"key:005B", true, true, true},    {u"key:0061", true, true, true},    {u"key:006100", false, false, false},
        {u"key:004a", false, false, false}, {u"KEY:0041", false, false, false}, {u"key:00G1", false, false, false},
        {u"kex:0041", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(narrow(c.stored) + (c.fold ? " folding" : ""));
        EXPECT_EQ(storedKeyEncodesToItself(c.stored, c.fold), c.canonical);
        EXPECT_EQ(isStoredKeyForm(c.stored), c.encodedForm);
    }
}

TEST(StoredKeyTest, EveryEncodingDecodesBackAndIsCanonical) {
    for (const bool fold : {false, true}) {
        for (unsigned unit = 1; unit <= 0xFFFF; unit += 37) {
            const std::u16string text{u'x', static_cast<char16_t>(unit)};
            const std::u16string stored = encodeStoredKey(text, fold);
            SCOPED_TRACE(narrow(stored));
            EXPECT_TRUE(storedKeyEncodesToItself(stored, fold));
            const char16_t expected =
                fold && unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : static_cast<char16_t>(unit);
            EXPECT_EQ(decodeStoredKey(stored, fold), (std::u16string{u'x', expected}));
        }
    }
}

TEST(StoredKeyTest, VisitsTheUnitsOfTheEncodedFormUntilTold) {
    std::u16string seen;
    EXPECT_TRUE(forEachStoredKeyUnit(u"key:00410042", [&seen](char16_t unit) {
        seen += unit;
        return true;
    }));
    EXPECT_EQ(seen, u"AB");
    seen.clear();
    EXPECT_FALSE(forEachStoredKeyUnit(u"key:004100420043", [&seen](char16_t unit) {
        seen += unit;
        return unit != u'B';
    }));
    EXPECT_EQ(seen, u"AB");
}

// The visit reads eight digits at a time where it can: it must hand over the
// same units and give the same answer as reading group by group, wherever in
// a pair a bad digit stands and whichever unit the callback stops at.
TEST(StoredKeyTest, VisitsPairsOfGroupsAsGroupByGroup) {
    // Digits at the edges of each range, lower case, and units whose low byte
    // is a digit or whose value is above 0x7FFF.
    const char16_t digits[] = {u'0', u'9', u'A', u'F', u'7',  u'C',   u'/',   u':',   u'@', u'G',
                               u'a', u'f', u'`', 0x80, 0x130, 0x8030, 0xFF10, 0xFFFF, u' '};
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    for (int round = 0; round < 4000; ++round) {
        std::u16string stored(kStoredKeyPrefix);
        const std::uint32_t groups = next(7);
        // Mostly good digits, so that long good runs meet a bad one anywhere.
        for (std::uint32_t i = 0; i < groups * kStoredKeyGroup; ++i)
            stored += next(5) != 0 ? kUpperHexDigits[next(16)] : digits[next(std::size(digits))];
        const std::uint32_t stopAt = next(groups + 2);

        std::u16string expected;
        bool expectedAnswer = true;
        for (std::size_t g = kStoredKeyPrefix.size(); g < stored.size(); g += kStoredKeyGroup) {
            const int value = hexGroupValue(std::u16string_view(stored).substr(g, kStoredKeyGroup), false);
            if (value < 0) {
                expectedAnswer = false;
                break;
            }
            expected += static_cast<char16_t>(value);
            if (expected.size() == stopAt) {
                expectedAnswer = false;
                break;
            }
        }
        std::u16string seen;
        const bool answer = forEachStoredKeyUnit(stored, [&seen, stopAt](char16_t unit) {
            seen += unit;
            return seen.size() != stopAt;
        });
        ASSERT_EQ(answer, expectedAnswer) << narrow(stored) << " stopping at " << stopAt;
        ASSERT_EQ(seen, expected) << narrow(stored) << " stopping at " << stopAt;
    }
}

}  // namespace

}  // namespace tnl::detail
