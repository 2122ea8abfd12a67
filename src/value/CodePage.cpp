// The process's 8-bit code page and the conversions to and from it.
// Windows-1252 and UTF-8 are converted by portable code on every system, so a
// file written for those code pages holds the same bytes everywhere; any other
// code page exists only on Windows and goes through the Win32 converters.
// Conversions are single linear passes.
#include <tarnel/value/CodePage.h>

#include <array>
#include <atomic>
#include <string>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include "value/IntegerText.h"

#ifdef _WIN32
#include <climits>

#include "host/windows/Win32.h"
#endif

namespace tnl {

namespace {

constexpr std::u16string_view kSource = u"CodePage";

// Bytes 0x80-0x9F of Windows-1252; the five bytes Windows leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the code point of the same value,
// so every byte survives a round trip.
constexpr std::array<char16_t, 32> kHigh1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool isHighSurrogate(char16_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The byte for `c`, or '?' when Windows-1252 has none.
char byteFor1252(char16_t c) noexcept {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(static_cast<unsigned char>(c));
    for (std::size_t i = 0; i < kHigh1252.size(); ++i) {
        if (kHigh1252[i] == c) return static_cast<char>(static_cast<unsigned char>(0x80 + i));
    }
    return '?';
}

// Both directions write into storage sized once; files of a million lines
// pass through here whole.
void append1252(std::string& out, std::u16string_view text) {
    const std::size_t start = out.size();
    out.resize(start + text.size());
    char* at = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            *at++ = static_cast<char>(c);
            continue;
        }
        // A surrogate pair is one character and so one "?".
        if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) ++i;
        *at++ = byteFor1252(c);
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
}

std::string to1252(std::u16string_view text) {
    std::string out;
    append1252(out, text);
    return out;
}

std::u16string from1252(std::string_view bytes) {
    std::u16string out(bytes.size(), u'\0');
    char16_t* at = out.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *at++ = u >= 0x80 && u <= 0x9F ? kHigh1252[u - 0x80u] : static_cast<char16_t>(u);
    }
    return out;
}

#ifdef _WIN32
std::uint32_t initialCodePage() noexcept {
    return static_cast<std::uint32_t>(GetACP());
}

bool isConvertible(std::uint32_t codePage) noexcept {
    return codePage == kCodePageWindows1252 || codePage == kCodePageUtf8 ||
           IsValidCodePage(static_cast<UINT>(codePage)) != 0;
}

std::string toWindowsCodePage(std::uint32_t codePage, std::u16string_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(INT_MAX)) raiseOverflow(kSource, u"text too long");
    const wchar_t* wide = win32::wide(text.data());
    const int wideLength = static_cast<int>(text.size());
    const auto cp = static_cast<UINT>(codePage);
    // Best-fit mapping would silently turn characters into look-alikes; a
    // character without a byte must become "?". Some code pages reject these
    // flags, and then the plain conversion is the only one they offer.
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    const char* fallback = "?";
    int size = WideCharToMultiByte(cp, flags, wide, wideLength, nullptr, 0, fallback, nullptr);
    if (size == 0 && (GetLastError() == ERROR_INVALID_FLAGS || GetLastError() == ERROR_INVALID_PARAMETER)) {
        flags = 0;
        fallback = nullptr;
        size = WideCharToMultiByte(cp, flags, wide, wideLength, nullptr, 0, fallback, nullptr);
    }
    if (size <= 0) raiseInvalidArgument(kSource, u"text that the system code page can hold");
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(cp, flags, wide, wideLength, out.data(), size, fallback, nullptr);
    return out;
}

std::u16string fromWindowsCodePage(std::uint32_t codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) raiseOverflow(kSource, u"data too long");
    const auto cp = static_cast<UINT>(codePage);
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(cp, 0, bytes.data(), length, nullptr, 0);
    if (size <= 0) raiseInvalidArgument(kSource, u"bytes in the system code page");
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(cp, 0, bytes.data(), length, win32::wide(out.data()), size);
    return out;
}
#else
std::uint32_t initialCodePage() noexcept {
    return kCodePageWindows1252;
}

bool isConvertible(std::uint32_t codePage) noexcept {
    return codePage == kCodePageWindows1252 || codePage == kCodePageUtf8;
}
#endif

std::atomic<std::uint32_t>& currentCodePage() noexcept {
    static std::atomic<std::uint32_t> codePage{initialCodePage()};
    return codePage;
}

void requireConvertible(std::uint32_t codePage) {
    if (!isConvertible(codePage)) {
        raiseInvalidArgument(kSource, u"expected a code page this system converts (1252, 65001), found " +
                                          detail::decimalText(codePage));
    }
}

}  // namespace

std::uint32_t systemCodePage() noexcept {
    return currentCodePage().load(std::memory_order_relaxed);
}

void setSystemCodePage(std::uint32_t codePage) {
    requireConvertible(codePage);
    currentCodePage().store(codePage, std::memory_order_relaxed);
}

bool isConvertibleCodePage(std::uint32_t codePage) noexcept {
    return isConvertible(codePage);
}

void appendCodePage(std::string& out, std::uint32_t codePage, std::u16string_view text) {
    if (codePage == kCodePageUtf8) return appendUtf8FromUtf16(out, text);
    if (codePage == kCodePageWindows1252) return append1252(out, text);
    out += toCodePage(codePage, text);
}

std::string toCodePage(std::uint32_t codePage, std::u16string_view text) {
    if (codePage == kCodePageUtf8) return utf8FromUtf16(text);
    if (codePage == kCodePageWindows1252) return to1252(text);
    requireConvertible(codePage);
#ifdef _WIN32
    return toWindowsCodePage(codePage, text);
#else
    return {};  // unreachable: requireConvertible admits no other
#endif
}

std::u16string fromCodePage(std::uint32_t codePage, std::string_view bytes) {
    if (codePage == kCodePageUtf8) return utf16FromUtf8(bytes);
    if (codePage == kCodePageWindows1252) return from1252(bytes);
    requireConvertible(codePage);
#ifdef _WIN32
    return fromWindowsCodePage(codePage, bytes);
#else
    return {};  // unreachable: requireConvertible admits no other
#endif
}

std::size_t charactersReplacedIn(std::uint32_t codePage, std::u16string_view text) {
    std::size_t replaced = 0;
    if (codePage == kCodePageWindows1252) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (c < 0x80) continue;
            if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) ++i;
            if (byteFor1252(c) == '?') ++replaced;
        }
        return replaced;
    }
    if (codePage == kCodePageUtf8) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
                ++i;
            } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
                ++replaced;
            }
        }
        return replaced;
    }
    requireConvertible(codePage);
#ifdef _WIN32
    // Character by character: one that does not come back as itself had no
    // byte form of its own. Only code pages beyond the two portable ones come
    // here, and only when a caller asks for the count.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x80) continue;
        const std::size_t units =
            isHighSurrogate(text[i]) && i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 1;
        const std::u16string_view one = text.substr(i, units);
        if (fromWindowsCodePage(codePage, toWindowsCodePage(codePage, one)) != one) ++replaced;
        i += units - 1;
    }
#endif
    return replaced;
}

std::string toSystemCodePage(std::u16string_view text) {
    return toCodePage(systemCodePage(), text);
}

void appendSystemCodePage(std::string& out, std::u16string_view text) {
    appendCodePage(out, systemCodePage(), text);
}

std::u16string fromSystemCodePage(std::string_view bytes) {
    return fromCodePage(systemCodePage(), bytes);
}

}  // namespace tnl
