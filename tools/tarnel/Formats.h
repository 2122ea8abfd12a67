// The file formats the tarnel tool reads and writes, from bytes in memory to
// a Tarnel and back, with no file access of their own (so that each reader
// can be fuzzed alone): telling a dump from a text file by content, the
// target format from a name, dumps read record by record with their types,
// text files line by line, and JSON Lines and CSV (RFC 4180) with a type for
// every value, so that dump -> JSON Lines or CSV -> dump keeps every record.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/DumpCheck.h>
#include <tarnel/Tarnel.h>

namespace tarnel_tool {

enum class Format { dump, text, jsonl, csv };

std::string_view formatName(Format f) noexcept;
// By the name's extension: .dmp/.dump, .txt, .jsonl, .csv (any letter case).
std::optional<Format> formatFromName(std::string_view path);
// From --to: dump, text, jsonl, csv.
std::optional<Format> formatFromWord(std::string_view word);

// A dump when the bytes walk as one, or when they hold a zero byte (a text
// file never does: its loader stops at the first); a text file otherwise.
// Printable text read as a dump counts at least 0x20202021 records, more than
// any text file under 2 GiB can hold, so a text file is never taken for one.
Format formatOfContent(std::string_view bytes);

// A fault in a file being read, with the 1-based line it lies on.
struct ReadFault : std::runtime_error {
    ReadFault(std::size_t line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

// What a reader could not carry over as it is, for the caller to report.
struct Notes {
    std::vector<std::string> lines;
};

// --- Text files ------------------------------------------------------------
// The library's rule: the lines are split at each CR LF, a lone CR or LF
// staying inside its line, and bytes ending in CR LF have a last, empty line.
// With `lf` (text from POSIX tools) they are split at each LF instead, a CR
// before it dropped, and a last LF ends the last line. The bytes hold no zero
// byte (the caller stops there, as the loader does).
template <class UseLine>
void forEachTextLine(std::string_view bytes, bool lf, UseLine&& use) {
    if (bytes.empty()) return;
    const std::string_view end = lf ? "\n" : "\r\n";
    std::size_t from = 0;
    for (std::size_t at = bytes.find(end); at != std::string_view::npos; at = bytes.find(end, from)) {
        std::string_view line = bytes.substr(from, at - from);
        if (lf && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        use(line);
        from = at + end.size();
    }
    if (!lf || from < bytes.size()) use(bytes.substr(from));
}
// Whether an LF stands without a CR before it: a line end of POSIX tools that
// the library's rule keeps inside an item.
bool hasBareLf(std::string_view bytes) noexcept;
// Adds one keyless String a line (in the system code page) to `into`.
void readTextLines(std::string_view bytes, bool lf, tnl::Tarnel& into);

// --- Dumps -----------------------------------------------------------------
// Adds the records of a dump to `into`, each value of its stored type; a
// repeated key gets the free key the loader gives it. The result says
// whether the whole dump is well formed; when it is not, `into` holds the
// records before the fault, for the caller to drop.
tnl::DumpCheckResult readDump(std::string_view bytes, tnl::Tarnel& into);

// --- Typed values as text ----------------------------------------------------
// The name of a dump type code, as Variant::typeName spells it ("Long").
std::string typeCodeName(std::uint16_t type);
// The type that name gives, for the types a dump can hold; nullopt otherwise.
std::optional<tnl::VarType> typeFromName(std::string_view name);
// A text form of `v` (UTF-8) that valueFromText turns back into the same
// value bit for bit: numbers in their shortest exact digits, a Currency and
// a Decimal with every stored digit, a Date as YYYY-MM-DDTHH:MM:SS when it
// is a whole second and else as its day number, a Boolean True or False.
// Null and Empty give "".
std::string exactText(const tnl::Variant& v);
// The value of `type` that `utf8` spells (as exactText writes it, and also
// the forms a person types: "12", "1.5", "True", "2027-01-02"); nullopt when
// it spells none or does not fit.
std::optional<tnl::Variant> valueFromText(tnl::VarType type, std::string_view utf8);

// --- JSON Lines ---------------------------------------------------------------
// One object a line: {"key": text or null, "type": name, "value": ...}, the
// value a JSON number for the integer types and for finite Single and Double,
// a Boolean for Boolean, null for Null and Empty, and exactText otherwise.
// Reading takes "type" as optional: without it a string is a String, a whole
// number that fits is a Long, any other number a Double, true/false a
// Boolean, null Null, and an array or an object its JSON text (with a note).
void appendJsonItem(std::string& out, std::u16string_view key, const tnl::Variant& value);
void readJsonLines(std::string_view bytes, tnl::Tarnel& into, Notes& notes);
std::string writeJsonLines(const tnl::Tarnel& from);

// --- CSV -----------------------------------------------------------------------
// Written with the header key,type,value: an unquoted empty value is Null (or
// Empty, as its type says), text always quoted. Read: a file with that header,
// or the older key,value (every value text); or, with `columns`, any CSV file
// with a header, its key and value taken from the columns named there (by
// header name or 1-based number; no key column: keyless items, every value
// text).
struct CsvColumns {
    std::string key;    // empty: keyless
    std::string value;  // empty: the file's own header decides
};
void readCsv(std::string_view bytes, tnl::Tarnel& into, const CsvColumns& columns = {});
std::string writeCsv(const tnl::Tarnel& from);

// Text made safe to print on a terminal and kept to one line: backslash, every
// C0 control character, DEL and the C1 range escaped (\t \r \n \\ \xHH \u0085),
// and each lone surrogate too (U+DC80 to U+DCFF, a name's byte that is no
// UTF-8, as \xHH).
std::string escapeForTerminal(std::u16string_view text);

}  // namespace tarnel_tool
