// StoredKey: encoding and decoding of the stored-key form (see StoredKey.h).
#include "collection/StoredKey.h"

#include <array>
#include <cstring>
#include <type_traits>

#include <tarnel/value/Unicode.h>

namespace tnl::detail {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The two digits of every byte value: a unit's four digits are two table
// reads and two copies, not four shifts and four single stores.
constexpr std::array<std::array<char16_t, 2>, 256> kByteDigits = [] {
    std::array<std::array<char16_t, 2>, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = {kUpperHexDigits[b >> 4], kUpperHexDigits[b & 0xF]};
    return table;
}();

template <class Unit>
void encodeUnits(char16_t* out, const Unit* units, std::size_t count, bool fold) noexcept {
    kStoredKeyPrefix.copy(out, kStoredKeyPrefix.size());
    char16_t* digit = out + kStoredKeyPrefix.size();
    for (std::size_t i = 0; i < count; ++i, digit += kStoredKeyGroup) {
        char16_t unit = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
        if (fold) unit = asciiLower(unit);
        std::memcpy(digit, kByteDigits[unit >> 8].data(), 2 * sizeof(char16_t));
        std::memcpy(digit + 2, kByteDigits[unit & 0xFF].data(), 2 * sizeof(char16_t));
    }
}

}  // namespace

void encodeStoredKeyInto(char16_t* out, std::u16string_view text, bool fold) noexcept {
    encodeUnits(out, text.data(), text.size(), fold);
}

void encodeStoredKeyAsciiInto(char16_t* out, std::string_view ascii, bool fold) noexcept {
    encodeUnits(out, ascii.data(), ascii.size(), fold);
}

std::u16string encodeStoredKey(std::u16string_view text, bool fold) {
    std::u16string out(storedKeyLength(text.size()), u'\0');
    encodeStoredKeyInto(out.data(), text, fold);
    return out;
}

std::u16string_view storedKeyBody(std::u16string_view stored, bool fold) noexcept {
    if (stored.size() < kStoredKeyPrefix.size()) return stored;
    for (std::size_t i = 0; i < kStoredKeyPrefix.size(); ++i) {
        const char16_t c = fold ? asciiLower(stored[i]) : stored[i];
        if (c != kStoredKeyPrefix[i]) return stored;
    }
    return stored.substr(kStoredKeyPrefix.size());
}

void decodeKeyGroups(std::u16string_view body, char16_t* out) noexcept {
    const std::size_t groups = body.size() / kStoredKeyGroup;
    for (std::size_t g = 0; g < groups; ++g) {
        const int value = hexGroupValue(body.substr(kStoredKeyGroup * g, kStoredKeyGroup), true);
        out[g] = value < 0 ? kReplacement : static_cast<char16_t>(value);
    }
}

std::u16string decodeStoredKey(std::u16string_view stored, bool fold) {
    // Lower-casing before decoding matters only for the prefix: hex digits read
    // the same in either case and other letters stay non-digits.
    const std::u16string_view digits = storedKeyBody(stored, fold);
    std::u16string out(digits.size() / kStoredKeyGroup, u'\0');
    decodeKeyGroups(digits, out.data());
    return out;
}

bool storedKeyEncodesToItself(std::u16string_view stored, bool fold) noexcept {
    // A folding encoder never writes A-Z, so a group for one cannot come back.
    return stored.size() > kStoredKeyPrefix.size() &&
           forEachStoredKeyUnit(stored, [fold](char16_t unit) { return !(fold && isAsciiUpper(unit)); });
}

}  // namespace tnl::detail
