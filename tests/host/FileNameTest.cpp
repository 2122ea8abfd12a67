// Tests of file names between the system's bytes and UTF-16: the escape of
// each byte that is no UTF-8, the exact way back for any bytes, and, on
// POSIX, that the file system and the host reach a file whose name is no
// UTF-8 under exactly its own name.
#include <tarnel/host/FileName.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/host/Host.h>
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace tnl {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::string_view bytes;
    std::u16string_view name;
};

TEST(FileName, EachUndecodableByteBecomesItsOwnLoneSurrogate) {
    const NameCase cases[] = {
        {"plain.txt", u"plain.txt"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},            // UTF-8 decodes
        {"\xF0\x9F\x98\x80", u"\U0001F600"},                // four bytes, a pair
        {"caf\xE9.txt", u"caf\xDCE9.txt"},                  // Latin-1 byte
        {"\xC3", u"\xDCC3"},                                // cut short at the end
        {"\xC3(", u"\xDCC3("},                              // cut short by ASCII
        {"\xE2\x82", u"\xDCE2\xDC82"},                      // cut short: each byte alone
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong "/"
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // past U+10FFFF
        {"\x80\xBF\xFF", u"\xDC80\xDCBF\xDCFF"},            // stray continuation bytes
        {"a\xE9\xC3\xA9", u"a\xDCE9\u00E9"},                // escape, then a character
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(fileNameFromSystem(c.bytes), c.name);
        EXPECT_EQ(fileNameToSystem(c.name), c.bytes);
        EXPECT_TRUE(fileNameFitsSystem(c.name));
    }
}

// Any bytes at all come back as themselves; random strings weighted towards
// the bytes where UTF-8 goes wrong.
TEST(FileName, AnyBytesComeBackExactly) {
    std::mt19937 random(20270102);
    const unsigned char pool[] = {'a',  '/',  0x80, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0, 0xE2,
                                  0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(random() % 9, '\0');
        for (char& b : bytes) b = static_cast<char>(pool[random() % sizeof pool]);
        ASSERT_EQ(fileNameToSystem(fileNameFromSystem(bytes)), bytes) << testing::PrintToString(bytes);
    }
}

// A lone surrogate that stands for no byte has no exact form: it is marked
// as such and written as U+FFFD, as the plain UTF-8 conversion does.
TEST(FileName, LoneSurrogatesOutsideTheEscapesDoNotFit) {
    for (const char16_t lone : {u'\xD800', u'\xDBFF', u'\xDC00', u'\xDC7F', u'\xDD00', u'\xDFFF'}) {
        const std::u16string name = std::u16string(u"a") + lone + u"b";
        EXPECT_FALSE(fileNameFitsSystem(name)) << static_cast<int>(lone);
        EXPECT_EQ(fileNameToSystem(name),
                  "a\xEF\xBF\xBD"
                  "b");
    }
    EXPECT_FALSE(fileNameFitsSystem(u"\xD83D"));  // a high half at the end
    EXPECT_TRUE(fileNameFitsSystem(u"\U0001F600"));
}

#ifndef _WIN32

class NonUtf8Names : public testing::Test {
  protected:
    std::u16string path(std::string_view name) const { return fileNameFromSystem((folder_ / name).native()); }
    test::ScratchFolder folder_{"tarnel-names"};
    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
};

// The file written is the one whose name holds byte 0xE9, not one holding
// U+FFFD instead, and it is the one read back.
TEST_F(NonUtf8Names, SaveAndLoadReachTheFileOfExactlyThatName) {
    Tarnel t;
    t.Add(u"v", u"k");
    ASSERT_TRUE(t.toDumpFile(path("caf\xE9.dmp")));
    EXPECT_EQ(test::namesIn(folder_.path()), std::set<std::string>{"caf\xE9.dmp"});

    ASSERT_TRUE(test::writeBytes(folder_ / "caf\xEF\xBF\xBD.dmp", "not a dump"));
    Tarnel back;
    EXPECT_EQ(back.fromDumpFile(path("caf\xE9.dmp")), 1);
    EXPECT_TRUE(systemFileSystem().isRegularFile(path("caf\xE9.dmp")));
    EXPECT_EQ(test::readBytes(folder_ / "caf\xEF\xBF\xBD.dmp"), "not a dump");
}

// A link whose target's name is no UTF-8 is saved through, to that target.
TEST_F(NonUtf8Names, ALinkToSuchANameIsFollowed) {
    ASSERT_TRUE(test::writeBytes(folder_ / "\xFF\xFE", "old"));
    fs::create_symlink("\xFF\xFE", folder_ / "link");
    ASSERT_TRUE(replaceFile(path("link"), "new"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
    EXPECT_EQ(test::readBytes(folder_ / "\xFF\xFE"), "new");
}

// A name holding a lone surrogate that stands for no byte names no file
// here: refused, rather than written under U+FFFD.
TEST_F(NonUtf8Names, ANameNoSystemNameStandsForIsRefused) {
    const std::u16string lone = path("x") + u'\xD800';
    EXPECT_FALSE(replaceFile(lone, "new"));
    EXPECT_EQ(lastFileFailure().step, FileFailure::Step::target);
    EXPECT_TRUE(test::namesIn(folder_.path()).empty());
}

// The host hands out environment values as the same bytes, so paths built from them reach the same files.
TEST_F(NonUtf8Names, TheHostKeepsTheBytesOfPathsItReports) {
    const std::string folder = folder_.path().native() + "/\xE9t\xE9";
    fs::create_directory(folder);
    ASSERT_EQ(::setenv("TARNEL_NAME_TEST", folder.c_str(), 1), 0);
    const std::unique_ptr<Host> host = makeSystemHost();
    const std::optional<std::u16string> value = host->environmentVariable(u"TARNEL_NAME_TEST");
    ::unsetenv("TARNEL_NAME_TEST");
    ASSERT_TRUE(value);
    EXPECT_EQ(fileNameToSystem(*value), folder);

    Tarnel t;
    t.Add(u"v");
    ASSERT_TRUE(t.toTextFile(*value + u"/f.txt"));
    EXPECT_TRUE(fs::exists(folder + "/f.txt"));
}

#endif

}  // namespace
}  // namespace tnl
