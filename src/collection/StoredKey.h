// StoredKey: the one owner of the form a Tarnel key takes in its base
// collection, "key:" followed by four upper-case hex digits per UTF-16 unit
// of the user key (lower-cased first while keys fold). Encoding, decoding,
// and the test that a stored text is that form exactly live here (the hex
// digits themselves in value/HexDigits.h), so that every reader and writer of
// stored keys agrees on them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "value/HexDigits.h"

namespace tnl::detail {

inline constexpr std::u16string_view kStoredKeyPrefix = u"key:";
inline constexpr std::size_t kStoredKeyGroup = 4;  // hex digits per UTF-16 unit

constexpr std::size_t storedKeyLength(std::size_t units) noexcept {
    return kStoredKeyPrefix.size() + kStoredKeyGroup * units;
}

// The stored form read as 64-bit words, as a hash reads it (memcpy, the
// machine's byte order): the prefix is one word and each unit's four digits
// another, so a user key can be hashed and compared as its stored form
// without going through the encoder.
inline std::uint64_t storedKeyPrefixWord() noexcept {
    static_assert(kStoredKeyPrefix.size() * sizeof(char16_t) == sizeof(std::uint64_t));
    std::uint64_t word = 0;
    std::memcpy(&word, kStoredKeyPrefix.data(), sizeof word);
    return word;
}

// The two digits of every byte value as a 32-bit load from their place in
// the stored form reads them.
inline constexpr auto kByteDigitPairs = [] {
    std::array<std::uint32_t, 256> pairs{};
    for (std::size_t b = 0; b < pairs.size(); ++b) {
        const std::uint32_t first = kUpperHexDigits[b >> 4], second = kUpperHexDigits[b & 0xF];
        pairs[b] = std::endian::native == std::endian::little ? first | second << 16 : first << 16 | second;
    }
    return pairs;
}();

// The word of the four digits of `unit` (already lower-cased where keys
// fold): two reads of a table that stays in the nearest cache. Arithmetic that
// spreads the nibbles over 16-bit lanes measured slower inside a lookup, whose
// instructions queue behind the fetches of its slot and node.
constexpr std::uint64_t storedKeyGroupWord(char16_t unit) noexcept {
    const std::uint64_t high = kByteDigitPairs[unit >> 8], low = kByteDigitPairs[unit & 0xFF];
    return std::endian::native == std::endian::little ? high | low << 32 : high << 32 | low;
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
    std::size_t g = kStoredKeyPrefix.size();
#if TNL_HEX_GROUP_PAIRS
    for (; g + 2 * kStoredKeyGroup <= stored.size(); g += 2 * kStoredKeyGroup) {
        const std::int64_t pair = hexGroupPairValue(stored.data() + g);
        // A pair with a bad digit goes group by group below, so that a good
        // first group is still handed over before the answer is false.
        if (pair < 0) break;
        if (!unit(static_cast<char16_t>(pair & 0xFFFF)) || !unit(static_cast<char16_t>(pair >> 16))) return false;
    }
#endif
    for (; g < stored.size(); g += kStoredKeyGroup) {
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
