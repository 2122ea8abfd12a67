// HexDigits: the one owner of reading and writing hex digits in UTF-16 text,
// shared by the value layer (&H literals) and the stored-key form (four digits
// per unit). Header only, no allocation; internal to the library, never
// installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define TNL_HEX_GROUP_PAIRS 1
#else
#define TNL_HEX_GROUP_PAIRS 0
#endif

namespace tnl::detail {

inline constexpr char16_t kUpperHexDigits[] = u"0123456789ABCDEF";

// The unit that the first four digits of `group` spell, or -1 when one of
// them is no hex digit; a-f count only while `anyCase`, since the stored-key
// form writes A-F but decoding reads either. Saving a dump reads every stored
// key this way, so the four digits are checked and valued together, as 16-bit
// lanes of one 64-bit word: each range test adds the same constant to every
// lane and reads bit 8 of each, which no lane's carry can reach once all four
// are below 0x80.
constexpr int hexGroupValue(std::u16string_view group, bool anyCase) noexcept {
    constexpr std::size_t kGroup = 4;
    std::uint64_t x = 0;
    for (std::size_t i = 0; i < kGroup; ++i) x |= std::uint64_t{group[i]} << (16 * i);
    constexpr std::uint64_t lanes = 0x0001000100010001;
    if ((x & 0xFF80 * lanes) != 0) return -1;
    const auto atLeast = [x](std::uint64_t bound) { return (x + (0x100 - bound) * lanes) & 0x100 * lanes; };
    const std::uint64_t digit = atLeast(u'0') & ~atLeast(u'9' + 1);
    std::uint64_t letter = atLeast(u'A') & ~atLeast(u'F' + 1);
    if (anyCase) letter |= atLeast(u'a') & ~atLeast(u'f' + 1);
    if ((digit | letter) != 0x100 * lanes) return -1;
    // A digit is its low four bits, a letter those plus nine ('A' and 'a' end in 1).
    const std::uint64_t values = (x & 0xF * lanes) + 9 * (letter >> 8);
    return static_cast<int>((values & 0xF) << 12 | (values >> 16 & 0xF) << 8 | (values >> 32 & 0xF) << 4 |
                            (values >> 48 & 0xF));
}

#if TNL_HEX_GROUP_PAIRS
// The units that the eight digits at `digits` spell, as two groups of four
// upper-case hex digits: the first unit in the low 16 bits, the second above
// it; -1 when one of the eight is no upper-case hex digit. hexGroupValue(...,
// false) of each group, sixteen bytes at once: a save reads every stored key,
// and most keys are several groups long.
inline std::int64_t hexGroupPairValue(const char16_t* digits) noexcept {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits));
    // Signed lanes: a unit from 0x8000 up compares below '0' and fails as it should.
    const auto within = [x](char16_t low, char16_t high) {
        return _mm_and_si128(_mm_cmpgt_epi16(x, _mm_set1_epi16(static_cast<short>(low - 1))),
                             _mm_cmplt_epi16(x, _mm_set1_epi16(static_cast<short>(high + 1))));
    };
    const __m128i letter = within(u'A', u'F');
    if (_mm_movemask_epi8(_mm_or_si128(within(u'0', u'9'), letter)) != 0xFFFF) return -1;
    // A digit is its low four bits, a letter those plus nine, as above.
    const __m128i nibbles =
        _mm_add_epi16(_mm_and_si128(x, _mm_set1_epi16(0xF)), _mm_and_si128(letter, _mm_set1_epi16(9)));
    // Pairs of digits into bytes, then pairs of bytes into units; the first
    // digit of each pair is the high one.
    const __m128i bytes = _mm_madd_epi16(nibbles, _mm_set_epi16(1, 16, 1, 16, 1, 16, 1, 16));
    const __m128i units = _mm_madd_epi16(_mm_packs_epi32(bytes, bytes), _mm_set_epi16(1, 256, 1, 256, 1, 256, 1, 256));
    const auto first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(units));
    const auto second = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(units, 4)));
    return static_cast<std::int64_t>(first | second << 16);
}
#endif

// The value 0-15 of one hex digit in either letter case, or -1: the group
// reading above with three leading zeros, so both agree on every unit.
constexpr int hexDigitValue(char16_t unit) noexcept {
    const char16_t group[] = {u'0', u'0', u'0', unit};
    return hexGroupValue(std::u16string_view(group, 4), true);
}

}  // namespace tnl::detail
