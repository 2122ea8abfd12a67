// Tests of what a save or load converts with and what it says: the code page
// chosen per call, per instance or for the process; the count of characters
// a save would replace and the refusal of such a save; and the reason every
// failed save and load leaves in lastFileFailure, per thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tarnel/FileFailure.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include "tests/support/FaultyFileSystem.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

namespace fs = std::filesystem;
using Step = FileFailure::Step;
using test::namesIn;
using test::readBytes;

std::u16string u16(const fs::path& p) {
    return p.u16string();
}

std::string utf8(std::u16string_view text) {
    return utf8FromUtf16(text);
}

class FileOptionsTest : public testing::Test {
  protected:
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }
    void TearDown() override { setSystemCodePage(kCodePageWindows1252); }
    fs::path at(std::string_view name) const { return folder_ / name; }
    void put(std::string_view name, std::string_view bytes) const { ASSERT_TRUE(test::writeBytes(at(name), bytes)); }

    test::ScratchFolder folder_{"tarnel-options"};
    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
};

// =============================================================================
// Characters a save replaces
// =============================================================================

// The keys and the value of the collection that shows the loss: under 1252
// none of these characters has a byte.
void fillHan(Tarnel& t) {
    t.Add(u"\u4E2D\u6587", u"\u4E2D");
    t.Add(u"plain", u"\u6587");
    t.Add(std::int32_t{7}, u"\u0416");
}

using LossySave = FileOptionsTest;

// Today's bytes stay: the save succeeds and the keys come back as "?" with
// the first free suffixes. Refusing writes nothing and names the count.
TEST_F(LossySave, DefaultWritesQuestionMarksAndRefusalKeepsTheOldFile) {
    Tarnel t;
    fillHan(t);
    ASSERT_TRUE(t.toDumpFile(u16(at("lossy.dmp"))));
    EXPECT_FALSE(lastFileFailure());
    Tarnel back;
    ASSERT_EQ(back.fromDumpFile(u16(at("lossy.dmp"))), 3);
    EXPECT_EQ(back.keyForIndex(1), u"?");
    EXPECT_EQ(back.keyForIndex(2), u"?_1");
    EXPECT_EQ(back.keyForIndex(3), u"?_2");
    EXPECT_EQ(back.ValueAt(1).asString(), u"??");

    EXPECT_EQ(t.charactersReplaced(FileFormat::dump), 5);
    EXPECT_EQ(t.charactersReplaced(FileFormat::text), 2);

    put("old.dmp", "old");
    put("old.txt", "old");
    const FileOptions refuse{0, true};
    EXPECT_FALSE(t.toDumpFile(u16(at("old.dmp")), refuse));
    EXPECT_EQ(lastFileFailure().step, Step::encode);
    EXPECT_EQ(lastFileFailure().systemCode, 0);
    EXPECT_EQ(lastFileFailure().path, u16(at("old.dmp")));
    EXPECT_NE(lastFileFailure().reason.find(u"would replace 5 characters"), std::u16string::npos)
        << utf8(lastFileFailure().reason);
    EXPECT_FALSE(t.toTextFile(u16(at("old.txt")), refuse));
    EXPECT_NE(lastFileFailure().reason.find(u"would replace 2 characters"), std::u16string::npos);
    EXPECT_EQ(readBytes(at("old.dmp")), "old");
    EXPECT_EQ(readBytes(at("old.txt")), "old");
    EXPECT_EQ(namesIn(folder_.path()), (std::set<std::string>{"lossy.dmp", "old.dmp", "old.txt"}));

    // In UTF-8 every one of them has bytes: nothing to refuse.
    const FileOptions utf8Refusing{static_cast<std::int32_t>(kCodePageUtf8), true};
    EXPECT_EQ(t.charactersReplaced(FileFormat::dump, kCodePageUtf8), 0);
    EXPECT_TRUE(t.toDumpFile(u16(at("old.dmp")), utf8Refusing));
    EXPECT_FALSE(lastFileFailure());
}

