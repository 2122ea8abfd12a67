/// \file
/// The system's 8-bit code page, in which every file the library writes or
/// reads holds its text. On POSIX it is Windows-1252 (bytes 0x80-0x9F as
/// Windows maps them; the five bytes Windows leaves undefined map to the code
/// points of the same value); on Windows it is the ANSI code page (GetACP).
/// setSystemCodePage(65001) switches the process to UTF-8 on every system;
/// 1252 and 65001 are supported everywhere. The conversions that take a code
/// page convert with that one, whatever the process's is, so that a file can
/// be written or read in a code page chosen per call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

inline constexpr std::uint32_t kCodePageWindows1252 = 1252;  ///< the default on POSIX
inline constexpr std::uint32_t kCodePageUtf8 = 65001;        ///< UTF-8, supported everywhere

/// The code page in use now: the default of the system until setSystemCodePage.
TARNEL_EXPORT std::uint32_t systemCodePage() noexcept;
/// Raises 5 for a code page this system cannot convert.
TARNEL_EXPORT void setSystemCodePage(std::uint32_t codePage);

/// UTF-16 to the system code page; a character without a byte becomes "?".
TARNEL_EXPORT std::string toSystemCodePage(std::u16string_view text);
/// toSystemCodePage, appended to `out`. For Windows-1252 and UTF-8, whose
/// conversions go character by character, converting text in pieces cut
/// between characters gives the bytes of converting it whole.
TARNEL_EXPORT void appendSystemCodePage(std::string& out, std::u16string_view text);
/// The system code page to UTF-16.
TARNEL_EXPORT std::u16string fromSystemCodePage(std::string_view bytes);

/// Whether this system converts `codePage`: 1252 and 65001 everywhere, on
/// Windows also every other code page the system knows.
TARNEL_EXPORT bool isConvertibleCodePage(std::uint32_t codePage) noexcept;
/// As appendSystemCodePage, in `codePage`; raises 5 for one this system
/// cannot convert.
TARNEL_EXPORT void appendCodePage(std::string& out, std::uint32_t codePage, std::u16string_view text);
/// As toSystemCodePage, in `codePage`; raises 5 for one this system cannot convert.
TARNEL_EXPORT std::string toCodePage(std::uint32_t codePage, std::u16string_view text);
/// As fromSystemCodePage, from `codePage`; raises 5 for one this system cannot convert.
TARNEL_EXPORT std::u16string fromCodePage(std::uint32_t codePage, std::string_view bytes);
/// How many characters of `text` the conversion to `codePage` replaces: those
/// that become "?" for want of a byte (a surrogate pair counts once), and in
/// UTF-8 each unpaired surrogate, which becomes U+FFFD. Raises 5 for a code
/// page this system cannot convert.
TARNEL_EXPORT std::size_t charactersReplacedIn(std::uint32_t codePage, std::u16string_view text);

}  // namespace tnl
