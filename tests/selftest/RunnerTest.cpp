// Tests of the self-test runner: the report lines of the recorders, the
// results file, the summary box, the crash path, the "/q" switch and the exit
// codes, all through a RecordingHost whose executable folder is a scratch
// folder of the test's own; and the full run of the thirteen groups against
// the real library.
#include "selftest/modTarnelTests.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarnel/host/FileSystem.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include "tests/support/RecordingHost.h"

namespace tnl::modTarnelTests {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRule = "==================================";

void workedExample(Recorder& r) {
    r.check(u"new isEmpty", true);
    r.checkEqual(u"new count", std::int16_t{1}, std::int16_t{0});
}
void onePass(Recorder& r) {
    r.check(u"one pass", true);
}
void oneFail(Recorder& r) {
    r.check(u"one fail", false);
}
void neverRuns(Recorder& r) {
    r.check(u"after the crash", true);
}
void raisesSubscript(Recorder&) {
    throw RaisedError(9, u"RunnerTest", u"Subscript out of range");
}
void runsOutOfMemory(Recorder&) {
    throw std::bad_alloc();
}
void throwsLogicError(Recorder&) {
    throw std::logic_error("no such state");
}
void throwsSilently(Recorder&) {
    struct Silent : std::exception {
        const char* what() const noexcept override { return ""; }
    };
    throw Silent();
}
void throwsNonException(Recorder&) {
    throw 42;
}

// Fails the first move of a finished file over its target, then behaves as
// the real file system.
class FirstRenameFails final : public FileSystem {
  public:
    bool isRegularFile(const std::u16string& path) override { return real().isRegularFile(path); }
    std::optional<std::string> readAll(const std::u16string& path) override { return real().readAll(path); }
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override { return real().createNew(path); }
    // The first call returns false and moves nothing, so the target stays as it was. The counter
    // rises on that call too, which lets the second one through.
    bool rename(const std::u16string& from, const std::u16string& to) override {
        if (renames_++ == 0) return false;
        return real().rename(from, to);
    }
    bool remove(const std::u16string& path) override { return real().remove(path); }

  private:
    // Goes straight to the system's implementation. While the test runs this object is the
    // installed file system, so asking for the installed one would lead back here.
    static FileSystem& real() { return systemFileSystem(); }
    int renames_ = 0;
};

// A host whose first message box raises; later boxes go to `inner`.
class FirstBoxFails final : public Host {
  public:
    // Holds a reference without owning it, so the inner host must outlive this one.
    explicit FirstBoxFails(RecordingHost& inner) : inner_(inner) {}
    // Everything except messageBox is forwarded unchanged, so the runner sees the same folder,
    // arguments and environment as with the inner host.
    std::u16string executableFolder() override { return inner_.executableFolder(); }
    std::u16string commandLineArguments() override { return inner_.commandLineArguments(); }
    std::optional<std::u16string> environmentVariable(std::u16string_view name) override {
        return inner_.environmentVariable(name);
    }
    double now() override { return inner_.now(); }
    // Throws before forwarding, so the failed box leaves no entry in the inner host's list.
    void messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) override {
        if (boxes_++ == 0) throw RaisedError(5, u"RunnerTest", u"Invalid procedure call or argument");
        inner_.messageBox(text, style, title);
    }
    void pumpEvents() override { inner_.pumpEvents(); }
    char16_t pathSeparator() const override { return inner_.pathSeparator(); }

  private:
    RecordingHost& inner_;
    int boxes_ = 0;
};

