// StoredKey: encoding and decoding of the stored-key form (see StoredKey.h).
#include "collection/StoredKey.h"

#include <array>
#include <cstring>
#include <type_traits>

#include <tarnel/value/Unicode.h>

namespace tnl::storedkey {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

constexpr bool isAsciiUpper(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z';
}

// The two digits of every byte value: a unit's four digits are two table
// reads and two copies, not four shifts and four single stores.
constexpr std::array<std::array<char16_t, 2>, 256> kByteDigits = [] {
    std::array<std::array<char16_t, 2>, 256> table{};
    for (std::size_t b = 0; b < table.size(); ++b) table[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xF]};
    return table;
}();

template <class Unit>
void encodeUnits(char16_t* out, const Unit* units, std::size_t count, bool fold) noexcept {
    kPrefix.copy(out, kPrefix.size());
    char16_t* digit = out + kPrefix.size();
    for (std::size_t i = 0; i < count; ++i, digit += kGroup) {
        char16_t unit = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
        if (fold) unit = asciiLower(unit);
        std::memcpy(digit, kByteDigits[unit >> 8].data(), 2 * sizeof(char16_t));
        std::memcpy(digit + 2, kByteDigits[unit & 0xFF].data(), 2 * sizeof(char16_t));
    }
}

}  // namespace

void encodeInto(char16_t* out, std::u16string_view text, bool fold) noexcept {
    encodeUnits(out, text.data(), text.size(), fold);
}

void encodeAsciiInto(char16_t* out, std::string_view ascii, bool fold) noexcept {
    encodeUnits(out, ascii.data(), ascii.size(), fold);
}

std::u16string encode(std::u16string_view text, bool fold) {
    std::u16string out(encodedLength(text.size()), u'\0');
    encodeInto(out.data(), text, fold);
    return out;
}

std::u16string_view body(std::u16string_view stored, bool fold) noexcept {
    if (stored.size() < kPrefix.size()) return stored;
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        const char16_t c = fold ? asciiLower(stored[i]) : stored[i];
        if (c != kPrefix[i]) return stored;
    }
    return stored.substr(kPrefix.size());
}

void decodeGroups(std::u16string_view body, char16_t* out) noexcept {
    const std::size_t groups = body.size() / kGroup;
    for (std::size_t g = 0; g < groups; ++g) {
        const int value = groupValue(body.substr(kGroup * g, kGroup), true);
        out[g] = value < 0 ? kReplacement : static_cast<char16_t>(value);
    }
}

std::u16string decode(std::u16string_view stored, bool fold) {
    // Lower-casing before decoding matters only for the prefix: hex digits read
    // the same in either case and other letters stay non-digits.
    const std::u16string_view digits = body(stored, fold);
    std::u16string out(digits.size() / kGroup, u'\0');
    decodeGroups(digits, out.data());
    return out;
}

bool encodesToItself(std::u16string_view stored, bool fold) noexcept {
    // A folding encoder never writes A-Z, so a group for one cannot come back.
    return stored.size() > kPrefix.size() &&
           forEachEncodedUnit(stored, [fold](char16_t unit) { return !(fold && isAsciiUpper(unit)); });
}

}  // namespace tnl::storedkey
