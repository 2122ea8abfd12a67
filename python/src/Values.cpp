/// \file
/// The conversions between Python objects and tnl::Variant (see Values.h). The
/// common kinds (str, int, float, None, bool) are tested first, by exact type
/// where Python allows it, since every item read or written passes here.
#include "Values.h"

#include <cmath>
#include <limits>
#include <vector>

#include <datetime.h>

#include "SharedTarnel.h"

namespace py = pybind11;

namespace tarnel_python {
namespace {

// Types the conversions test for, taken once at module creation and kept for
// the life of the process (never released: they outlive every conversion).
PyObject* emptyInstance = nullptr;
PyTypeObject* emptyType = nullptr;
PyTypeObject* currencyType = nullptr;
PyTypeObject* errorValueType = nullptr;
PyTypeObject* sharedTarnelType = nullptr;
PyObject* decimalType = nullptr;

// The error must be set before the throw, because error_already_set picks up the pending Python
// error when it is constructed. Being noreturn, it can end functions such as toVariant and
// fromVariant, which have no return after it.
[[noreturn]] void raisePython(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string typeNameOf(py::handle o) {
    return Py_TYPE(o.ptr())->tp_name;
}

// --- Dates: days since 1899-12-30, the time of day as the fraction's size ---

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at the very end. That keeps the month lengths regular enough for the 153/5 formula
    // below.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 first to get the floor.
    // The year within the era then stays in 0..399 and fits the unsigned arithmetic.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1899-12-30: era 4, year of era 299, day of year 304, day of era 109511, so 584388 +
    // 109511 - 719468 = -25569.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, by the same March-based eras: -25569 gives era 4 and day of era
// 109511, then year 299 of the era, day of year 304, and so 1899-12-30.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of the day of the era before dividing by 365, so the last day of a
    // leap year does not spill into the next year. For 109511 this is (109511 - 75 + 2 - 0) / 365
    // = 299.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the year before, so they get the 1 back here. The
    // month must therefore be known before the year is.
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// This is -25569. Subtracting it turns a day count from 1970 into one from the OLE epoch, and
// adding it turns it back.
const std::int64_t kOleEpoch = daysFromCivil(1899, 12, 30);
constexpr double kMicrosecondsPerDay = 86400e6;

// The OLE date of a day and a time of day: the day's number, plus the time's
// fraction, or minus it before the epoch (where the day number is negative).
double oleDate(std::int64_t day, std::int64_t microseconds) {
    const double fraction = static_cast<double>(microseconds) / kMicrosecondsPerDay;
    // The fraction always moves away from zero, so the whole part alone names the day. 06:00 on
    // 1899-12-31 is 1.25, and 06:00 on 1899-12-29 is -1.25, not -0.75.
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Takes a datetime or a plain date; the caller has checked that it is one of them. The year, month
// and day macros work on both because datetime derives from date, but the time and time zone
// macros may be used on a datetime only, hence the two PyDateTime_Check tests. A plain date
// becomes midnight.
tnl::Variant dateFromPython(py::handle o) {
    PyObject* p = o.ptr();
    if (PyDateTime_Check(p)) {
        PyObject* tz = PyDateTime_DATE_GET_TZINFO(p);
        if (tz != Py_None)
            raisePython(PyExc_ValueError,
                        "a Date holds no time zone: pass a naive datetime (for example dt.replace(tzinfo=None))");
    }
    const std::int64_t day = daysFromCivil(PyDateTime_GET_YEAR(p), static_cast<unsigned>(PyDateTime_GET_MONTH(p)),
                                           static_cast<unsigned>(PyDateTime_GET_DAY(p))) -
                             kOleEpoch;
    std::int64_t microseconds = 0;
    if (PyDateTime_Check(p))
        microseconds =
            ((static_cast<std::int64_t>(PyDateTime_DATE_GET_HOUR(p)) * 60 + PyDateTime_DATE_GET_MINUTE(p)) * 60 +
             PyDateTime_DATE_GET_SECOND(p)) *
                1000000 +
            PyDateTime_DATE_GET_MICROSECOND(p);
    return tnl::Variant::date(oleDate(day, microseconds));
}

// The range test comes first because converting a NaN or a huge double to an integer is undefined.
// 0001-01-01 is day -693593 and its times run down toward -693594, so that bound is excluded;
// 9999-12-31 is day 2958465 and its times run up toward 2958466, which is excluded too.
py::object dateToPython(double d) {
    // Years 1 to 9999 are what datetime can show.
    if (!std::isfinite(d) || d <= -693594.0 || d >= 2958466.0)
        raisePython(PyExc_OverflowError, "the Date " + std::to_string(d) + " lies outside the years datetime can show");
    // Truncation toward zero, not floor, matches oleDate: -1.25 splits into day -1 and fraction
    // 0.25, which is 06:00 on 1899-12-29.
    std::int64_t day = static_cast<std::int64_t>(std::trunc(d));
    const double fraction = std::fabs(d - static_cast<double>(day));
    // A double cannot hold every microsecond far from the epoch; the coarsest
    // of seconds, milliseconds and microseconds that gives `d` back exactly is
    // taken, so a datetime stored comes back as it was when it can.
    std::int64_t microseconds = std::llround(fraction * kMicrosecondsPerDay);
    // Whole seconds are tried before milliseconds, and the first that oleDate turns back into
    // exactly `d` wins; otherwise the microseconds computed above stay. From day 65536 on,
    // neighbouring doubles are about 1.26 microseconds apart, so plain rounding could show
    // 12:00:00 as a microsecond off.
    for (double unit : {1e6, 1e3}) {
        const auto rounded =
            static_cast<std::int64_t>(static_cast<double>(std::llround(fraction * kMicrosecondsPerDay / unit)) * unit);
        if (oleDate(day, rounded) == d) {
            microseconds = rounded;
            break;
        }
    }
    // Rounding can fill up the whole day: 1.9999999999999 gives 86400000000 microseconds, which
    // has to become midnight of day 2, as an hour of 24 is not a valid time. Stepping the day up
    // is right before the epoch too, since the time of day runs forward there as well.
    if (microseconds >= static_cast<std::int64_t>(kMicrosecondsPerDay)) {
        microseconds -= static_cast<std::int64_t>(kMicrosecondsPerDay);
        ++day;
    }
    int year = 0, month = 0, dom = 0;
    civilFromDays(day + kOleEpoch, year, month, dom);
    if (year < 1 || year > 9999)
        raisePython(PyExc_OverflowError, "the Date " + std::to_string(d) + " lies outside the years datetime can show");
    const auto seconds = microseconds / 1000000;
    PyObject* r = PyDateTime_FromDateAndTime(year, month, dom, static_cast<int>(seconds / 3600),
                                             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60),
                                             static_cast<int>(microseconds % 1000000));
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// --- Decimals: a 96-bit mantissa, a sign and a scale of 0..28 ---------------

__extension__ typedef unsigned __int128 Wide;
// 2^96 - 1, or 79228162514264337593543950335: 29 digits, though not every 29-digit number fits.
const Wide kMaxMantissa = (Wide{1} << 96) - 1;

// Rebuilds the number from as_tuple(), which gives sign, digits and exponent, so nothing passes
// through a double. Decimal("-123.45") has the digits 1 2 3 4 5 and exponent -2, and becomes
// mantissa 12345, scale 2, negative.
tnl::Variant decimalFromPython(py::handle o) {
    py::tuple parts = o.attr("as_tuple")();
    const bool negative = parts[0].cast<int>() != 0;
    py::object exponentObject = parts[2];
    // For an infinity or a NaN the exponent of as_tuple() is a letter instead of an int, so this
    // test finds them before the cast.
    if (!PyLong_Check(exponentObject.ptr()))
        raisePython(PyExc_ValueError, "a Decimal holds finite numbers only, found " + py::repr(o).cast<std::string>());
    py::tuple digits = parts[1];
    auto exponent = exponentObject.cast<std::int64_t>();
    auto used = static_cast<std::int64_t>(digits.size());
    // Trailing zeros after the point say nothing of the value; they go first
    // when the scale would otherwise be too large or the mantissa too wide.
    while (used > 1 && exponent < 0 && digits[static_cast<std::size_t>(used - 1)].cast<int>() == 0 &&
           (exponent < -static_cast<std::int64_t>(tnl::Decimal::maxScale) || used > 29)) {
        // Dropping a digit and raising the exponent go together, which keeps the value the same.
        // Decimal("1.50") meets neither limit and keeps its scale of 2, so it reads back as 1.50.
        --used;
        ++exponent;
    }
    const std::string found = py::repr(o).cast<std::string>();
    if (exponent < -static_cast<std::int64_t>(tnl::Decimal::maxScale))
        raisePython(PyExc_OverflowError, "a Decimal holds at most 28 digits after the point, found " + found +
                                             " (round it first, e.g. with quantize)");
    Wide mantissa = 0;
    // Appends one decimal digit. The limit is tested by division before the multiplication, so the
    // mantissa never goes past 96 bits.
    auto push = [&](unsigned digit) {
        if (mantissa > (kMaxMantissa - digit) / 10)
            raisePython(PyExc_OverflowError, "a Decimal holds 96 bits of digits, found " + found);
        mantissa = mantissa * 10 + digit;
    };
    for (std::int64_t i = 0; i < used; ++i) push(digits[static_cast<std::size_t>(i)].cast<unsigned>());
    // The scale cannot be negative, so a positive exponent is written out as zeros:
    // Decimal("1.5E+3") has digits 1 5 and exponent 2, and becomes 1500 with scale 0. Afterwards
    // the exponent is 0 or less, and its negation is the scale.
    for (; exponent > 0; --exponent) push(0);
    tnl::Decimal d;
    d.scale = static_cast<std::uint8_t>(-exponent);
    d.sign = negative ? tnl::Decimal::negativeSign : 0;
    // The mantissa is below 2^96, so what remains after the shift fits 32 bits; the cast for lo64
    // keeps the lower 64.
    d.hi32 = static_cast<std::uint32_t>(mantissa >> 64);
    d.lo64 = static_cast<std::uint64_t>(mantissa);
    return tnl::Variant(d);
}

// Goes through text because Decimal's constructor keeps each digit of a string, whatever the
// context's precision. Mantissa 12345 with scale 2 and the sign set becomes "-12345E-2", which
// Python reads as -123.45.
py::object decimalToPython(const tnl::Decimal& d) {
    Wide mantissa = (Wide{d.hi32} << 64) | d.lo64;
    std::string digits;
    // Digits come out lowest first and are put in at the front. The loop tests at its end so that
    // a mantissa of 0 still yields one digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
        mantissa /= 10;
    } while (mantissa != 0);
    std::string text = (d.isNegative() ? "-" : "") + digits + "E-" + std::to_string(d.scale);
    return py::reinterpret_borrow<py::object>(decimalType)(py::str(text));
}

// --- Arrays -------------------------------------------------------------------

// Python's recursion limit bounds how deep nested lists are followed.
class RecursionGuard {
  public:
    // When the limit is reached this throws from the constructor, so the destructor does not run
    // and the enter and leave calls stay paired.
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where) != 0) throw py::error_already_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// Calls toVariant for each element, which calls back here for a nested list or tuple; the guard
// counts one level per call. `o` must be a list or a tuple, as the PySequence_Fast macros do no
// check of their own. The result has lower bound 0.
tnl::Variant sequenceFromPython(py::handle o) {
    RecursionGuard guard(" while converting a list to a Variant array");
    PyObject* p = o.ptr();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(p);
    if (n > std::numeric_limits<std::int32_t>::max())
        raisePython(PyExc_OverflowError, "an array holds at most 2147483647 elements");
    std::vector<tnl::Variant> elements;
    elements.reserve(static_cast<std::size_t>(n));
    // The sequence may change while its elements convert (a conversion runs no
    // Python code of the user's, but the size is asked again each turn anyway).
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(p); ++i)
        elements.push_back(toVariant(PySequence_Fast_GET_ITEM(p, i)));
    return tnl::Variant(tnl::Array<tnl::Variant>(0, std::move(elements)));
}

// Builds the list at its full size and fills it by position, so the array's lower bound is lost:
// its first element becomes index 0. A nested Variant array comes back here through fromVariant,
// which is why this holds a recursion guard too.
template <class T, class Convert>
py::object listOf(const tnl::Array<T>& a, Convert convert) {
    RecursionGuard guard(" while converting a Variant array to a list");
    py::list out(static_cast<std::size_t>(a.size()));
    std::size_t i = 0;
    for (const T& element : a) out[i++] = convert(element);
    return out;
}

}  // namespace

