// The tarnel program itself, run as a user runs it: exit codes, messages,
// show/--json/--limit output, the first fault that check names, and convert
// round trips, on files the library writes and on dumps made byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Tarnel.h>

#include "tests/support/ScratchFolder.h"

// POSIX leaves it to the program to declare environ. run() hands it to posix_spawn, so the tool
// sees the same environment as the test process itself.
extern char** environ;

namespace tnl {
namespace {

// code stays -1 when the tool could not be started or was ended by a signal, so such a run cannot
// match an expected 0, 1 or 2. out is filled only for Stdout::file and Stdout::pipe; with full or
// closed it stays empty.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Where the tool's standard streams go: stdin from a file (default
// /dev/null), stdout to a file, a pipe, /dev/full or nowhere (closed).
enum class Stdout { file, pipe, full, closed };
// An aggregate with default members, so a call names only what differs, as in {.out =
// Stdout::full} or {.in = dump}, and the other stream keeps its default.
struct Streams {
    std::string in = "/dev/null";
    Stdout out = Stdout::file;
};

// GoogleTest builds a new fixture object for each test, so folder_ is constructed anew each time.
// Within one test, files last from one run() to the next, which is how a convert can be followed
// by a show of its target.
class TarnelTool : public testing::Test {
  protected:
    test::ScratchFolder folder_{"tool"};

    std::string at(std::string_view name) const { return (folder_ / name).string(); }