class Runner : public testing::Test {
  protected:
    void SetUp() override {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string("tarnel_runner_") + info->test_suite_name() + "_" + info->name();
        // Parameterised tests have slashes in their names, as in "ErrorKinds/RunnerCrash" and
        // "FirstGroupCrashGivesGapLineAndEnd/0". With underscores instead, the name stays a single
        // folder.
        for (char& c : leaf) {
            if (c == '/') c = '_';
        }
        dir_ = fs::path(testing::TempDir()) / leaf;
        // Clears what an interrupted run may have left, since TearDown would not have run then.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        host_.folder = utf16FromUtf8(dir_.string());
        // Sends files that groups write to the TEMP folder into the scratch folder, where TearDown
        // removes them.
        host_.environment[u"TEMP"] = host_.folder;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path resultsPath() const { return dir_ / "Tarnel_test_results.txt"; }
    // The path as the box shows it. It is built from host_.folder, so it follows a test that
    // changes the folder, whereas resultsPath() stays with dir_.
    std::u16string resultsPathText() const { return host_.folder + u"/Tarnel_test_results.txt"; }

    // Reads in binary mode so that CR LF pairs are compared as written. A missing file is recorded
    // as a failure and gives an empty string; the calling test carries on.
    std::string resultsFile() const {
        std::ifstream in(resultsPath(), std::ios::binary);
        EXPECT_TRUE(in.good()) << "no results file at " << resultsPath();
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Accepts a group array of any length and passes it on with host_. A test that needs another
    // host calls Main itself.
    template <std::size_t N>
    int run(const std::array<Group, N>& groups) {
        return Main(host_, groups);
    }

    fs::path dir_;
    RecordingHost host_;
};

TEST_F(Runner, WorkedExampleGivesSevenLinesAndFailureBox) {
    EXPECT_EQ(run(std::array{Group{u"workedExample", workedExample}}), exitFailures);

    EXPECT_EQ(resultsFile(), std::string("PASS  new isEmpty\r\n"
                                         "FAIL  new count | exp=[0] got=[1]\r\n"
                                         "\r\n") +
                                 std::string(kRule) +
                                 "\r\n"
                                 "TOTAL  pass=1  fail=1\r\n"
                                 "*** FAILURES PRESENT ***\r\n"
                                 "\r\n");
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text,
              u"Tarnel tests:  1 passed, 1 failed.\r\n\r\n"
              u"*** FAILURES - see results file ***\r\n\r\n" +
                  resultsPathText());
    EXPECT_EQ(host_.boxes[0].style, 16);
    EXPECT_EQ(host_.boxes[0].title, u"Tarnel Test Harness");
}

TEST_F(Runner, CrashSkipsLaterGroupsAndBoxFollowsTheCounts) {
    EXPECT_EQ(run(std::array{Group{u"a", onePass}, Group{u"b", raisesSubscript}, Group{u"c", neverRuns}}),
              exitFailures);

    EXPECT_EQ(resultsFile(),
              "PASS  one pass\r\n"
              "\r\n"
              "*** CRASH: 9 Subscript out of range ***\r\n"
              "\r\n");
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, u"Tarnel tests:  1 passed, 0 failed.\r\n\r\nALL GREEN\r\n\r\n" + resultsPathText());
    EXPECT_EQ(host_.boxes[0].style, 64);
}

TEST_F(Runner, CrashAfterAFailureShowsTheFailureBox) {
    EXPECT_EQ(run(std::array{Group{u"a", oneFail}, Group{u"b", raisesSubscript}}), exitFailures);
    ASSERT_EQ(host_.boxes.size(), 1u);
    // The failure counted before the crash decides the style, although the file never reached its
    // total.
    EXPECT_EQ(host_.boxes[0].style, 16);
    EXPECT_EQ(resultsFile(), "FAIL  one fail\r\n\r\n*** CRASH: 9 Subscript out of range ***\r\n\r\n");
}

struct CrashCase {
    GroupProcedure group;
    std::string_view line;
    // gtest finds this function by argument lookup and labels the case with its crash line instead
    // of dumping raw bytes.
    friend void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.line; }
};

class RunnerCrash : public Runner, public testing::WithParamInterface<CrashCase> {};

