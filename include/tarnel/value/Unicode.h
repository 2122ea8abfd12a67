/// \file
/// UTF-8 <-> UTF-16 conversion and the A-Z case mapping the library uses for
/// keys. Conversions are lossless for valid input; an unpaired surrogate
/// becomes U+FFFD in UTF-8 and invalid UTF-8 bytes become U+FFFD in UTF-16.
#pragma once

#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

TARNEL_EXPORT std::string utf8FromUtf16(std::u16string_view text);  ///< UTF-16 to UTF-8 (see the file comment)
/// utf8FromUtf16, appended to `out`.
TARNEL_EXPORT void appendUtf8FromUtf16(std::string& out, std::u16string_view text);
TARNEL_EXPORT std::u16string utf16FromUtf8(std::string_view text);  ///< UTF-8 to UTF-16 (see the file comment)

/// A-Z become a-z; every other code unit stays as it is.
TARNEL_EXPORT std::u16string asciiLower(std::u16string_view text);
/// Whether the code unit is one of A-Z, the only letters that keys fold.
constexpr bool isAsciiUpper(char16_t c) noexcept {
    return c >= u'A' && c <= u'Z';
}
/// One code unit: A-Z become a-z, every other stays as it is.
constexpr char16_t asciiLower(char16_t c) noexcept {
    return isAsciiUpper(c) ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

/// The text without leading and trailing U+0020 spaces (tabs and other white space stay).
TARNEL_EXPORT std::u16string_view trimSpaces(std::u16string_view text) noexcept;

}  // namespace tnl