    // Runs the tool with its output caught in files beside the test's own
    // (or read from a pipe).
    Outcome run(std::vector<std::string> args, const Streams& streams = {}) const {
        // args is taken by value so that the program path can go in front as argv[0]. The same
        // string is what posix_spawn starts, and it does not search PATH.
        args.insert(args.begin(), TARNEL_TOOL_PATH);
        std::vector<char*> argv;
        // argv holds pointers into the strings of args, so args must not grow or change from here
        // until the tool is started. The insertion above has to come first, since it can move the
        // strings.
        for (std::string& a : args) argv.push_back(a.data());
        // The argument list is found to end by this null pointer, not by a count.
        argv.push_back(nullptr);
        // These two names are taken in the scratch folder: a test that wrote its own file called
        // "stdout" or "stderr" would have it replaced by the next run().
        const std::string outPath = at("stdout"), errPath = at("stderr");
        // -1 means no pipe was made; the close after the spawn relies on that mark.
        int pipeEnds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        // The actions are carried out in the child, in the order they are added here, before the
        // tool's own code starts.
        posix_spawn_file_actions_init(&actions);
        // Standard input is set in every case, so the tool cannot wait on the terminal of whoever
        // runs the tests. /dev/null gives end of file at once.
        posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
        switch (streams.out) {
            case Stdout::file:
                // O_TRUNC matters because one test runs the tool many times onto the same path:
                // without it a short output would keep the tail of a longer one before it.
                posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case Stdout::pipe:
                EXPECT_EQ(pipe(pipeEnds), 0);
                // The write end becomes descriptor 1 first; only then may the two original numbers
                // be closed. Closing the child's copy of the read end leaves the test as the one
                // reader.
                posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
                posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
                posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
                break;
            case Stdout::full:
                // On Linux /dev/full opens normally and then fails each write with "No space left
                // on device", so the fault shows up when the tool writes and not when it starts.
                posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
                break;
            case Stdout::closed:
                // With 1 closed, it is the lowest free number in the child, and an open takes the
                // lowest free number. A file the tool opens could thus become its standard output
                // unless it guards against that.
                posix_spawn_file_actions_addclose(&actions, 1);
                break;
        }
        // Errors go to a file even when stdout is a pipe. With two pipes the tool could block on a
        // full stderr while the test was still reading stdout.
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Outcome r;
        // posix_spawn returns the error number itself and 0 for success; it is not reported
        // through -1 and errno.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot
        // stand in a function that returns an Outcome. The early return below does that job.
        EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
        // The test must drop its own write end before reading. read() reports the end of a pipe
        // only when no write end is open anywhere, so the loop below would otherwise never finish.
        if (pipeEnds[1] != -1) close(pipeEnds[1]);
        if (spawned != 0) return r;
        // The pipe is emptied before waitpid. A pipe holds a limited amount, so with a larger
        // output the tool would wait for a reader while the test waited for the tool.
        if (streams.out == Stdout::pipe) {
            char piece[4096];
            // The loop ends at 0 (end of file) or a negative result (error). A piece may be
            // shorter than the buffer, and a dump contains zero bytes, so each append gives the
            // exact length.
            for (ssize_t n; (n = read(pipeEnds[0], piece, sizeof piece)) > 0;)
                r.out.append(piece, static_cast<std::size_t>(n));
            close(pipeEnds[0]);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so a crash by signal is mapped to -1
        // and fails any test on the code.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Both files are read only after waitpid, when the tool has finished writing. A file that
        // cannot be read counts as empty output.
        if (streams.out == Stdout::file) r.out = test::readBytes(outPath).value_or("");
        r.err = test::readBytes(errPath).value_or("");
        return r;
    }

    // Returns the full path, so a call can stand where an argument is expected, as in
    // run({"check", write(name, bytes)}). Bytes with zeros in them must come as a std::string with
    // its length; a plain literal is cut at its first zero. Inside the fixture this name hides the
    // POSIX write().
    std::string write(std::string_view name, std::string_view bytes) const {
        EXPECT_TRUE(test::writeBytes(folder_ / name, bytes));
        return at(name);
    }

    // A dump with every kind of item a round trip must keep: keys and no
    // keys, Null, empty text, a Decimal, text that CSV must quote and text
    // beyond ASCII.
    std::string sampleDump(std::string_view name) const {
        Tarnel t;
        t.Add(Variant(std::int32_t{42}), u"answer");
        t.Add(Variant(u"plain"));
        t.Add(Variant::null(), u"nothing");
        t.Add(Variant(u""), u"empty");
        t.Add(Variant(Decimal::fromInt64(-7)));
        t.Add(Variant(u"a, \"b\"\r\nc"), u"quote");
        t.Add(Variant(u"caf\u00e9 \u00a3"), u"k\u00e9y");
        EXPECT_TRUE(t.toDumpFile(utf16FromUtf8(at(name))));
        return at(name);
    }

    // A dump with a value of every type a dump holds, and the values whose
    // text forms are the hard cases: digits a short form would round (0.1 as
    // a Single, 1e300), a Currency and a Decimal with trailing zeros and at
    // their limits, a Date at a whole second, one between seconds and one
    // before 1899-12-30, and Booleans, Bytes, Errors, Empty and Null.
    std::string typedDump(std::string_view name) const {
        // Items go in a fixed order that the set and delete test counts on: int is record 1, long
        // 2 and single 3.
        Tarnel t;
        // Built from 150 with scale 2 so that the trailing zero is part of the value; a Decimal
        // made from 1.5 with scale 1 would not show whether "1.50" survives a round trip.
        Decimal scaled = Decimal::fromInt64(150);
        scaled.scale = 2;  // 1.50
        // All 96 bits set is 79228162514264337593543950335. With 28 places and the sign this reads
        // -7.9228162514264337593543950335, the text the set test looks for.
        Decimal widest;
        widest.hi32 = 0xFFFFFFFFu;
        widest.lo64 = ~std::uint64_t{0};
        widest.scale = 28;
        widest.sign = Decimal::negativeSign;
        // A vector of pairs and not a map, which would sort the keys and lose the intended record
        // order. Currency counts ten-thousandths, so -15000 is -1.5. The String "42" is there
        // because its text looks like a number, and only its type or its quotes tell them apart.
        const std::vector<std::pair<std::u16string, Variant>> items = {
            {u"int", Variant(std::int16_t{-32768})},
            {u"long", Variant(std::int32_t{2147483647})},
            {u"single", Variant(0.1f)},
            {u"double", Variant(0.1)},
            {u"big", Variant(1e300)},
            {u"inf", Variant(-std::numeric_limits<double>::infinity())},
            {u"cur", Variant::currency(-15000)},
            {u"curmin", Variant::currency(std::numeric_limits<std::int64_t>::min())},
            {u"date", Variant::date(46389.5)},
            {u"datefrac", Variant::date(46389.123456789)},
            {u"dateold", Variant::date(-1.25)},
            {u"true", Variant(true)},
            {u"false", Variant(false)},
            {u"dec", Variant(scaled)},
            {u"decwide", Variant(widest)},
            {u"byte", Variant(std::uint8_t{255})},
            {u"error", Variant::error(2042)},
            {u"null", Variant::null()},
            {u"empty", Variant()},
            {u"text", Variant(u"42")},
            {u"", Variant(u"keyless")},
        };
        // The table lists the key first for reading, while Add takes the value first.
        for (const auto& [key, value] : items) t.Add(value, key);
        EXPECT_TRUE(t.toDumpFile(utf16FromUtf8(at(name))));
        return at(name);
    }
};

// Low byte first, worked out by shifts so the result does not depend on the host's byte order:
// 0x012C gives 2C 01. The braces make a string of exactly two chars, so a zero byte is kept.
std::string u16le(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// The low half goes first: 5 gives 05 00 00 00. The first cast drops the upper 16 bits, which the
// second half then supplies.
std::string u32le(std::uint32_t v) {
    return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16));
}
// The length counts bytes, not letters: "\xC3\xA9" is written as 02 00 C3 A9. It has 16 bits, so
// the text must stay below 65536 bytes.
std::string text(std::string_view s) {
    return u16le(static_cast<std::uint16_t>(s.size())) + std::string(s);
}
// count field (records - 1), then a keyed Long record of 9 bytes
const std::string kOneLong = u32le(0) + text("a") + u16le(3) + u32le(7);

// Key, value text and whether the value is Null, item by item, as a dump loads.
std::vector<std::string> loadedItems(const std::string& dumpPath) {
    // Reads through the library and not through the tool's show, so what convert wrote is judged
    // by a second reader. Values are flattened to text here, so a change of type alone, such as
    // Long 42 to String "42", would not show; the byte comparisons on typedDump cover that.
    Tarnel t;
    t.fromDumpFile(utf16FromUtf8(dumpPath));
    Array<std::u16string> keys;
    Array<Variant> values;
    // Enumerate fills two parallel arrays, key i belonging to value i, and returns how many there
    // are. With no items the loop does not run and the list is empty.
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < n; ++i) {
        // Null gets a mark of its own below, so that it cannot pass for empty text in a
        // comparison.
        const Variant& v = values.elements()[static_cast<std::size_t>(i)];
        items.push_back(utf8FromUtf16(keys.elements()[static_cast<std::size_t>(i)]) + "=" +
                        (v.isNull() ? "<Null>" : utf8FromUtf16(v.asString())));
    }
    return items;
}

TEST_F(TarnelTool, ExitCodesTellSuccessFileFaultsAndUsage) {
    const std::string good = sampleDump("good.dmp");
    const std::string bad = write("bad.dmp", kOneLong + "x");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string inStderr;
    };
    const std::vector<Case> cases = {
        {{}, 2, "subcommand"},
        {{"frobnicate"}, 2, ""},
        {{"show"}, 2, "FILE"},
        {{"show", good, "--limit", "-1"}, 2, "limit"},
        {{"check", good, "--codepage", "437"}, 2, "codepage"},
        {{"convert", good, at("out.bin")}, 2, "out.bin"},
        {{"convert", good, at("out.bin"), "--to", "xml"}, 2, "--to"},
        {{"show", "--help"}, 0, ""},
        {{"check", good}, 0, ""},
        {{"check", bad}, 1, "bad.dmp"},
        {{"show", at("missing.dmp")}, 1, "missing.dmp"},
        {{"convert", bad, at("out.csv")}, 1, "bad.dmp"},
        {{"convert", write("broken.jsonl", "{\"value\":\"1\"}\n{oops\n"), at("out.dmp")}, 1, "line 2"},
        {{"convert", write("broken.csv", "key,value\r\na,\"1\r\n"), at("out.dmp")}, 1, "line 2"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
        EXPECT_NE(r.err.find(c.inStderr), std::string::npos) << shown << "\n" << r.err;
    }
    // The last two cases name out.dmp as their target and fail while reading the source, so no
    // file may appear under that name.
    EXPECT_FALSE(test::readBytes(folder_ / "out.dmp").has_value()) << "a failed convert left a target behind";
}

TEST_F(TarnelTool, CheckNamesTheFirstFaultOfEachMalformedDump) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string named;
    };
    // The offsets follow from the layout: 4 bytes of count, a key with a 2-byte length, a 2-byte
    // type, then the value. "past-end" has 4 + 3 + 2 = 9 bytes before a length of 9 with only 3
    // bytes after it. "count" promises 6 records with 5 bytes left. "decimal" has scale 0x1d, or
    // 29, one more than a Decimal can have, in a value that starts at 4 + 2 + 2 = 8. "trailing"
    // follows a full dump of 4 + 3 + 2 + 4 = 13 bytes.
    const std::vector<Case> cases = {
        {"short", std::string("\x01\x00", 2), "byte 0, record count: too short"},
        {"count", u32le(5) + text("a") + u16le(1), "byte 0, record count: bad record count"},
        {"past-end", u32le(0) + text("a") + u16le(8) + u16le(9) + "abc", "byte 9, record 1: length runs past the end"},
        {"type", u32le(0) + text("") + u16le(15), "byte 6, record 1: unknown type code (15)"},
        {"decimal",
         u32le(0) + text("") + u16le(14) + u16le(0) + std::string("\x1d\x00", 2) + u32le(0) + u32le(0) + u32le(1),
         "byte 8, record 1: bad Decimal"},
        {"trailing", kOneLong + "zz", "byte 13, after record 1: trailing bytes"},
    };
    for (const Case& c : cases) {
        const Outcome r = run({"check", write(std::string(c.name) + ".dmp", c.bytes)});
        EXPECT_EQ(r.code, 1) << c.name;
        // A fault goes to stderr alone, so a script reading stdout gets nothing for a bad dump.
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
        // find() is used because the message starts with the scratch folder's path, which the
        // expected text leaves out.
        EXPECT_NE(r.err.find(c.name + std::string(".dmp: malformed dump: ") + c.named), std::string::npos)
            << c.name << ": " << r.err;
    }
    const Outcome good = run({"check", sampleDump("good.dmp")});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, at("good.dmp") + ": dump, 7 records\n");
}

