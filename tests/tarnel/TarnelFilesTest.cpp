// Tests of Tarnel's text file and dump file: the exact bytes written, what
// loading makes of hand-made files, and that a failed save or a bad file
// never costs the data already there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Variant.h>
#include "tests/support/AllocationGate.h"
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TarnelSnapshot.h"
#include "tests/tarnel/SuffixClashes.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl {
namespace {

namespace fs = std::filesystem;
using test::expectUnchanged;
using test::FaultyFileSystem;
using test::namesIn;
using test::readBytes;
using test::ScopedFileSystem;
using test::snapshot;
using test::Snapshot;

// Takes two hex digits at a time and skips spaces between pairs, so "0200 6B61" gives the bytes 02
// 00 6B 61. A space must not split a pair: "0 2" would be read as two bytes, 00 and 02. A
// character that is no hex digit where a pair starts makes std::stoi throw and ends the test.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// ASSERT_TRUE leaves only this helper when the write fails. The calling test is marked as failed
// but runs on, so a later mismatch in the same test may be just the result of a file that was not
// written.
void writeRaw(const fs::path& p, std::string_view bytes) {
    ASSERT_TRUE(test::writeBytes(p, bytes)) << p;
}

std::u16string u16(const fs::path& p) {
    return p.u16string();
}

// A few items, keyed and keyless, that a failed load must leave alone.
void fillKept(Tarnel& t) {
    // Other tests count on exactly three items here: expectRefused looks for a count of 3, and
    // appending a file of two lines must give 5. The middle item has no key, so a load that fails
    // to put keys back in place shows up as well.
    t.Add(u"kept one", u"k1");
    t.Add(std::int32_t{42});
    t.Add(u"kept three", u"k3");
}

// A scratch folder of its own per test, a recording host, and the code page
// the files are specified in.
class FilesTest : public testing::Test {
  protected:
    // The code page belongs to the whole process and several tests switch it to UTF-8. Setting it
    // both before and after each test keeps such a switch from reaching the next test, even when
    // an assertion ends a test early.
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }
    void TearDown() override { setSystemCodePage(kCodePageWindows1252); }
    fs::path at(std::string_view name) const { return folder_ / name; }

    // The order of these members matters: scopedHost_ refers to recorder_, so it has to be built
    // after it and destroyed before it.
    test::ScratchFolder folder_{"tarnel-files"};
    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
};

// =============================================================================
// Text file
// =============================================================================

using TarnelTextFile = FilesTest;

TEST_F(TarnelTextFile, WritesValuesJoinedByCrLf) {
    Tarnel t;
    t.Add(u"line one");
    t.Add(u"line two");
    t.Add(u"line three");
    ASSERT_TRUE(t.toTextFile(u16(at("three.txt"))));
    EXPECT_EQ(readBytes(at("three.txt")), "line one\r\nline two\r\nline three");
    // 8 + 2 + 8 + 2 + 10 = 30 bytes: the pairs stand between the values, with none after the last.
    // A closing CR LF would read back as a fourth, empty item.
    EXPECT_EQ(readBytes(at("three.txt"))->size(), 30u);

    Tarnel reader;
    EXPECT_EQ(reader.fromTextFile(u16(at("three.txt"))), 3);
    EXPECT_TRUE(identical(reader.Item(std::int16_t{2}), Variant(u"line two")));
}

TEST_F(TarnelTextFile, WritesTextFormsAndAPlaceholderForObjects) {
    Tarnel t;
    t.Add(true);
    t.Add(std::int32_t{-5});
    // An empty Variant has an empty text form but still takes a line, which is why the expected
    // bytes hold two CR LF pairs in a row between -5 and 2.5.
    t.Add(Variant());
    t.Add(2.5);
    t.Add(std::make_shared<Collection>());
    t.Add(Variant::error(7));
    ASSERT_TRUE(t.toTextFile(u16(at("kinds.txt"))));
    EXPECT_EQ(readBytes(at("kinds.txt")),
              "True\r\n-5\r\n\r\n2.5\r\n[ invalid can not save Collection object ]\r\nError 7");
}

// The bytes of every kind of value in both code pages written without the
// system: whole numbers at their ends, text that converts character by
// character (a pair is one character, a lone surrogate and a CR LF inside a
// value next to each other), and an object after lines already made, which
// sends the save over to the copied values.
TEST_F(TarnelTextFile, WritesEveryKindAsTheBytesOfItsTextForm) {
    struct Line {
        Variant value;
        const char* cp1252;
        const char* utf8;
    };
    // 125 with scale 1 and the negative sign is -12.5.
    Decimal negative;
    negative.scale = 1;
    negative.sign = Decimal::negativeSign;
    negative.lo64 = 125;
    // Currency is held in ten-thousandths, so 25000 prints as 2.5. Date 1.5 is one and a half days
    // after midnight of 12/30/1899, so noon of 12/31. In the text with two lone surrogates only
    // the CR LF keeps them from forming a pair: each must give its own "?" or U+FFFD, with \n
    // between them.
    const std::vector<Line> lines{
        {Variant(std::int16_t{-32768}), "-32768", "-32768"},
        {Variant(std::int32_t{-2147483647 - 1}), "-2147483648", "-2147483648"},
        {Variant(std::int32_t{2147483647}), "2147483647", "2147483647"},
        {Variant(std::uint8_t{255}), "255", "255"},
        {Variant(std::uint8_t{0}), "0", "0"},
        {Variant(1.5f), "1.5", "1.5"},
        {Variant(-2.5e-7), "-2.5E-07", "-2.5E-07"},
        {Variant::currency(25000), "2.5", "2.5"},
        {Variant::date(1.5), "12/31/1899 12:00:00", "12/31/1899 12:00:00"},
        {Variant(negative), "-12.5", "-12.5"},
        {Variant(true), "True", "True"},
        {Variant::error(7), "Error 7", "Error 7"},
        {Variant(), "", ""},
        {Variant(u"a\u00E9\u20AC"), "a\xE9\x80", "a\xC3\xA9\xE2\x82\xAC"},
        {Variant(u"\U0001F600|\u0100"), "?|?", "\xF0\x9F\x98\x80|\xC4\x80"},
        {Variant(u"x\xD800\r\n\xDC00y\r\n"), "x?\\n?y\\n", "x\xEF\xBF\xBD\\n\xEF\xBF\xBDy\\n"},
        {Variant(std::make_shared<Collection>()), "[ invalid can not save Collection object ]",
         "[ invalid can not save Collection object ]"},
        {Variant(std::int32_t{-1}), "-1", "-1"},
    };
    for (const bool withObject : {false, true}) {
        for (const std::uint32_t codePage : {kCodePageWindows1252, kCodePageUtf8}) {
            SCOPED_TRACE(std::to_string(codePage) + (withObject ? " with an object" : " values only"));
            // The save below is given no options, so the process's code page decides the bytes.
            setSystemCodePage(codePage);
            Tarnel t;
            std::string expected;
            for (const Line& line : lines) {
                if (line.value.isObject() && !withObject) continue;
                t.Add(line.value);
                // The item is already added here, so a count above 1 means that a line stands
                // before this one and needs the separator.
                if (t.Count() > 1) expected += "\r\n";
                expected += codePage == kCodePageUtf8 ? line.utf8 : line.cp1252;
            }
            ASSERT_TRUE(t.toTextFile(u16(at("kinds.txt"))));
            EXPECT_EQ(readBytes(at("kinds.txt")), expected);
        }
    }
}