struct CountCase {
    const char* name;
    std::uint32_t codePage;
    std::u16string key;  // empty: keyless
    std::u16string value;
    std::int64_t inDump;
    std::int64_t inText;
    std::string textBytes;  // what the default save writes
};

void PrintTo(const CountCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplacedCount : public FileOptionsTest, public testing::WithParamInterface<CountCase> {};

// The count says exactly what the default save turns into "?" or U+FFFD, and
// a refusing save that finds nothing to replace writes the default's bytes.
TEST_P(ReplacedCount, MatchesWhatTheDefaultSaveReplaces) {
    const CountCase& c = GetParam();
    Tarnel t;
    if (c.key.empty())
        t.Add(c.value);
    else
        t.Add(c.value, c.key);
    const auto cp = static_cast<std::int32_t>(c.codePage);
    EXPECT_EQ(t.charactersReplaced(FileFormat::dump, cp), c.inDump);
    EXPECT_EQ(t.charactersReplaced(FileFormat::text, cp), c.inText);

    ASSERT_TRUE(t.toTextFile(u16(at("plain.txt")), FileOptions{cp, false}));
    EXPECT_EQ(readBytes(at("plain.txt")), c.textBytes);
    EXPECT_EQ(t.toTextFile(u16(at("refused.txt")), FileOptions{cp, true}), c.inText == 0);
    EXPECT_EQ(t.toDumpFile(u16(at("refused.dmp")), FileOptions{cp, true}), c.inDump == 0);
    if (c.inText == 0) {
        EXPECT_EQ(readBytes(at("refused.txt")), c.textBytes);
    } else {
        EXPECT_FALSE(fs::exists(at("refused.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, ReplacedCount,
                         testing::Values(CountCase{"ascii1252", kCodePageWindows1252, u"k", u"abc", 0, 0, "abc"},
                                         CountCase{"latin1252", kCodePageWindows1252, u"\u00E9", u"\u20AC\u00FF", 0, 0,
                                                   "\x80\xFF"},
                                         // A surrogate pair is one character and one "?".
                                         CountCase{"pair1252", kCodePageWindows1252, u"", u"a\U0001F600b", 1, 1, "a?b"},
                                         // U+0080 has no byte in 1252 (0x80 is the euro sign).
                                         CountCase{"c1_1252", kCodePageWindows1252, u"\u0080", u"x", 1, 0, "x"},
                                         CountCase{"validUtf8", kCodePageUtf8, u"\u4E2D", u"\u00E9\U0001F600", 0, 0,
                                                   "\xC3\xA9\xF0\x9F\x98\x80"},
                                         // Unpaired surrogates have no UTF-8 form: each becomes U+FFFD.
                                         CountCase{"loneUtf8", kCodePageUtf8, std::u16string(1, u'\xDC00'),
                                                   std::u16string(u"a") + u'\xD800' + u"b", 2, 1,
                                                   "a\xEF\xBF\xBD"
                                                   "b"}),
                         [](const testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

TEST_F(LossySave, RefusalCountsTheHeaderAndLeavesItUnframed) {
    Tarnel t;
    t.Add(u"ascii");
    std::u16string header = u"\u4E2D";
    EXPECT_FALSE(t.toTextFile(u16(at("h.txt")), header, FileOptions{0, true}));
    EXPECT_EQ(header, u"\u4E2D");
    EXPECT_FALSE(fs::exists(at("h.txt")));
    EXPECT_NE(lastFileFailure().reason.find(u"would replace 1 character "), std::u16string::npos);
}

// A Variant that is no text is counted by its text form in a text file,
// and not at all in a dump, which stores it in binary.
TEST_F(LossySave, CountsTextFormsOnlyWhereTheyAreWritten) {
    Tarnel t;
    t.Add(Variant::null(), u"n");
    t.Add(2.5, u"\u4E2D");
    EXPECT_EQ(t.charactersReplaced(FileFormat::dump), 1);
    EXPECT_EQ(t.charactersReplaced(FileFormat::text), 0);
}

// =============================================================================
// Which code page
// =============================================================================

using CodePageChoice = FileOptionsTest;

TEST_F(CodePageChoice, CallBeatsInstanceBeatsProcess) {
    Tarnel t;
    t.Add(u"\u00E9");
    ASSERT_TRUE(t.toTextFile(u16(at("process.txt"))));
    EXPECT_EQ(readBytes(at("process.txt")), "\xE9");

    t.setCodePage(kCodePageUtf8);
    EXPECT_EQ(t.codePage(), 65001);
    ASSERT_TRUE(t.toTextFile(u16(at("instance.txt"))));
    EXPECT_EQ(readBytes(at("instance.txt")), "\xC3\xA9");
    EXPECT_EQ(t.charactersReplaced(FileFormat::text), 0);

    ASSERT_TRUE(t.toTextFile(u16(at("call.txt")), FileOptions{1252, false}));
    EXPECT_EQ(readBytes(at("call.txt")), "\xE9");

    // The process's code page is left alone by all of it.
    EXPECT_EQ(systemCodePage(), kCodePageWindows1252);
    t.setCodePage(0);
    ASSERT_TRUE(t.toTextFile(u16(at("back.txt"))));
    EXPECT_EQ(readBytes(at("back.txt")), "\xE9");
}

TEST_F(CodePageChoice, LoadsReadInTheChosenCodePage) {
    put("utf8.txt", "\xC3\xA9");
    put("utf8.dmp", std::string("\x00\x00\x00\x00\x02\x00\xC3\xA9\x08\x00\x02\x00\xC3\xA9", 14));
    Tarnel t;
    ASSERT_EQ(t.fromTextFile(u16(at("utf8.txt"))), 1);
    EXPECT_EQ(t.ValueAt(1).asString(), u"\u00C3\u00A9");
    ASSERT_EQ(t.fromTextFile(u16(at("utf8.txt")), false, false, FileOptions{65001, false}), 1);
    EXPECT_EQ(t.ValueAt(1).asString(), u"\u00E9");

    t.setCodePage(kCodePageUtf8);
    ASSERT_EQ(t.fromDumpFile(u16(at("utf8.dmp"))), 1);
    EXPECT_EQ(t.keyForIndex(1), u"\u00E9");
    EXPECT_EQ(t.ValueAt(1).asString(), u"\u00E9");
    ASSERT_EQ(t.fromDumpFile(u16(at("utf8.dmp")), true, false, FileOptions{1252, false}), 2);
    EXPECT_EQ(t.keyForIndex(2), u"\u00C3\u00A9");
}

// The instance's code page goes with its content when it moves.
TEST_F(CodePageChoice, MovesWithTheInstance) {
    Tarnel t;
    t.setCodePage(kCodePageUtf8);
    Tarnel moved(std::move(t));
    EXPECT_EQ(moved.codePage(), 65001);
    Tarnel assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.codePage(), 65001);
}

TEST_F(CodePageChoice, AnUnsupportedCodePageIsRefusedEverywhere) {
    Tarnel t;
    t.Add(u"v", u"k");
    t.setCodePage(kCodePageUtf8);
    for (const std::int32_t bad : {-1, 1, 1251, 932, 65000}) {
        SCOPED_TRACE(bad);
        if (isConvertibleCodePage(static_cast<std::uint32_t>(bad))) continue;  // a Windows code page
        try {
            t.setCodePage(bad);
            ADD_FAILURE() << "setCodePage took " << bad;
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), 5);
        }
        EXPECT_EQ(t.codePage(), 65001);
        EXPECT_THROW(static_cast<void>(t.charactersReplaced(FileFormat::text, bad)), RaisedError);

        put("old", "old");
        EXPECT_FALSE(t.toTextFile(u16(at("old")), FileOptions{bad, false}));
        EXPECT_EQ(lastFileFailure().step, Step::encode);
        EXPECT_FALSE(t.toDumpFile(u16(at("old")), FileOptions{bad, false}));
        EXPECT_EQ(lastFileFailure().step, Step::encode);
        EXPECT_EQ(readBytes(at("old")), "old");
        EXPECT_EQ(t.fromTextFile(u16(at("old")), false, false, FileOptions{bad, false}), 1);
        EXPECT_EQ(lastFileFailure().step, Step::encode);
        EXPECT_EQ(t.ValueAt(1).asString(), u"v");
    }
}

// =============================================================================
// Why a save or load failed
// =============================================================================

struct FailureCase {
    const char* name;
    // Runs the failing call in `folder` and returns whether it reported failure.
    bool (*run)(const fs::path& folder);
    Step step;
    int systemCode;    // -1: the library's own, some text but no code
    const char* file;  // the path recorded, under the folder
};

// The system's codes for the failures the table provokes.
#ifdef _WIN32
constexpr int kNoSuchFile = 2;    // ERROR_FILE_NOT_FOUND
constexpr int kNoSuchFolder = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kAFolder = -1;      // the library's own: Win32 opens a folder as it opens a file
#else
constexpr int kNoSuchFile = ENOENT;
constexpr int kNoSuchFolder = ENOENT;
constexpr int kAFolder = EISDIR;
#endif

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

Tarnel oneItem() {
    Tarnel t;
    t.Add(u"v", u"k");
    return t;
}

class FailureReason : public FileOptionsTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailureReason, NamesTheStepTheSystemsCodeAndTheFile) {
    const FailureCase& c = GetParam();
    fs::create_directory(at("folder"));
    put("malformed.dmp", "\x01\x02");
    put("binary.txt", std::string("a\0b", 3));

    ASSERT_TRUE(c.run(folder_.path()));
    const FileFailure& failure = lastFileFailure();
    EXPECT_TRUE(failure);
    EXPECT_EQ(failure.step, c.step) << utf8(failure.message());
    if (c.systemCode >= 0)
        EXPECT_EQ(failure.systemCode, c.systemCode) << utf8(failure.message());
    else
        EXPECT_EQ(failure.systemCode, 0);
    EXPECT_FALSE(failure.reason.empty());
    EXPECT_EQ(fs::path(failure.path), at(c.file));  // compared part by part
    const std::u16string message = failure.message();
    EXPECT_NE(message.find(failure.path), std::u16string::npos);
    EXPECT_NE(message.find(failure.reason), std::u16string::npos);
    EXPECT_NE(message.find(stepName(c.step)), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    SavesAndLoads, FailureReason,
    testing::Values(
        FailureCase{"saveIntoMissingFolder",
                    [](const fs::path& f) { return !oneItem().toDumpFile(u16(f / "none" / "x.dmp")); }, Step::create,
                    kNoSuchFolder, "none/x.dmp"},
        FailureCase{"saveOntoAFolder", [](const fs::path& f) { return !oneItem().toTextFile(u16(f / "folder")); },
                    Step::target, kAFolder, "folder"},
        FailureCase{"saveEmpty", [](const fs::path& f) { return !Tarnel().toTextFile(u16(f / "e.txt")); }, Step::format,
                    -1, "e.txt"},
        FailureCase{"saveArray",
                    [](const fs::path& f) {
                        Tarnel withArray;
                        withArray.Add(Variant(Array<Variant>(0, 1)), u"a");
                        return !withArray.toDumpFile(u16(f / "a.dmp"));
                    },
                    Step::format, -1, "a.dmp"},
        FailureCase{"loadMissing", [](const fs::path& f) { return Tarnel().fromTextFile(u16(f / "gone.txt")) == 0; },
                    Step::open, kNoSuchFile, "gone.txt"},
        FailureCase{"loadFolder", [](const fs::path& f) { return Tarnel().fromDumpFile(u16(f / "folder")) == 0; },
                    Step::open, kAFolder, "folder"},
        FailureCase{"loadMalformed",
                    [](const fs::path& f) { return Tarnel().fromDumpFile(u16(f / "malformed.dmp")) == 0; },
                    Step::format, -1, "malformed.dmp"},
        FailureCase{"loadBinary", [](const fs::path& f) { return Tarnel().fromTextFile(u16(f / "binary.txt")) == 0; },
                    Step::format, -1, "binary.txt"},
        FailureCase{"checkMalformed", [](const fs::path& f) { return !checkDumpFile(u16(f / "malformed.dmp")).ok; },
                    Step::format, -1, "malformed.dmp"},
        FailureCase{"checkMissing", [](const fs::path& f) { return !checkDumpFile(u16(f / "gone.dmp")).ok; },
                    Step::open, kNoSuchFile, "gone.dmp"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A device is no file a save may replace: refused before anything is made.
TEST_F(FileOptionsTest, ADeviceTargetIsRefusedAsSuch) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null here";
    EXPECT_FALSE(oneItem().toTextFile(u"/dev/null"));
    EXPECT_EQ(lastFileFailure().step, Step::target);
    EXPECT_NE(lastFileFailure().reason.find(u"no regular file"), std::u16string::npos);
}

// The malformed dump's reason is the dump check's account of its first fault.
TEST_F(FileOptionsTest, AMalformedDumpSaysWhatTheCheckSays) {
    put("short.dmp", "\x01\x02");
    Tarnel t;
    t.fromDumpFile(u16(at("short.dmp")));
    EXPECT_EQ(utf8(lastFileFailure().reason), checkDumpFile(u16(at("short.dmp"))).message);
}

// Each later step that fails is named as such, and so are the steps of a
// save made through replaceFile, whatever file system it runs on.
TEST_F(FileOptionsTest, EachWritingStepIsNamed) {
    const struct {
        std::size_t operation;  // create 1, write 2, flush 3, close 4, rename 5
        Step step;
    } cases[] = {{1, Step::create}, {2, Step::write}, {3, Step::flush}, {4, Step::close}, {5, Step::replace}};
    put("t.txt", "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        test::FaultyFileSystem failing;
        failing.failAt(c.operation, test::Fault::once);
        test::ScopedFileSystem scoped(failing);
        EXPECT_FALSE(oneItem().toTextFile(u16(at("t.txt"))));
        EXPECT_EQ(lastFileFailure().step, c.step) << utf8(lastFileFailure().message());
        EXPECT_FALSE(lastFileFailure().reason.empty());
        EXPECT_EQ(readBytes(at("t.txt")), "old");
    }
}

TEST_F(FileOptionsTest, SuccessClearsTheRecord) {
    EXPECT_EQ(Tarnel().fromTextFile(u16(at("gone"))), 0);
    ASSERT_TRUE(lastFileFailure());
    ASSERT_TRUE(oneItem().toTextFile(u16(at("made.txt"))));
    EXPECT_FALSE(lastFileFailure());
    EXPECT_EQ(lastFileFailure().step, Step::none);
    EXPECT_TRUE(lastFileFailure().reason.empty());
    EXPECT_TRUE(lastFileFailure().path.empty());
    EXPECT_TRUE(lastFileFailure().message().empty());

    EXPECT_EQ(Tarnel().fromTextFile(u16(at("gone"))), 0);
    Tarnel loader;
    EXPECT_EQ(loader.fromTextFile(u16(at("made.txt"))), 1);
    EXPECT_FALSE(lastFileFailure());
}

// Each thread reads its own last outcome, whatever the others did since.
// (Also run under ThreadSanitizer.)
using FileFailureThreads = FileOptionsTest;
TEST_F(FileFailureThreads, EachThreadKeepsItsOwnRecord) {
    // Promises rather than std::latch: the latch's atomic wait never wakes
    // under the Windows build's threads as Wine runs them.
    std::promise<void> failed, succeeded;
    FileFailure seenByFailing;
    bool seenBySucceeding = true;
    std::thread failing([&] {
        Tarnel().fromTextFile(u16(at("gone.txt")));
        failed.set_value();
        succeeded.get_future().wait();
        seenByFailing = lastFileFailure();
    });
    std::thread succeeding([&] {
        failed.get_future().wait();
        const bool saved = oneItem().toTextFile(u16(at("made.txt")));
        seenBySucceeding = saved && static_cast<bool>(lastFileFailure());
        succeeded.set_value();
    });
    failing.join();
    succeeding.join();
    EXPECT_EQ(seenByFailing.step, Step::open);
    EXPECT_EQ(seenByFailing.systemCode, kNoSuchFile);
    EXPECT_FALSE(seenBySucceeding);
}

}  // namespace
}  // namespace tnl