TEST_F(TarnelTool, ShowListsItemsAndTellsTheFormatByContent) {
    // A name with no known extension: the bytes say it is a dump.
    const std::string dump = sampleDump("sample.data");
    // --limit cuts the listing to 4 lines, but the summary on stderr still counts all 7 records.
    const Outcome plain = run({"show", dump, "--limit", "4"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "1\tanswer\tLong\t42\n2\t\tString\tplain\n3\tnothing\tNull\t\n4\tempty\tString\t\n");
    EXPECT_NE(plain.err.find("sample.data: dump, 7 records"), std::string::npos) << plain.err;

    // One JSON shape for show --json and convert --to jsonl.
    const Outcome json = run({"show", "--json", dump});
    EXPECT_EQ(json.code, 0) << json.err;
    // A missing key is null and not "", and the Decimal is a JSON string, which keeps its exact
    // digits from readers that turn JSON numbers into floating point.
    const std::string expected =
        "{\"key\":\"answer\",\"type\":\"Long\",\"value\":42}\n"
        "{\"key\":null,\"type\":\"String\",\"value\":\"plain\"}\n"
        "{\"key\":\"nothing\",\"type\":\"Null\",\"value\":null}\n"
        "{\"key\":\"empty\",\"type\":\"String\",\"value\":\"\"}\n"
        "{\"key\":null,\"type\":\"Decimal\",\"value\":\"-7\"}\n"
        "{\"key\":\"quote\",\"type\":\"String\",\"value\":\"a, \\\"b\\\"\\r\\nc\"}\n"
        "{\"key\":\"k\xc3\xa9y\",\"type\":\"String\",\"value\":\"caf\xc3\xa9 "
        "\xc2\xa3\"}\n";
    EXPECT_EQ(json.out, expected);
    ASSERT_EQ(run({"convert", dump, at("same.jsonl")}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "same.jsonl").value_or(""), expected);

    // The code page decides how a dump's bytes read: C3 A9 is one letter in
    // UTF-8 and two in Windows-1252.
    const std::string utf8Key = write("utf8.dmp", u32le(0) + text("\xC3\xA9") + u16le(8) + text("x"));
    EXPECT_EQ(run({"show", utf8Key, "--codepage", "65001"}).out, "1\t\xC3\xA9\tString\tx\n");
    // Without --codepage the two bytes read as U+00C3 and U+00A9, and each becomes two bytes in
    // the UTF-8 output: C3 83 C2 A9.
    EXPECT_EQ(run({"show", utf8Key}).out, "1\t\xC3\x83\xC2\xA9\tString\tx\n");

    // Text with no known extension is shown as a text file, one keyless item a line.
    const Outcome lines = run({"show", write("lines", "one\r\ntwo\tcols\r\n")});
    EXPECT_EQ(lines.code, 0) << lines.err;
    // The CR LF at the very end starts a third, empty item. The tab inside "two\tcols" is printed
    // as a backslash and a t, so it cannot be taken for a column break.
    EXPECT_EQ(lines.out, "1\t\tString\tone\n2\t\tString\ttwo\\tcols\n3\t\tString\t\n");
    EXPECT_NE(lines.err.find("lines: text file, 3 lines"), std::string::npos) << lines.err;
}

TEST_F(TarnelTool, ConvertRoundTripsThroughJsonLinesAndCsv) {
    const std::string dump = sampleDump("source.dmp");
    const std::vector<std::string> want = loadedItems(dump);
    // The second pass writes over the back.dump of the first without --force: an existing target
    // is replaced, and only a target that is the input itself is refused.
    for (const char* middle : {"mid.jsonl", "mid.csv"}) {
        const Outcome out = run({"convert", dump, at(middle)});
        ASSERT_EQ(out.code, 0) << middle << ": " << out.err;
        const Outcome in = run({"convert", at(middle), at("back.dump")});
        ASSERT_EQ(in.code, 0) << middle << ": " << in.err;
        EXPECT_EQ(loadedItems(at("back.dump")), want) << middle;
    }
    // --to names the format whatever the target's name says.
    ASSERT_EQ(run({"convert", dump, at("mid.data"), "--to", "csv"}).code, 0);
    // Equal bytes prove that --to alone chose the format, as the name mid.data says nothing. Both
    // converts were asserted to succeed, so this does not compare two missing files.
    EXPECT_EQ(test::readBytes(folder_ / "mid.data"), test::readBytes(folder_ / "mid.csv"));

    // Null and empty text stay apart in CSV: the one unquoted, the other quoted.
    const std::string csv = test::readBytes(folder_ / "mid.csv").value_or("");
    // The line breaks at both ends pin the two records as whole neighbouring lines, so a quote too
    // many or too few in either would fail the match.
    EXPECT_NE(csv.find("\r\nnothing,Null,\r\nempty,String,\"\"\r\n"), std::string::npos) << csv;
}

TEST_F(TarnelTool, ConvertSaysWhatTheTargetCannotHold) {
    // Losing keys and Nulls to a text file is a warning and not a failure: the code is 0, and
    // stderr gives the counts, 5 and 1 for the sample dump.
    const Outcome toText = run({"convert", sampleDump("source.dmp"), at("out.txt")});
    EXPECT_EQ(toText.code, 0) << toText.err;
    EXPECT_NE(toText.err.find("out.txt: a text file holds no keys: 5 keys left out"), std::string::npos) << toText.err;
    EXPECT_NE(toText.err.find("out.txt: a text file holds no Null: 1 Null values written as empty lines"),
              std::string::npos)
        << toText.err;
    const Outcome lines = run({"show", at("out.txt"), "--limit", "3"});
    EXPECT_EQ(lines.out, "1\t\tString\t42\n2\t\tString\tplain\n3\t\tString\t\n");

    const std::string jsonl =
        write("in.jsonl", "{\"key\":\"a\",\"value\":[1,2]}\n{\"value\":{\"x\":true}}\n{\"key\":\"a\",\"value\":3}\n");
    const Outcome fromJson = run({"convert", jsonl, at("out.dmp")});
    EXPECT_EQ(fromJson.code, 0) << fromJson.err;
    EXPECT_NE(fromJson.err.find("line 1: an array cannot be held"), std::string::npos) << fromJson.err;
    EXPECT_NE(fromJson.err.find("line 2: an object cannot be held"), std::string::npos) << fromJson.err;
    // The repeated key gets the free key a dump load gives it.
    const std::vector<std::string> items = loadedItems(at("out.dmp"));
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "a=[1,2]");
    EXPECT_EQ(items[1], "={\"x\":true}");
    // The test does not fix which free key is chosen, only that it is not "a" and that the value 3
    // is still there.
    EXPECT_NE(items[2], "a=3");
    EXPECT_EQ(items[2].substr(items[2].size() - 2), "=3");
}

