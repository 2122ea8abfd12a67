// Tests of the host facilities: the facts the POSIX host reports about this
// very process, its terminal message boxes, the recording host, and how the
// process-wide host is installed and restored.
#include <tarnel/host/Host.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

#ifndef _WIN32

// The expected folder is worked out independently of the host, from the name this process was
// started with, so the two must agree on one canonical path without a trailing slash.
TEST(PosixHost, ExecutableFolderHoldsThisTestProgram) {
    const std::u16string folder = makeSystemHost()->executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), u'/');
    // canonical resolves symbolic links and takes a relative name from the current directory. It
    // throws if nothing exists at the result, so the test relies on the working directory not
    // having changed since the start.
    const std::filesystem::path self = std::filesystem::canonical(program_invocation_name);
    EXPECT_EQ(utf8FromUtf16(folder), self.parent_path().native());
    // Ties the test to the name of its executable: building it as anything but HostTest fails
    // here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(utf8FromUtf16(folder)) / "HostTest"));
}

TEST(PosixHost, CommandLineTextJoinsArgumentsAfterTheProgramName) {
    struct Case {
        std::vector<const char*> argv;
        std::u16string text;
    };
    // The program name is dropped and the rest joined by single spaces, with no quoting, so "two
    // words" can't be told from two arguments. An empty argument still gets its separator: "prog",
    // "", "x" gives " x". An empty argv, without even a program name, gives empty text.
    const std::vector<Case> cases = {
        {{}, u""},
        {{"prog"}, u""},
        {{"prog", "/q"}, u"/q"},
        {{"prog", "/Q", "two words", "caf\xC3\xA9"}, u"/Q two words caf\u00E9"},
        {{"prog", "", "x"}, u" x"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        // Ends the array with a null pointer, as main's argv does. The count passed below comes
        // from c.argv, so it leaves this entry out.
        argv.push_back(nullptr);
        const auto h = makeSystemHost(static_cast<int>(c.argv.size()), argv.data());
        EXPECT_EQ(h->commandLineArguments(), c.text) << c.argv.size() << " arguments";
    }
}

TEST(PosixHost, EnvironmentVariablesAreReadWhenAsked) {
    // The host is made before the variable is set, and the variable then changes twice, so a host
    // that copied the environment at construction would fail.
    const auto h = makeSystemHost();
    const char* name = "TNL_HOST_TEST_VARIABLE";
    ASSERT_EQ(::setenv(name, "d\xC3\xA9j\xC3\xA0 vu", 1), 0);
    EXPECT_EQ(h->environmentVariable(u"TNL_HOST_TEST_VARIABLE"), std::optional<std::u16string>(u"d\u00E9j\u00E0 vu"));
    ASSERT_EQ(::setenv(name, "", 1), 0);
    // A variable set to nothing is an empty string, distinct from the nullopt of an unset one.
    EXPECT_EQ(h->environmentVariable(u"TNL_HOST_TEST_VARIABLE"), std::optional<std::u16string>(u""));
    ASSERT_EQ(::unsetenv(name), 0);
    EXPECT_EQ(h->environmentVariable(u"TNL_HOST_TEST_VARIABLE"), std::nullopt);
    // No variable can have an empty name or one containing '=', so both lookups must report
    // absence, even though PATH itself is normally set.
    EXPECT_EQ(h->environmentVariable(u""), std::nullopt);
    EXPECT_EQ(h->environmentVariable(u"PATH=x"), std::nullopt);
}

// Runs the clock test in a fixed time zone far from UTC, so that a clock that
// forgot the local offset cannot pass.
class PosixHostClock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copies the value, because the pointer from getenv may not survive the setenv that
        // follows. The sign in a POSIX TZ string is reversed: "TNL-05:30" means 5.5 hours east of
        // UTC. tzset makes the C library take up the change.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        ::setenv("TZ", "TNL-05:30", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    // Empty when TZ was unset, so that TearDown removes the variable again instead of leaving it
    // set to an empty string, which is a different setting.
    std::optional<std::string> saved_;
};

