// Tests of the system code page: every byte survives a round trip, the
// 0x80-0x9F block maps as Windows maps it, characters without a byte become
// one "?" each, UTF-8 mode, and a refused code page changes nothing.
#include <tarnel/value/CodePage.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <tarnel/value/RaisedError.h>

namespace tnl {
namespace {

// Leaves the process's code page as each test found it.
class CodePageTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = systemCodePage(); }
    void TearDown() override { setSystemCodePage(saved_); }

  private:
    std::uint32_t saved_ = 0;
};

#ifndef _WIN32
TEST(CodePageDefault, IsWindows1252OnPosix) {
    EXPECT_EQ(systemCodePage(), kCodePageWindows1252);
}
#endif

TEST_F(CodePageTest, Windows1252RoundTripsEveryByte) {
    setSystemCodePage(kCodePageWindows1252);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));

    const std::u16string text = fromSystemCodePage(all);
    ASSERT_EQ(text.size(), 256u);
    EXPECT_EQ(toSystemCodePage(text), all);
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(toSystemCodePage(fromSystemCodePage(one)), one) << "byte " << b;
    }
}

TEST_F(CodePageTest, Windows1252MapsBytesAsWindowsDoes) {
    setSystemCodePage(kCodePageWindows1252);
    struct Case {
        unsigned char byte;
        char16_t unit;
    };
    const Case cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160},
        {0x8D, 0x008D}, {0x8E, 0x017D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x91, 0x2018}, {0x96, 0x2013}, {0x99, 0x2122},
        {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const Case& c : cases) {
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(fromSystemCodePage(byte), std::u16string(1, c.unit)) << "byte " << int{c.byte};
        EXPECT_EQ(toSystemCodePage(std::u16string(1, c.unit)), byte) << "unit " << int{c.unit};
    }
}

TEST_F(CodePageTest, Windows1252TurnsEachUnmappableCharacterIntoOneQuestionMark) {
    setSystemCodePage(kCodePageWindows1252);
    struct Case {
        const char* what;
        std::u16string text;
        std::string bytes;
    };
    const Case cases[] = {
        // U+0080 and U+0099 have no byte: 0x80 and 0x99 stand for other characters.
        {"C1 control taken by another character", u"\u0080\u0099", "??"},
        {"Latin Extended-A outside the table", u"\u0100", "?"},
        {"CJK ideograph", u"a\u4E2Db", "a?b"},
        {"surrogate pair is one character", u"x\U0001F600y", "x?y"},
        {"two pairs in a row", u"\U0001F600\U0001F601", "??"},
        {"unpaired high surrogate", std::u16string{u'a', char16_t{0xD800}, u'b'}, "a?b"},
        {"unpaired low surrogate", std::u16string{char16_t{0xDC00}}, "?"},
        {"high surrogate at the end", std::u16string{u'a', char16_t{0xDBFF}}, "a?"},
        {"mapped and unmapped mixed", u"\u20AC\u2603\u0178", "\x80?\x9F"},
    };
    for (const Case& c : cases) EXPECT_EQ(toSystemCodePage(c.text), c.bytes) << c.what;
}

TEST_F(CodePageTest, Utf8ModeConvertsBothWays) {
    setSystemCodePage(kCodePageUtf8);
    EXPECT_EQ(systemCodePage(), kCodePageUtf8);
    const std::u16string text = u"a\u00E9\u20AC\U0001F600";
    const std::string bytes = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(toSystemCodePage(text), bytes);
    EXPECT_EQ(fromSystemCodePage(bytes), text);
    // A byte that is a character in 1252 is no text of its own in UTF-8.
    EXPECT_EQ(fromSystemCodePage("\x80"), u"\uFFFD");
}

// Savers convert a file piece by piece; in both code pages converted here
// without the system, any cut between two UTF-16 units that is not inside a
// surrogate pair gives the bytes of the whole, lone surrogates included.
TEST_F(CodePageTest, AppendingPiecesGivesTheBytesOfTheWhole) {
    const std::u16string text = u"a\u00E9\u20AC\U0001F600\xD800x\xDC00\u0100\u0081\r\nz";
    for (const std::uint32_t codePage : {kCodePageWindows1252, kCodePageUtf8}) {
        SCOPED_TRACE(codePage);
        setSystemCodePage(codePage);
        const std::string whole = toSystemCodePage(text);
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            if (cut > 0 && cut < text.size() && text[cut - 1] == 0xD83D && text[cut] == 0xDE00) continue;
            SCOPED_TRACE(cut);
            std::string pieces = "head";
            appendSystemCodePage(pieces, std::u16string_view(text).substr(0, cut));
            appendSystemCodePage(pieces, std::u16string_view(text).substr(cut));
            EXPECT_EQ(pieces, "head" + whole);
        }
    }
}

TEST_F(CodePageTest, RefusesUnsupportedCodePageAndKeepsTheCurrentOne) {
    setSystemCodePage(kCodePageUtf8);
    const std::uint32_t refused[] = {
        0,   1,    12345, 0xFFFFFFFFu,
#ifndef _WIN32
        437, 1251, 65000,
#endif
    };
    for (const std::uint32_t codePage : refused) {
        try {
            setSystemCodePage(codePage);
            ADD_FAILURE() << "code page " << codePage << " was accepted";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), errInvalidArgument) << "code page " << codePage;
        }
        EXPECT_EQ(systemCodePage(), kCodePageUtf8) << "code page " << codePage;
    }
}

}  // namespace
}  // namespace tnl