TEST_F(TarnelTool, ConvertRefusesToOverwriteItsInput) {
    const std::string source = sampleDump("src.dmp");
    const std::string before = test::readBytes(source).value_or("");
    // The link's target is relative, so it is resolved from the folder that holds the link and not
    // from the current directory.
    std::filesystem::create_symlink("src.dmp", folder_ / "link.txt");
    // A hard link is an equal name for the same file. Resolving links does not lead from hard.csv
    // to src.dmp, so comparing paths is not enough to spot it; the file's identity has to be
    // compared.
    std::filesystem::create_hard_link(folder_ / "src.dmp", folder_ / "hard.csv");
    struct Case {
        std::vector<std::string> args;
    };
    // The same file is reached by its own name, a symbolic link on either side, a hard link and a
    // path with "./", and with the options before or after the names. Each case must be refused
    // however the target is spelled.
    const std::vector<Case> cases = {
        {{"convert", source, source}},         {{"convert", "--to", "text", source, source}},
        {{"convert", source, at("link.txt")}}, {{"convert", at("link.txt"), source}},
        {{"convert", source, at("hard.csv")}}, {{"convert", source, at("./src.dmp"), "--to", "jsonl"}},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.args[2] << " " << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        // Checked inside the loop, so a case that damaged the source is named at once and does not
        // spoil the cases after it unnoticed.
        EXPECT_EQ(test::readBytes(source), before) << "the input was changed";
    }
    // A refusal must also leave the link itself alone and not put a regular file in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "link.txt"));

    // --force replaces it, from the input read whole: a dump onto itself
    // gives the same dump, every type kept.
    const std::string typed = typedDump("typed.dmp");
    // typedDump is used because a byte comparison over every type shows any loss of type or digits
    // when the file is both source and target.
    const std::string typedBytes = test::readBytes(typed).value_or("");
    const Outcome forced = run({"convert", "--force", typed, typed});
    EXPECT_EQ(forced.code, 0) << forced.err;
    EXPECT_EQ(test::readBytes(typed), typedBytes);
}

TEST_F(TarnelTool, FailedWritesOnStandardOutputAreReported) {
    const std::string dump = sampleDump("good.dmp");
    // diff compares two different dumps, so it has lines to write; with equal ones it would print
    // nothing and meet no write error.
    const std::vector<std::vector<std::string>> commands = {
        {"show", dump},
        {"show", "--json", dump},
        {"check", dump},
        {"convert", dump, "-", "--to", "jsonl"},
        {"convert", dump, "-", "--to", "dump"},
        {"get", dump, "answer"},
        {"diff", dump, typedDump("other.dmp")},
    };
    for (const std::vector<std::string>& args : commands) {
        const Outcome full = run(args, {.out = Stdout::full});
        // diff answers 2 for trouble because its 1 already means that the files differ. The other
        // commands use 1.
        EXPECT_EQ(full.code, args[0] == "diff" ? 2 : 1) << args[0] << " " << args[1];
        // Output this small can sit in a buffer until the end, so the failure may come only with
        // the last flush; the exit code must reflect that too.
        EXPECT_NE(full.err.find("standard output: cannot write: No space left on device"), std::string::npos)
            << args[0] << ": " << full.err;
        const Outcome closed = run(args, {.out = Stdout::closed});
        EXPECT_EQ(closed.code, args[0] == "diff" ? 2 : 1) << args[0] << " " << args[1];
        EXPECT_NE(closed.err.find("standard output: is closed"), std::string::npos) << args[0] << ": " << closed.err;
    }
    // With standard output closed, no file the tool opens takes its place.
    const Outcome converted = run({"convert", dump, at("out.jsonl")}, {.out = Stdout::closed});
    // Here nothing has to go to stdout, as the result goes to a named file, so a closed stdout is
    // no error.
    EXPECT_EQ(converted.code, 0) << converted.err;
    // The eight characters are the start of the first JSON line. Were the target opened as
    // descriptor 1, other output could end up in it, ahead of or among the items.
    EXPECT_EQ(test::readBytes(folder_ / "out.jsonl").value_or("").substr(0, 8), "{\"key\":\"");
}

