// File names between the system's bytes and UTF-16. The decoding is strict
// UTF-8 (no overlong forms, no encoded surrogates, nothing past U+10FFFF);
// where a sequence is ill formed only its first byte is escaped and decoding
// resumes at the next byte, so each undecodable byte has a surrogate of its
// own and the escape is undone byte by byte.
#include <tarnel/host/FileName.h>

#include <cstdint>

#include <tarnel/value/Unicode.h>

#include "value/Utf8Decode.h"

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
        const detail::Utf8Sequence sequence = detail::decodeUtf8At(bytes, i, c);
        if (sequence.whole) {
            detail::appendUtf16(name, c);
            i += sequence.length;
        } else {
            name.push_back(static_cast<char16_t>(kEscapeBase + lead));
            ++i;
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