TEST_F(TarnelTextFile, FramesTheHeaderInPlaceOnEveryCall) {
    Tarnel t;
    t.Add(u"v");
    const std::u16string rule(100, u'-');
    // With "Head" the framed header has 2 + 4 + 2 + 100 + 4 = 112 characters: a leading CR LF, the
    // text, a CR LF, the rule of 100 dashes and two CR LF pairs.
    const std::u16string once = u"\r\nHead\r\n" + rule + u"\r\n\r\n";
    std::u16string header = u"Head";

    ASSERT_TRUE(t.toTextFile(u16(at("h.txt")), header));
    EXPECT_EQ(header, once);
    EXPECT_EQ(readBytes(at("h.txt")), toSystemCodePage(once + u"v"));

    // The first save changed the caller's string, so passing the same variable again frames the
    // frame: 2 + 112 + 2 + 100 + 4 = 220 characters. A caller that wants the same header in each
    // file has to set the string anew before each save.
    ASSERT_TRUE(t.toTextFile(u16(at("h.txt")), header));
    const std::u16string twice = u"\r\n" + once + u"\r\n" + rule + u"\r\n\r\n";
    EXPECT_EQ(header, twice);
    EXPECT_EQ(readBytes(at("h.txt")), toSystemCodePage(twice + u"v"));
}

TEST_F(TarnelTextFile, HeaderReadsBackAsFourLeadingItems) {
    Tarnel t;
    t.Add(u"a");
    t.Add(u"b");
    std::u16string header = u"Title";
    ASSERT_TRUE(t.toTextFile(u16(at("h.txt")), header));

    Tarnel reader;
    // The frame around "Title" starts with a CR LF, which gives the empty first item, and ends
    // with two, which end the rule and then an empty line. That makes four items, and the two
    // values bring the count to 6.
    ASSERT_EQ(reader.fromTextFile(u16(at("h.txt"))), 6);
    const std::vector<std::u16string> expected{u"", u"Title", std::u16string(100, u'-'), u"", u"a", u"b"};
    for (std::int32_t i = 1; i <= 6; ++i)
        EXPECT_TRUE(identical(reader.ValueAt(i), Variant(expected[static_cast<std::size_t>(i - 1)]))) << i;
}

TEST_F(TarnelTextFile, CrLfInsideAValueIsWrittenAsBackslashN) {
    Tarnel t;
    // A CR LF inside a value would be read back as the end of the item, so it is written as a
    // backslash and an n. A CR or LF on its own splits nothing when loaded and goes out unchanged.
    t.Add(u"a\r\nb\r\n");
    t.Add(u"lone\rcr\nlf");
    ASSERT_TRUE(t.toTextFile(u16(at("n.txt"))));
    EXPECT_EQ(readBytes(at("n.txt")), "a\\nb\\n\r\nlone\rcr\nlf");

    Tarnel reader;
    ASSERT_EQ(reader.fromTextFile(u16(at("n.txt"))), 2);
    // The replacement is one-way: loading leaves the backslash and n as two characters, so the
    // line break inside the value does not come back.
    EXPECT_TRUE(identical(reader.ValueAt(1), Variant(u"a\\nb\\n")));
    EXPECT_TRUE(identical(reader.ValueAt(2), Variant(u"lone\rcr\nlf")));
}

TEST_F(TarnelTextFile, SplitsAtCrLfPairsOnly) {
    struct Case {
        const char* bytes;
        std::vector<std::u16string> lines;
    };
    // A file that is not empty gives one item more than it has CR LF pairs, so "a\r\nb\r\n" ends
    // in an empty third item. An empty file gives none at all. In "a\r\r\nb" only the second CR
    // belongs to the pair, and the first stays in the value.
    const std::vector<Case> cases{
        {"", {}},
        {"one", {u"one"}},
        {"a\r\nb\r\nc", {u"a", u"b", u"c"}},
        {"a\r\nb\r\n", {u"a", u"b", u""}},
        {"\r\n", {u"", u""}},
        {"a\r\r\nb", {u"a\r", u"b"}},
        {"a\n\rb", {u"a\n\rb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        writeRaw(at("in.txt"), c.bytes);
        Tarnel reader;
        ASSERT_EQ(reader.fromTextFile(u16(at("in.txt"))), static_cast<std::int32_t>(c.lines.size()));
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const Variant v = reader.ValueAt(static_cast<std::int32_t>(i + 1));
            EXPECT_TRUE(identical(v, Variant(c.lines[i]))) << i;
            EXPECT_EQ(reader.keyForIndex(static_cast<std::int32_t>(i + 1)), u"") << i;
        }
    }
}

TEST_F(TarnelTextFile, TrimRemovesSpacesOnly) {
    // The tab counts as text: in the second line the space between "b" and the last tab has to
    // stay, as trimming stops at that tab. The third line is nothing but spaces and still loads,
    // as an empty item.
    writeRaw(at("t.txt"), "  a  \r\n\tb \t\r\n   ");
    Tarnel trimmed;
    ASSERT_EQ(trimmed.fromTextFile(u16(at("t.txt")), false, true), 3);
    EXPECT_TRUE(identical(trimmed.ValueAt(1), Variant(u"a")));
    EXPECT_TRUE(identical(trimmed.ValueAt(2), Variant(u"\tb \t")));
    EXPECT_TRUE(identical(trimmed.ValueAt(3), Variant(u"")));

    Tarnel untouched;
    ASSERT_EQ(untouched.fromTextFile(u16(at("t.txt"))), 3);
    EXPECT_TRUE(identical(untouched.ValueAt(1), Variant(u"  a  ")));
}

// Trimming takes off the space U+0020 in every code page, and nothing of a
// character written in several bytes or of a no-break space.
TEST_F(TarnelTextFile, TrimKeepsEveryOtherCharacterInEachCodePage) {
    const struct {
        std::int32_t codePage;
        const char* bytes;
        std::u16string_view trimmed;
    } cases[] = {
        {kCodePageWindows1252, "  \xE9 ", u"\u00E9"},
        {kCodePageWindows1252, " \xA0x\xA0 ", u"\u00A0x\u00A0"},
        {kCodePageUtf8, "  \xC3\xA9\xE2\x82\xAC ", u"\u00E9\u20AC"},
        {kCodePageUtf8, " \xC2\xA0 ", u"\u00A0"},
        {kCodePageUtf8, "   ", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The same bytes stand twice, once ended by a CR LF and once by the end of the file, so
        // trimming is checked at both kinds of line end.
        writeRaw(at("t.txt"), std::string(c.bytes) + "\r\n" + c.bytes);
        Tarnel t;
        // The code page goes in with the call, while the process stays at Windows-1252. The UTF-8
        // rows therefore also show that trimming works on text of the call's code page.
        ASSERT_EQ(t.fromTextFile(u16(at("t.txt")), false, true, FileOptions{c.codePage, false}), 2);
        EXPECT_TRUE(identical(t.ValueAt(1), Variant(std::u16string(c.trimmed))));
        EXPECT_TRUE(identical(t.ValueAt(2), Variant(std::u16string(c.trimmed))));
    }
}

TEST_F(TarnelTextFile, AppendKeepsItemsAndCountsThem) {
    writeRaw(at("a.txt"), "x\r\ny");
    Tarnel appended;
    fillKept(appended);
    // The result counts the whole collection, 3 held + 2 loaded = 5, and not just the lines read.
    EXPECT_EQ(appended.fromTextFile(u16(at("a.txt")), true), 5);
    EXPECT_EQ(appended.keyForIndex(1), u"k1");
    EXPECT_TRUE(identical(appended.ValueAt(4), Variant(u"x")));
    EXPECT_TRUE(identical(appended.ValueAt(5), Variant(u"y")));

    Tarnel replaced;
    fillKept(replaced);
    EXPECT_EQ(replaced.fromTextFile(u16(at("a.txt")), false), 2);
    // Replacing drops the keys together with the items. verify then checks the collection that
    // took their place.
    EXPECT_FALSE(replaced.keyExists(u"k1"));
    EXPECT_TRUE(replaced.BaseCollection()->verify());
}

TEST_F(TarnelTextFile, PumpsEventsOncePer256Lines) {
    struct Case {
        int lines;
        std::int64_t pumps;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{513, 3}}) {
        SCOPED_TRACE(c.lines);
        std::string text;
        // The separator goes before each line but the first. One after the last line would add an
        // empty item and shift each count by one.
        for (int i = 0; i < c.lines; ++i) text += (i == 0 ? "l" : "\r\nl");
        writeRaw(at("p.txt"), text);
        // The recorder lives for the whole test and keeps adding up, so each case has to start
        // again from zero.
        recorder_.pumpCalls = 0;
        Tarnel reader;
        EXPECT_EQ(reader.fromTextFile(u16(at("p.txt"))), c.lines);
        EXPECT_EQ(recorder_.pumpCalls, c.pumps);
    }
}

TEST_F(TarnelTextFile, CodePageBytesRoundTrip) {
    // Every byte but 0, which marks a binary file, read and written back as is.
    std::string all;
    // LF (10) and CR (13) both occur, but not as a neighbouring CR LF pair, so the whole run loads
    // as a single item of 255 characters.
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    writeRaw(at("cp.txt"), all);

    Tarnel t;
    ASSERT_EQ(t.fromTextFile(u16(at("cp.txt"))), 1);
    const std::u16string text = t.ValueAt(1).asString();
    ASSERT_EQ(text.size(), 255u);
    // Byte b stands at index b - 1, because the run starts at 1 and not at 0.
    EXPECT_EQ(text[0x80 - 1], u'\u20AC');  // Windows-1252, not Latin-1
    EXPECT_EQ(text[0xE9 - 1], u'\u00E9');

    // A save does write a zero character as a zero byte, though a load takes a file with such a
    // byte for binary. The length 3 below is needed because a plain literal would end at that
    // zero.
    t.Add(std::u16string(1, u'\0'));
    ASSERT_TRUE(t.toTextFile(u16(at("back.txt"))));
    EXPECT_EQ(readBytes(at("back.txt")), all + std::string("\r\n\0", 3));
}

TEST_F(TarnelTextFile, ValueWithoutTextFormRefusesBeforeAnything) {
    Array<Variant> array(0, 1);
    for (const Variant& bad :
         {Variant::null(), Variant(array), Variant(Array<std::uint8_t>(0, std::vector<std::uint8_t>{1, 2}))}) {
        SCOPED_TRACE(testing::PrintToString(bad.typeName()));
        writeRaw(at("old.txt"), "old");
        Tarnel t;
        // A value that can be saved stands before the one that cannot. The old file must still be
        // untouched, so the refusal has to come before the first line reaches it.
        t.Add(u"fine");
        t.Add(bad);
        // The header would normally be framed in the caller's string. A refused save has to leave
        // it alone too, or a second try would frame it twice.
        std::u16string header = u"H";
        EXPECT_FALSE(t.toTextFile(u16(at("old.txt")), header));
        EXPECT_EQ(header, u"H");
        EXPECT_EQ(readBytes(at("old.txt")), "old");
    }
}

TEST_F(TarnelTextFile, BinaryFileChangesNothingAndWarnsOnce) {
    // The explicit length keeps the zero byte and what follows it. Built from the bare literal,
    // the string would stop after "ab" and the file would be ordinary text.
    writeRaw(at("bin.txt"), std::string("ab\0cd", 5));
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append);
        recorder_.boxes.clear();
        Tarnel t;
        fillKept(t);
        const Snapshot before = snapshot(t);
        // A binary file gives 0 though the three items are still there. The result alone cannot
        // tell a caller whether the collection is empty; the unreadable file below gives the count
        // held instead.
        EXPECT_EQ(t.fromTextFile(u16(at("bin.txt")), append), 0);
        expectUnchanged(t, before);
        ASSERT_EQ(recorder_.boxes.size(), 1u);
        EXPECT_EQ(recorder_.boxes[0].text, u"This looks like binary data and not a text file?");
        EXPECT_EQ(recorder_.boxes[0].style, 0);
        EXPECT_EQ(recorder_.boxes[0].title, u"");
    }
}

