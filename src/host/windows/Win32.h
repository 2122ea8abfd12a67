// Win32: how the library's Windows sources take in <windows.h> (without the
// min/max macros and the seldom used parts), and the views between the
// library's UTF-16 text and the wide text of the Win32 calls, which is the
// same UTF-16 under another character type. Internal; never installed.
#pragma once

#ifndef _WIN32
#error "host/windows/Win32.h serves Windows builds only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>

namespace tnl::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Win32 wide text is UTF-16");

inline const wchar_t* wide(const char16_t* text) noexcept {
    return reinterpret_cast<const wchar_t*>(text);
}
// Ends in a NUL, as the calls that take a whole string want.
inline const wchar_t* wide(const std::u16string& text) noexcept {
    return wide(text.c_str());
}
inline wchar_t* wide(char16_t* text) noexcept {
    return reinterpret_cast<wchar_t*>(text);
}
inline const char16_t* utf16(const wchar_t* text) noexcept {
    return reinterpret_cast<const char16_t*>(text);
}

inline std::u16string fromWide(const wchar_t* text, std::size_t length) {
    return std::u16string(utf16(text), length);
}

}  // namespace tnl::win32