// Each group crashes before recording anything, so the file starts with the crash gap.
TEST_P(RunnerCrash, FirstGroupCrashGivesGapLineAndEnd) {
    EXPECT_EQ(run(std::array{Group{u"crashing", GetParam().group}, Group{u"later", neverRuns}}), exitFailures);
    // No check was recorded, so the file opens with the blank line that otherwise separates the
    // checks from the crash.
    EXPECT_EQ(resultsFile(), "\r\n" + std::string(GetParam().line) + "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(ErrorKinds, RunnerCrash,
                         testing::Values(CrashCase{raisesSubscript, "*** CRASH: 9 Subscript out of range ***"},
                                         CrashCase{runsOutOfMemory, "*** CRASH: 7 Out of memory ***"},
                                         CrashCase{throwsLogicError, "*** CRASH: 51 Internal error: no such state ***"},
                                         CrashCase{throwsSilently, "*** CRASH: 51 Internal error ***"},
                                         CrashCase{throwsNonException, "*** CRASH: 51 Internal error ***"}));

struct QuietCase {
    std::u16string_view arguments;
    bool boxShown;
    // The quotation marks keep the case with no arguments visible in the test output.
    friend void PrintTo(const QuietCase& c, std::ostream* os) { *os << '"' << utf8FromUtf16(c.arguments) << '"'; }
};

class RunnerQuiet : public Runner, public testing::WithParamInterface<QuietCase> {};

// The switch is looked for as a piece of text, not as a separate argument: "x/qy" contains "/q"
// and silences the box, while "/ q" and "q/" do not contain it.
TEST_P(RunnerQuiet, SlashQAnywhereInEitherCaseSuppressesTheBox) {
    host_.arguments = GetParam().arguments;
    EXPECT_EQ(run(std::array{Group{u"a", onePass}}), exitAllPassed);
    EXPECT_EQ(host_.boxes.size(), GetParam().boxShown ? 1u : 0u);
    // "PASS  one pass" has 14 characters and CR LF adds 2, hence 16. The file is written whether
    // or not the box is shown.
    EXPECT_EQ(resultsFile().substr(0, 16), "PASS  one pass\r\n");
}

INSTANTIATE_TEST_SUITE_P(Arguments, RunnerQuiet,
                         testing::Values(QuietCase{u"/q", false}, QuietCase{u"/Q", false}, QuietCase{u"x/qy", false},
                                         QuietCase{u"-a /Q -b", false}, QuietCase{u"/ q", true}, QuietCase{u"q/", true},
                                         QuietCase{u"", true}));

// Both groups add to the same counters and the same text, so the total is 2 and nothing separates
// their lines.
TEST_F(Runner, AllPassedGivesGreenFileAndInformationBox) {
    EXPECT_EQ(run(std::array{Group{u"a", onePass}, Group{u"b", onePass}}), exitAllPassed);
    EXPECT_EQ(resultsFile(), "PASS  one pass\r\nPASS  one pass\r\n\r\n" + std::string(kRule) +
                                 "\r\nTOTAL  pass=2  fail=0\r\nALL GREEN\r\n\r\n");
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, u"Tarnel tests:  2 passed, 0 failed.\r\n\r\nALL GREEN\r\n\r\n" + resultsPathText());
    EXPECT_EQ(host_.boxes[0].style, 64);
}

TEST_F(Runner, PreviousResultsFileIsReplacedNotAppended) {
    {
        std::ofstream old(resultsPath(), std::ios::binary);
        for (int i = 0; i < 100; ++i) old << "stale line from an earlier run\r\n";
    }
    host_.arguments = u"/q";
    run(std::array{Group{u"a", onePass}});
    EXPECT_EQ(resultsFile(),
              "PASS  one pass\r\n\r\n" + std::string(kRule) + "\r\nTOTAL  pass=1  fail=0\r\nALL GREEN\r\n\r\n");
}

TEST_F(Runner, ReportTextIsWrittenInTheSystemCodePage) {
    static constexpr auto accented = [](Recorder& r) { r.checkEqual(u"caf\u00e9 \u20ac", u"\u00e9", u"\u00e9"); };
    host_.arguments = u"/q";
    // The plus sign turns the lambda, which captures nothing, into the plain function pointer that
    // a group holds.
    run(std::array{Group{u"a", +accented}});
    // In Windows-1252 the accented e is the byte E9 and the euro sign is 80. That makes 6 + 4 + 1
    // + 1 characters plus CR LF, 14 bytes; in UTF-8 the line would take 17.
    EXPECT_EQ(resultsFile().substr(0, 14), "PASS  caf\xe9 \x80\r\n");
}

// The three runs share one folder, each replacing the file before it. A failed check and a crash
// give the same code. The numbers are pinned along with the names because a calling process sees
// only the number.
TEST_F(Runner, ExitCodeSaysWhetherEveryCheckPassed) {
    host_.arguments = u"/q";
    EXPECT_EQ(run(std::array{Group{u"a", onePass}}), exitAllPassed);
    EXPECT_EQ(run(std::array{Group{u"a", onePass}, Group{u"b", oneFail}}), exitFailures);
    EXPECT_EQ(run(std::array{Group{u"a", onePass}, Group{u"b", raisesSubscript}}), exitFailures);
    EXPECT_EQ(exitAllPassed, 0);
    EXPECT_EQ(exitFailures, 1);
    EXPECT_EQ(exitResultsNotWritten, 2);
}