void initValueTypes(py::module_& m) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    emptyType = reinterpret_cast<PyTypeObject*>(m.attr("EmptyType").ptr());
    emptyInstance = m.attr("Empty").ptr();
    currencyType = reinterpret_cast<PyTypeObject*>(m.attr("Currency").ptr());
    errorValueType = reinterpret_cast<PyTypeObject*>(m.attr("ErrorValue").ptr());
    sharedTarnelType = reinterpret_cast<PyTypeObject*>(m.attr("Tarnel").ptr());
    // release() hands the reference over to the static pointer, so decimalType already owns one
    // and is left out of the loop below. The other pointers are borrowed from the module's
    // attributes and need the Py_INCREF.
    decimalType = py::object(py::module_::import("decimal").attr("Decimal")).release().ptr();
    for (PyObject* kept :
         {reinterpret_cast<PyObject*>(emptyType), emptyInstance, reinterpret_cast<PyObject*>(currencyType),
          reinterpret_cast<PyObject*>(errorValueType), reinterpret_cast<PyObject*>(sharedTarnelType)})
        Py_INCREF(kept);
}

// Python stores a str in 1, 2 or 4 bytes per code point, by its widest one. The two narrow forms
// copy straight into UTF-16 units; only the widest can hold code points that need a surrogate
// pair.
bool textFromPython(py::handle o, std::u16string& out) {
    PyObject* p = o.ptr();
    if (!PyUnicode_Check(p)) return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(p);
    const void* data = PyUnicode_DATA(p);
    out.clear();
    switch (PyUnicode_KIND(p)) {
        case PyUnicode_1BYTE_KIND: {
            const auto* s = static_cast<const Py_UCS1*>(data);
            out.assign(s, s + n);
            break;
        }
        case PyUnicode_2BYTE_KIND: {
            const auto* s = static_cast<const Py_UCS2*>(data);
            out.assign(s, s + n);
            break;
        }
        default: {
            const auto* s = static_cast<const Py_UCS4*>(data);
            out.reserve(static_cast<std::size_t>(n) * 2);
            for (Py_ssize_t i = 0; i < n; ++i) {
                const Py_UCS4 c = s[i];
                if (c < 0x10000) {
                    out.push_back(static_cast<char16_t>(c));
                } else {
                    // The offset above 0x10000 has 20 bits: the upper ten go into the first unit,
                    // the lower ten into the second. U+1F600 has the offset 0xF600 and becomes
                    // D83D DE00.
                    out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                    out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                }
            }
            break;
        }
    }
    return true;
}