TEST_F(TarnelTool, RoundTripsThroughCsvAndJsonLinesKeepEveryType) {
    const std::string dump = typedDump("typed.dmp");
    const std::string bytes = test::readBytes(dump).value_or("");
    const Outcome shown = run({"show", dump});
    ASSERT_EQ(shown.code, 0) << shown.err;
    for (const char* middle : {"mid.csv", "mid.jsonl"}) {
        ASSERT_EQ(run({"convert", dump, at(middle)}).code, 0) << middle;
        const Outcome back = run({"convert", at(middle), at("back.dmp")});
        ASSERT_EQ(back.code, 0) << middle << ": " << back.err;
        // Bytes are compared and not loaded texts, because only bytes show that a Single stayed a
        // Single and a Decimal kept its scale.
        EXPECT_EQ(test::readBytes(folder_ / "back.dmp"), bytes) << middle << " changed the dump";
        EXPECT_EQ(run({"show", at("back.dmp")}).out, shown.out) << middle;
    }
    // The types read plainly in both: a number stays a JSON number, a
    // Boolean a JSON Boolean, the rest their exact text with their type.
    const std::string jsonl = test::readBytes(folder_ / "mid.jsonl").value_or("");
    // Each expected line is searched for on its own, so their order does not matter here. The
    // Currency stored as -15000 appears as "-1.5".
    for (const char* line : {"{\"key\":\"long\",\"type\":\"Long\",\"value\":2147483647}",
                             "{\"key\":\"single\",\"type\":\"Single\",\"value\":0.1}",
                             "{\"key\":\"true\",\"type\":\"Boolean\",\"value\":true}",
                             "{\"key\":\"null\",\"type\":\"Null\",\"value\":null}",
                             "{\"key\":\"cur\",\"type\":\"Currency\",\"value\":\"-1.5\"}",
                             "{\"key\":\"date\",\"type\":\"Date\",\"value\":\"2027-01-02T12:00:00\"}",
                             "{\"key\":\"dec\",\"type\":\"Decimal\",\"value\":\"1.50\"}",
                             "{\"key\":\"text\",\"type\":\"String\",\"value\":\"42\"}"})
        EXPECT_NE(jsonl.find(line), std::string::npos) << line << "\n" << jsonl;
    const std::string csv = test::readBytes(folder_ / "mid.csv").value_or("");
    // 14 characters of column names and the CR LF make 16, so this is the whole header line.
    EXPECT_EQ(csv.substr(0, 16), "key,type,value\r\n");
    EXPECT_NE(csv.find("\r\ncur,Currency,-1.5\r\n"), std::string::npos) << csv;
    // The quotes tell a String "42" from a number when the CSV is read back.
    EXPECT_NE(csv.find("\r\ntext,String,\"42\"\r\n"), std::string::npos) << csv;
}

TEST_F(TarnelTool, TypedReadersRefuseValuesTheirTypeCannotHold) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"long.jsonl", "{\"key\":\"a\",\"type\":\"Long\",\"value\":2147483648}\n", "line 1: 2147483648 is not a Long"},
        {"bool.jsonl", "{\"type\":\"Boolean\",\"value\":1}\n", "line 1: 1 is not a Boolean"},
        {"type.jsonl", "\n{\"type\":\"Variant\",\"value\":1}\n", "line 2: unknown type \"Variant\""},
        {"date.csv", "key,type,value\r\nd,Date,2027-02-30\r\n", "line 2: \"2027-02-30\" is not a Date"},
        {"dec.csv", "key,type,value\r\nd,Decimal,1.00000000000000000000000000001\r\n", "is not a Decimal"},
        {"cur.csv", "key,type,value\r\nc,Currency,922337203685477.5808\r\n", "is not a Currency"},
        {"null.csv", "key,type,value\r\nn,Null,x\r\n", "\"x\" is not a Null"},
    };
    for (const Case& c : cases) {
        const Outcome r = run({"convert", write(c.name, c.bytes), at("out.dmp")});
        EXPECT_EQ(r.code, 1) << c.name;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.name << ": " << r.err;
    }
    // All the cases share this target, so one check after the loop shows that none of them left a
    // file.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.dmp"));
    // Untyped JSON values take the type their JSON kind gives.
    ASSERT_EQ(run({"convert",
                   write("plain.jsonl", "{\"value\":7}\n{\"value\":3000000000}\n{\"value\":1.5}\n{\"value\":false}\n"),
                   at("plain.dmp")})
                  .code,
              0);
    // 7 fits a Long. 3000000000 is above 2147483647 and so becomes a Double, printed in its short
    // form 3e+09.
    EXPECT_EQ(run({"show", at("plain.dmp")}).out,
              "1\t\tLong\t7\n2\t\tDouble\t3e+09\n3\t\tDouble\t1.5\n4\t\tBoolean\tFalse\n");
}

TEST_F(TarnelTool, CheckAndShowHonourTheName) {
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        std::string said;
    };
    // A known extension decides the format, and bytes that do not fit it are a fault; without one
    // the bytes decide. So kOneLong is a dump as "noname" but a faulty text file as "dump.txt",
    // and zero bytes of content are a fault as "empty.dmp" but 0 lines as "nothing". In text.dump
    // the first four bytes, "one" and CR, read as a count of 224751215 with four bytes left.
    const std::vector<Case> cases = {
        {"empty.dmp", "", 1, "empty.dmp: malformed dump: byte 0, record count: too short"},
        {"cut.dmp", "\x01", 1, "cut.dmp: malformed dump: byte 0, record count: too short"},
        {"text.dump", "one\r\ntwo", 1, "text.dump: malformed dump: byte 0, record count: bad record count"},
        {"zero.txt", std::string("abc\0def", 7), 1, "zero.txt: text file holds a zero byte at byte 3"},
        {"dump.txt", kOneLong, 1, "dump.txt: text file holds a zero byte at byte 0"},
        {"plain.txt", "", 0, "plain.txt: text file, 0 lines"},
        {"noname", kOneLong, 0, "noname: dump, 1 records"},
        {"nothing", "", 0, "nothing: text file, 0 lines"},
    };
    for (const Case& c : cases) {
        const std::string file = write(c.name, c.bytes);
        const Outcome checked = run({"check", file});
        EXPECT_EQ(checked.code, c.code) << c.name << ": " << checked.err;
        // check reports success on stdout and faults on stderr, so the two are joined to test both
        // with one expression.
        EXPECT_NE((checked.out + checked.err).find(c.said), std::string::npos)
            << c.name << ": " << checked.out << checked.err;
        // show must come to the same verdict as check, with the same code and, for a fault, the
        // same message.
        const Outcome shown = run({"show", file});
        EXPECT_EQ(shown.code, c.code) << c.name << ": " << shown.err;
        if (c.code != 0) {
            EXPECT_NE(shown.err.find(c.said), std::string::npos) << c.name << ": " << shown.err;
        }
    }
}

