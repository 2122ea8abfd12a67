// The file formats the tarnel tool reads and writes: telling a dump from a
// text file by content, the target format from a name, and JSON Lines and
// CSV (RFC 4180) in and out of a Tarnel. Dumps and text files go through the
// library's own loaders and savers.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Adds the items of JSON Lines ({"key": text or null, "value": text or null},
// one object a line) or of CSV (a "key,value" header, then one row an item)
// to `into`. A repeated key gets the loader's free-key suffix. Throws
// ReadFault on the first malformed line.
void readJsonLines(std::string_view bytes, tnl::Tarnel& into, Notes& notes);
void readCsv(std::string_view bytes, tnl::Tarnel& into);

// The items of `from` as JSON Lines or CSV, UTF-8, in order.
std::string writeJsonLines(const tnl::Tarnel& from);
std::string writeCsv(const tnl::Tarnel& from);

// Appends `utf8` as a JSON string (quoted and escaped), or null.
void appendJsonText(std::string& out, std::string_view utf8);
void appendJsonValue(std::string& out, const tnl::Variant& v);  // null for Null, else its text

// The name of a dump type code, as Variant::typeName spells it.
std::string typeCodeName(std::uint16_t type);

}  // namespace tarnel_tool
