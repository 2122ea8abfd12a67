// Variant text forms and number conversions, with the invariant (US English)
// locale whatever the machine's: digits come from std::to_chars and are read
// with std::from_chars, both locale-independent. Text read as a number is
// rounded on its decimal digits, so "2.5" gives 2 and "0.5000001" gives 1
// exactly, with no binary rounding on the way.
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include "value/HexDigits.h"
#include "value/IntegerText.h"
#include "value/VariantErrors.h"

namespace tnl {

namespace {

constexpr std::u16string_view kSource = u"Variant";

// Narrow ASCII to UTF-16, one unit per character.
std::u16string widen(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// --- Text forms of numbers ----------------------------------------------------------

// `significant` digits, then fixed notation for decimal exponents -4..significant-1
// and "d.dddE+XX" beyond: 15 digits for a Double, 7 for a Single.
template <class F>
std::u16string floatingText(F value, int significant) {
    if (std::isnan(value)) return u"NAN";
    if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
    if (value == 0) return u"0";  // also -0
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific, significant - 1);
    const std::string_view sci(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string_view expText = sci.substr(e + 1);
    if (expText.front() == '+') expText.remove_prefix(1);
    int exponent = 0;
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);

    std::string text = value < 0 ? "-" : "";
    if (exponent >= -4 && exponent < significant) {
        if (exponent >= 0) {
            const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() < whole) digits.append(whole - digits.size(), '0');
            text += digits.substr(0, whole);
            if (digits.size() > whole) text += '.' + digits.substr(whole);
        } else {
            text += "0.";
            text.append(static_cast<std::size_t>(-exponent - 1), '0');
            text += digits;
        }
    } else {
        text += digits[0];
        if (digits.size() > 1) text += '.' + digits.substr(1);
        text += exponent < 0 ? "E-" : "E+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    }
    return widen(text);
}

// Up to four decimals, trailing zeros dropped.
std::u16string currencyText(std::int64_t scaled) {
    const std::uint64_t magnitude =
        scaled < 0 ? ~static_cast<std::uint64_t>(scaled) + 1 : static_cast<std::uint64_t>(scaled);
    std::string text = scaled < 0 ? "-" : "";
    text += std::to_string(magnitude / 10000);
    std::string fraction = std::to_string(magnitude % 10000);
    fraction.insert(0, 4 - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += '.' + fraction;
    return widen(text);
}

void appendTwoDigits(std::string& text, long long n) {
    if (n < 10) text += '0';
    text += std::to_string(n);
}

[[noreturn]] void raiseDateOutOfRange() {
    raiseOverflow(kSource, u"expected a date from year 100 to 9999");
}

// "MM/DD/YYYY HH:NN:SS"; the date alone at midnight, the time alone on day 0
// (1899-12-30). Before day 0 the fraction still counts forward from the start
// of its day: -1.25 is 1899-12-29 06:00:00.
struct DateShown {
    long long day = 0;
    long long seconds = 0;
};

// The day and the second of the day a date shows as, or nothing outside the
// years 100 to 9999, judged on the date as shown, rounded to the second:
// 23:59:59.9 on 12/31/9999 is already the year 10000. The first test only
// keeps NaN and far dates away from the integer conversion. The one judge of
// which dates have a text form.
std::optional<DateShown> dateShown(double ole) noexcept {
    if (!(ole > -657436.0 && ole < 2958466.0)) return std::nullopt;
    const double whole = std::trunc(ole);
    DateShown shown{static_cast<long long>(whole), std::llround(std::fabs(ole - whole) * 86400.0)};
    if (shown.seconds >= 86400) {
        shown.seconds -= 86400;
        shown.day += 1;
    }
    if (shown.day < -657434 || shown.day > 2958465) return std::nullopt;
    return shown;
}

std::u16string dateText(double ole) {
    const std::optional<DateShown> shown = dateShown(ole);
    if (!shown) raiseDateOutOfRange();
    const long long day = shown->day;
    const long long seconds = shown->seconds;
    using namespace std::chrono;
    const year_month_day ymd{sys_days{year{1899} / December / 30} + days{day}};
    std::string text;
    if (day != 0) {
        appendTwoDigits(text, static_cast<unsigned>(ymd.month()));
        text += '/';
        appendTwoDigits(text, static_cast<unsigned>(ymd.day()));
        text += '/';
        std::string y = std::to_string(static_cast<int>(ymd.year()));
        text.append(y.size() < 4 ? 4 - y.size() : 0, '0');
        text += y;
    }
    if (day == 0 || seconds != 0) {
        if (!text.empty()) text += ' ';
        appendTwoDigits(text, seconds / 3600);
        text += ':';
        appendTwoDigits(text, seconds / 60 % 60);
        text += ':';
        appendTwoDigits(text, seconds % 60);
    }
    return widen(text);
}

// --- Reading text as a number ----------------------------------------------------------

// A number read from text: either a hexadecimal or octal 32-bit value, or a
// decimal 0.digits x 10^point with no leading zeros in digits (empty for zero).
struct TextNumber {
    bool radix = false;
    std::int32_t radixValue = 0;
    bool negative = false;
    std::string digits;
    long long point = 0;
};

bool isBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
bool isDigit(char16_t c) noexcept {
    return c >= u'0' && c <= u'9';
}
bool isSign(char16_t c) noexcept {
    return c == u'+' || c == u'-';
}

int digitValue(char16_t c, int radix) noexcept {
    const int d = detail::hexDigitValue(c);
    return d < radix ? d : -1;
}

[[noreturn]] void raiseNotANumber(std::u16string_view text) {
    std::u16string detail = u"expected a number, found the text \"";
    detail += text;
    detail += u"\"";
    raiseTypeMismatch(kSource, detail);
}

// "&H" or "&O" followed by `digits`: a 32-bit value, of which the high bit is the sign.
TextNumber readRadixNumber(std::u16string_view original, std::u16string_view digits, int radix) {
    if (digits.empty()) raiseNotANumber(original);
    std::uint64_t value = 0;
    for (char16_t c : digits) {
        const int d = digitValue(c, radix);
        if (d < 0) raiseNotANumber(original);
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFu)
            raiseOverflow(kSource, u"expected a 32-bit value, found the text \"" + std::u16string(original) + u"\"");
    }
    TextNumber n;
    n.radix = true;
    n.radixValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return n;
}

// The standard parse flags with the invariant locale: one sign, leading or
// trailing, or parentheses for a negative number; "$" before the digits.
// Sets n.negative, moves `i` past what leads the digits and returns `s`
// without what trails them.
std::u16string_view readAffixes(std::u16string_view s, std::size_t& i, TextNumber& n) {
    std::size_t end = s.size();
    const bool parens = end >= 2 && s.front() == u'(' && s.back() == u')';
    bool hasSign = false;
    if (parens) {
        n.negative = hasSign = true;
        ++i;
        --end;
    } else if (end > 0 && isSign(s[end - 1])) {
        n.negative = s[--end] == u'-';
        hasSign = true;
    }
    for (bool currency = false;;) {
        if (!hasSign && i < end && isSign(s[i])) {
            n.negative = s[i++] == u'-';
            hasSign = true;
        } else if (!currency && i < end && s[i] == u'$') {
            currency = true;
            ++i;
        } else {
            break;
        }
    }
    return s.substr(0, end);
}

// The digits before and after the point into n.digits and n.point, "," only
// between two digits before the point; whether there was any digit at all.
bool readMantissa(std::u16string_view s, std::size_t& i, TextNumber& n) {
    bool anyDigit = false;
    for (; i < s.size(); ++i) {
        if (s[i] == u',' && anyDigit && i + 1 < s.size() && isDigit(s[i + 1])) continue;
        if (!isDigit(s[i])) break;
        anyDigit = true;
        if (!n.digits.empty() || s[i] != u'0') n.digits += static_cast<char>(s[i]);
    }
    n.point = static_cast<long long>(n.digits.size());
    if (i < s.size() && s[i] == u'.') {
        for (++i; i < s.size() && isDigit(s[i]); ++i) {
            anyDigit = true;
            if (n.digits.empty() && s[i] == u'0')
                --n.point;
            else
                n.digits += static_cast<char>(s[i]);
        }
    }
    return anyDigit;
}

// An "e" or "E", an optional sign and at least one digit, added to n.point.
void readExponent(std::u16string_view original, std::u16string_view s, std::size_t& i, TextNumber& n) {
    if (i == s.size() || (s[i] != u'e' && s[i] != u'E')) return;
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && isSign(s[i])) negativeExponent = s[i++] == u'-';
    if (i == s.size() || !isDigit(s[i])) raiseNotANumber(original);
    long long exponent = 0;
    for (; i < s.size() && isDigit(s[i]); ++i)
        exponent = std::min(exponent * 10 + (s[i] - u'0'), 1'000'000LL);  // saturates far past any double
    n.point += negativeExponent ? -exponent : exponent;
}

TextNumber readNumber(std::u16string_view original) {
    std::u16string_view s = original;
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    if (s.size() >= 2 && s[0] == u'&' && (asciiLower(s[1]) == u'h' || asciiLower(s[1]) == u'o'))
        return readRadixNumber(original, s.substr(2), asciiLower(s[1]) == u'h' ? 16 : 8);
    // Blanks count only at the ends.
    TextNumber n;
    std::size_t i = 0;
    s = readAffixes(s, i, n);
    if (!readMantissa(s, i, n)) raiseNotANumber(original);
    readExponent(original, s, i, n);
    if (i != s.size()) raiseNotANumber(original);
    while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back();
    if (n.digits.empty()) n.point = 0;
    return n;
}

[[noreturn]] void raiseLongOverflow() {
    raiseOverflow(kSource, u"expected a value from -2147483648 to 2147483647");
}

std::int32_t checkedLong(long long value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        raiseLongOverflow();
    return static_cast<std::int32_t>(value);
}

std::int32_t longFromText(std::u16string_view text) {
    const TextNumber n = readNumber(text);
    if (n.radix) return n.radixValue;
    if (n.digits.empty()) return 0;
    if (n.point > 10) raiseLongOverflow();
    long long whole = 0;
    for (long long k = 0; k < n.point; ++k)
        whole = whole * 10 +
                (k < static_cast<long long>(n.digits.size()) ? n.digits[static_cast<std::size_t>(k)] - '0' : 0);
    // Half to even on the digits after the point.
    const std::size_t firstFraction = static_cast<std::size_t>(std::max(n.point, 0LL));
    if (n.point >= 0 && firstFraction < n.digits.size()) {
        const char first = n.digits[firstFraction];
        const bool beyondHalf = firstFraction + 1 < n.digits.size();  // digits carry no trailing zeros
        if (first > '5' || (first == '5' && (beyondHalf || whole % 2 != 0))) ++whole;
    }
    return checkedLong(n.negative ? -whole : whole);
}

double doubleFromText(std::u16string_view text) {
    const TextNumber n = readNumber(text);
    if (n.radix) return n.radixValue;
    if (n.digits.empty()) return n.negative ? -0.0 : 0.0;
    const std::string narrow = n.digits + "e" + std::to_string(n.point - static_cast<long long>(n.digits.size()));
    double value = 0;
    const auto res = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        if (n.point > 0) raiseOverflow(kSource, u"expected a value within the range of a Double");
        value = 0;
    }
    return n.negative ? -value : value;
}

