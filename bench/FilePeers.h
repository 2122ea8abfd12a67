// What a user would write instead of Tarnel's loaders for the two files Tarnel
// saves: read the whole file, decode its records and build the values (a
// flat parse), optionally inserting each item into Boost.MultiIndex
// sequenced + ordered. Every parse gives the values the loaders give: a dump
// value as its text (Null and text as they are), a text line as text.
//
// Dump layout (little-endian): a 32-bit count - 1, then per record a 16-bit
// byte count and the key bytes (none for a keyless item), a 16-bit type code
// and the value's data (text: a 16-bit byte count and the bytes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnel/value/CodePage.h>
#include <tarnel/value/Variant.h>

namespace bench::files {

using tnl::Variant;
using tnl::VarType;

// System code page bytes as text; ASCII, all the benchmark writes, is widened in place.
inline std::u16string textOf(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return tnl::fromSystemCodePage(bytes);
    return std::u16string(bytes.begin(), bytes.end());
}

class DumpCursor {
  public:
    explicit DumpCursor(std::string_view bytes) : bytes_(bytes) {}
    template <class U>
    U get() {
        if (bytes_.size() - at_ < sizeof(U)) throw std::runtime_error("dump ends inside a record");
        U value;
        std::memcpy(&value, bytes_.data() + at_, sizeof(U));  // little-endian hosts only, as the benchmark runs
        at_ += sizeof(U);
        return value;
    }
    std::string_view text() {
        const auto length = get<std::uint16_t>();
        if (bytes_.size() - at_ < length) throw std::runtime_error("dump ends inside a text");
        const std::string_view out = bytes_.substr(at_, length);
        at_ += length;
        return out;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// The value of one record in its loaded form; throws for the types the
// benchmark never writes (Currency, Date, Error, Decimal).
inline Variant dumpValue(DumpCursor& in) {
    switch (static_cast<VarType>(in.get<std::uint16_t>())) {
        case VarType::Empty:
            return Variant(Variant().toText());
        case VarType::Null:
            return Variant::null();
        case VarType::Integer:
            return Variant(Variant(static_cast<std::int16_t>(in.get<std::uint16_t>())).toText());
        case VarType::Long:
            return Variant(Variant(static_cast<std::int32_t>(in.get<std::uint32_t>())).toText());
        case VarType::Single:
            return Variant(Variant(in.get<float>()).toText());
        case VarType::Double:
            return Variant(Variant(in.get<double>()).toText());
        case VarType::Boolean:
            return Variant(Variant::boolean(static_cast<std::int16_t>(in.get<std::uint16_t>())).toText());
        case VarType::Byte:
            return Variant(Variant(in.get<std::uint8_t>()).toText());
        case VarType::String:
            return Variant(textOf(in.text()));
        default:
            throw std::runtime_error("a value type this parser does not read");
    }
}

// Calls add(key, value) for each record of a whole dump, after reserve(count).
template <class Reserve, class Add>
void forEachDumpRecord(std::string_view bytes, Reserve reserve, Add add) {
    DumpCursor in(bytes);
    const std::int64_t count = static_cast<std::int64_t>(static_cast<std::int32_t>(in.get<std::uint32_t>())) + 1;
    if (count < 0 || static_cast<std::uint64_t>(count) > bytes.size() / 4) throw std::runtime_error("bad count");
    reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        std::u16string key = textOf(in.text());
        add(std::move(key), dumpValue(in));
    }
}

// Calls add(line) for each CR LF separated line, as the text loader splits them.
template <class Add>
void forEachTextLine(std::string_view bytes, Add add) {
    if (bytes.empty()) return;
    std::size_t from = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string_view::npos; at = bytes.find("\r\n", from)) {
        add(bytes.substr(from, at - from));
        from = at + 2;
    }
    add(bytes.substr(from));
}

inline std::vector<std::pair<std::u16string, Variant>> flatDump(std::string_view bytes) {
    std::vector<std::pair<std::u16string, Variant>> out;
    forEachDumpRecord(
        bytes, [&](std::size_t n) { out.reserve(n); },
        [&](std::u16string&& key, Variant&& value) { out.emplace_back(std::move(key), std::move(value)); });
    return out;
}

inline std::vector<Variant> flatText(std::string_view bytes) {
    std::vector<Variant> out;
    out.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
    forEachTextLine(bytes, [&](std::string_view line) { out.emplace_back(textOf(line)); });
    return out;
}

}  // namespace bench::files
