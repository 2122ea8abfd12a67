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
#include <string_view>

namespace tnl::detail {

// The digits of `n` as ASCII, for writers that want bytes.
template <std::integral T>
class DecimalDigits {
  public:
    explicit DecimalDigits(T n) noexcept
        : size_(static_cast<std::size_t>(std::to_chars(digits_.data(), digits_.data() + digits_.size(), n).ptr -
                                         digits_.data())) {}
    std::string_view view() const noexcept { return {digits_.data(), size_}; }

  private:
    // digits10 + 1 digits hold every value of T; one more for the sign.
    std::array<char, std::numeric_limits<T>::digits10 + 2> digits_{};
    std::size_t size_;
};

template <std::integral T>
std::u16string decimalText(T n) {
    const DecimalDigits<T> digits(n);
    return std::u16string(digits.view().begin(), digits.view().end());
}

}  // namespace tnl::detail
