// Strict UTF-8 decoding of one sequence, and UTF-16 encoding of one code
// point: the steps the text conversion and the file names share. Strict: no
// overlong forms, no encoded surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tnl::detail {

// What decodeUtf8At found: how many bytes it read and whether they form a
// whole, well-formed sequence. An ill-formed sequence reads its lead byte and
// the continuation bytes that were still acceptable (its maximal ill-formed
// part), at least one byte.
struct Utf8Sequence {
    std::size_t length = 0;
    bool whole = false;
};

// Decodes the sequence at `at` (which must be inside `bytes`) into `c`; `c`
// is meaningful only when the sequence is whole.
inline Utf8Sequence decodeUtf8At(std::string_view bytes, std::size_t at, char32_t& c) noexcept {
    const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        c = lead;
        return {1, true};
    }
    // Length and the range of the second byte for each well-formed lead
    // byte; the range excludes overlong forms, surrogates and code points
    // past U+10FFFF.
    std::size_t more = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    for (std::size_t k = 1; k <= more; ++k) {
        if (at + k >= bytes.size() || byte(at + k) < low || byte(at + k) > high) return {k, false};
        c = (c << 6) | (byte(at + k) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {more + 1, true};
}

// Appends code point `c` (not a surrogate, at most U+10FFFF) in UTF-16.
inline void appendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

}  // namespace tnl::detail
