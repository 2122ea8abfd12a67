// JSON Lines and CSV for the tarnel tool, and how a format is told apart.
// Both are UTF-8 whatever the code page: JSON requires it, and CSV has no
// place to say otherwise.
#include "Formats.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include <tarnel/value/Unicode.h>
#include <nlohmann/json.hpp>

namespace tarnel_tool {

using tnl::Variant;

std::string_view formatName(Format f) noexcept {
    switch (f) {
        case Format::dump:
            return "dump";
        case Format::text:
            return "text";
        case Format::jsonl:
            return "jsonl";
        case Format::csv:
            return "csv";
    }
    return "?";
}

std::optional<Format> formatFromName(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return std::nullopt;
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "dmp" || ext == "dump") return Format::dump;
    if (ext == "txt") return Format::text;
    if (ext == "jsonl") return Format::jsonl;
    if (ext == "csv") return Format::csv;
    return std::nullopt;
}

std::optional<Format> formatFromWord(std::string_view word) {
    for (Format f : {Format::dump, Format::text, Format::jsonl, Format::csv})
        if (word == formatName(f)) return f;
    return std::nullopt;
}

Format formatOfContent(std::string_view bytes) {
    if (bytes.find('\0') != std::string_view::npos || tnl::checkDumpBytes(bytes).ok) return Format::dump;
    return Format::text;
}

namespace {

// A key as the file gives it: repeated keys get the free key a dump load
// would give them, so every source loads the same way.
void addItem(tnl::Tarnel& into, const Variant& value, const std::u16string& key) {
    if (key.empty()) {
        into.Add(value);
    } else {
        into.Add(value, into.keyExists(key) ? into.uniqueKey(key) : key);
    }
}

std::string jsonText(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void readJsonLines(std::string_view bytes, tnl::Tarnel& into, Notes& notes) {
    std::size_t lineNo = 0;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(from, end - from);
        from = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;

        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) throw ReadFault(lineNo, "not a JSON value");
        if (!j.is_object()) throw ReadFault(lineNo, "expected an object with \"key\" and \"value\"");
        std::u16string key;
        if (const auto k = j.find("key"); k != j.end() && !k->is_null()) {
            if (!k->is_string()) throw ReadFault(lineNo, "\"key\" is neither text nor null");
            key = tnl::utf16FromUtf8(k->get_ref<const std::string&>());
        }
        const auto v = j.find("value");
        if (v == j.end()) throw ReadFault(lineNo, "no \"value\"");
        Variant value;
        if (v->is_null()) {
            value = Variant::null();
        } else if (v->is_string()) {
            value = Variant(tnl::utf16FromUtf8(v->get_ref<const std::string&>()));
        } else {
            // Numbers and Booleans are carried as their JSON text, as a dump
            // load carries every value as text.
            if (v->is_array() || v->is_object())
                notes.lines.push_back("line " + std::to_string(lineNo) + ": an " +
                                      (v->is_array() ? "array" : "object") +
                                      " cannot be held as a value: kept as its JSON text");
            value = Variant(tnl::utf16FromUtf8(jsonText(*v)));
        }
        addItem(into, value, key);
    }
}

