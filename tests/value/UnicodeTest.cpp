// UTF-8 <-> UTF-16 conversion, including surrogate pairs and ill-formed input,
// and the A-Z lower-casing and space trimming used for keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnel/value/Unicode.h>

namespace {

TEST(Unicode, RoundTripsBetweenUtf8AndUtf16) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The rows sit at the edges of the sequence lengths, such as U+FFFF for three bytes and
    // U+10FFFF for four. The last row gives its length of 3 explicitly, because a plain literal
    // would end at the embedded NUL.
    const std::vector<Case> cases = {
        {"", u""},
        {"key:0041", u"key:0041"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tnl::utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(tnl::utf8FromUtf16(c.utf16), c.utf8);
    }
    // U+1F600 lies above U+FFFF and needs the pair D83D DE00, so the size counts code units and
    // not characters.
    EXPECT_EQ(tnl::utf16FromUtf8("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(Unicode, IllFormedUtf8BecomesOneReplacementPerMaximalPart) {
    struct Case {
        std::string utf8;
        std::u16string expected;
    };
    // A part is the longest start of a sequence that could still become valid. E2 82 is such a
    // start and gives one U+FFFD, while C0 can start nothing and E0 does not allow 80 next, so
    // there each byte counts alone. The byte that breaks a sequence is read afresh, so the "A"
    // survives. Some literals are split because a hex escape would swallow a following hex digit.
    const std::vector<Case> cases = {
        {"\x80", u"\uFFFD"},
        {"\xFF"
         "a",
         u"\uFFFDa"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                            // truncated at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"\xF0\x9F\x98"
         "\xC3\xA9",
         u"\uFFFD\u00E9"},
    };
    for (const Case& c : cases) EXPECT_EQ(tnl::utf16FromUtf8(c.utf8), c.expected);
}

TEST(Unicode, UnpairedSurrogateBecomesReplacement) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(tnl::utf8FromUtf16(u"\xD800"), fffd);
    EXPECT_EQ(tnl::utf8FromUtf16(u"a\xDC00"
                                 "b"),
              "a" + fffd + "b");
    // Low before high is no pair, so each half is replaced separately; in the other order the same
    // units would encode U+10000.
    EXPECT_EQ(tnl::utf8FromUtf16(u"\xDC00\xD800"), fffd + fffd);
    EXPECT_EQ(tnl::utf8FromUtf16(u"\xD83D"
                                 "x"),
              fffd + "x");
}

TEST(Unicode, AsciiLowerTouchesOnlyAToZ) {
    std::u16string all;
    // The range runs past ASCII to U+024F, so accented Latin capitals, which have lower-case forms
    // in Unicode, are shown to stay unchanged.
    for (char32_t c = 0; c < 0x250; ++c) all.push_back(static_cast<char16_t>(c));
    const std::u16string lowered = tnl::asciiLower(all);
    ASSERT_EQ(lowered.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const char16_t c = all[i];
        const char16_t expected = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        EXPECT_EQ(lowered[i], expected) << "code unit " << i;
        EXPECT_EQ(tnl::asciiLower(c), expected) << "code unit " << i;
        // The predicate must be true for exactly the units that lowering changes.
        EXPECT_EQ(tnl::isAsciiUpper(c), expected != c) << "code unit " << i;
    }
    EXPECT_EQ(tnl::asciiLower(u"\U0001F600AB"), u"\U0001F600ab");
}

TEST(Unicode, TrimSpacesRemovesSpacesOnly) {
    struct Case {
        std::u16string in, out;
    };
    // Tabs, line ends, U+00A0 and U+3000 are kept and also stop the trimming: in the third case
    // the outer spaces go, but those beside the x stay because they lie inside the line ends.
    const std::vector<Case> cases = {
        {u"  a b  ", u"a b"}, {u"\ta\t", u"\ta\t"}, {u" \n x \r ", u"\n x \r"},
        {u"     ", u""},      {u"", u""},           {u"\u00A0a\u3000", u"\u00A0a\u3000"},
    };
    for (const Case& c : cases) EXPECT_EQ(tnl::trimSpaces(c.in), c.out);
}

}  // namespace
