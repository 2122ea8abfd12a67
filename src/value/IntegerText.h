// The one way the library writes an integer as decimal UTF-16 text (error
// details, generated keys, the text forms of whole-number values). Digits come
// from std::to_chars, so the machine's locale never enters. Internal to the
// library; never installed.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <limits>
#include <string>

namespace tnl::detail {

template <std::integral T>
std::u16string decimalText(T n) {
    // digits10 + 1 digits hold every value of T; one more for the sign.
    std::array<char, std::numeric_limits<T>::digits10 + 2> digits{};
    char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), n).ptr;
    return std::u16string(digits.data(), end);
}

}  // namespace tnl::detail