TEST_F(TarnelTextFile, UnreadableFileChangesNothing) {
    writeRaw(at("r.txt"), "a\r\nb");
    FaultyFileSystem failing;
    failing.failReads(true);
    // The failing file system is declared before the object that puts it in place, so it is still
    // alive when that object goes away at the end of the test.
    ScopedFileSystem scoped(failing);
    Tarnel t;
    fillKept(t);
    const Snapshot before = snapshot(t);
    // A file that is found but fails while being read gives the count still held, 3. A path that
    // leads to no file to load gives 0.
    EXPECT_EQ(t.fromTextFile(u16(at("r.txt"))), 3);
    expectUnchanged(t, before);
}

// A host whose event pump fails, to break a load after its first line.
class FailingPump final : public Host {
  public:
    // The other overrides give fixed answers or do nothing, so the one failure this host can bring
    // about comes from pumpEvents.
    std::u16string executableFolder() override { return u"/tmp"; }
    std::u16string commandLineArguments() override { return {}; }
    std::optional<std::u16string> environmentVariable(std::u16string_view) override { return std::nullopt; }
    double now() override { return 0; }
    void messageBox(std::u16string_view, std::int32_t, std::u16string_view) override {}
    // The load pumps at its first line, so this throws even for a file of two lines. A standard
    // exception, not one of the library's own, shows that the host's failure reaches the caller
    // with its type unchanged.
    void pumpEvents() override { throw std::runtime_error("pump failed"); }
    char16_t pathSeparator() const override { return u'/'; }
};

// The host's failure is none of the library's: it reaches the caller, and
// the load still puts the collection back.
TEST_F(TarnelTextFile, FailureWhileAddingPutsTheCollectionBack) {
    writeRaw(at("f.txt"), "a\r\nb");
    FailingPump failing;
    ScopedHost scoped(failing);
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append);
        Tarnel t;
        fillKept(t);
        const Snapshot before = snapshot(t);
        EXPECT_THROW(t.fromTextFile(u16(at("f.txt")), append), std::runtime_error);
        expectUnchanged(t, before);
    }
}

// Only the exact path of a regular file counts as a file to load.
TEST_F(TarnelTextFile, LoadsOnlyAnExistingRegularFile) {
    writeRaw(at("a.txt"), "a");
    writeRaw(at(".hidden"), "h");
    writeRaw(at("readonly.txt"), "r");
    // Reading must be enough: the load of this file would fail if it asked for the right to write.
    fs::permissions(at("readonly.txt"), fs::perms::owner_read);
#ifndef _WIN32
    // On Windows a name cannot end in a backslash; the case below still holds.
    writeRaw(at("ends\\"), "backslash");
#endif
    fs::create_directory(at("folder"));

    struct Case {
        std::u16string path;
        bool loads;
    };
    // "*.txt" and "a.tx?" would both match a.txt if the path were taken as a pattern, so they show
    // that it is taken literally. Each file that does load holds one line and replaces the kept
    // items, which is why the count for it is 1.
    const std::vector<Case> cases{
        {u"", false},
        {u16(at("absent.txt")), false},
        {u16(at("folder")), false},
        {u16(at("folder")) + u"/", false},
        {u16(at("*.txt")), false},
        {u16(at("a.tx?")), false},
        {u16(at("ends\\")), false},
        {u16(at(".hidden")), true},
        {u16(at("readonly.txt")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.path).string());
        Tarnel t;
        fillKept(t);
        const Snapshot before = snapshot(t);
        const std::int32_t count = t.fromTextFile(c.path);
        if (c.loads) {
            EXPECT_EQ(count, 1);
        } else {
            EXPECT_EQ(count, 0);
            expectUnchanged(t, before);
        }
    }
}