void appendJsonText(std::string& out, std::string_view utf8) {
    // Text with nothing to escape (the common case) is copied as it is; the
    // rest is written by the JSON library one string at a time, since an
    // object per line would cost a map per item.
    const bool plain = std::none_of(
        utf8.begin(), utf8.end(), [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
    if (plain) {
        out += '"';
        out += utf8;
        out += '"';
        return;
    }
    out += nlohmann::json(utf8).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendJsonValue(std::string& out, const tnl::Variant& v) {
    if (v.isNull()) {
        out += "null";
    } else {
        appendJsonText(out, tnl::utf8FromUtf16(v.toText()));
    }
}

std::string writeJsonLines(const tnl::Tarnel& from) {
    tnl::Array<std::u16string> keys;
    tnl::Array<Variant> values;
    const std::int32_t n = from.Enumerate(keys, values);
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::u16string& key = keys.elements()[static_cast<std::size_t>(i)];
        out += "{\"key\":";
        if (key.empty()) {
            out += "null";
        } else {
            appendJsonText(out, tnl::utf8FromUtf16(key));
        }
        out += ",\"value\":";
        appendJsonValue(out, values.elements()[static_cast<std::size_t>(i)]);
        out += "}\n";
    }
    return out;
}

namespace {

struct CsvField {
    std::string text;
    bool quoted = false;
};

// One RFC 4180 record from `at`, which it moves past the record's line break.
std::vector<CsvField> csvRecord(std::string_view bytes, std::size_t& at, std::size_t& lineNo) {
    std::vector<CsvField> fields(1);
    const std::size_t startLine = lineNo;
    while (at < bytes.size()) {
        const char c = bytes[at];
        CsvField& field = fields.back();
        if (c == '"' && field.text.empty() && !field.quoted) {
            field.quoted = true;
            ++at;
            for (;;) {
                if (at >= bytes.size()) throw ReadFault(startLine, "a quoted field runs to the end of the file");
                const char q = bytes[at++];
                if (q == '"') {
                    if (at < bytes.size() && bytes[at] == '"') {
                        field.text += '"';
                        ++at;
                        continue;
                    }
                    break;
                }
                if (q == '\n') ++lineNo;
                field.text += q;
            }
            if (at < bytes.size() && bytes[at] != ',' && bytes[at] != '\r' && bytes[at] != '\n')
                throw ReadFault(lineNo, "text after a closing quote");
            continue;
        }
        ++at;
        if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n' || (c == '\r' && at < bytes.size() && bytes[at] == '\n')) {
            if (c == '\r') ++at;
            ++lineNo;
            return fields;
        } else if (field.quoted) {
            throw ReadFault(lineNo, "text after a closing quote");
        } else {
            field.text += c;
        }
    }
    ++lineNo;
    return fields;
}

void appendCsvField(std::string& out, std::string_view text, bool quote) {
    if (!quote && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

void readCsv(std::string_view bytes, tnl::Tarnel& into) {
    std::size_t at = 0;
    std::size_t lineNo = 1;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    bool header = true;
    while (at < bytes.size()) {
        const std::size_t recordLine = lineNo;
        const std::vector<CsvField> fields = csvRecord(bytes, at, lineNo);
        if (fields.size() != 2)
            throw ReadFault(recordLine, "expected 2 fields (key,value), found " + std::to_string(fields.size()));
        if (header) {
            if (fields[0].text != "key" || fields[1].text != "value")
                throw ReadFault(recordLine, "expected the header key,value");
            header = false;
            continue;
        }
        // An unquoted empty value is Null; a quoted one is empty text.
        const Variant value =
            fields[1].text.empty() && !fields[1].quoted ? Variant::null() : Variant(tnl::utf16FromUtf8(fields[1].text));
        addItem(into, value, tnl::utf16FromUtf8(fields[0].text));
    }
}

std::string writeCsv(const tnl::Tarnel& from) {
    tnl::Array<std::u16string> keys;
    tnl::Array<Variant> values;
    const std::int32_t n = from.Enumerate(keys, values);
    std::string out = "key,value\r\n";
    for (std::int32_t i = 0; i < n; ++i) {
        const Variant& value = values.elements()[static_cast<std::size_t>(i)];
        appendCsvField(out, tnl::utf8FromUtf16(keys.elements()[static_cast<std::size_t>(i)]), false);
        out += ',';
        // Text is always quoted, so that an empty text stays apart from Null.
        if (!value.isNull()) appendCsvField(out, tnl::utf8FromUtf16(value.toText()), true);
        out += "\r\n";
    }
    return out;
}

std::string typeCodeName(std::uint16_t type) {
    // A value of each type the dump holds, so that the names are the library's own.
    Variant sample;
    switch (static_cast<tnl::VarType>(type)) {  // any code: those of no enumerator go to default
        case tnl::VarType::Empty:
            break;
        case tnl::VarType::Null:
            sample = Variant::null();
            break;
        case tnl::VarType::Integer:
            sample = Variant(std::int16_t{0});
            break;
        case tnl::VarType::Long:
            sample = Variant(std::int32_t{0});
            break;
        case tnl::VarType::Single:
            sample = Variant(0.0f);
            break;
        case tnl::VarType::Double:
            sample = Variant(0.0);
            break;
        case tnl::VarType::Currency:
            sample = Variant::currency(0);
            break;
        case tnl::VarType::Date:
            sample = Variant::date(0.0);
            break;
        case tnl::VarType::String:
            sample = Variant(std::u16string());
            break;
        case tnl::VarType::Error:
            sample = Variant::error(0);
            break;
        case tnl::VarType::Boolean:
            sample = Variant::boolean(0);
            break;
        case tnl::VarType::Decimal:
            sample = Variant(tnl::Decimal{});
            break;
        case tnl::VarType::Byte:
            sample = Variant(std::uint8_t{0});
            break;
        default:
            return "type " + std::to_string(type);
    }
    return tnl::utf8FromUtf16(sample.typeName());
}

}  // namespace tarnel_tool