TEST_F(PosixHostClock, NowIsTheLocalTimeAsAnOleDate) {
    // The Unix epoch is OLE day 25569; the zone is 5.5 hours east of UTC. The
    // bounds come from the clock the host reads: std::time may use a coarser
    // clock that lags it by a tick, which once made this check fail.
    using namespace std::chrono;
    // Converts by fixed arithmetic, without the time zone functions. The epoch itself gives 25569
    // + 19800 / 86400, about 25569.2292, which is 05:30 on that day.
    const auto ole = [](system_clock::time_point t) {
        const double ms = static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count());
        return 25569.0 + (ms / 1000.0 + 5.5 * 3600.0) / 86400.0;
    };
    const auto h = makeSystemHost();
    const auto before = system_clock::now();
    const double now = h->now();
    const auto after = system_clock::now();
    // ole cuts its time to whole milliseconds and the dates are rounded doubles, so each bound is
    // widened by one millisecond, expressed in days.
    const double oneMillisecond = 1.0 / 86400000.0;
    EXPECT_GE(now, ole(before) - oneMillisecond);
    EXPECT_LE(now, ole(after) + oneMillisecond);
}

TEST(PosixHost, MessageBoxPrintsTitleAndTextToTheRightStream) {
    struct Case {
        std::int32_t style;
        std::u16string title;
        std::u16string text;
        bool toStandardError;
        std::string printed;
    };
    // The style picks the stream: the information and error boxes go to standard output, the plain
    // mbOk box to standard error. CR LF is printed as LF, text is written as UTF-8 with a closing
    // newline, and an empty title is replaced by "Tarnel".
    const Case cases[] = {
        {mbIconInformation, u"Tarnel Test Harness", u"Tarnel tests:  1 passed\r\n\r\nALL GREEN", false,
         "Tarnel Test Harness\nTarnel tests:  1 passed\n\nALL GREEN\n"},
        {mbIconError, u"Caf\u00E9", u"one", false, "Caf\xC3\xA9\none\n"},
        {mbOk, u"", u"This looks like binary data and not a text file?", true,
         "Tarnel\nThis looks like binary data and not a text file?\n"},
    };
    const auto h = makeSystemHost();
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        h->messageBox(c.text, c.style, c.title);
        // Both captures end before anything is checked, so that a failure message from the test
        // framework isn't swallowed by them.
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.toStandardError ? err : out, c.printed) << "style " << c.style;
        // The other stream must stay empty, which also catches a box printed to both.
        EXPECT_EQ(c.toStandardError ? out : err, "") << "style " << c.style;
    }
}

// The library's one write to the terminal is the binary-file warning of
// fromTextFile: the system host prints it, the quiet host shows nothing on
// either descriptor, and answers everything else as the system host does.
TEST(QuietHost, KeepsTheLibraryOffTheTerminalAndAnswersAsTheSystemHost) {
    const test::ScratchFolder folder("quiet-host");
    const std::filesystem::path binary = folder / "binary.txt";
    // The explicit length keeps the embedded NUL and what follows: 4 + 1 + 4 = 9 bytes. Without it
    // the string would end at "text" and hold no binary data.
    ASSERT_TRUE(test::writeBytes(binary, std::string("text\0more", 9)));
    // Uses a new collection for each load, so the second result can't depend on the first.
    const auto load = [&] {
        Tarnel t;
        return t.fromTextFile(binary.u16string());
    };

    const auto system = makeSystemHost();
    {
        // Installed for this block only; the previous host is back before the quiet one goes in.
        const ScopedHost installed(*system);
        ::testing::internal::CaptureStderr();
        const std::int32_t loaded = load();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, 0);
        EXPECT_NE(err.find("binary data"), std::string::npos) << err;  // the capture sees what is written
    }
    {
        const ScopedHost installed(quietHost());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const std::int32_t loaded = load();
        // Calls the box directly as well, with a style the system host prints to standard output,
        // so that both captures are put to use.
        quietHost().messageBox(u"shown to no one", mbIconError, u"Title");
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
    }

    Host& quiet = quietHost();
    // Each call returns the same object, so a reference to it can be kept.
    EXPECT_EQ(&quiet, &quietHost());
    EXPECT_EQ(quiet.executableFolder(), system->executableFolder());
    EXPECT_EQ(quiet.environmentVariable(u"PATH"), system->environmentVariable(u"PATH"));
    EXPECT_EQ(quiet.environmentVariable(u"TARNEL_SURELY_UNSET_VARIABLE"), std::nullopt);
    EXPECT_EQ(quiet.pathSeparator(), u'/');
    EXPECT_NEAR(quiet.now(), system->now(), 1.0 / 86400.0 * 5);  // within five seconds
}