py::str textToPython(std::u16string_view text) {
    // Two passes: the largest code point decides the str's width, then the code
    // points are written; a surrogate pair joins, a lone surrogate stays.
    auto pairAt = [&](std::size_t i) {
        return text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] < 0xE000;
    };
    Py_UCS4 widest = 0;
    Py_ssize_t points = 0;
    bool pairs = false;
    // `points` counts code points while `i` counts UTF-16 units, so a pair moves `i` twice and
    // `points` once.
    for (std::size_t i = 0; i < text.size(); ++i, ++points) {
        if (pairAt(i)) {
            pairs = true;
            widest = 0x10FFFF;
            ++i;
        } else if (text[i] > widest) {
            widest = text[i];
        }
    }
    // The width has to be the smallest that fits, since CPython expects strings in that form, for
    // example when it compares them. That is why the widest code point is found exactly rather
    // than assumed.
    PyObject* r = PyUnicode_New(points, widest);
    if (r == nullptr) throw py::error_already_set();
    const int kind = PyUnicode_KIND(r);
    void* data = PyUnicode_DATA(r);
    if (!pairs && kind == PyUnicode_2BYTE_KIND) {
        std::copy(text.begin(), text.end(), static_cast<Py_UCS2*>(data));
    } else if (kind == PyUnicode_1BYTE_KIND) {
        std::copy(text.begin(), text.end(), static_cast<Py_UCS1*>(data));
    } else {
        Py_ssize_t j = 0;
        for (std::size_t i = 0; i < text.size(); ++i, ++j) {
            Py_UCS4 c = text[i];
            if (pairAt(i)) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<Py_UCS4>(text[i + 1]) - 0xDC00);
                ++i;
            }
            PyUnicode_WRITE(kind, data, j, c);
        }
    }
    return py::reinterpret_steal<py::str>(r);
}