// Half to even, the rounding of every conversion to a whole number.
double roundHalfEven(double x) noexcept {
    double r = std::floor(x);
    const double diff = x - r;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
    return r;
}

std::int32_t longFromDouble(double x) {
    const double r = roundHalfEven(x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) raiseLongOverflow();  // also NaN
    return static_cast<std::int32_t>(r);
}

std::int32_t longFromCurrency(std::int64_t scaled) {
    long long whole = scaled / 10000;
    const long long rest = scaled % 10000;  // same sign as scaled
    if (rest > 5000 || (rest == 5000 && whole % 2 != 0)) ++whole;
    if (rest < -5000 || (rest == -5000 && whole % 2 != 0)) --whole;
    return checkedLong(whole);
}

// The value an object stands for in a conversion: its default value, followed
// through nested objects. Any other value, or an object without one, raises
// 13 naming `expected`.
const Variant& defaultValueFor(const Variant& v, Variant& holder, std::u16string_view expected) {
    const Variant& value = resolveDefaultValue(v, holder);
    if (value.isObject() || &value == &v) detail::raiseWrongKind(expected, value);
    return value;
}

// The value of the kinds that hold a whole number of at most 32 bits, which
// every numeric conversion takes as it is (Empty counts as 0); nullopt for
// any other kind.
std::optional<std::int32_t> wholeNumberOf(const Variant& v) noexcept {
    switch (v.type()) {
        case VarType::Empty:
            return 0;
        case VarType::Integer:
            return v.asInteger();
        case VarType::Long:
            return v.asLong();
        case VarType::Byte:
            return v.asByte();
        case VarType::Boolean:
            return v.asBooleanBits();
        default:
            return std::nullopt;
    }
}

}  // namespace

