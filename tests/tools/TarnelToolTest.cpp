// The tarnel program itself, run as a user runs it: exit codes, messages,
// show/--json/--limit output, the first fault that check names, and convert
// round trips, on files the library writes and on dumps made byte by byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Tarnel.h>

#include "tests/support/ScratchFolder.h"

extern char** environ;

namespace tnl {
namespace {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class TarnelTool : public testing::Test {
  protected:
    test::ScratchFolder folder_{"tool"};

    std::string at(std::string_view name) const { return (folder_ / name).string(); }

    // Runs the tool with its output caught in files beside the test's own.
    Outcome run(std::vector<std::string> args) const {
        args.insert(args.begin(), TARNEL_TOOL_PATH);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string outPath = at("stdout"), errPath = at("stderr");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        Outcome r;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
        if (spawned != 0) return r;
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = test::readBytes(outPath).value_or("");
        r.err = test::readBytes(errPath).value_or("");
        return r;
    }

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
};

std::string u16le(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string u32le(std::uint32_t v) {
    return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16));
}
std::string text(std::string_view s) {
    return u16le(static_cast<std::uint16_t>(s.size())) + std::string(s);
}
// count field (records - 1), then a keyed Long record of 9 bytes
const std::string kOneLong = u32le(0) + text("a") + u16le(3) + u32le(7);

// Key, value text and whether the value is Null, item by item, as a dump loads.
std::vector<std::string> loadedItems(const std::string& dumpPath) {
    Tarnel t;
    t.fromDumpFile(utf16FromUtf8(dumpPath));
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < n; ++i) {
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
    EXPECT_FALSE(test::readBytes(folder_ / "out.dmp").has_value()) << "a failed convert left a target behind";
}

TEST_F(TarnelTool, CheckNamesTheFirstFaultOfEachMalformedDump) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string named;
    };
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
        EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
        EXPECT_NE(r.err.find(c.name + std::string(".dmp: malformed dump: ") + c.named), std::string::npos)
            << c.name << ": " << r.err;
    }
    const Outcome good = run({"check", sampleDump("good.dmp")});
    EXPECT_EQ(good.code, 0);
    EXPECT_EQ(good.out, at("good.dmp") + ": dump, 7 records\n");
}

TEST_F(TarnelTool, ShowListsItemsAndTellsTheFormatByContent) {
    // A dump named .txt is still shown as a dump.
    const std::string dump = sampleDump("misnamed.txt");
    const Outcome plain = run({"show", dump, "--limit", "4"});
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "1\tanswer\tLong\t42\n2\t\tString\tplain\n3\tnothing\tNull\t\n4\tempty\tString\t\n");
    EXPECT_NE(plain.err.find("misnamed.txt: dump, 7 records"), std::string::npos) << plain.err;

    const Outcome json = run({"show", "--json", dump});
    EXPECT_EQ(json.code, 0) << json.err;
    const std::string expected =
        "{\"position\":1,\"key\":\"answer\",\"type\":\"Long\",\"text\":\"42\"}\n"
        "{\"position\":2,\"key\":null,\"type\":\"String\",\"text\":\"plain\"}\n"
        "{\"position\":3,\"key\":\"nothing\",\"type\":\"Null\",\"text\":null}\n"
        "{\"position\":4,\"key\":\"empty\",\"type\":\"String\",\"text\":\"\"}\n"
        "{\"position\":5,\"key\":null,\"type\":\"Decimal\",\"text\":\"-7\"}\n"
        "{\"position\":6,\"key\":\"quote\",\"type\":\"String\",\"text\":\"a, \\\"b\\\"\\r\\nc\"}\n"
        "{\"position\":7,\"key\":\"k\xc3\xa9y\",\"type\":\"String\",\"text\":\"caf\xc3\xa9 "
        "\xc2\xa3\"}\n";
    EXPECT_EQ(json.out, expected);

    // The code page decides how a dump's bytes read: C3 A9 is one letter in
    // UTF-8 and two in Windows-1252.
    const std::string utf8Key = write("utf8.dmp", u32le(0) + text("\xC3\xA9") + u16le(8) + text("x"));
    EXPECT_EQ(run({"show", utf8Key, "--codepage", "65001"}).out, "1\t\xC3\xA9\tString\tx\n");
    EXPECT_EQ(run({"show", utf8Key}).out, "1\t\xC3\x83\xC2\xA9\tString\tx\n");

    // A text file named .dmp is shown as a text file, one keyless item a line.
    const Outcome lines = run({"show", write("lines.dmp", "one\r\ntwo\tcols\r\n")});
    EXPECT_EQ(lines.code, 0) << lines.err;
    EXPECT_EQ(lines.out, "1\t\tString\tone\n2\t\tString\ttwo\\tcols\n3\t\tString\t\n");
    EXPECT_NE(lines.err.find("lines.dmp: text file, 3 lines"), std::string::npos) << lines.err;
}

TEST_F(TarnelTool, ConvertRoundTripsThroughJsonLinesAndCsv) {
    const std::string dump = sampleDump("source.dmp");
    const std::vector<std::string> want = loadedItems(dump);
    for (const char* middle : {"mid.jsonl", "mid.csv"}) {
        const Outcome out = run({"convert", dump, at(middle)});
        ASSERT_EQ(out.code, 0) << middle << ": " << out.err;
        const Outcome in = run({"convert", at(middle), at("back.dump")});
        ASSERT_EQ(in.code, 0) << middle << ": " << in.err;
        EXPECT_EQ(loadedItems(at("back.dump")), want) << middle;
    }
    // --to names the format whatever the target's name says.
    ASSERT_EQ(run({"convert", dump, at("mid.data"), "--to", "csv"}).code, 0);
    EXPECT_EQ(test::readBytes(folder_ / "mid.data"), test::readBytes(folder_ / "mid.csv"));

    // Null and empty text stay apart in CSV: the one unquoted, the other quoted.
    const std::string csv = test::readBytes(folder_ / "mid.csv").value_or("");
    EXPECT_NE(csv.find("\r\nnothing,\r\nempty,\"\"\r\n"), std::string::npos) << csv;
}

TEST_F(TarnelTool, ConvertSaysWhatTheTargetCannotHold) {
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
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], "a=[1,2]");
    EXPECT_EQ(items[1], "={\"x\":true}");
    EXPECT_NE(items[2], "a=3");
    EXPECT_EQ(items[2].substr(items[2].size() - 2), "=3");
}

}  // namespace
}  // namespace tnl