// When the report cannot be written at all, the box is left out even without "/q", and the runner
// does not create the folder.
TEST_F(Runner, FolderThatDoesNotExistGivesExitCodeTwo) {
    host_.folder += u"/no such folder";
    EXPECT_EQ(run(std::array{Group{u"a", onePass}}), exitResultsNotWritten);
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

// The report is already complete, ALL GREEN included, when the first rename fails. The runner then
// adds a crash block with error 75 to the same text and writes it again; the second rename
// succeeds, so both endings are in the file. The code is 1 and not 2 because the results did get
// written.
TEST_F(Runner, FailedWriteAppendsAccessCrashAndWritesAgain) {
    FirstRenameFails failing;
    setFileSystem(&failing);
    const int code = run(std::array{Group{u"a", onePass}});
    // Put back before the expectations, since the installed object is a local of this test.
    setFileSystem(nullptr);

    EXPECT_EQ(code, exitFailures);
    EXPECT_EQ(resultsFile(), "PASS  one pass\r\n\r\n" + std::string(kRule) +
                                 "\r\nTOTAL  pass=1  fail=0\r\nALL GREEN\r\n"
                                 "\r\n*** CRASH: 75 Path/File access error ***\r\n\r\n");
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].style, 64);
}

TEST_F(Runner, FailedBoxAppendsItsCrashAndRunsTheEndingAgain) {
    FirstBoxFails flaky(host_);
    const std::array groups{Group{u"a", oneFail}};
    // Calls Main directly because run() would pass host_, whose boxes do not fail.
    EXPECT_EQ(Main(flaky, groups), exitFailures);

    // The file was already written when the box raised. The crash block is added to the kept text,
    // the file is replaced by the longer one, and the box is tried again.
    EXPECT_EQ(resultsFile(), "FAIL  one fail\r\n\r\n" + std::string(kRule) +
                                 "\r\nTOTAL  pass=0  fail=1\r\n*** FAILURES PRESENT ***\r\n"
                                 "\r\n*** CRASH: 5 Invalid procedure call or argument ***\r\n\r\n");
    // Only the second attempt reached host_, so there is one box, and its style still follows the
    // one failed check.
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].style, 16);
}

TEST(Recorder, CheckCountsAndWritesPassOrFail) {
    Recorder r;
    r.check(u"yes", true);
    r.check(u"no", false);
    r.check(u"again", true);
    EXPECT_EQ(r.passCount, 2);
    EXPECT_EQ(r.failCount, 1);
    EXPECT_EQ(r.resultsText, u"PASS  yes\r\nFAIL  no\r\nPASS  again\r\n");
}

struct EqualCase {
    Variant got;
    Variant expected;
    std::u16string_view line;
};

// Both values are turned into text and the texts compared exactly. Thus the number 3 equals "3",
// an empty Variant equals "" but not 0, and case and trailing blanks count.
TEST(Recorder, CheckEqualComparesTextFormsExactly) {
    const std::vector<EqualCase> cases = {
        {Variant(), u"", u"PASS  n\r\n"},
        {std::int32_t{3}, std::int16_t{3}, u"PASS  n\r\n"},
        {u"3", std::int16_t{3}, u"PASS  n\r\n"},
        {true, u"True", u"PASS  n\r\n"},
        {u"abc", u"ABC", u"FAIL  n | exp=[ABC] got=[abc]\r\n"},
        {u"a ", u"a", u"FAIL  n | exp=[a] got=[a ]\r\n"},
        {Variant(), std::int16_t{0}, u"FAIL  n | exp=[0] got=[]\r\n"},
        {std::int16_t{-7}, u"", u"FAIL  n | exp=[] got=[-7]\r\n"},
    };
    for (const EqualCase& c : cases) {
        SCOPED_TRACE(utf8FromUtf16(c.line));
        Recorder r;
        r.checkEqual(u"n", c.got, c.expected);
        EXPECT_EQ(r.resultsText, c.line);
        // The expected counters are derived from the start of the expected line, so a new row
        // needs no separate counts.
        const bool passed = c.line.starts_with(u"PASS");
        EXPECT_EQ(r.passCount, passed ? 1 : 0);
        EXPECT_EQ(r.failCount, passed ? 0 : 1);
    }
}

TEST(Recorder, CheckEqualRaisesTypeMismatchWithoutTextForm) {
    for (const auto& [got, expected] :
         {std::pair{Variant::null(), Variant(u"")}, std::pair{Variant(u""), Variant::null()},
          std::pair{Variant(Array<Variant>(0, 1)), Variant(u"")}}) {
        Recorder r;
        try {
            r.checkEqual(u"n", got, expected);
            ADD_FAILURE() << "no error raised";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), 13);
        }
        EXPECT_TRUE(r.resultsText.empty());
        EXPECT_EQ(r.passCount + r.failCount, 0);
    }
}