std::u16string Variant::toText() const {
    switch (type()) {
        case VarType::Empty:
            return {};
        case VarType::Integer:
            return detail::decimalText(asInteger());
        case VarType::Long:
            return detail::decimalText(asLong());
        case VarType::Byte:
            return detail::decimalText(asByte());
        case VarType::Single:
            return floatingText(asSingle(), 7);
        case VarType::Double:
            return floatingText(asDouble(), 15);
        case VarType::Currency:
            return currencyText(asCurrencyScaled());
        case VarType::Date:
            return dateText(asDate());
        case VarType::String:
            return asString();
        case VarType::Boolean:
            return asBooleanBits() != 0 ? u"True" : u"False";
        case VarType::Error:
            return u"Error " + detail::decimalText(asErrorCode());
        case VarType::Decimal:
            return asDecimal().toText();
        default: {
            Variant holder;
            return defaultValueFor(*this, holder, u"a value with a text form").toText();
        }
    }
}

bool Variant::hasOwnTextForm() const noexcept {
    switch (type()) {
        case VarType::Empty:
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Single:
        case VarType::Double:
        case VarType::Currency:
        case VarType::String:
        case VarType::Boolean:
        case VarType::Error:
        case VarType::Decimal:
            return true;
        case VarType::Date:
            return dateShown(asDate()).has_value();
        default:
            return false;
    }
}

