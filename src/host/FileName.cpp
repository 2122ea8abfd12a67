// File names between the system's bytes and UTF-16. The decoding is strict
// UTF-8 (no overlong forms, no encoded surrogates, nothing past U+10FFFF);
// where a sequence is ill formed only its first byte is escaped and decoding
// resumes at the next byte, so each undecodable byte has a surrogate of its
// own and the escape is undone byte by byte.
#include <tarnel/host/FileName.h>

#include <cstdint>

#include <tarnel/value/Unicode.h>

namespace tnl {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

constexpr bool isHighSurrogate(char16_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool isLowSurrogate(char16_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool isEscapedByte(char16_t c) noexcept {
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF;
}

// The length of the well-formed UTF-8 sequence at `at` and its code point,
// or 0 when the sequence there is ill formed.
std::size_t decodeOne(std::string_view bytes, std::size_t at, char32_t& c) noexcept {
    const auto byte = [&bytes](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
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
        return 0;
    }
    for (std::size_t k = 1; k <= more; ++k) {
        if (at + k >= bytes.size() || byte(at + k) < low || byte(at + k) > high) return 0;
        c = (c << 6) | (byte(at + k) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return more + 1;
}

}  // namespace

std::u16string fileNameFromSystem(std::string_view bytes) {
    std::u16string name;
    name.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            name.push_back(lead);
            ++i;
            continue;
        }
        char32_t c = 0;
        const std::size_t length = decodeOne(bytes, i, c);
        if (length == 0) {
            name.push_back(static_cast<char16_t>(kEscapeBase + lead));
            ++i;
        } else if (c < 0x10000) {
            name.push_back(static_cast<char16_t>(c));
            i += length;
        } else {
            c -= 0x10000;
            name.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            name.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            i += length;
        }
    }
    return name;
}

std::string fileNameToSystem(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (isHighSurrogate(c) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
            ++i;
            continue;
        }
        if (!isEscapedByte(c)) continue;
        appendUtf8FromUtf16(bytes, name.substr(from, i - from));
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(c - kEscapeBase)));
        from = i + 1;
    }
    appendUtf8FromUtf16(bytes, name.substr(from));
    return bytes;
}

bool fileNameFitsSystem(std::u16string_view name) noexcept {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (isHighSurrogate(c) && i + 1 < name.size() && isLowSurrogate(name[i + 1])) {
            ++i;
        } else if ((isHighSurrogate(c) || isLowSurrogate(c)) && !isEscapedByte(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace tnl