// The string literals are split on purpose. A hex escape takes in every hex digit after it, so
// "\x9b" followed directly by "31m" would be read as one oversized number, and "\x85" would
// swallow the e of "end".
TEST_F(TarnelTool, ShowEscapesEveryControlCharacter) {
    // ESC [ 2 J clears a terminal; DEL, U+009B (the one-character CSI) and
    // U+0085 are as unsafe. The key carries them too.
    write("escape.dmp", u32le(0) + text("k\x07\x1b") + u16le(8) +
                            text("\x1b[2Jred\x7f\xc2\x9b"
                                 "31m\xc2\x85"
                                 "end\\"));
    // Code page 65001 makes C2 9B and C2 85 each decode to one control character; in Windows-1252
    // every byte would be a letter or sign of its own.
    const Outcome shown = run({"show", "--codepage", "65001", at("escape.dmp")});
    EXPECT_EQ(shown.code, 0) << shown.err;
    // The backslash in the data is doubled, so a real backslash cannot be mistaken for the start
    // of an escape.
    EXPECT_EQ(shown.out, "1\tk\\x07\\x1b\tString\t\\x1b[2Jred\\x7f\\u009b31m\\u0085end\\\\\n");
    for (unsigned char c = 0; c < 0x20; ++c) {
        // Tab and line feed are the listing's own separators and must be present. Any other byte
        // below 0x20 can only have come from the data.
        if (c == '\t' || c == '\n') continue;
        EXPECT_EQ(shown.out.find(static_cast<char>(c)), std::string::npos) << "byte " << int{c};
    }
    EXPECT_EQ(shown.out.find("\xc2\x9b"), std::string::npos);
}

TEST_F(TarnelTool, DashIsStandardInputAndOutputAndPipesWork) {
    const std::string dump = sampleDump("a.dmp");
    const Outcome fromFile = run({"show", dump});
    // Standard input is read once, as a pipe or a file allows.
    const Outcome fromStdin = run({"show", "-"}, {.in = dump});
    EXPECT_EQ(fromStdin.code, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, fromFile.out);
    EXPECT_NE(fromStdin.err.find("standard input: dump, 7 records"), std::string::npos) << fromStdin.err;

    ASSERT_EQ(run({"convert", dump, at("a.jsonl")}).code, 0);
    const std::string jsonl = test::readBytes(folder_ / "a.jsonl").value_or("");
    const Outcome piped = run({"convert", dump, "-", "--to", "jsonl"}, {.out = Stdout::pipe});
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, jsonl);
    // /dev/stdout is opened as a path but leads to the pipe, so the tool must write into it and
    // cannot put a finished file in its place.
    const Outcome devStdout = run({"convert", dump, "/dev/stdout", "--to", "jsonl"}, {.out = Stdout::pipe});
    EXPECT_EQ(devStdout.code, 0) << devStdout.err;
    EXPECT_EQ(devStdout.out, jsonl);
    // A dump through a pipe and back in through standard input.
    const Outcome dumped = run({"convert", dump, "-", "--to", "dump"}, {.out = Stdout::pipe});
    // If the source could not be read, "?" is expected, so an empty output cannot pass by matching
    // an empty default.
    EXPECT_EQ(dumped.out, test::readBytes(dump).value_or("?"));
    ASSERT_EQ(run({"convert", "--from", "jsonl", "-", at("b.dmp")}, {.in = at("a.jsonl")}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "b.dmp"), test::readBytes(dump));
    // "-" as a target needs --to: its name tells nothing.
    EXPECT_EQ(run({"convert", dump, "-"}).code, 2);
}

TEST_F(TarnelTool, CommandLineMistakesGetPlainMessages) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string said;
    };
    const std::string dump = sampleDump("a.dmp");
    // The third case puts an option with a value first: the message must name shwo, not 65001.
    // "12x" gives code 2 because it was typed on the command line; a bad value inside a file gives
    // 1. set refuses "-" because it rewrites a file in place and needs one with a name.
    const std::vector<Case> cases = {
        {{"--version"}, 0, "tarnel "},
        {{"frobnicate", dump}, 2, "frobnicate: no such command"},
        {{"--codepage", "65001", "shwo", dump}, 2, "shwo: no such command"},
        {{"show", dump, "--limit", "abc"}, 2, "--limit: \"abc\" is not a whole number of 0 or more"},
        {{"show", dump, "--limit", "-1"}, 2, "--limit: \"-1\" is not a whole number"},
        {{"set", dump, "k", "12x", "--type", "Long"}, 2, "\"12x\" is not a Long"},
        {{"set", dump, "k", "1", "--type", "Number"}, 2, "unknown type \"Number\""},
        {{"convert", dump, at("x.dmp"), "--key", "1"}, 2, "--key: needs --value"},
        {{"set", "-", "k", "v"}, 2, "\"-\" names none"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.args[0] << ": " << r.out << r.err;
    }
}

TEST_F(TarnelTool, LfReadsOneItemPerLine) {
    // The line ends are mixed on purpose: LF, CR LF and LF.
    const std::string file = write("posix.txt", "one\ntwo\r\nthree\n");
    const Outcome plain = run({"show", file});
    EXPECT_EQ(plain.code, 0) << plain.err;
    // Only CR LF ends a line by default, so there are two items, and the bare line feeds stay
    // inside them and print as a backslash and an n. The warning on stderr points this out.
    EXPECT_EQ(plain.out, "1\t\tString\tone\\ntwo\n2\t\tString\tthree\\n\n");
    EXPECT_NE(plain.err.find("line ends of LF alone"), std::string::npos) << plain.err;
    const Outcome lf = run({"show", "--lf", file});
    // With --lf each LF ends a line and a CR just before it is dropped, so "two" is clean. The
    // last LF ends "three" and does not start an empty fourth item.
    EXPECT_EQ(lf.out, "1\t\tString\tone\n2\t\tString\ttwo\n3\t\tString\tthree\n");
    EXPECT_EQ(lf.err.find("LF alone"), std::string::npos) << lf.err;
    EXPECT_EQ(run({"check", "--lf", file}).out, file + ": text file, 3 lines\n");
    ASSERT_EQ(run({"convert", "--lf", file, at("lines.jsonl")}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "lines.jsonl"),
              "{\"key\":null,\"type\":\"String\",\"value\":\"one\"}\n{\"key\":null,\"type\":\"String\",\"value\":"
              "\"two\"}\n{\"key\":null,\"type\":\"String\",\"value\":\"three\"}\n");
    // CR LF files read the same either way.
    const std::string crlf = write("crlf.txt", "a\r\nb");
    EXPECT_EQ(run({"show", "--lf", crlf}).out, run({"show", crlf}).out);
}