// =============================================================================
// Dump file
// =============================================================================

using TarnelDumpFile = FilesTest;

TEST_F(TarnelDumpFile, WritesTheTwoRecordExample) {
    Tarnel t;
    t.Add(u"va", u"ka");
    t.Add(u"vb", u"kb");
    ASSERT_TRUE(t.toDumpFile(u16(at("two.dmp"))));
    // The file starts with the index of the last record, low byte first: 01000000 means two
    // records. Each record is a 2-byte key length and the key, a 2-byte type code, then the data.
    // Here that is 0200 6B61 for "ka", 0800 for text, and 0200 7661 for "va" with its own length.
    EXPECT_EQ(readBytes(at("two.dmp")), fromHex("01000000 02006B61 0800 0200 7661 02006B62 0800 0200 7662"));

    Tarnel reader;
    EXPECT_EQ(reader.fromDumpFile(u16(at("two.dmp"))), 2);
    EXPECT_TRUE(identical(reader.Item(u"ka"), Variant(u"va")));
    EXPECT_EQ(reader.keyForIndex(2), u"kb");
}

// The number is hi32 * 2^64 + lo64, divided by 10 to the power of scale. So decimal(1,
// Decimal::negativeSign, 0, 125) is -12.5. Nothing is checked here, which lets tests build a scale
// of 29 or a sign of 1 that a dump must refuse.
Decimal decimal(std::uint8_t scale, std::uint8_t sign, std::uint32_t hi32, std::uint64_t lo64) {
    Decimal d;
    // As inside a VARIANT; the dump stores 0 there.
    d.reserved = static_cast<std::uint16_t>(VarType::Decimal);
    d.scale = scale;
    d.sign = sign;
    d.hi32 = hi32;
    d.lo64 = lo64;
    return d;
}

// One keyless record per type code: the value, its bytes from the type code
// on, and what loading those bytes gives.
struct TypeCase {
    const char* name;
    Variant value;
    const char* bytes;
    // Null comes back as Null, while each other kind comes back as its text form: a saved Long 5
    // loads as the text "5".
    Variant loaded;
};

// The write test and the read test share this table, so both directions are held to the same
// bytes. Numbers stand low byte first: currency 25000 is 0x61A8 and appears as A861 followed by
// six zero bytes. An object is stored as a text record of 0x2A = 42 bytes that holds the
// placeholder.
std::vector<TypeCase> typeCases() {
    return {
        {"empty", Variant(), "0000", Variant(u"")},
        {"null", Variant::null(), "0100", Variant::null()},
        {"integer", Variant(std::int16_t{-2}), "0200 FEFF", Variant(u"-2")},
        {"long", Variant(std::int32_t{0x01020304}), "0300 04030201", Variant(u"16909060")},
        {"single", Variant(1.5f), "0400 0000C03F", Variant(u"1.5")},
        {"double", Variant(-2.5), "0500 00000000000004C0", Variant(u"-2.5")},
        {"currency", Variant::currency(25000), "0600 A861000000000000", Variant(u"2.5")},
        {"date", Variant::date(1.5), "0700 000000000000F83F", Variant(u"12/31/1899 12:00:00")},
        {"string", Variant(u"a\u00E9"), "0800 0200 61E9", Variant(u"a\u00E9")},
        {"error", Variant::error(kParamNotFound), "0A00 04000280", Variant(u"Error -2147352572")},
        {"boolean", Variant(true), "0B00 FFFF", Variant(u"True")},
        {"boolean false", Variant(false), "0B00 0000", Variant(u"False")},
        {"boolean neither -1 nor 0", Variant::boolean(1), "0B00 0100", Variant(u"True")},
        {"decimal", Variant(decimal(1, Decimal::negativeSign, 0, 125)), "0E00 0000 01 80 00000000 7D00000000000000",
         Variant(u"-12.5")},
        {"decimal wide", Variant(decimal(3, 0, 0x11223344u, 0x0102030405060708u)),
         "0E00 0000 03 00 44332211 0807060504030201", Variant(u"5302590739971610784207079.176")},
        {"byte", Variant(std::uint8_t{200}), "1100 C8", Variant(u"200")},
        {"object", Variant(std::make_shared<Collection>()),
         "0800 2A00 5B20696E76616C69642063616E206E6F74207361766520436F6C6C656374696F6E206F626A656374205D",
         Variant(u"[ invalid can not save Collection object ]")},
    };
}

TEST_F(TarnelDumpFile, WritesEveryTypeCode) {
    for (const TypeCase& c : typeCases()) {
        SCOPED_TRACE(c.name);
        Tarnel t;
        t.Add(c.value);
        ASSERT_TRUE(t.toDumpFile(u16(at("one.dmp"))));
        // The eight zeros are a last index of 0, so one record, and the next four are a key length
        // of 0, so no key. What follows starts at the type code.
        EXPECT_EQ(readBytes(at("one.dmp")), fromHex(std::string("00000000 0000 ") + c.bytes));
    }
}

TEST_F(TarnelDumpFile, ReadsEveryTypeCodeAsText) {
    for (const TypeCase& c : typeCases()) {
        SCOPED_TRACE(c.name);
        writeRaw(at("one.dmp"), fromHex(std::string("00000000 0000 ") + c.bytes));
        Tarnel t;
        ASSERT_EQ(t.fromDumpFile(u16(at("one.dmp"))), 1);
        EXPECT_TRUE(identical(t.ValueAt(1), c.loaded)) << "type " << t.VarTypeAt(1);
        EXPECT_EQ(t.keyForIndex(1), u"");
    }
}

TEST_F(TarnelDumpFile, RoundTripKeepsKeysOrderAndNull) {
    Tarnel t;
    t.Add(std::int32_t{5}, u"five");
    t.Add(true);
    t.Add(Variant::null(), u"n\u00E9");
    t.Add(u" padded ", u"p");
    ASSERT_TRUE(t.toDumpFile(u16(at("rt.dmp"))));

    Tarnel reader;
    ASSERT_EQ(reader.fromDumpFile(u16(at("rt.dmp"))), 4);
    // The key, the order and the text survive, but the number's type does not: the Long 5 comes
    // back as text. Code that needs a number has to convert it again after loading.
    EXPECT_TRUE(identical(reader.Item(u"five"), Variant(u"5")));
    EXPECT_TRUE(identical(reader.ValueAt(2), Variant(u"True")));
    EXPECT_EQ(reader.keyForIndex(2), u"");
    EXPECT_EQ(reader.VarTypeAt(3), static_cast<std::int16_t>(VarType::Null));
    EXPECT_EQ(reader.keyForIndex(3), u"n\u00E9");
    EXPECT_TRUE(identical(reader.ValueAt(4), Variant(u" padded ")));
}

