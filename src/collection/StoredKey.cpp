// StoredKey: encoding and decoding of the stored-key form (see StoredKey.h).
#include "collection/StoredKey.h"

#include <tarnel/value/Unicode.h>

namespace tnl::storedkey {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

constexpr bool isAsciiUpper(char16_t unit) noexcept {
    return unit >= u'A' && unit <= u'Z';
}

}  // namespace

void encodeInto(char16_t* out, std::u16string_view text, bool fold) noexcept {
    kPrefix.copy(out, kPrefix.size());
    char16_t* digit = out + kPrefix.size();
    for (char16_t unit : text) {
        if (fold) unit = asciiLower(unit);
        for (int shift = 12; shift >= 0; shift -= 4) *digit++ = kHexDigits[(unit >> shift) & 0xF];
    }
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
    return stored.size() > kPrefix.size() && forEachEncodedUnit(stored, [fold](char16_t unit) {
               return !(fold && isAsciiUpper(unit));
           });
}

}  // namespace tnl::storedkey
