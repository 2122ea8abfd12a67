// The tool's fuzz entries: each reader on arbitrary bytes, then the reference
// check that writing what was read and reading it again gives it back, item
// by item (key, type and exact text) and byte for byte in the written form.
#include "fuzz/ToolFuzzEntries.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/CodePage.h>

#include "Formats.h"

namespace tarnel_tool::fuzz {

namespace {

using tnl::fuzz::PropertyBroken;

// The view borrows the input's memory, so it must not outlive those bytes; the explicit length
// keeps zero bytes inside the text.
std::string_view asText(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Key, type and exact text of every item, in order.
std::vector<std::string> itemsOf(const tnl::Tarnel& t) {
    tnl::Array<std::u16string> keys;
    tnl::Array<tnl::Variant> values;
    const std::int32_t n = t.Enumerate(keys, values);
    std::vector<std::string> items;
    for (std::int32_t i = 0; i < n; ++i) {
        const tnl::Variant& v = values.elements()[static_cast<std::size_t>(i)];
        // The type name is part of the entry so that two values with the same text but different
        // types still compare unequal.
        items.push_back(tnl::utf8FromUtf16(keys.elements()[static_cast<std::size_t>(i)]) + "\t" +
                        typeCodeName(static_cast<std::uint16_t>(v.type())) + "\t" + exactText(v));
    }
    return items;
}

// Writes `read` as JSON Lines and as CSV and reads each back: the same items
// and, written again, the same bytes.
void convertsBack(const tnl::Tarnel& read) {
    const std::vector<std::string> want = itemsOf(read);
    const std::string jsonl = writeJsonLines(read);
    tnl::Tarnel fromJson;
    Notes notes;
    try {
        // A ReadFault means a broken property here, not a rejected input as in the entries,
        // because the text being read was written by the tool itself.
        readJsonLines(jsonl, fromJson, notes);
    } catch (const ReadFault& e) {
        throw PropertyBroken(std::string("the JSON Lines written do not read: ") + e.what());
    }
    if (itemsOf(fromJson) != want) throw PropertyBroken("JSON Lines do not give back the items read");
    // Reached only once the items agree, so a difference here lies in the written form alone.
    if (writeJsonLines(fromJson) != jsonl) throw PropertyBroken("JSON Lines written twice differ");
    if (!notes.lines.empty()) throw PropertyBroken("JSON Lines written by the tool gave a note");

    const std::string csvBytes = writeCsv(read);
    tnl::Tarnel fromCsv;
    try {
        readCsv(csvBytes, fromCsv);
    } catch (const ReadFault& e) {
        throw PropertyBroken(std::string("the CSV written does not read: ") + e.what());
    }
    if (itemsOf(fromCsv) != want) throw PropertyBroken("CSV does not give back the items read");
    if (writeCsv(fromCsv) != csvBytes) throw PropertyBroken("CSV written twice differs");
}

// Sets the code page for one input and puts the default back after it.
class CodePageFor {
  public:
    explicit CodePageFor(bool utf8) { tnl::setSystemCodePage(utf8 ? tnl::kCodePageUtf8 : tnl::kCodePageWindows1252); }
    // Sets Windows-1252 whatever was in force before, so a guard nested inside another would end
    // the outer one's setting early.
    ~CodePageFor() { tnl::setSystemCodePage(tnl::kCodePageWindows1252); }
    CodePageFor(const CodePageFor&) = delete;
    CodePageFor& operator=(const CodePageFor&) = delete;
};

}  // namespace

void csv(Bytes input) {
    // Without a first byte there are no flags to read, and input[0] would be out of range.
    if (input.empty()) return;
    CsvColumns columns;
    if ((input[0] & 1) != 0) columns = {"1", "2"};
    tnl::Tarnel read;
    try {
        readCsv(asText(input.subspan(1)), read, columns);
    } catch (const ReadFault&) {
        // Refusing malformed input is a valid outcome; any other exception passes through and
        // counts as a failure.
        return;
    }
    convertsBack(read);
}

void jsonLines(Bytes input) {
    tnl::Tarnel read;
    Notes notes;
    try {
        readJsonLines(asText(input), read, notes);
    } catch (const ReadFault&) {
        return;
    }
    convertsBack(read);
}

void detect(Bytes input) {
    if (input.empty()) return;
    // The guard lives to the end of the function, so checking, reading and converting back share
    // one code page, and every return or throw restores the default.
    const CodePageFor codePage((input[0] & 1) != 0);
    const std::string_view bytes = asText(input.subspan(1));
    const tnl::DumpCheckResult checked = tnl::checkDumpBytes(bytes);
    const bool hasZero = bytes.find('\0') != std::string_view::npos;
    const Format format = formatOfContent(bytes);
    // A zero byte alone makes the input a dump, even when the check refuses it; such a dump fails
    // to read below, and must do so with the check's own message.
    if ((format == Format::dump) != (hasZero || checked.ok)) throw PropertyBroken("the format told is not the rule's");
    if (format == Format::dump) {
        tnl::Tarnel read;
        const tnl::DumpCheckResult r = readDump(bytes, read);
        if (r.ok != checked.ok || r.message != checked.message) throw PropertyBroken("reading and checking disagree");
        if (!r.ok) return;
        if (read.Count() != r.records) throw PropertyBroken("a record was lost");
        convertsBack(read);
        return;
    }
    // Both line rules run on the same bytes: first CR LF, then LF.
    for (const bool lf : {false, true}) {
        std::size_t lines = 0;
        forEachTextLine(bytes, lf, [&lines](std::string_view) { ++lines; });
        std::size_t ends = 0;
        const std::string_view end = lf ? "\n" : "\r\n";
        for (std::size_t at = bytes.find(end); at != std::string_view::npos; at = bytes.find(end, at + end.size()))
            ++ends;
        const bool lastEnded = lf && !bytes.empty() && bytes.back() == '\n';
        // A final LF closes the last line, while a final CR LF leaves an empty one after it:
        // "a\nb\n" has 2 ends and 2 lines under LF, but "a\r\nb\r\n" has 2 ends and 3 lines under
        // CR LF. Empty input has no lines.
        const std::size_t expected = bytes.empty() ? 0 : ends + (lastEnded ? 0 : 1);
        if (lines != expected) throw PropertyBroken("the lines are not those the line ends make");
        tnl::Tarnel read;
        readTextLines(bytes, lf, read);
        if (static_cast<std::size_t>(read.Count()) != lines) throw PropertyBroken("a line was lost");
        convertsBack(read);
    }
}

}  // namespace tarnel_tool::fuzz