TEST_F(TarnelDumpFile, TrimItRemovesSpacesOnly) {
    // Three keyless records: the text " a", a tab and two spaces (5 bytes), then Null, then the
    // Long 7. Trimming stops at the tab and gives "a" with the tab. Null has no text to trim and
    // must not turn into an empty string.
    writeRaw(at("t.dmp"), fromHex("02000000 0000 0800 0500 2061092020 0000 0100 0000 0300 07000000"));
    Tarnel t;
    ASSERT_EQ(t.fromDumpFile(u16(at("t.dmp")), false, true), 3);
    EXPECT_TRUE(identical(t.ValueAt(1), Variant(u"a\t")));
    EXPECT_EQ(t.VarTypeAt(2), static_cast<std::int16_t>(VarType::Null));
    EXPECT_TRUE(identical(t.ValueAt(3), Variant(u"7")));
}

TEST_F(TarnelDumpFile, ClashingKeysGetTheNextFreeSuffix) {
    Tarnel source;
    source.Add(u"1", u"ka");
    source.Add(u"2", u"kb");
    source.Add(u"3");
    ASSERT_TRUE(source.toDumpFile(u16(at("k.dmp"))));
    // A second record under "ka" in the same file.
    std::string bytes = *readBytes(at("k.dmp"));
    // The first byte is the low byte of the last index. Raising it from 2 to 3 announces four
    // records and makes room for the one appended next; without that the extra bytes would make
    // the dump malformed.
    bytes[0] = 3;
    bytes += fromHex("0200 6B61 0800 0100 34");
    writeRaw(at("k.dmp"), bytes);

    Tarnel t;
    t.Add(u"old", u"ka");
    t.Add(u"older", u"ka_1");
    ASSERT_EQ(t.fromDumpFile(u16(at("k.dmp")), true), 6);
    // Two items were held before the load. The file's first "ka" finds "ka" and "ka_1" taken and
    // becomes "ka_2"; its second then has to count that one as well and becomes "ka_3". The record
    // without a key stays keyless.
    const std::vector<std::u16string> keys{u"ka", u"ka_1", u"ka_2", u"kb", u"", u"ka_3"};
    for (std::int32_t i = 1; i <= 6; ++i) EXPECT_EQ(t.keyForIndex(i), keys[static_cast<std::size_t>(i - 1)]) << i;
    EXPECT_TRUE(identical(t.Item(u"ka_3"), Variant(u"4")));

    // A replacing load ignores the keys held before it. The first "ka" keeps its name and only the
    // repeated one gets a suffix, the first free one, "ka_1".
    ASSERT_EQ(t.fromDumpFile(u16(at("k.dmp"))), 4);
    EXPECT_EQ(t.keyForIndex(1), u"ka");
    EXPECT_EQ(t.keyForIndex(4), u"ka_1");
    EXPECT_TRUE(t.BaseCollection()->verify());
}