// Only a whole CR LF pair becomes a bar. The keys joined by CR LF read a, CR LF, b CR, CR LF, CR
// LF, LF d. The lone CR and the lone LF belong to keys and survive, and the item without a key
// leaves two bars side by side.
TEST(KeysLine, ReplacesEveryCrLfPairByBar) {
    Tarnel t;
    t.Add(u"A", u"a");
    t.Add(u"B", u"b\r");
    t.Add(u"C", u"");
    t.Add(u"D", u"\nd");
    EXPECT_EQ(keysLine(t), u"a|b\r||\nd");
    EXPECT_EQ(keysLine(Tarnel()), u"");
}

// Holds one entry for each line the full run reports, in the same order. Adding, renaming or
// moving a check in a group means changing this list too, and a new or dropped check also changes
// the total of 94 spelled out in the test below.
const std::vector<std::string_view> kCheckNamesInRunOrder = {
    "new isEmpty",
    "new count",
    "count after add",
    "not empty",
    "keyExists a",
    "keyExists missing false",
    "duplicate key raises",
    "CreateKey added",
    "Clear to 0",
    "item by key",
    "item by index",
    "default member",
    "keyForIndex keyed",
    "keyForIndex keyless empty",
    "indexForKey",
    "indexForKey missing 0",
    "First",
    "Last",
    "ValueAt 2",
    "VarTypeAt string",
    "SetValueAt value",
    "SetValueAt key kept",
    "SetValueAt pos kept",
    "Let by key value",
    "Let by key pos kept",
    "Let upsert count",
    "Let upsert value",
    "Let by index value",
    "Let by index key kept",
    "Keys ub",
    "Keys[0] blank",
    "Keys[1]",
    "dumpKeys",
    "Enumerate count",
    "Enumerate key2",
    "Enumerate val3",
    "ForEach count",
    "keyForValue hit",
    "keyForValue key",
    "toArray ub",
    "toArray[0]",
    "Sort ok",
    "Sort asc first",
    "Sort asc last",
    "Sort desc ok",
    "Sort desc first",
    "TreeKeysInOrder",
    "SortedByKey equals tree",
    "SortedByKey value tracks key",
    "SortedByKey keyless first",
    "SortedByKey desc first",
    "changeKey ok",
    "changeKey new exists",
    "changeKey old gone",
    "changeKey value kept",
    "changeKey pos kept",
    "changeIndex ok",
    "changeIndex moved",
    "changeIndex keyless stays keyless",
    "Clone count",
    "Clone value",
    "Clone independent",
    "toString",
    "toString keys",
    "findMatches count",
    "diff count",
    "Append Collection count",
    "Append kept key",
    "Append Tarnel",
    "fromArray count",
    "fromArray val",
    "toTextFile",
    "fromTextFile count",
    "fromTextFile val",
    "toDumpFile",
    "fromDumpFile count",
    "fromDumpFile val by key",
    "IgnoreKeyCase lower",
    "IgnoreKeyCase upper",
    "numeric key as string",
    "forceAsKey numeric arg",
    "obj stored IsObject",
    "obj identity",
    "keyForValue obj",
    "keyForValue obj key",
    "VarTypeAt is object-type",
    "First is object",
    "after remove obj count",
    "empty dumpKeys",
    "empty toString",
    "empty Sort no crash",
    "empty SortedByKey no crash",
    "empty tree walk no crash",
    "keyForIndex OOR raises",
};

TEST_F(Runner, FullRunRecordsEveryCheckInRunOrderAndPasses) {
    const std::array<std::u16string_view, 13> groupNames = {
        u"testBasics",     u"testAccess",       u"testValueUpdates",   u"testListing",         u"testSort",
        u"testKeyTree",    u"testRekeyAndMove", u"testCloneAndSetOps", u"testAppendAndImport", u"testFileRoundTrip",
        u"testKeyOptions", u"testObjectValues", u"testEmptyEdges"};
    ASSERT_EQ(runOrder().size(), groupNames.size());
    for (std::size_t i = 0; i < groupNames.size(); ++i) EXPECT_EQ(runOrder()[i].name, groupNames[i]);

    host_.arguments = u"/q";
    const int code = Main(host_, runOrder());

    std::string expected;
    for (const std::string_view name : kCheckNamesInRunOrder) {
        expected += "PASS  ";
        expected += name;
        expected += "\r\n";
    }
    expected += "\r\n" + std::string(kRule) + "\r\nTOTAL  pass=94  fail=0\r\nALL GREEN\r\n\r\n";
    EXPECT_EQ(resultsFile(), expected);
    EXPECT_EQ(code, exitAllPassed);
    EXPECT_TRUE(host_.boxes.empty());
    EXPECT_TRUE(fs::exists(dir_ / "tnl_rt.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "tnl_rt.dmp"));
}

}  // namespace
}  // namespace tnl::modTarnelTests