void Variant::appendTextTo(std::u16string& out) const {
    if (!isNull()) out += toText();
}

std::int32_t Variant::toLong() const {
    if (const std::optional<std::int32_t> whole = wholeNumberOf(*this)) return *whole;
    switch (type()) {
        case VarType::Single:
            return longFromDouble(asSingle());
        case VarType::Double:
            return longFromDouble(asDouble());
        case VarType::Date:
            return longFromDouble(asDate());
        case VarType::Currency:
            return longFromCurrency(asCurrencyScaled());
        case VarType::Decimal:
            return longFromText(asDecimal().toText());
        case VarType::String:
            return longFromText(asString());
        default: {
            Variant holder;
            return defaultValueFor(*this, holder, u"a number").toLong();
        }
    }
}

double Variant::toDouble() const {
    if (const std::optional<std::int32_t> whole = wholeNumberOf(*this)) return *whole;
    switch (type()) {
        case VarType::Single:
            return asSingle();
        case VarType::Double:
            return asDouble();
        case VarType::Date:
            return asDate();
        case VarType::Currency:
            return static_cast<double>(asCurrencyScaled()) / 10000.0;
        case VarType::Decimal:
            return asDecimal().toDouble();
        case VarType::String:
            return doubleFromText(asString());
        default: {
            Variant holder;
            return defaultValueFor(*this, holder, u"a number").toDouble();
        }
    }
}

}  // namespace tnl
