// StoredKey: the one owner of the form a Tarnel key takes in its base
// collection, "key:" followed by four upper-case hex digits per UTF-16 unit
// of the user key (lower-cased first while keys fold). Encoding, decoding,
// the test that a stored text is that form exactly, and the hex digits live
// here so that every reader and writer of stored keys agrees on them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tnl::storedkey {

inline constexpr std::u16string_view kPrefix = u"key:";
inline constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
inline constexpr std::size_t kGroup = 4;  // hex digits per UTF-16 unit

constexpr std::size_t encodedLength(std::size_t units) noexcept {
    return kPrefix.size() + kGroup * units;
}

// The value of a hex digit, or -1; a-f count only while `anyCase`, since the
// encoded form writes A-F but decoding reads either.
constexpr int hexValue(char16_t c, bool anyCase) noexcept {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (anyCase && c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// The unit that the first four digits of `group` spell, or -1 when one of
// them is no hex digit.
constexpr int groupValue(std::u16string_view group, bool anyCase) noexcept {
    int value = 0;
    for (std::size_t i = 0; i < kGroup; ++i) {
        const int digit = hexValue(group[i], anyCase);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Writes the stored form of `text` over `out`, which must have room for
// encodedLength(text.size()) units.
void encodeInto(char16_t* out, std::u16string_view text, bool fold) noexcept;
std::u16string encode(std::u16string_view text, bool fold);

// The text after a "key:" prefix (matched in any letter case while `fold`, as
// decoding lower-cases first), or all of `stored` when it has none.
std::u16string_view body(std::u16string_view stored, bool fold) noexcept;
// Writes body.size() / 4 units to `out`: a trailing group of fewer than four
// characters is dropped, and a group holding a character that is no hex
// digit becomes U+FFFD, so that every stored text decodes to something (keys
// put into a base collection directly need not be in encoded form).
void decodeGroups(std::u16string_view body, char16_t* out) noexcept;
std::u16string decode(std::u16string_view stored, bool fold);

// Whether `stored` is "key:" and whole groups of four upper-case hex digits
// (none at all included), calling `unit` with the unit of each group in turn
// until it returns false, which makes the answer false.
template <class F>
bool forEachEncodedUnit(std::u16string_view stored, F&& unit) {
    if (!stored.starts_with(kPrefix) || (stored.size() - kPrefix.size()) % kGroup != 0)
        return false;
    for (std::size_t g = kPrefix.size(); g < stored.size(); g += kGroup) {
        const int value = groupValue(stored.substr(g, kGroup), false);
        if (value < 0 || !unit(static_cast<char16_t>(value))) return false;
    }
    return true;
}

inline bool isEncodedForm(std::u16string_view stored) {
    return forEachEncodedUnit(stored, [](char16_t) { return true; });
}

// Whether `stored` is what encode writes for a non-empty key and encoding
// that key again (lower-cased first while `fold`) gives the same text, so
// that the stored key can stand for its user key.
bool encodesToItself(std::u16string_view stored, bool fold) noexcept;

}  // namespace tnl::storedkey