TEST_F(TarnelTool, GetSetAndDeleteReplaceTheDumpKeepingTheRest) {
    const std::string dump = typedDump("typed.dmp");
    std::filesystem::create_symlink("typed.dmp", folder_ / "link.dmp");
    // 0640 is set so that the mode can be recognised later: a new file put in the dump's place
    // with the usual 0644 would show.
    ASSERT_EQ(chmod(dump.c_str(), 0640), 0);
    const std::string link = at("link.dmp");

    struct Case {
        std::vector<std::string> set;
        std::string got;
    };
    // The right side is the normal form that get prints: a date gains its time, 12.3400 loses its
    // trailing zeros and TRUE becomes True. "new" has no --type and is kept as a String. "-5" must
    // be taken as a value although it starts like an option.
    const std::vector<Case> cases = {
        {{"long", "-5", "--type", "Long"}, "-5"},
        {{"new", "caf\xc3\xa9"}, "caf\xc3\xa9"},
        {{"when", "2026-12-31", "--type", "Date"}, "2026-12-31T00:00:00"},
        {{"money", "12.3400", "--type", "Currency"}, "12.34"},
        {{"flag", "TRUE", "--type", "Boolean"}, "True"},
    };
    for (const Case& c : cases) {
        // set goes through the link while get reads the dump itself, so a match proves that the
        // real file was changed.
        std::vector<std::string> args = {"set", link};
        args.insert(args.end(), c.set.begin(), c.set.end());
        const Outcome set = run(args);
        ASSERT_EQ(set.code, 0) << c.set[0] << ": " << set.err;
        const Outcome got = run({"get", dump, c.set[0]});
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, c.got + "\n") << c.set[0];
    }
    // The link stays a link, the mode stays, the other items keep their types
    // and places, and the changed one keeps its place.
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "link.dmp"));
    struct stat st {};
    ASSERT_EQ(stat(dump.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const std::string shown = run({"show", dump}).out;
    // The text before record 3 holds the first two lines. long has its new value and is still
    // second, so set changed it in place and did not remove and append it.
    EXPECT_EQ(shown.substr(0, shown.find("\n3\t")), "1\tint\tInteger\t-32768\n2\tlong\tLong\t-5");
    EXPECT_NE(shown.find("\tdecwide\tDecimal\t-7.9228162514264337593543950335\n"), std::string::npos) << shown;

    const std::string before = test::readBytes(dump).value_or("");
    EXPECT_EQ(run({"get", dump, "missing"}).code, 1);
    EXPECT_EQ(run({"delete", dump, "missing"}).code, 1);
    // Neither a get nor a delete of an unknown key may rewrite the file.
    EXPECT_EQ(test::readBytes(dump), before);
    ASSERT_EQ(run({"delete", link, "long"}).code, 0);
    EXPECT_EQ(run({"get", dump, "long"}).code, 1);
    // The numbers are positions, so with long gone single moves up from 3 to 2.
    EXPECT_NE(run({"show", dump}).out.find("1\tint\tInteger\t-32768\n2\tsingle\tSingle\t0.1\n"), std::string::npos);

    // set makes a dump that is not there; get and set refuse what holds no keys.
    ASSERT_EQ(run({"set", at("fresh.dmp"), "a", "1", "--type", "Byte"}).code, 0);
    EXPECT_EQ(run({"show", at("fresh.dmp")}).out, "1\ta\tByte\t1\n");
    const Outcome onText = run({"set", write("lines.txt", "x"), "a", "1"});
    EXPECT_EQ(onText.code, 1);
    // A text file holds no keys, so set refuses it and its one byte stays as it was.
    EXPECT_EQ(test::readBytes(folder_ / "lines.txt"), "x");
    // The last item is not deleted: the format cannot hold an empty dump.
    EXPECT_EQ(run({"delete", at("fresh.dmp"), "a"}).code, 1);
    // The count field stores records minus one, so 0 already means one record and there is no way
    // to write none.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "fresh.dmp"));
}

TEST_F(TarnelTool, DiffComparesByKeyWithTheExitCodesOfDiff) {
    const std::string a = typedDump("a.dmp");
    ASSERT_EQ(run({"convert", a, at("a.jsonl")}).code, 0);
    // The dump is compared with its JSON Lines form, so items are compared as loaded and not as
    // bytes. No difference means no output and code 0.
    const Outcome same = run({"diff", a, at("a.jsonl")});
    EXPECT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(same.out, "");

    ASSERT_EQ(run({"convert", a, at("b.dmp")}).code, 0);
    ASSERT_EQ(run({"set", at("b.dmp"), "long", "2147483647", "--type", "Double"}).code, 0);  // same number, other type
    // Together with the set calls around it this gives b.dmp one item changed in type only, one
    // missing and one new.
    ASSERT_EQ(run({"delete", at("b.dmp"), "text"}).code, 0);
    ASSERT_EQ(run({"set", at("b.dmp"), "added", "x"}).code, 0);
    const Outcome differ = run({"diff", a, at("b.dmp")});
    EXPECT_EQ(differ.code, 1) << differ.err;
    // A changed item is a "-" line followed by a "+" line. Items of the first file come in its
    // order, and those found only in the second come last.
    EXPECT_EQ(differ.out,
              "- long\tLong\t2147483647\n+ long\tDouble\t2147483647\n- text\tString\t42\n+ added\tString\tx\n");
    const Outcome trouble = run({"diff", a, at("missing.dmp")});
    EXPECT_EQ(trouble.code, 2);
    EXPECT_NE(trouble.err.find("missing.dmp"), std::string::npos) << trouble.err;
}

TEST_F(TarnelTool, ConvertTakesAnyCsvFileByItsColumns) {
    // Eight columns, a quoted comma and a quoted line break, and an empty field.
    const std::string csv = write("releases.csv",
                                  "version,codename,series,created,release,eol,eol-lts,eol-elts\r\n"
                                  "1.1,Buzz,buzz,1993-08-16,1996-06-17,1997-06-05,,\r\n"
                                  "2.0,\"Hamm, the pig\",hamm,1996-06-17,1998-07-24,\"2000-03-09\r\nlate\",,\r\n"
                                  "2.1,Slink,slink,1998-07-24,1999-03-09,2000-10-30,,\r\n");
    // With eight columns the tool does not guess which one is the value; it stops and says which
    // options to give.
    const Outcome plain = run({"convert", csv, at("x.dmp")});
    EXPECT_EQ(plain.code, 1);
    EXPECT_NE(plain.err.find("found 8 fields: give --value COLUMN (and --key COLUMN)"), std::string::npos) << plain.err;

    const Outcome named = run({"convert", csv, at("named.dmp"), "--key", "series", "--value", "codename"});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(run({"show", at("named.dmp")}).out,
              "1\tbuzz\tString\tBuzz\n2\thamm\tString\tHamm, the pig\n3\tslink\tString\tSlink\n");
    // Columns may be given by number, counted from 1: 3 is series and 2 is codename, so the result
    // must equal the named one byte for byte.
    ASSERT_EQ(run({"convert", csv, at("numbered.dmp"), "--key", "3", "--value", "2"}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "numbered.dmp"), test::readBytes(folder_ / "named.dmp"));
    // Without --key the items have none. The quoted line break stays inside one value and does not
    // split the record.
    ASSERT_EQ(run({"convert", csv, at("keyless.jsonl"), "--value", "eol"}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "keyless.jsonl"),
              "{\"key\":null,\"type\":\"String\",\"value\":\"1997-06-05\"}\n"
              "{\"key\":null,\"type\":\"String\",\"value\":\"2000-03-09\\r\\nlate\"}\n"
              "{\"key\":null,\"type\":\"String\",\"value\":\"2000-10-30\"}\n");

    const Outcome noColumn = run({"convert", csv, at("y.dmp"), "--value", "codname"});
    EXPECT_EQ(noColumn.code, 1);
    EXPECT_NE(noColumn.err.find("no column --value \"codname\": the header has 8 columns"), std::string::npos)
        << noColumn.err;
    const Outcome ragged =
        run({"convert", write("ragged.csv", "a,b,c\r\n1,2,3\r\n4,5\r\n"), at("y.dmp"), "--value", "b"});
    EXPECT_EQ(ragged.code, 1);
    EXPECT_NE(ragged.err.find("line 3: expected 3 fields, as the header has, found 2"), std::string::npos)
        << ragged.err;
}

TEST_F(TarnelTool, ConversionsThatWouldChangeCharactersAreRefused) {
    // A snowman and a CJK letter have no byte in Windows-1252; the euro sign has.
    const std::string source = write(
        "wide.jsonl",
        "{\"key\":\"a\",\"value\":\"snow \xe2\x98\x83 \xe4\xb8\xad\"}\n{\"key\":\"b\",\"value\":\"\xe2\x82\xac\"}\n");
    // Both targets default to code page 1252. The count is in characters: the two letters take six
    // bytes in the source but are reported as 2, and the euro sign is not counted.
    for (const char* target : {"out.dmp", "out.txt"}) {
        const Outcome refused = run({"convert", source, at(target)});
        EXPECT_EQ(refused.code, 1) << target;
        EXPECT_NE(refused.err.find(std::string(target) + ": 2 characters would change: code page 1252"),
                  std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("--codepage 65001"), std::string::npos) << refused.err;
        EXPECT_FALSE(std::filesystem::exists(folder_ / target)) << target;
    }
    const Outcome toStdout = run({"convert", source, "-", "--to", "dump"});
    EXPECT_EQ(toStdout.code, 1);
    // Nothing at all may reach stdout, so the characters have to be checked before the first byte
    // is written.
    EXPECT_EQ(toStdout.out, "");

    const Outcome lossy = run({"convert", "--lossy", source, at("lossy.dmp")});
    EXPECT_EQ(lossy.code, 0) << lossy.err;
    // --lossy puts one "?" for each character that has no byte, while the euro sign comes through
    // whole.
    EXPECT_EQ(run({"show", at("lossy.dmp")}).out, "1\ta\tString\tsnow ? ?\n2\tb\tString\t\xe2\x82\xac\n");
    const Outcome utf8 = run({"convert", "--codepage", "65001", source, at("utf8.dmp")});
    EXPECT_EQ(utf8.code, 0) << utf8.err;
    EXPECT_EQ(run({"show", "--codepage", "65001", at("utf8.dmp")}).out,
              "1\ta\tString\tsnow \xe2\x98\x83 \xe4\xb8\xad\n2\tb\tString\t\xe2\x82\xac\n");

    // set refuses the same way, and leaves the dump as it was.
    const std::string before = test::readBytes(folder_ / "lossy.dmp").value_or("");
    const Outcome set = run({"set", at("lossy.dmp"), "c", "\xe2\x98\x83"});
    EXPECT_EQ(set.code, 1);
    // The message for a single character has its own wording, "1 character", not "1 characters".
    EXPECT_NE(set.err.find("1 character would change"), std::string::npos) << set.err;
    EXPECT_EQ(test::readBytes(folder_ / "lossy.dmp"), before);
}

TEST_F(TarnelTool, FileNamesAreTakenByteForByte) {
    // \xe9 alone is no UTF-8: the file made must have exactly that byte.
    const std::string dump = sampleDump("a.dmp");
    const std::string name = "out\xe9.jsonl";
    const Outcome converted = run({"convert", dump, at(name)});
    EXPECT_EQ(converted.code, 0) << converted.err;
    EXPECT_TRUE(std::filesystem::exists(folder_ / name));
    // EF BF BD is U+FFFD in UTF-8, the mark a decoder puts in place of a bad byte. A file under
    // that name would mean that the path had been through a text conversion.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out\xef\xbf\xbd.jsonl"));
    // In the message the byte is shown as \xe9, so the line stays readable, while the file itself
    // has the raw byte.
    EXPECT_NE(converted.err.find("out\\xe9.jsonl: jsonl, 7 items"), std::string::npos) << converted.err;
    // The odd name is used as a source as well, and a second such byte in the target, so both
    // opening for reading and for writing are covered.
    const Outcome back = run({"convert", at(name), at("back\xff.dmp")});
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_EQ(test::readBytes(folder_ / "back\xff.dmp"), test::readBytes(dump));
    EXPECT_EQ(run({"check", at("back\xff.dmp")}).code, 0);
}

TEST_F(TarnelTool, MessagesGiveTheSystemsReason) {
    const std::string dump = sampleDump("a.dmp");
    std::filesystem::create_directory(folder_ / "folder.dmp");
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    // Each text after the colon is the system's own for the error: missing file, folder, file used
    // as a folder, full device. A missing folder in the path reads the same as a missing file.
    // /dev/full has no extension, so that case needs --to.
    const std::vector<Case> cases = {
        {{"show", at("missing.dmp")}, "missing.dmp: cannot read: No such file or directory"},
        {{"check", at("folder.dmp")}, "folder.dmp: cannot read: Is a directory"},
        {{"convert", at("nowhere/in.dmp"), at("x.csv")}, "in.dmp: cannot read: No such file or directory"},
        {{"convert", dump, at("folder.dmp")}, "folder.dmp: cannot write: Is a directory"},
        {{"convert", dump, at("nowhere/x.csv")}, "x.csv: cannot write: No such file or directory"},
        {{"convert", dump, at("a.dmp/x.txt")}, "x.txt: cannot write: Not a directory"},
        {{"convert", dump, "/dev/full", "--to", "jsonl"}, "/dev/full: cannot write: No space left on device"},
        {{"set", at("nowhere/k.dmp"), "k", "v"}, "k.dmp: cannot write: No such file or directory"},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.code, 1) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.said << "\n" << r.err;
        // The general wording must not appear beside or in place of the system's reason.
        EXPECT_EQ(r.err.find("cannot read the file"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tnl
