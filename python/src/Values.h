/// \file
/// The value kinds of the Python module and the conversions between Python
/// objects and tnl::Variant, in one place: None/Null, tarnel.Empty/Empty, bool,
/// int/Long (32 bits), float/Double, str/String, decimal.Decimal/Decimal,
/// datetime/Date, bytes/Byte array, list and tuple/array of Variants,
/// tarnel.Currency, tarnel.ErrorValue and other instances (by reference).
/// Every conversion needs the GIL; nested lists are followed under Python's
/// recursion limit, so a deep nesting raises RecursionError, not a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include <tarnel/value/Variant.h>

namespace tarnel_python {

/// The type of tarnel.Empty, whose one instance stands for an Empty value.
struct EmptyValue {};

/// A Currency value: an amount with four decimal places, held times 10,000.
struct CurrencyValue {
    std::int64_t scaled = 0;
};

/// An Error value: a 32-bit error code.
struct ErrorValue {
    std::int32_t code = 0;
};

/// Remembers the Python types the conversions test for; called once when the
/// module is made, after the classes are bound.
void initValueTypes(pybind11::module_& m);

/// The Python object for `v`: a new reference, or an exception set and nullptr.
pybind11::object fromVariant(const tnl::Variant& v);
/// The Variant for `o`; raises TypeError for a kind tarnel cannot hold,
/// OverflowError for a number that does not fit.
tnl::Variant toVariant(pybind11::handle o);

/// A Python str as UTF-16 (lone surrogates kept as they are); false when `o`
/// is not a str.
bool textFromPython(pybind11::handle o, std::u16string& out);
/// UTF-16 as a Python str, lone surrogates kept.
pybind11::str textToPython(std::u16string_view text);

/// The amount of a Currency as decimal.Decimal, and the scaled value of an
/// amount (int, float, str or decimal.Decimal), rounded half to even to four
/// places; OverflowError outside the 64-bit range.
pybind11::object currencyAmount(const CurrencyValue& c);
CurrencyValue currencyFromAmount(pybind11::handle amount);

}  // namespace tarnel_python