// The order of the tests matters: bool is a subclass of int in Python, so it has to be tested
// before int, or True would be stored as the Long 1. The isinstance test for Decimal comes last,
// being the one that can run Python code and fail.
tnl::Variant toVariant(py::handle o) {
    PyObject* p = o.ptr();
    if (PyUnicode_CheckExact(p)) {
        std::u16string text;
        textFromPython(o, text);
        return tnl::Variant(std::move(text));
    }
    if (PyBool_Check(p)) return tnl::Variant(p == Py_True);
    if (PyLong_Check(p)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        // -1 is a valid int as well as the error result, so only a pending exception tells them
        // apart. A value beyond 64 bits sets `overflow` without raising, and is refused together
        // with those beyond 32 bits, such as 2147483648.
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            raisePython(PyExc_OverflowError, "the int " + py::repr(o).cast<std::string>() +
                                                 " does not fit a Long (32 bits): wrap it as tarnel.Currency or "
                                                 "decimal.Decimal");
        return tnl::Variant(static_cast<std::int32_t>(v));
    }
    if (PyFloat_Check(p)) return tnl::Variant(PyFloat_AS_DOUBLE(p));
    if (p == Py_None) return tnl::Variant::null();
    if (p == emptyInstance) return tnl::Variant();
    // Subclasses of str, which the exact test at the top lets through, are stored as plain text.
    if (PyUnicode_Check(p)) {
        std::u16string text;
        textFromPython(o, text);
        return tnl::Variant(std::move(text));
    }
    if (PyBytes_Check(p) || PyByteArray_Check(p)) {
        const char* bytes = PyBytes_Check(p) ? PyBytes_AS_STRING(p) : PyByteArray_AS_STRING(p);
        const Py_ssize_t n = PyBytes_Check(p) ? PyBytes_GET_SIZE(p) : PyByteArray_GET_SIZE(p);
        if (n > std::numeric_limits<std::int32_t>::max())
            raisePython(PyExc_OverflowError, "a Byte array holds at most 2147483647 bytes");
        std::vector<std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes),
                                       reinterpret_cast<const std::uint8_t*>(bytes) + n);
        return tnl::Variant(tnl::Array<std::uint8_t>(0, std::move(data)));
    }
    if (PyList_Check(p) || PyTuple_Check(p)) return sequenceFromPython(o);
    if (PyObject_TypeCheck(p, sharedTarnelType)) return tnl::Variant(o.cast<std::shared_ptr<SharedTarnel>>());
    if (PyObject_TypeCheck(p, currencyType)) return tnl::Variant::currency(o.cast<const CurrencyValue&>().scaled);
    if (PyObject_TypeCheck(p, errorValueType)) return tnl::Variant::error(o.cast<const ErrorValue&>().code);
    if (PyDateTime_Check(p) || PyDate_Check(p)) return dateFromPython(o);
    const int isDecimal = PyObject_IsInstance(p, decimalType);
    if (isDecimal < 0) throw py::error_already_set();
    if (isDecimal == 1) return decimalFromPython(o);
    raisePython(PyExc_TypeError,
                "a Tarnel cannot hold a value of type " + typeNameOf(o) +
                    " (it holds None, tarnel.Empty, bool, int, float, str, bytes, list, tuple, decimal.Decimal, "
                    "datetime, tarnel.Currency, tarnel.ErrorValue and Tarnel)");
}

