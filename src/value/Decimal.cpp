// Decimal: text form, conversions and exact comparison of the 96-bit scaled
// decimal. The mantissa is handled as little-endian 32-bit limbs; comparing two
// scales multiplies the one with fewer digits after the point up, in a wider
// number, so that no digit is ever lost.
#include <tarnel/value/Decimal.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace tnl {

namespace {

// An unsigned number of N 32-bit limbs, least significant first.
template <std::size_t N>
struct Wide {
    std::array<std::uint32_t, N> limb{};

    static Wide of(const Decimal& d) noexcept {
        static_assert(N >= 3);
        Wide w;
        w.limb[0] = static_cast<std::uint32_t>(d.lo64);
        w.limb[1] = static_cast<std::uint32_t>(d.lo64 >> 32);
        w.limb[2] = d.hi32;
        return w;
    }
    bool isZero() const noexcept {
        for (std::uint32_t l : limb)
            if (l != 0) return false;
        return true;
    }
    // this = this * m + add; returns the carry out of the top limb.
    std::uint32_t mulAdd(std::uint32_t m, std::uint32_t add) noexcept {
        std::uint64_t carry = add;
        for (std::uint32_t& l : limb) {
            const std::uint64_t t = static_cast<std::uint64_t>(l) * m + carry;
            l = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        return static_cast<std::uint32_t>(carry);
    }
    // this = this / d; returns the remainder.
    std::uint32_t divide(std::uint32_t d) noexcept {
        std::uint64_t rem = 0;
        for (std::size_t i = N; i-- > 0;) {
            const std::uint64_t t = (rem << 32) | limb[i];
            limb[i] = static_cast<std::uint32_t>(t / d);
            rem = t % d;
        }
        return static_cast<std::uint32_t>(rem);
    }
    friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) noexcept {
        for (std::size_t i = N; i-- > 0;)
            if (a.limb[i] != b.limb[i]) return a.limb[i] <=> b.limb[i];
        return std::strong_ordering::equal;
    }
};

using Mantissa = Wide<3>;

// The mantissa's decimal digits, most significant first; "0" for zero.
std::string mantissaDigits(const Decimal& d) {
    Mantissa m = Mantissa::of(d);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + m.divide(10)));
    } while (!m.isZero());
    return digits;
}

// Narrow exact text: the digits with the point placed by the scale, trailing
// zeros of the fraction dropped.
std::string narrowText(const Decimal& d) {
    std::string digits = mantissaDigits(d);
    const std::size_t scale = d.scale;
    if (digits.size() <= scale) digits.insert(0, scale - digits.size() + 1, '0');
    std::string text = digits.substr(0, digits.size() - scale);
    std::string fraction = digits.substr(digits.size() - scale);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += '.' + fraction;
    if (d.isNegative() && !d.isZero()) text.insert(0, 1, '-');
    return text;
}

void store(Decimal& d, const Mantissa& m) noexcept {
    d.lo64 = (static_cast<std::uint64_t>(m.limb[1]) << 32) | m.limb[0];
    d.hi32 = m.limb[2];
}

}  // namespace

std::u16string Decimal::toText() const {
    const std::string narrow = narrowText(*this);
    return std::u16string(narrow.begin(), narrow.end());
}

double Decimal::toDouble() const noexcept {
    // Reading the exact digits back gives the correctly rounded double.
    std::string text = mantissaDigits(*this) + "e-" + std::to_string(scale);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return isNegative() ? -value : value;
}

std::optional<Decimal> Decimal::fromDouble(double value) noexcept {
    if (!std::isfinite(value)) return std::nullopt;
    // The shortest digits that read back as the same double, so 0.1 gives 0.1
    // rather than its binary expansion; beyond 28 places rounded half to even.
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const std::size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    int exponent = 0;
    std::string_view expText = text.substr(e + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // value = digits x 10^power
    int power = exponent - static_cast<int>(digits.size()) + 1;
    bool roundUp = false;
    if (power < -static_cast<int>(maxScale)) {
        const std::size_t drop = static_cast<std::size_t>(-static_cast<int>(maxScale) - power);
        std::string kept = drop < digits.size() ? digits.substr(0, digits.size() - drop) : "";
        std::string dropped = drop < digits.size() ? digits.substr(digits.size() - drop)
                                                   : std::string(drop - digits.size(), '0') + digits;
        const bool moreThanHalf = dropped.find_first_not_of('0', 1) != std::string::npos;
        const bool lastOdd = !kept.empty() && ((kept.back() - '0') % 2) == 1;
        roundUp = dropped[0] > '5' || (dropped[0] == '5' && (moreThanHalf || lastOdd));
        digits = kept;
        power = -static_cast<int>(maxScale);
    }
    Mantissa m;
    for (char c : digits)
        if (m.mulAdd(10, static_cast<std::uint32_t>(c - '0')) != 0) return std::nullopt;
    if (roundUp && m.mulAdd(1, 1) != 0) return std::nullopt;
    for (; power > 0; --power)
        if (m.mulAdd(10, 0) != 0) return std::nullopt;
    Decimal d;
    store(d, m);
    d.scale = static_cast<std::uint8_t>(-power);
    d.sign = (std::signbit(value) && !m.isZero()) ? negativeSign : std::uint8_t{0};
    return d;
}

Decimal Decimal::fromInt64(std::int64_t value) noexcept {
    Decimal d;
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    d.lo64 = magnitude;
    d.sign = value < 0 ? negativeSign : std::uint8_t{0};
    return d;
}

std::strong_ordering compareValue(const Decimal& a, const Decimal& b) noexcept {
    const bool aNeg = a.isNegative() && !a.isZero();
    const bool bNeg = b.isNegative() && !b.isZero();
    if (aNeg != bNeg) return aNeg ? std::strong_ordering::less : std::strong_ordering::greater;
    // Room for 96 bits times 10^255, the largest scale the byte can hold.
    using Aligned = Wide<32>;
    Aligned x = Aligned::of(a);
    Aligned y = Aligned::of(b);
    for (int s = a.scale; s < b.scale; ++s) x.mulAdd(10, 0);
    for (int s = b.scale; s < a.scale; ++s) y.mulAdd(10, 0);
    const std::strong_ordering magnitude = x <=> y;
    return aNeg ? 0 <=> magnitude : magnitude;
}

}  // namespace tnl
