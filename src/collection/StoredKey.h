// StoredKey: the one owner of the form a Tarnel key takes in its base
// collection, "key:" followed by four upper-case hex digits per UTF-16 unit
// of the user key (lower-cased first while keys fold). Encoding, decoding,
// and the test that a stored text is that form exactly live here (the hex
// digits themselves in value/HexDigits.h) so that every reader and writer of stored keys agrees on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "value/HexDigits.h"

namespace tnl::detail {

inline constexpr std::u16string_view kStoredKeyPrefix = u"key:";
inline constexpr std::size_t kStoredKeyGroup = 4;  // hex digits per UTF-16 unit

constexpr std::size_t storedKeyLength(std::size_t units) noexcept {
    return kStoredKeyPrefix.size() + kStoredKeyGroup * units;
}

// Writes the stored form of `text` over `out`, which must have room for
// storedKeyLength(text.size()) units.
void encodeStoredKeyInto(char16_t* out, std::u16string_view text, bool fold) noexcept;
// As encodeStoredKeyInto for the text whose units are the bytes of `ascii`, all below
// 0x80: a key read as ASCII bytes is encoded without widening it first.
void encodeStoredKeyAsciiInto(char16_t* out, std::string_view ascii, bool fold) noexcept;
std::u16string encodeStoredKey(std::u16string_view text, bool fold);

// The text after a "key:" prefix (matched in any letter case while `fold`, as
// decoding lower-cases first), or all of `stored` when it has none.
std::u16string_view storedKeyBody(std::u16string_view stored, bool fold) noexcept;
// Writes body.size() / 4 units to `out`: a trailing group of fewer than four
// characters is dropped, and a group holding a character that is no hex
// digit becomes U+FFFD, so that every stored text decodes to something (keys
// put into a base collection directly need not be in encoded form).
void decodeKeyGroups(std::u16string_view body, char16_t* out) noexcept;
std::u16string decodeStoredKey(std::u16string_view stored, bool fold);

// Whether `stored` is "key:" and whole groups of four upper-case hex digits
// (none at all included), calling `unit` with the unit of each group in turn
// until it returns false, which makes the answer false.
template <class F>
bool forEachStoredKeyUnit(std::u16string_view stored, F&& unit) {
    if (!stored.starts_with(kStoredKeyPrefix) || (stored.size() - kStoredKeyPrefix.size()) % kStoredKeyGroup != 0)
        return false;
    for (std::size_t g = kStoredKeyPrefix.size(); g < stored.size(); g += kStoredKeyGroup) {
        const int value = hexGroupValue(stored.substr(g, kStoredKeyGroup), false);
        if (value < 0 || !unit(static_cast<char16_t>(value))) return false;
    }
    return true;
}

inline bool isStoredKeyForm(std::u16string_view stored) {
    return forEachStoredKeyUnit(stored, [](char16_t) { return true; });
}

// Whether `stored` is what encode writes for a non-empty key and encoding
// that key again (lower-cased first while `fold`) gives the same text, so
// that the stored key can stand for its user key.
bool storedKeyEncodesToItself(std::u16string_view stored, bool fold) noexcept;

}  // namespace tnl::detail