// Not every kind comes back as it went in: a tuple returns as a list and a bytearray as bytes,
// because the Variant holds only an array. Integer, Long and Byte all become int.
py::object fromVariant(const tnl::Variant& v) {
    using tnl::VarType;
    switch (v.type()) {
        case VarType::Empty:
            return py::reinterpret_borrow<py::object>(emptyInstance);
        case VarType::Null:
            return py::none();
        case VarType::Integer:
            return py::int_(v.asInteger());
        case VarType::Long:
            return py::int_(v.asLong());
        case VarType::Byte:
            return py::int_(v.asByte());
        case VarType::Single:
            // Widening is exact, so a Single shows its true binary value: 0.1 held as a Single
            // reads as 0.10000000149011612.
            return py::float_(static_cast<double>(v.asSingle()));
        case VarType::Double:
            return py::float_(v.asDouble());
        case VarType::Currency:
            return py::cast(CurrencyValue{v.asCurrencyScaled()});
        case VarType::Date:
            return dateToPython(v.asDate());
        case VarType::String:
            return textToPython(v.asString());
        case VarType::Boolean:
            return py::bool_(v.asBoolean());
        case VarType::Error:
            return py::cast(ErrorValue{v.asErrorCode()});
        case VarType::Decimal:
            return decimalToPython(v.asDecimal());
        case VarType::Object:
        case VarType::Unknown: {
            const tnl::ObjectPtr& object = v.asObject();
            // An object variable may hold no object at all, which reads as None; it has to be
            // tested before typeName() is called on it below.
            if (!object) return py::none();
            if (auto shared = std::dynamic_pointer_cast<SharedTarnel>(object)) return py::cast(std::move(shared));
            raisePython(PyExc_TypeError,
                        "an object of class " + tnl::utf8FromUtf16(object->typeName()) + " has no Python form");
        }
        default:
            break;
    }
    // Array types are an element type combined with the Array flag, so they are compared here
    // instead of being cases of the switch. Arrays of other element types fall through to the
    // TypeError at the end.
    if (v.type() == (VarType::Byte | VarType::Array)) {
        const auto& a = v.asByteArray();
        std::string bytes(a.begin(), a.end());
        return py::bytes(bytes);
    }
    if (v.type() == (VarType::String | VarType::Array))
        return listOf(v.asStringArray(), [](const std::u16string& s) { return textToPython(s); });
    if (v.type() == (VarType::Variant | VarType::Array))
        return listOf(v.asVariantArray(), [](const tnl::Variant& e) { return fromVariant(e); });
    raisePython(PyExc_TypeError, "a value of type " + tnl::utf8FromUtf16(v.typeName()) + " has no Python form");
}