TEST_F(TarnelDumpFile, RefusesWhatTheFormatCannotHold) {
    // Key and text lengths are stored in 16 bits, so 65535 bytes is the most a record can hold.
    // Under Windows-1252 each x is one byte, which puts the two strings right on both sides of
    // that limit.
    const std::u16string longest(0xFFFF, u'x');
    const std::u16string tooLong(0x10000, u'x');
    struct Case {
        const char* name;
        std::u16string key;
        Variant value;
        bool written;
    };
    const std::vector<Case> cases{
        {"key of 65535 bytes", longest, Variant(u"v"), true},
        {"text of 65535 bytes", u"k", Variant(longest), true},
        {"key of 65536 bytes", tooLong, Variant(u"v"), false},
        {"text of 65536 bytes", u"k", Variant(tooLong), false},
        {"array", u"k", Variant(Array<Variant>(0, 0)), false},
        {"byte array", u"k", Variant(Array<std::uint8_t>(0, std::vector<std::uint8_t>{1})), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(at("old.dmp"), "old");
        Tarnel t;
        // The bad item comes second, so a save that writes records as it goes without checking
        // them first would already have damaged the old file.
        t.Add(u"first", u"f");
        t.Add(c.value, c.key);
        EXPECT_EQ(t.toDumpFile(u16(at("old.dmp"))), c.written);
        if (c.written) {
            Tarnel reader;
            EXPECT_EQ(reader.fromDumpFile(u16(at("old.dmp"))), 2);
            EXPECT_EQ(reader.keyForIndex(2), c.key);
        } else {
            EXPECT_EQ(readBytes(at("old.dmp")), "old");
        }
    }
}

// Keys reach the file decoded, whatever form they are stored in: encoded
// keys ASCII or not, raw keys put into the base collection (a trailing part
// group dropped, a group that is no hex a U+FFFD, a prefix in capitals taken
// as the prefix only while letter case is ignored), and keyless items.
TEST_F(TarnelDumpFile, WritesKeysOfEveryStoredForm) {
    struct Case {
        std::uint32_t codePage;
        bool ignoreKeyCase;
        const char* keyBytes[7];
    };
    // Raw keys are read in groups of four hex digits. "raw" is less than one group and leaves no
    // key. "key:0041006" gives A from 0041 and drops 006. Without folding, "KEY:" is no prefix but
    // a group that is no hex, so "KEY:0062" gives U+FFFD and b, in Windows-1252 the bytes 3F 62.
    // With folding it is the prefix, and only b, 62, remains.
    const Case cases[] = {
        {kCodePageWindows1252, false, {"0200 6B61", "0100 E9", "0000", "0100 41", "0100 3F", "0000", "0200 3F62"}},
        {kCodePageWindows1252, true, {"0200 6B61", "0100 E9", "0000", "0100 41", "0100 3F", "0000", "0100 62"}},
        {kCodePageUtf8, false, {"0200 6B61", "0200 C3A9", "0000", "0100 41", "0300 EFBFBD", "0000", "0400 EFBFBD62"}},
    };
    for (const Case& c : cases) {
        setSystemCodePage(c.codePage);
        Tarnel t;
        t.Add(Variant(std::int32_t{1}), u"ka");
        t.Add(Variant(std::int32_t{1}), u"\u00E9");
        for (const std::u16string_view raw : {u"raw", u"key:0041006", u"key:00zz"})
            t.BaseCollection()->addAt(Variant(std::int32_t{1}), raw);
        t.Add(Variant(std::int32_t{1}));
        // addAt on the base collection stores the key as it stands. Going through Add would encode
        // it like any user key, and the capital prefix would not be tested.
        t.BaseCollection()->addAt(Variant(std::int32_t{1}), std::u16string_view(u"KEY:0062"));
        // The option is set after the items are in, so it can change only how the save reads the
        // stored keys and not how they were stored.
        t.OptionIgnoreKeyCase = c.ignoreKeyCase;
        ASSERT_TRUE(t.toDumpFile(u16(at("keys.dmp"))));
        // Seven records, so the last index is 6. Each one holds the Long 1, type code 0300 and
        // data 01000000, and only the key bytes differ.
        std::string expected = "06000000";
        for (const char* key : c.keyBytes) expected += std::string(key) + " 0300 01000000";
        EXPECT_EQ(readBytes(at("keys.dmp")), fromHex(expected))
            << "code page " << c.codePage << ", ignore case " << c.ignoreKeyCase;
    }
}

// Windows-1252 has no byte for U+0080 (0x80 is the euro sign there).
TEST_F(TarnelDumpFile, CodePage1252KeyWithoutAByteIsAQuestionMarkAnd0x80ReadsAsEuro) {
    Tarnel t;
    t.Add(Variant(std::int32_t{1}), u"\u0080");
    ASSERT_TRUE(t.toDumpFile(u16(at("cp.dmp"))));
    EXPECT_EQ(readBytes(at("cp.dmp")), fromHex("00000000 0100 3F 0300 01000000"));

    writeRaw(at("cp.dmp"), fromHex("00000000 0100 80 0800 0100 80"));
    Tarnel reader;
    ASSERT_EQ(reader.fromDumpFile(u16(at("cp.dmp"))), 1);
    EXPECT_EQ(reader.keyForIndex(1), u"\u20AC");
    EXPECT_EQ(reader.ValueAt(1).asString(), u"\u20AC");
}

TEST_F(TarnelDumpFile, MeasuresLengthsInCodePageBytes) {
    setSystemCodePage(kCodePageUtf8);
    writeRaw(at("old.dmp"), "old");
    Tarnel t;
    // 40,000 characters would fit the 16-bit length if characters were counted. The 80,000 bytes
    // do not: cut to 16 bits the length would be 80,000 - 65,536 = 14,464, and the rest of the
    // text would be read as further records.
    t.Add(std::u16string(40000, u'\u00E9'));  // 80,000 bytes in UTF-8
    EXPECT_FALSE(t.toDumpFile(u16(at("old.dmp"))));
    EXPECT_EQ(readBytes(at("old.dmp")), "old");
}

// A key fits while its code page bytes do, whether it is written straight
// from its stored form (ASCII) or converted (here two bytes per character).
TEST_F(TarnelDumpFile, KeyLengthLimitIsInCodePageBytes) {
    setSystemCodePage(kCodePageUtf8);
    // The last two keys both have 32,768 characters. The first of them takes 32,767 * 2 + 1 =
    // 65,535 bytes and fits, the other 32,768 * 2 = 65,536 and does not, so a check that counts
    // characters could not tell them apart.
    const struct {
        std::u16string key;
        bool saves;
    } cases[] = {
        {std::u16string(65535, u'a'), true},
        {std::u16string(65536, u'a'), false},
        {std::u16string(32767, u'\u00E9') + u"a", true},
        {std::u16string(32768, u'\u00E9'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        writeRaw(at("k.dmp"), "old");
        Tarnel t;
        t.Add(Variant(std::int32_t{1}), u"first");
        t.Add(Variant(std::int32_t{2}), c.key);
        ASSERT_EQ(t.toDumpFile(u16(at("k.dmp"))), c.saves);
        if (!c.saves) {
            EXPECT_EQ(readBytes(at("k.dmp")), "old");
            continue;
        }
        Tarnel back;
        ASSERT_EQ(back.fromDumpFile(u16(at("k.dmp"))), 2);
        EXPECT_EQ(back.keyForIndex(2), c.key);
    }
}

TEST_F(TarnelDumpFile, NoRecordsIsWellFormed) {
    // A last index of -1, all bits set, announces no records, and these four bytes are the whole
    // file. This is a valid dump, so a replacing load does empty the collection. A file of no
    // bytes is refused instead, as the truncation test shows at length 0.
    writeRaw(at("none.dmp"), fromHex("FFFFFFFF"));
    Tarnel kept;
    fillKept(kept);
    EXPECT_EQ(kept.fromDumpFile(u16(at("none.dmp")), true), 3);
    Tarnel cleared;
    fillKept(cleared);
    EXPECT_EQ(cleared.fromDumpFile(u16(at("none.dmp"))), 0);
    EXPECT_TRUE(cleared.isEmpty());
}

TEST_F(TarnelDumpFile, MissingFileChangesNothing) {
    Tarnel t;
    fillKept(t);
    const Snapshot before = snapshot(t);
    // A missing file gives 0, while a dump that is there but malformed gives the count still held.
    // In both cases the items stay.
    EXPECT_EQ(t.fromDumpFile(u16(at("absent.dmp"))), 0);
    expectUnchanged(t, before);
    EXPECT_EQ(t.fromDumpFile(u16(folder_.path())), 0);
    expectUnchanged(t, before);
}

// Loads `bytes` with Append false and true into an instance that holds items,
// expecting the load to be refused whole.
void expectRefused(const fs::path& file, std::string_view bytes) {
    writeRaw(file, bytes);
    for (const bool append : {false, true}) {
        SCOPED_TRACE(append ? "Append" : "replace");
        Tarnel t;
        fillKept(t);
        const Snapshot before = snapshot(t);
        // The 3 is the count of the items from fillKept, not of records read. A replacing load
        // must give it as well: 0 would mean that the old items had been dropped before the file
        // was checked.
        EXPECT_EQ(t.fromDumpFile(file.u16string(), append), 3);
        expectUnchanged(t, before);
    }
}

TEST_F(TarnelDumpFile, EveryTruncationChangesNothing) {
    Tarnel t;
    // The records mix data with its own length, data of fixed size and no data at all, so the cuts
    // fall inside each part of a record. The last one, an empty Variant, is just a key length and
    // a type code of 0, so cuts also hit a record that carries nothing but its head.
    t.Add(u"text", u"key");
    t.Add(Variant::null());
    t.Add(2.5, u"d");
    t.Add(Variant(decimal(2, 0, 0, 12345)), u"dec");
    t.Add(Variant());
    ASSERT_TRUE(t.toDumpFile(u16(at("whole.dmp"))));
    const std::string whole = *readBytes(at("whole.dmp"));
    // The loop stops one short of the full length, as the whole file would load. A cut right
    // between two records must be refused as well, because the last index still announces all
    // five.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        expectRefused(at("cut.dmp"), std::string_view(whole).substr(0, length));
    }
}

TEST_F(TarnelDumpFile, RefusesMalformedDumps) {
    struct Case {
        const char* name;
        const char* hex;
    };
    // The smallest record is 4 bytes, an empty key and the type code 0. In "more records than the
    // bytes hold" the index 3 announces four records, but 12 bytes hold three. A file that is too
    // long is refused just like one that is too short. In the decimal rows 1D is a scale of 29,
    // and the sign byte 01 is neither 00 nor 80.
    const std::vector<Case> cases{
        {"last index below -1", "FEFFFFFF"},
        {"most negative last index", "00000080 0000 0000"},
        {"fewer records than announced", "01000000 0000 0800 0100 61"},
        {"more records than the bytes hold", "03000000 0000 0000 0000 0000 0000 0000"},
        {"bytes after the last record", "00000000 0000 0300 01000000 00"},
        {"bytes after no records", "FFFFFFFF 00"},
        {"key runs past the end", "00000000 0500 6162"},
        {"text runs past the end", "00000000 0000 0800 0500 6162"},
        {"data runs past the end", "00000000 0000 0500 00000000"},
        {"object type code", "00000000 0000 0900"},
        {"unknown type code", "00000000 0000 0C00"},
        {"array type code", "00000000 0000 0820 0000"},
        {"decimal scale above 28", "00000000 0000 0E00 0000 1D 00 00000000 0100000000000000"},
        {"decimal sign neither plus nor minus", "00000000 0000 0E00 0000 00 01 00000000 0100000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(at("bad.dmp"), fromHex(c.hex));
    }
}

// A replacing load builds a collection of its own and takes it only when the
// whole file loaded: a refused file leaves the very collection in place, a
// loaded one leaves the old collection to whoever still holds it, and lookups
// by user key answer at once under either letter-case option.
TEST_F(TarnelDumpFile, ReplacingLoadTakesItsCollectionOnlyWhenWhole) {
    for (const bool fold : {false, true}) {
        SCOPED_TRACE(fold ? "folding" : "case counts");
        Tarnel t;
        t.OptionIgnoreKeyCase = fold;
        fillKept(t);
        // Holding the old collection keeps it alive after the load has replaced it. It also rules
        // out that a new one gets the same address, which would make the comparisons of the
        // pointers below worthless.
        const std::shared_ptr<Collection> old = t.BaseCollection();
        writeRaw(at("bad.dmp"), fromHex("01000000 0200 4162 0800 0100 31"));  // one record of two
        EXPECT_EQ(t.fromDumpFile(u16(at("bad.dmp"))), 3);
        EXPECT_EQ(t.BaseCollection(), old);

        // The keys are "Ab" and "ab". When case counts they are two keys. When it is ignored the
        // second clashes and becomes "ab_1", and looking up "ab" finds the first record, whose
        // value is "1".
        writeRaw(at("good.dmp"), fromHex("01000000 0200 4162 0800 0100 31 0200 6162 0800 0100 32"));
        ASSERT_EQ(t.fromDumpFile(u16(at("good.dmp"))), 2);
        EXPECT_NE(t.BaseCollection(), old);
        EXPECT_EQ(old->Count(), 3);
        EXPECT_EQ(t.keyForIndex(2), fold ? u"ab_1" : u"ab");
        EXPECT_TRUE(identical(t.Item(u"Ab"), Variant(u"1")));
        EXPECT_TRUE(identical(t.Item(u"ab"), Variant(fold ? u"1" : u"2")));
        EXPECT_TRUE(t.BaseCollection()->verify());
    }
}

TEST_F(TarnelDumpFile, HugeRecordCountAllocatesNothingFromIt) {
    // The last index is 2147483647, the greatest a signed 32-bit number holds, so the count of
    // records, one more, no longer fits in 32 bits. The file itself holds a single record.
    writeRaw(at("huge.dmp"), fromHex("FFFFFF7F 0000 0800 0100 61"));
    Tarnel t;
    fillKept(t);
    // The mark is reset after the file and the items are made, so it covers the load. No single
    // request may reach 65,536 bytes, which rules out room set aside for the announced count.
    test::allocationGate.largest = 0;
    EXPECT_EQ(t.fromDumpFile(u16(at("huge.dmp"))), 3);
    EXPECT_LT(test::allocationGate.largest, std::size_t{1} << 16);
    EXPECT_EQ(t.Count(), 3);
}

// Values at the edges of what the loader turns into text: the saver must
// refuse exactly those whose record the loader rejects, before the old file
// is touched, and write the rest so that they load back. `bytes` is the
// record from its type code on; no `loaded` text: the loader rejects it.
TEST_F(TarnelDumpFile, SavesExactlyWhatLoadsBack) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Variant value;
        const char* bytes;
        std::optional<std::u16string> loaded;
    };
    // Day 2958465 is 12/31/9999. Before day 0 the fraction still counts forward in the day, so
    // -657434.5 is noon of 01/01/0100, the first day allowed. The limits hold for the time rounded
    // to a second: 2958465.999999999 rounds into the year 10000 and is refused, while
    // -657435.99999999988, late on the day before the first, rounds up into the year 100 and
    // loads.
    const std::vector<Case> cases{
        {"date, noon of the last day of 9999", Variant::date(2958465.5), "0700 000000C040924641",
         u"12/31/9999 12:00:00"},
        {"date, the first day after 9999", Variant::date(2958466.0), "0700 0000000041924641", std::nullopt},
        {"date, shown rounded up to the first second of 10000", Variant::date(2958465.999999999),
         "0700 FEFFFFFF40924641", std::nullopt},
        {"date, noon of the first day of 100", Variant::date(-657434.5), "0700 00000000351024C1",
         u"01/01/0100 12:00:00"},
        {"date, the last day before 100", Variant::date(-657435.0), "0700 00000000361024C1", std::nullopt},
        {"date, shown rounded up to the first second of 100", Variant::date(-657435.99999999988),
         "0700 FFFFFFFF371024C1", u"01/01/0100"},
        {"date 1e300", Variant::date(1e300), "0700 9C7500883CE4377E", std::nullopt},
        {"date NaN", Variant::date(nan), "0700 000000000000F87F", std::nullopt},
        {"date infinity", Variant::date(inf), "0700 000000000000F07F", std::nullopt},
        {"date minus infinity", Variant::date(-inf), "0700 000000000000F0FF", std::nullopt},
        {"double NaN", Variant(nan), "0500 000000000000F87F", u"NAN"},
        {"double infinity", Variant(inf), "0500 000000000000F07F", u"INF"},
        {"single minus infinity", Variant(-std::numeric_limits<float>::infinity()), "0400 000080FF", u"-INF"},
        {"least currency", Variant::currency(std::numeric_limits<std::int64_t>::min()), "0600 0000000000000080",
         u"-922337203685477.5808"},
        {"least error code", Variant::error(std::numeric_limits<std::int32_t>::min()), "0A00 00000080",
         u"Error -2147483648"},
        {"boolean bits 1", Variant::boolean(1), "0B00 0100", u"True"},
        {"decimal scale 28", Variant(decimal(28, 0, 0, 1)), "0E00 0000 1C 00 00000000 0100000000000000",
         u"0.0000000000000000000000000001"},
        {"decimal scale 29", Variant(decimal(29, 0, 0, 1)), "0E00 0000 1D 00 00000000 0100000000000000", std::nullopt},
        {"decimal sign 01", Variant(decimal(0, 1, 0, 1)), "0E00 0000 00 01 00000000 0100000000000000", std::nullopt},
    };
    const fs::path file = at("edge.dmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loading the record by hand shows what the loader makes of it.
        writeRaw(file, fromHex(std::string("00000000 0000 ") + c.bytes));
        if (c.loaded) {
            Tarnel reader;
            ASSERT_EQ(reader.fromDumpFile(u16(file)), 1);
            EXPECT_TRUE(identical(reader.ValueAt(1), Variant(*c.loaded)));
        } else {
            expectRefused(file, fromHex(std::string("00000000 0000 ") + c.bytes));
        }
        // The chain is written in place, or through a copy when an object is held.
        for (const bool withObject : {false, true}) {
            SCOPED_TRACE(withObject ? "with an object" : "values only");
            writeRaw(file, "old");
            Tarnel t;
            t.Add(u"first", u"f");
            if (withObject) t.Add(Variant(std::make_shared<Collection>()));
            t.Add(c.value);
            // One column decides both directions: a value saves exactly when it has a loaded text.
            // A save that took more would make a file its own loader refuses, and one that took
            // less would reject values that read back well.
            ASSERT_EQ(t.toDumpFile(u16(file)), c.loaded.has_value());
            if (!c.loaded) {
                EXPECT_EQ(readBytes(file), "old");
                continue;
            }
            // With the object in between, the file has a third record and another last index, so
            // these bytes fit only the save of two items.
            if (!withObject) {
                EXPECT_EQ(readBytes(file),
                          fromHex(std::string("01000000 0100 66 0800 0500 6669727374 0000 ") + c.bytes));
            }
            Tarnel reader;
            ASSERT_EQ(reader.fromDumpFile(u16(file)), t.Count());
            // The tested value is the last item, at position 2 or, with the object, at 3.
            EXPECT_TRUE(identical(reader.ValueAt(t.Count()), Variant(*c.loaded)));
        }
    }
}

// A dump of keyed and keyless text records, the values "v1", "v2", ...
std::string dumpOfKeys(const std::vector<std::u16string>& keys) {
    // Keys must be ASCII: each character is cut to one byte, and the length counts characters. A
    // key or value must also stay below 65,536 bytes, as put16 drops the higher bits.
    std::string bytes;
    const auto put16 = [&bytes](std::size_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8 & 0xFF));
    };
    // For an empty list this wraps to all ones, and its four low bytes FFFFFFFF are the -1 of a
    // dump without records.
    const std::size_t last = keys.size() - 1;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(last >> (8 * i) & 0xFF));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        put16(keys[i].size());
        for (const char16_t c : keys[i]) bytes.push_back(static_cast<char>(c));
        const std::string value = "v" + std::to_string(i + 1);
        // Type code 8, text, which is why the model's records hold text values too.
        put16(8);
        put16(value.size());
        bytes += value;
    }
    return bytes;
}

