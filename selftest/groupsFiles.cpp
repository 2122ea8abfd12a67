// Check groups for the text and dump file round trips (testFileRoundTrip) and
// for the members that must cope with a collection never filled
// (testEmptyEdges). The scratch files go to the folder the environment names
// and stay there; every save replaces what an earlier run left.
#include <optional>

#include <tarnel/value/RaisedError.h>
#include "selftest/modTarnelTests.h"

namespace tnl::modTarnelTests {

namespace {

// Windows: TEMP as it is (empty when unset). Elsewhere TEMP, else TMPDIR,
// else "/tmp"; a variable set to empty text counts as unset there, so that
// the files never land at the root of the file system by accident.
std::u16string scratchFolder(Host& h) {
#ifdef _WIN32
    return h.environmentVariable(u"TEMP").value_or(std::u16string());
#else
    for (const std::u16string_view name : {u"TEMP", u"TMPDIR"}) {
        if (std::optional<std::u16string> value = h.environmentVariable(name); value && !value->empty())
            return *std::move(value);
    }
    return u"/tmp";
#endif
}

std::u16string scratchPath(Host& h, std::u16string_view fileName) {
    std::u16string path = scratchFolder(h);
    path += h.pathSeparator();
    path += fileName;
    return path;
}

}  // namespace

void testFileRoundTrip(Recorder& r) {
    Host& h = host();

    const std::u16string textPath = scratchPath(h, u"tnl_rt.txt");
    Tarnel textWriter;
    textWriter.Add(u"line one");
    textWriter.Add(u"line two");
    textWriter.Add(u"line three");
    std::u16string header;
    r.check(u"toTextFile", textWriter.toTextFile(textPath, header));

    Tarnel textReader;
    r.checkEqual(u"fromTextFile count", textReader.fromTextFile(textPath, false, false), std::int16_t{3});
    r.checkEqual(u"fromTextFile val", textReader.Item(std::int16_t{2}), u"line two");

    const std::u16string dumpPath = scratchPath(h, u"tnl_rt.dmp");
    Tarnel dumpWriter;
    dumpWriter.Add(u"va", u"ka");
    dumpWriter.Add(u"vb", u"kb");
    r.check(u"toDumpFile", dumpWriter.toDumpFile(dumpPath));

    Tarnel dumpReader;
    r.check(u"fromDumpFile count", dumpReader.fromDumpFile(dumpPath, false, false) == 2);
    r.checkEqual(u"fromDumpFile val by key", dumpReader.Item(u"ka"), u"va");
}

void testEmptyEdges(Recorder& r) {
    Tarnel t;
    r.checkEqual(u"empty dumpKeys", t.dumpKeys(), u"");
    r.checkEqual(u"empty toString", t.toString(u"\r\n", false), u"");
    r.check(u"empty Sort no crash", !t.Sort(true));
    r.check(u"empty SortedByKey no crash", !t.SortedByKey(false));

    // Reaching the next line is the check: a walk that raises ends the run.
    const Array<std::u16string> walked = t.TreeKeysInOrder();
    static_cast<void>(walked);
    r.check(u"empty tree walk no crash", true);

    bool raised = false;
    try {
        static_cast<void>(t.keyForIndex(99));
    } catch (const RaisedError&) {
        raised = true;
    }
    r.check(u"keyForIndex OOR raises", raised);
}

}  // namespace tnl::modTarnelTests
