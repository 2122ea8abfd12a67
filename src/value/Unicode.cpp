// UTF-8 <-> UTF-16 conversion and the A-Z case mapping. Both conversions are
// single linear passes. Ill-formed input never fails: each unpaired surrogate,
// and each maximal ill-formed subsequence of UTF-8, becomes one U+FFFD, the
// replacement practice the Unicode standard recommends.
#include <tarnel/value/Unicode.h>

#include <algorithm>
#include <cstdint>

#include "value/Utf8Decode.h"

namespace tnl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isHighSurrogate(char32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Expects a code point of at most U+10FFFF that is no surrogate, since it checks neither. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
    auto byte = [&out](char32_t b) { out.push_back(static_cast<char>(static_cast<unsigned char>(b))); };
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf8FromUtf16(std::u16string_view text) {
    std::string out;
    // A lower bound: each unit yields at least one byte, and many yield more.
    out.reserve(text.size());
    appendUtf8FromUtf16(out, text);
    return out;
}

void appendUtf8FromUtf16(std::string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
            // Steps over the low half, which would otherwise be read again as unpaired.
            ++i;
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            c = kReplacement;
        }
        appendUtf8(out, c);
    }
}

std::u16string utf16FromUtf8(std::string_view text) {
    std::u16string out;
    // Enough for the whole result: each byte yields at most one unit, and four-byte sequences
    // yield two.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        char32_t c = 0;
        const detail::Utf8Sequence sequence = detail::decodeUtf8At(text, i, c);
        // An ill-formed sequence may leave partial bits in c, so the choice rests on whole.
        detail::appendUtf16(out, sequence.whole ? c : kReplacement);
        // The length is at least 1, so the loop always advances. E2 82 41 reads two bytes as one
        // U+FFFD, then 41 as A.
        i += sequence.length;
    }
    return out;
}

std::u16string asciiLower(std::u16string_view text) {
    std::u16string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char16_t c) { return asciiLower(c); });
    return out;
}

// Strips U+0020 only. The result points into the caller's characters and must not outlive them.
std::u16string_view trimSpaces(std::u16string_view text) noexcept {
    const std::size_t first = text.find_first_not_of(u' ');
    // Empty or all spaces; substr would throw on npos and end the program, as this function is
    // noexcept.
    if (first == std::u16string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

}  // namespace tnl