// Keys repeated in one file, clashing with the keys held (in either letter
// case) and with the suffixes that earlier records were given: each record
// gets the key the literal first-free search gives, loading or appending.
TEST_F(TarnelDumpFile, RepeatedKeysAgreeWithTheFirstFreeSearch) {
    const fs::path file = at("repeated.dmp");
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        // The seed alone fixes what the generator yields, so the seed named in a failure message
        // is enough to run that case again.
        std::mt19937 rng(seed);
        std::vector<model::TarnelModel::DumpRecord> records;
        std::vector<std::u16string> keys;
        for (std::uint32_t n = 1 + test::pick(rng, 30); n > 0; --n) {
            keys.push_back(test::clashingKey(rng));
            // The key is already in the list, so its size is the record's number from 1 on, the
            // same numbering dumpOfKeys uses for "v1", "v2". The values show which record landed
            // under which key.
            records.push_back({keys.back(), Variant(u"v" + utf16FromUtf8(std::to_string(keys.size())))});
        }
        writeRaw(file, dumpOfKeys(keys));
        Tarnel t;
        model::TarnelModel m;
        // Both sides have to get the same option before the first key goes in, as it decides which
        // keys clash.
        t.OptionIgnoreKeyCase = m.OptionIgnoreKeyCase = test::pick(rng, 2) == 1;
        for (int i = 0; i < 8; ++i) {
            const std::u16string key = test::clashingKey(rng);
            t.AddAutoIndex(Variant(i), key);
            m.AddAutoIndex(Variant(i), key, u"");
        }
        // The first load replaces or appends by chance, the second appends the same file once
        // more. Its keys then meet the very ones the first load gave out, suffixes included.
        for (const bool append : {test::pick(rng, 2) == 1, true}) {
            const std::string what = "seed " + std::to_string(seed) + (append ? ", Append" : ", replace");
            ASSERT_EQ(t.fromDumpFile(u16(file), append), m.fromDumpFile(records, append, false, u"")) << what;
            test::expectSameItems(t, m, what);
        }
    }
}

