// StoredKey: encoding and decoding of the stored-key form (see StoredKey.h).
#include "collection/StoredKey.h"

#include <cstring>
#include <type_traits>

#include <tarnel/value/Unicode.h>

namespace tnl::detail {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

template <class Unit>
void encodeUnits(char16_t* out, const Unit* units, std::size_t count, bool fold) noexcept {
    kStoredKeyPrefix.copy(out, kStoredKeyPrefix.size());
    char16_t* digit = out + kStoredKeyPrefix.size();
    for (std::size_t i = 0; i < count; ++i, digit += kStoredKeyGroup) {
        char16_t unit = static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
        if (fold) unit = asciiLower(unit);
        // A unit's four digits are the word a lookup compares them as.
        static_assert(kStoredKeyGroup * sizeof(char16_t) == sizeof(std::uint64_t));
        const std::uint64_t word = storedKeyGroupWord(unit);
        std::memcpy(digit, &word, sizeof word);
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