py::object currencyAmount(const CurrencyValue& c) {
    // Moves the decimal point without a double in between: scaled 12345 becomes Decimal("1.2345").
    return py::reinterpret_borrow<py::object>(decimalType)(c.scaled).attr("scaleb")(-4);
}

CurrencyValue currencyFromAmount(py::handle amount) {
    py::object decimal = py::reinterpret_borrow<py::object>(decimalType);
    py::object exact = PyFloat_Check(amount.ptr()) || PyLong_Check(amount.ptr()) || PyUnicode_Check(amount.ptr()) ||
                               PyObject_IsInstance(amount.ptr(), decimalType) == 1
                           ? decimal(amount)
                           : py::object();
    // This tests for a null handle, not for Python truth, so an amount of Decimal(0) passes.
    if (!exact)
        raisePython(PyExc_TypeError,
                    "a Currency amount is an int, float, str or decimal.Decimal, found " + typeNameOf(amount));
    if (!exact.attr("is_finite")().cast<bool>())
        raisePython(PyExc_ValueError, "a Currency amount is finite, found " + py::repr(amount).cast<std::string>());
    // Scales by 10,000 and rounds ties to the even neighbour: Decimal("1.00005") gives 10000.5 and
    // then 10000, while Decimal("1.00015") gives 10001.5 and then 10002. A float is taken at its
    // exact binary value, so what looks like a tie in the source may not be one.
    py::object scaled = exact.attr("scaleb")(4).attr("to_integral_value")(
        py::arg("rounding") = py::module_::import("decimal").attr("ROUND_HALF_EVEN"));
    py::int_ whole(scaled);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    if (overflow != 0)
        raisePython(PyExc_OverflowError, "a Currency holds -922337203685477.5808 to 922337203685477.5807, found " +
                                             py::repr(amount).cast<std::string>());
    return CurrencyValue{v};
}

}  // namespace tarnel_python
