/// \file
/// Decimal: the 16-byte OLE Automation DECIMAL, a 96-bit unsigned mantissa with
/// a sign and a power-of-ten scale of 0..28. The layout is the binary one the
/// dump file stores, field for field.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include <tarnel/export.h>

namespace tnl {

/// A scaled decimal number stored as the dump file stores it (see the file comment).
///
/// \par Example
/// \snippet Values.cpp decimal
struct TARNEL_EXPORT Decimal {
    std::uint16_t reserved = 0;  ///< wReserved; holds the VARTYPE when inside a VARIANT
    std::uint8_t scale = 0;      ///< 0..28 digits after the decimal point
    std::uint8_t sign = 0;       ///< 0x80 when negative, else 0
    std::uint32_t hi32 = 0;      ///< upper 32 bits of the mantissa
    std::uint64_t lo64 = 0;      ///< lower 64 bits of the mantissa

    /// The bit of `sign` that makes it negative.
    static constexpr std::uint8_t negativeSign = 0x80;
    static constexpr std::uint8_t maxScale = 28;  ///< the largest valid `scale`

    /// The sign bit is set (-0 too).
    bool isNegative() const noexcept { return (sign & negativeSign) != 0; }
    /// The mantissa is 0, whatever the sign.
    bool isZero() const noexcept { return hi32 == 0 && lo64 == 0; }

    /// Exact decimal text with the invariant locale: "-12.5", "0.001", "0".
    /// Trailing zeros of the fraction are dropped as OLE Automation does.
    std::u16string toText() const;
    double toDouble() const noexcept;  ///< the nearest double
    /// Nearest Decimal to a finite double, or nothing when it does not fit.
    static std::optional<Decimal> fromDouble(double value) noexcept;
    static Decimal fromInt64(std::int64_t value) noexcept;  ///< exact, scale 0

    /// Compares by value: 1.50 and 1.5 are equal; -0 equals 0.
    friend TARNEL_EXPORT std::strong_ordering compareValue(const Decimal& a, const Decimal& b) noexcept;
    /// Field-for-field identity (the stored bytes).
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

}  // namespace tnl