#endif  // _WIN32

TEST(RecordingHost, RecordsBoxesInOrderAndCountsPumps) {
    RecordingHost h;
    h.messageBox(u"first", mbIconInformation, u"Title");
    // The empty title must be recorded as given, without the "Tarnel" that the system host prints
    // in its place.
    h.messageBox(u"second", mbOk, u"");
    h.pumpEvents();
    h.pumpEvents();
    h.pumpEvents();
    // Stops the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(h.boxes.size(), 2u);
    EXPECT_EQ(h.boxes[0].text, u"first");
    EXPECT_EQ(h.boxes[0].style, mbIconInformation);
    EXPECT_EQ(h.boxes[0].title, u"Title");
    EXPECT_EQ(h.boxes[1].text, u"second");
    EXPECT_EQ(h.boxes[1].style, mbOk);
    EXPECT_EQ(h.boxes[1].title, u"");
    EXPECT_EQ(h.pumpCalls, 3);
}

TEST(RecordingHost, AnswersEnvironmentFromItsMap) {
    RecordingHost h;
    h.environment[u"TEMP"] = u"/scratch";
    h.environment[u"EMPTY"] = u"";
    EXPECT_EQ(h.environmentVariable(u"TEMP"), std::optional<std::u16string>(u"/scratch"));
    EXPECT_EQ(h.environmentVariable(u"EMPTY"), std::optional<std::u16string>(u""));
    // Names are matched case-sensitively, and TMPDIR must come back unset even if the real process
    // has it, as only the map counts.
    EXPECT_EQ(h.environmentVariable(u"temp"), std::nullopt);
    EXPECT_EQ(h.environmentVariable(u"TMPDIR"), std::nullopt);
}

TEST(ProcessHost, ScopedHostsNestAndRestore) {
    Host& system = host();
    // Checks that no recording host was left installed by an earlier test; otherwise the restore
    // checks below would compare against the wrong host.
    EXPECT_EQ(dynamic_cast<RecordingHost*>(&system), nullptr);
    EXPECT_EQ(&host(), &system);
    // Both recorders are declared outside the scopes, so they outlive their installation and their
    // counts can be read at the end.
    RecordingHost outer;
    RecordingHost inner;
    {
        ScopedHost useOuter(outer);
        EXPECT_EQ(&host(), &outer);
        {
            ScopedHost useInner(inner);
            EXPECT_EQ(&host(), &inner);
            host().pumpEvents();
        }
        // Leaving the inner scope must bring back the host that was current when it began, not the
        // system host.
        EXPECT_EQ(&host(), &outer);
        host().pumpEvents();
        host().pumpEvents();
    }
    EXPECT_EQ(&host(), &system);
    // One pump inside and two outside: unequal counts show up calls that reached the wrong host.
    EXPECT_EQ(inner.pumpCalls, 1);
    EXPECT_EQ(outer.pumpCalls, 2);
}

TEST(ProcessHost, SetHostNullRestoresTheSystemHost) {
    Host& system = host();
    RecordingHost recording;
    // Unlike ScopedHost, setHost undoes nothing by itself. The null call below must run before
    // `recording` is destroyed, or the process would keep a dangling host; the check between them
    // is an EXPECT, which doesn't leave the test early.
    setHost(&recording);
    EXPECT_EQ(&host(), &recording);
    setHost(nullptr);
    EXPECT_EQ(&host(), &system);
}

}  // namespace
}  // namespace tnl