// Thousands of keys out of order, a few of them repeated: the hash index is
// built at the first key out of order and sized then for the records still
// to come; every key must still land where adding one by one puts it.
TEST_F(TarnelDumpFile, ManyKeysOutOfOrderAgreeWithAddingOneByOne) {
    const fs::path file = at("shuffled.dmp");
    std::mt19937 rng(7);
    std::vector<std::u16string> keys;
    for (int i = 0; i < 3000; ++i) keys.push_back(u"k" + utf16FromUtf8(std::to_string(i)));
    // How std::shuffle uses the generator is left to the standard library, so the order can differ
    // between platforms. The test does not mind, since it compares with the model and not with a
    // fixed result.
    std::shuffle(keys.begin(), keys.end(), rng);
    // Repeats 31 of the keys, those at positions 0, 97 and so on up to 2910, which makes 3,031
    // records. The repeats come last, when their first copies are already in the collection.
    for (int i = 0; i < 3000; i += 97) keys.push_back(keys[static_cast<std::size_t>(i)]);
    std::vector<model::TarnelModel::DumpRecord> records;
    for (std::size_t i = 0; i < keys.size(); ++i)
        records.push_back({keys[i], Variant(u"v" + utf16FromUtf8(std::to_string(i + 1)))});
    writeRaw(file, dumpOfKeys(keys));
    Tarnel t;
    model::TarnelModel m;
    // "k5" clashes with a record of the file, "k17_1" holds the first suffix a second "k17" would
    // ask for, and "zz" meets nothing.
    for (const std::u16string key : {u"k5", u"k17_1", u"zz"}) {
        t.AddAutoIndex(Variant(1), key);
        m.AddAutoIndex(Variant(1), key, u"");
    }
    // The counts run 3 + 3,031 = 3,034, then 3,031 for the replacing load, then 6,062. In the last
    // round each record of the file meets a key already held and needs a suffix.
    for (const bool append : {true, false, true}) {
        const std::string what = append ? "Append" : "replace";
        ASSERT_EQ(t.fromDumpFile(u16(file), append), m.fromDumpFile(records, append, false, u"")) << what;
        test::expectSameItems(t, m, what);
        EXPECT_TRUE(t.BaseCollection()->verify()) << what;
    }
}

// =============================================================================
// Saves in either format
// =============================================================================

// A save in each format, for what holds for both: `key` is the key of the
// item a test saves (none for the text file, which holds no keys).
struct SaveFormat {
    const char* name;
    const char* extension;
    const char16_t* key;
    // A plain function pointer is enough, as the lambdas below capture nothing. They also settle
    // which overload is meant, the one without header or options.
    bool (*save)(const Tarnel&, const std::u16string&);
};
const SaveFormat kSaveFormats[] = {
    {"text", ".txt", u"", [](const Tarnel& t, const std::u16string& path) { return t.toTextFile(path); }},
    {"dump", ".dmp", u"k", [](const Tarnel& t, const std::u16string& path) { return t.toDumpFile(path); }},
};

using TarnelSave = FilesTest;

TEST_F(TarnelSave, EmptyCollectionWritesNothing) {
    for (const SaveFormat& format : kSaveFormats) {
        SCOPED_TRACE(format.name);
        const std::string old = std::string("old") + format.extension;
        const std::string fresh = std::string("new") + format.extension;
        writeRaw(at(old), "old");
        Tarnel t;
        EXPECT_FALSE(format.save(t, u16(at(old))));
        EXPECT_EQ(readBytes(at(old)), "old");
        // With no file there before, the refused save must not leave an empty one behind.
        EXPECT_FALSE(format.save(t, u16(at(fresh))));
        EXPECT_FALSE(fs::exists(at(fresh)));
    }
    // A text save given a header leaves the header as it was too.
    Tarnel t;
    std::u16string header = u"H";
    EXPECT_FALSE(t.toTextFile(u16(at("old.txt")), header));
    EXPECT_EQ(header, u"H");
    EXPECT_EQ(readBytes(at("old.txt")), "old");
}

TEST_F(TarnelSave, FailedSaveKeepsTheOldFile) {
    for (const SaveFormat& format : kSaveFormats) {
        SCOPED_TRACE(format.name);
        const std::string inside = std::string("x") + format.extension;
        Tarnel t;
        t.Add(u"new", format.key);
        writeRaw(at("plain"), "old");

        EXPECT_FALSE(format.save(t, u16(at("missing-folder") / inside)));
        // Here an ordinary file stands where the path needs a folder. Its content is checked next,
        // because the save must not replace it in order to make its way.
        EXPECT_FALSE(format.save(t, u16(at("plain") / inside)));
        EXPECT_EQ(readBytes(at("plain")), "old");

        FaultyFileSystem failing;
        // The first operation of a save is creating a file, so the disk is reported full before a
        // byte is written.
        failing.failAt(1, test::Fault::diskFull);
        {
            // The inner block puts the real file system back before the checks that follow it read
            // the folder.
            ScopedFileSystem scoped(failing);
            EXPECT_FALSE(format.save(t, u16(at("plain"))));
        }
        EXPECT_EQ(readBytes(at("plain")), "old");
        // One name left means that no failed attempt leaves a temporary file behind and that the
        // missing folder was not made on the way.
        EXPECT_EQ(namesIn(folder_.path()), std::set<std::string>{"plain"});
    }
}

}  // namespace
}  // namespace tnl
