// The tarnel tool's formats: dumps and text files read from bytes already in
// memory, JSON Lines and CSV both ways, and the exact text forms that carry a
// value of any dump type through them. JSON Lines and CSV are UTF-8 whatever
// the code page: JSON requires it, and CSV has no place to say otherwise.
#include "Formats.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <tarnel/DumpFile.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/Unicode.h>
#include <nlohmann/json.hpp>

namespace tarnel_tool {

using tnl::Variant;
using tnl::VarType;

// These words do double duty: formatFromWord compares its argument with them, so changing one also
// changes which word is accepted. The final "?" is reached only by a value that is no enumerator.
std::string_view formatName(Format f) noexcept {
    switch (f) {
        case Format::dump:
            return "dump";
        case Format::text:
            return "text";
        case Format::jsonl:
            return "jsonl";
        case Format::csv:
            return "csv";
    }
    return "?";
}

// Judges by the extension alone, without regard to case, and never opens the file. "LIST.CSV"
// gives csv; a name with no extension or an unlisted one gives no format, and the caller has to
// decide by other means.
std::optional<Format> formatFromName(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: in "out.d/list" the dot is at 3 and
    // the slash at 5, so the name has no extension. Both slash styles count as separators.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) return std::nullopt;
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "dmp" || ext == "dump") return Format::dump;
    if (ext == "txt") return Format::text;
    if (ext == "jsonl") return Format::jsonl;
    if (ext == "csv") return Format::csv;
    return std::nullopt;
}

// Unlike the extension in formatFromName, the word must match exactly, including its case.
std::optional<Format> formatFromWord(std::string_view word) {
    for (Format f : {Format::dump, Format::text, Format::jsonl, Format::csv})
        if (word == formatName(f)) return f;
    return std::nullopt;
}

Format formatOfContent(std::string_view bytes) {
    // One NUL byte is enough to call the bytes a dump, so a damaged dump that holds one is still
    // read as a dump instead of as lines of text. The full check runs only when there is no NUL.
    if (bytes.find('\0') != std::string_view::npos || tnl::checkDumpBytes(bytes).ok) return Format::dump;
    return Format::text;
}

namespace {

// A key as the file gives it: a repeated key gets the free key a dump load
// would give it (AddAutoIndex's suffix), so every source loads the same way.
void addItem(tnl::Tarnel& into, const Variant& value, const std::u16string& key) {
    into.AddAutoIndex(value, key);
}

}  // namespace

// --- Text files and dumps ------------------------------------------------------

bool hasBareLf(std::string_view bytes) noexcept {
    // Looks at the byte before each LF. In "a\r\nb\n" the LF at 2 follows a CR and passes, while
    // the one at 4 follows 'b' and makes the answer true. An LF at 0 has nothing before it and
    // counts as bare.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1))
        if (at == 0 || bytes[at - 1] != '\r') return true;
    return false;
}

// Each line becomes a String item without a key, in file order. How the bytes are cut into lines,
// and what `lf` means for that, is left to forEachTextLine.
void readTextLines(std::string_view bytes, bool lf, tnl::Tarnel& into) {
    forEachTextLine(bytes, lf, [&into](std::string_view line) {
        // An empty line is still an item: it becomes an empty String without going through the
        // code page conversion.
        into.Add(Variant(line.empty() ? std::u16string() : tnl::fromSystemCodePage(line)));
    });
}

// Items go into `into` as their records are read, so those read before a fault stay there. The
// caller learns from the returned result how the reading ended, not from the item count.
tnl::DumpCheckResult readDump(std::string_view bytes, tnl::Tarnel& into) {
    tnl::DumpFileReader reader(bytes);
    tnl::DumpRecord record;
    while (reader.next(record)) addItem(into, record.value, tnl::fromSystemCodePage(record.keyBytes));
    // Asked only after next() has returned false, since the result describes the whole run of
    // records.
    return reader.result();
}

// --- Typed values as text ------------------------------------------------------

namespace {

// The dump type codes, in code order.
constexpr VarType kDumpTypes[] = {VarType::Empty,  VarType::Null,   VarType::Integer,  VarType::Long,
                                  VarType::Single, VarType::Double, VarType::Currency, VarType::Date,
                                  VarType::String, VarType::Error,  VarType::Boolean,  VarType::Decimal,
                                  VarType::Byte};

// The 96 bits of a Decimal's mantissa, and a Currency being scaled up, need more than 64 bits.
// __extension__ keeps GCC and Clang from warning about the non-standard type in pedantic builds.
__extension__ typedef unsigned __int128 Uint128;

// Without a format or precision, std::to_chars writes the fewest digits that read back as the same
// value of that very type. The float nearest 0.1 gives "0.1", while the same float widened to
// double first would give a long tail of digits. So Number must be the value's own type.
template <class Number>
std::string shortestDigits(Number n) {
    // to_chars would spell these "nan" and "inf". They are given the fixed words that
    // numberFromText looks for.
    if (std::isnan(n)) return "NaN";
    if (std::isinf(n)) return n < 0 ? "-Infinity" : "Infinity";
    // The longest shortest form of a double is 24 characters, as in "-2.2250738585072014e-308", so
    // the buffer cannot run out and the error code need not be looked at.
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    return std::string(buffer, end);
}

// Reverse of shortestDigits. std::from_chars takes a point whatever the locale and skips no
// leading space or plus sign.
template <class Number>
std::optional<Number> numberFromText(std::string_view text) {
    if (text == "NaN") return std::numeric_limits<Number>::quiet_NaN();
    if (text == "Infinity") return std::numeric_limits<Number>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<Number>::infinity();
    Number n{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The end test refuses trailing characters, so "12abc" is no number instead of 12. A value
    // outside the type's range, such as "1e999", comes back as an error and is refused as well.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // The year is taken to start in March, which puts the leap day at its very end. January and
    // February therefore count as months of the year before.
    y -= m <= 2;
    // The calendar repeats every 400 years. Subtracting 399 first makes the division round down
    // for negative years too: -1 gives era -1, not 0, and so yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year from 0. (153 * month + 2) / 5 adds up the month lengths before
    // it: March gives 0, April 31, May 61.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01. For 1899-12-30 the era is 4, yoe 299, doy 304 and doe 109511, so the result is
    // 584388 + 109511 - 719468 = -25569.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
// Undoes daysFromCivil step by step with the same March-based year and 400-year era. dateFromText
// relies on the two being exact inverses to detect days that do not exist.
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days passed so far out of the day count before dividing by 365. Without that,
    // days near the end of a four-year, hundred-year or 400-year cycle would land in the wrong
    // year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 0 to 9 become 3 to 12, and 10 and 11 become January and
    // February, which the next line moves into the following calendar year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}
// This is -25569: added to an OLE day it gives days from 1970-01-01, and subtracted from those it
// gives the OLE day.
const std::int64_t kOleEpoch = daysFromCivil(1899, 12, 30);

// An OLE date from its day and its seconds into that day: the day counts from
// 1899-12-30, and before it the time still counts forward (-1.25 is
// 1899-12-29 06:00).
double oleDate(std::int64_t day, std::int64_t seconds) noexcept {
    const double time = static_cast<double>(seconds) / 86400.0;
    return day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
}

// Writes a calendar form only when dateFromText would return the very same double from it. Any
// other date is written as a plain number, which dateFromText also reads, so no precision is lost
// either way.
std::string dateText(double date) {
    // The bound keeps the casts to integers below in range. It lies just above the last day that
    // can be written, 9999-12-31, which is day 2958465.
    if (std::isfinite(date) && std::fabs(date) < 3.0e6) {
        const double day = std::trunc(date);
        // The fraction is taken without its sign, as the time counts forward on both sides of the
        // epoch: -1.25 gives day -1 and 0.25 * 86400 = 21600 seconds, which is 06:00.
        const double seconds = std::round(std::fabs(date - day) * 86400.0);
        const auto wholeDay = static_cast<std::int64_t>(day);
        const auto wholeSeconds = static_cast<std::int64_t>(seconds);
        std::int64_t y = 0;
        unsigned m = 0, d = 0;
        civilFromDays(wholeDay + kOleEpoch, y, m, d);
        // A time that rounds up to 86400 would print as 24:00:00, which dateFromText refuses, and
        // so would a year below 100. The comparison is by bits, not by ==, so that -0.0 is not
        // taken for 0.0. A value such as -0.25 fails it too, because day 0 with 21600 seconds
        // gives +0.25, and is written as a number.
        if (wholeSeconds < 86400 && y >= 100 && y <= 9999 &&
            std::bit_cast<std::uint64_t>(oleDate(wholeDay, wholeSeconds)) == std::bit_cast<std::uint64_t>(date)) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(y), m, d,
                          static_cast<int>(wholeSeconds / 3600), static_cast<int>(wholeSeconds / 60 % 60),
                          static_cast<int>(wholeSeconds % 60));
            return buffer;
        }
    }
    return shortestDigits(date);  // a fraction of a second, or out of the calendar's range
}

// Reads exactly `count` digits, with no sign or space allowed, and gives nothing if they would run
// past the end. Callers ask for 2 or 4 digits, so the sum cannot overflow.
std::optional<unsigned> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return std::nullopt;
    unsigned n = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return n;
}

// Once a text has hyphens at positions 4 and 7 it must be a valid date: a bad month is refused,
// not tried as a number. Everything else goes to numberFromText, which reads what dateText writes
// for dates without a calendar form.
std::optional<double> dateFromText(std::string_view text) {
    // YYYY-MM-DD, then optionally T (or a space) and HH:MM:SS.
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        const auto y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
        // Only the lower bound of the day is tested here. Days beyond the month's end are caught
        // by converting back below, which takes care of month lengths and leap years.
        if (!y || !m || !d || *y < 100 || *m < 1 || *m > 12 || *d < 1) return std::nullopt;
        const std::int64_t day = daysFromCivil(*y, *m, *d);
        std::int64_t back = 0;
        unsigned bm = 0, bd = 0;
        // A day that does not exist runs on into the next month: 2027-02-30 comes back as
        // 2027-03-02, so month and day no longer match.
        civilFromDays(day, back, bm, bd);
        if (bm != *m || bd != *d) return std::nullopt;  // 2027-02-30
        std::int64_t seconds = 0;
        if (text.size() != 10) {
            // The time is all or nothing: 19 characters with both colons. "2027-01-05T10:30"
            // without its seconds is refused.
            if (text.size() != 19 || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
                return std::nullopt;
            const auto h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), s = digitsAt(text, 17, 2);
            if (!h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
            seconds = *h * 3600 + *mi * 60 + *s;
        }
        // Moves the day from the 1970 epoch to the OLE one: 1900-01-01 is -25567, and -25567 +
        // 25569 gives day 2.
        return oleDate(day - kOleEpoch, seconds);
    }
    return numberFromText<double>(text);
}

// `scaled` counts ten-thousandths. -12500 has magnitude 12500, whole part 1 and fraction "2500",
// which loses its zeros and gives "-1.25". A whole amount is written without a point.
std::string currencyText(std::int64_t scaled) {
    const bool negative = scaled < 0;
    // Negated as unsigned, because the smallest int64 has no positive counterpart and negating it
    // as signed would overflow.
    const std::uint64_t magnitude =
        negative ? std::uint64_t{0} - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    // Adding 10000 and dropping the leading 1 keeps the zeros in front: a remainder of 5 becomes
    // 10005 and then "0005", so the amount reads 0.0005 and not 0.5.
    std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// Sign, digits and the digits after a point: "-12.50" is negative, 1250, 2.
struct DecimalDigits {
    bool negative = false;
    Uint128 mantissa = 0;
    // The value is mantissa / 10^scale. Trailing zeros count, so "12.50" and "12.5" differ in both
    // fields.
    unsigned scale = 0;
};
// Takes an optional minus, digits and at most one point; a plus sign, an exponent or spaces are
// refused. "5." and ".5" are accepted. Digits are gathered exactly, without passing through
// floating point.
std::optional<DecimalDigits> decimalDigits(std::string_view text, Uint128 limit, unsigned maxScale) {
    DecimalDigits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    bool point = false, digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point also ends up here and is refused, since it is no digit.
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        out.mantissa = out.mantissa * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit so that the product above cannot wrap: the callers' limits are
        // at most 2^96, and ten times that still fits in 128 bits.
        if (out.mantissa > limit) return std::nullopt;
        // Counts written digits, zeros included: with maxScale 4, "1.50000" is refused although
        // its value would fit.
        if (point && ++out.scale > maxScale) return std::nullopt;
    }
    // Refuses an empty text, "-" and "." alone.
    if (!digits) return std::nullopt;
    return out;
}

// Works on the 96-bit mantissa as an integer and sets the point afterwards, keeping trailing zeros
// so that the scale survives: 1250 with scale 2 is written "12.50".
std::string decimalText(const tnl::Decimal& d) {
    Uint128 mantissa = (static_cast<Uint128>(d.hi32) << 64) | d.lo64;
    std::string digits;
    // The digits come lowest first, so each goes in front. The body runs once even for zero, which
    // gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
        mantissa /= 10;
    } while (mantissa != 0);
    // Pads so that at least one digit stands before the point: mantissa 5 with scale 2 is "5",
    // then "005", then "0.05".
    if (digits.size() <= d.scale) digits.insert(0, d.scale + 1 - digits.size(), '0');
    if (d.scale > 0) digits.insert(digits.size() - d.scale, 1, '.');
    return (d.isNegative() ? "-" : "") + digits;
}

// from_chars checks the range of the Integer asked for, so "300" is refused as a uint8_t and
// "40000" as an int16_t instead of being cut down. A uint8_t is read as a number, not as a
// character.
template <class Integer>
std::optional<Integer> integerFromText(std::string_view text) {
    Integer n{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

}  // namespace

namespace {

// A value of each type the dump holds, so that the names are the library's own.
std::string sampleTypeName(std::uint16_t type) {
    Variant sample;
    switch (static_cast<VarType>(type)) {  // any code: those of no enumerator go to default
        case VarType::Empty:
            break;
        case VarType::Null:
            sample = Variant::null();
            break;
        case VarType::Integer:
            sample = Variant(std::int16_t{0});
            break;
        case VarType::Long:
            sample = Variant(std::int32_t{0});
            break;
        case VarType::Single:
            sample = Variant(0.0f);
            break;
        case VarType::Double:
            sample = Variant(0.0);
            break;
        case VarType::Currency:
            sample = Variant::currency(0);
            break;
        case VarType::Date:
            sample = Variant::date(0.0);
            break;
        case VarType::String:
            sample = Variant(std::u16string());
            break;
        case VarType::Error:
            sample = Variant::error(0);
            break;
        case VarType::Boolean:
            sample = Variant::boolean(0);
            break;
        case VarType::Decimal:
            sample = Variant(tnl::Decimal{});
            break;
        case VarType::Byte:
            sample = Variant(std::uint8_t{0});
            break;
        default:
            // Codes without an enumerator still need a name for display. typeFromName does not
            // look for these, so such a name cannot be read back.
            return "type " + std::to_string(type);
    }
    return tnl::utf8FromUtf16(sample.typeName());
}

}  // namespace

std::string typeCodeName(std::uint16_t type) {
    // Asked once per item written: the names of the codes a dump holds are made once.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        // Goes through every code, gaps included, so that the position in the vector equals the
        // code. Codes above Byte are not stored and are named afresh on each call.
        for (std::uint16_t code = 0; code <= static_cast<std::uint16_t>(VarType::Byte); ++code)
            made.push_back(sampleTypeName(code));
        return made;
    }();
    return type < names.size() ? names[type] : sampleTypeName(type);
}

// Compares against the names typeCodeName writes, case included, and only for the types in
// kDumpTypes. Writer and reader therefore share one set of names.
std::optional<VarType> typeFromName(std::string_view name) {
    for (VarType type : kDumpTypes)
        if (typeCodeName(static_cast<std::uint16_t>(type)) == name) return type;
    return std::nullopt;
}

// The text is only half of the value: Empty and Null both give an empty text, and "1" could be an
// Integer, a Long or a Double. valueFromText needs the type alongside to turn it back.
std::string exactText(const Variant& v) {
    switch (v.type()) {
        case VarType::Empty:
        case VarType::Null:
            return {};
        case VarType::Integer:
            return std::to_string(v.asInteger());
        case VarType::Long:
            return std::to_string(v.asLong());
        case VarType::Byte:
            return std::to_string(v.asByte());
        case VarType::Error:
            return std::to_string(v.asErrorCode());
        case VarType::Single:
            return shortestDigits(v.asSingle());
        case VarType::Double:
            return shortestDigits(v.asDouble());
        case VarType::Currency:
            return currencyText(v.asCurrencyScaled());
        case VarType::Date:
            return dateText(v.asDate());
        case VarType::Boolean:
            return v.asBoolean() ? "True" : "False";
        case VarType::Decimal:
            return decimalText(v.asDecimal());
        case VarType::String:
            return tnl::utf8FromUtf16(v.asString());
        // Types outside the dump's set get their display text, which valueFromText has no case
        // for.
        default:
            return tnl::utf8FromUtf16(v.toText());
    }
}

// Gives nothing when the text is not a value of `type`, and leaves it to the caller to report
// where. The whole text has to fit: nothing is trimmed, rounded to an integer or clipped to a
// range.
std::optional<Variant> valueFromText(VarType type, std::string_view text) {
    switch (type) {
        case VarType::Empty:
            return text.empty() ? std::optional<Variant>(Variant()) : std::nullopt;
        case VarType::Null:
            return text.empty() ? std::optional<Variant>(Variant::null()) : std::nullopt;
        case VarType::Integer:
            if (const auto n = integerFromText<std::int16_t>(text)) return Variant(*n);
            return std::nullopt;
        case VarType::Long:
            if (const auto n = integerFromText<std::int32_t>(text)) return Variant(*n);
            return std::nullopt;
        case VarType::Byte:
            if (const auto n = integerFromText<std::uint8_t>(text)) return Variant(*n);
            return std::nullopt;
        case VarType::Error:
            if (const auto n = integerFromText<std::int32_t>(text)) return Variant::error(*n);
            return std::nullopt;
        case VarType::Single:
            // Parsed directly as float. Going through double would round twice and could give a
            // neighbouring value.
            if (const auto n = numberFromText<float>(text)) return Variant(*n);
            return std::nullopt;
        case VarType::Double:
            if (const auto n = numberFromText<double>(text)) return Variant(*n);
            return std::nullopt;
        case VarType::Date: {
            const auto date = dateFromText(text);
            if (!date) return std::nullopt;
            const Variant v = Variant::date(*date);
            if (!v.hasOwnTextForm()) return std::nullopt;  // a dump could not hold it
            return v;
        }
        case VarType::Boolean: {
            // "True" as exactText writes it, "true" and "TRUE" are all accepted, but 0, 1 and -1
            // are not.
            std::string lower(text);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower == "true") return Variant(true);
            if (lower == "false") return Variant(false);
            return std::nullopt;
        }
        case VarType::Currency: {
            // This limit only bounds the digits as written; up to four more factors of ten still
            // fit in 128 bits. The true range can be tested only once the amount is in
            // ten-thousandths.
            const auto digits = decimalDigits(text, Uint128{1} << 64, 4);
            if (!digits) return std::nullopt;
            Uint128 scaled = digits->mantissa;
            // Brings the digits to four places: "-1.5" is mantissa 15 with scale 1, and three
            // multiplications make 15000, which is stored as -15000.
            for (unsigned s = digits->scale; s < 4; ++s) scaled *= 10;
            // The negative side reaches one further, to 2^63, which is the magnitude of the
            // smallest int64.
            const Uint128 limit = digits->negative ? Uint128{1} << 63 : (Uint128{1} << 63) - 1;
            if (scaled > limit) return std::nullopt;
            const auto magnitude = static_cast<std::uint64_t>(scaled);
            // Negating as unsigned and then converting gives the smallest int64 for a magnitude of
            // 2^63, which a signed negation could not.
            return Variant::currency(digits->negative ? static_cast<std::int64_t>(std::uint64_t{0} - magnitude)
                                                      : static_cast<std::int64_t>(magnitude));
        }
        case VarType::Decimal: {
            // The largest mantissa is 96 bits of ones, so the split below into 32 high and 64 low
            // bits drops nothing.
            const auto digits = decimalDigits(text, (Uint128{1} << 96) - 1, tnl::Decimal::maxScale);
            if (!digits) return std::nullopt;
            tnl::Decimal d;
            d.scale = static_cast<std::uint8_t>(digits->scale);
            d.sign = digits->negative ? tnl::Decimal::negativeSign : 0;
            d.hi32 = static_cast<std::uint32_t>(digits->mantissa >> 64);
            d.lo64 = static_cast<std::uint64_t>(digits->mantissa);
            return Variant(d);
        }
        case VarType::String:
            return Variant(tnl::utf16FromUtf8(text));
        default:
            return std::nullopt;
    }
}

// --- JSON Lines -------------------------------------------------------------------

namespace {

std::string jsonText(const nlohmann::json& j) {
    // Indent -1 keeps the text on one line, as JSON Lines needs. Bytes that are not valid UTF-8
    // are replaced by U+FFFD; the default handler would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendJsonString(std::string& out, std::string_view utf8) {
    // Text with nothing to escape (the common case) is copied as it is; the
    // rest is written by the JSON library one string at a time, since an
    // object per line would cost a map per item.
    const bool plain = std::none_of(utf8.begin(), utf8.end(), [](char c) {
        // Bytes from 0x80 up count as not plain although JSON needs no escape for them, so that
        // the library checks them and replaces malformed UTF-8.
        return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80;
    });
    if (plain) {
        out += '"';
        out += utf8;
        out += '"';
        return;
    }
    out += jsonText(nlohmann::json(utf8));
}

// True only for a Single or Double that is finite. Other numeric types give false, so
// appendJsonItem has to deal with the integer types before it asks.
bool isFiniteNumber(const Variant& v) {
    if (v.type() == VarType::Single) return std::isfinite(v.asSingle());
    if (v.type() == VarType::Double) return std::isfinite(v.asDouble());
    return false;
}

// The value of a typed field: a JSON number, Boolean or null where JSON holds
// it exactly, else the exact text.
std::optional<Variant> jsonValueOfType(VarType type, const nlohmann::json& v) {
    if (v.is_null()) {
        if (type == VarType::Null) return Variant::null();
        if (type == VarType::Empty) return Variant();
        return std::nullopt;
    }
    if (v.is_boolean()) return type == VarType::Boolean ? std::optional<Variant>(Variant(v.get<bool>())) : std::nullopt;
    // Every type may come as text, including numbers and Booleans, since NaN, dates, Currency and
    // Decimal have no exact JSON number.
    if (v.is_string()) return valueFromText(type, v.get_ref<const std::string&>());
    if (!v.is_number()) return std::nullopt;
    if (type == VarType::Single || type == VarType::Double) {
        // The double JSON read holds the digits written; its shortest digits
        // are those digits, which then give a Single without a second rounding.
        return valueFromText(type, shortestDigits(v.get<double>()));
    }
    // Past this point only integers are taken, and 1.0 is not one for the JSON library. A Currency
    // or Decimal with a fraction must be given as text, as a JSON number with a point would
    // already have been rounded to double.
    if (!v.is_number_integer()) return std::nullopt;
    const std::string digits =
        v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
    switch (type) {
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Error:
        case VarType::Currency:
        case VarType::Decimal:
            return valueFromText(type, digits);
        // A bare number is refused for a Date or String, among others: there it has to be in
        // quotes.
        default:
            return std::nullopt;
    }
}

}  // namespace

// Writes the object without a line break, which the caller adds. The type name goes in unescaped,
// so it must not hold anything JSON would have to escape.
void appendJsonItem(std::string& out, std::u16string_view key, const Variant& value) {
    out += "{\"key\":";
    // An item without a key gets null, which readJsonLines turns back into an empty key.
    if (key.empty()) {
        out += "null";
    } else {
        appendJsonString(out, tnl::utf8FromUtf16(key));
    }
    out += ",\"type\":\"";
    out += typeCodeName(static_cast<std::uint16_t>(value.type()));
    out += "\",\"value\":";
    switch (value.type()) {
        case VarType::Empty:
        case VarType::Null:
            out += "null";
            break;
        case VarType::Boolean:
            out += value.asBoolean() ? "true" : "false";
            break;
        case VarType::Integer:
        case VarType::Long:
        case VarType::Byte:
        case VarType::Error:
            out += exactText(value);
            break;
        // What is left is text, Currency, Decimal, Date and the like. Only a finite Single or
        // Double is written as a bare number; NaN and the infinities are not JSON numbers and go
        // out as strings.
        default:
            if (isFiniteNumber(value)) {
                out += exactText(value);
            } else {
                appendJsonString(out, exactText(value));
            }
    }
    out += '}';
}

// Adds each item as soon as its line is read, so when a ReadFault is thrown the items of the lines
// before it are already in `into`. Members other than key, type and value are ignored.
void readJsonLines(std::string_view bytes, tnl::Tarnel& into, Notes& notes) {
    std::size_t lineNo = 0;
    std::size_t from = 0;
    while (from < bytes.size()) {
        std::size_t end = bytes.find('\n', from);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(from, end - from);
        from = end + 1;
        // Counted before blank lines are skipped, so that the number in a fault matches what an
        // editor shows.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;

        // With exceptions turned off, a syntax error comes back as a discarded value, which is
        // then reported with its line number.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) throw ReadFault(lineNo, "not a JSON value");
        if (!j.is_object()) throw ReadFault(lineNo, "expected an object with \"key\" and \"value\"");
        std::u16string key;
        if (const auto k = j.find("key"); k != j.end() && !k->is_null()) {
            if (!k->is_string()) throw ReadFault(lineNo, "\"key\" is neither text nor null");
            key = tnl::utf16FromUtf8(k->get_ref<const std::string&>());
        }
        const auto v = j.find("value");
        if (v == j.end()) throw ReadFault(lineNo, "no \"value\"");
        Variant value;
        if (const auto t = j.find("type"); t != j.end()) {
            if (!t->is_string()) throw ReadFault(lineNo, "\"type\" is not text");
            const std::string& name = t->get_ref<const std::string&>();
            const std::optional<VarType> type = typeFromName(name);
            if (!type) throw ReadFault(lineNo, "unknown type \"" + name + "\"");
            std::optional<Variant> typed = jsonValueOfType(*type, *v);
            if (!typed) throw ReadFault(lineNo, jsonText(*v) + " is not a " + name);
            value = std::move(*typed);
        } else if (v->is_null()) {
            // Without a type, null means Null. Empty can only be had by naming its type.
            value = Variant::null();
        } else if (v->is_string()) {
            value = Variant(tnl::utf16FromUtf8(v->get_ref<const std::string&>()));
        } else if (v->is_boolean()) {
            value = Variant(v->get<bool>());
        } else if (v->is_number_integer() && v->is_number_unsigned() &&
                   v->get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
            // The JSON library stores integers without a minus as unsigned and the others as
            // signed, hence two range tests. 2147483647 becomes a Long; 2147483648 fails both and
            // becomes a Double below.
            value = Variant(static_cast<std::int32_t>(v->get<std::uint64_t>()));
        } else if (v->is_number_integer() && !v->is_number_unsigned() &&
                   v->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                   v->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max()) {
            value = Variant(static_cast<std::int32_t>(v->get<std::int64_t>()));
        } else if (v->is_number()) {
            value = Variant(v->get<double>());
        } else {
            // Without a type this is a note and not a fault, and reading goes on. With a type,
            // jsonValueOfType refuses arrays and objects, and the line is a fault.
            notes.lines.push_back("line " + std::to_string(lineNo) + ": an " + (v->is_array() ? "array" : "object") +
                                  " cannot be held as a value: kept as its JSON text");
            value = Variant(tnl::utf16FromUtf8(jsonText(*v)));
        }
        addItem(into, value, key);
    }
}

std::string writeJsonLines(const tnl::Tarnel& from) {
    tnl::Array<std::u16string> keys;
    tnl::Array<Variant> values;
    // Fills two parallel arrays, where the same index is one item, and returns how many there are.
    const std::int32_t n = from.Enumerate(keys, values);
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) {
        appendJsonItem(out, keys.elements()[static_cast<std::size_t>(i)],
                       values.elements()[static_cast<std::size_t>(i)]);
        out += '\n';
    }
    return out;
}

// --- CSV ---------------------------------------------------------------------------

namespace {

struct CsvField {
    std::string text;
    // Remembers that quotes were there even if nothing was between them. readCsv needs this to
    // tell "" (empty text) from nothing at all (Null).
    bool quoted = false;
};

// One RFC 4180 record from `at`, which it moves past the record's line break.
std::vector<CsvField> csvRecord(std::string_view bytes, std::size_t& at, std::size_t& lineNo) {
    // Starts with one field, so a blank line is a record of one empty field, and a comma at the
    // end leaves an empty last field. Callers check that bytes remain before calling, as otherwise
    // they would get such a record too.
    std::vector<CsvField> fields(1);
    // A quote that is never closed swallows the rest of the file, so its fault names the line
    // where the record began, not the last one.
    const std::size_t startLine = lineNo;
    while (at < bytes.size()) {
        const char c = bytes[at];
        CsvField& field = fields.back();
        // A quote opens a quoted field only as its first character. Further in, as in 5" pipe, it
        // is kept as ordinary text.
        if (c == '"' && field.text.empty() && !field.quoted) {
            field.quoted = true;
            ++at;
            for (;;) {
                if (at >= bytes.size()) throw ReadFault(startLine, "a quoted field runs to the end of the file");
                const char q = bytes[at++];
                if (q == '"') {
                    // Two quotes inside a quoted field stand for one; a single quote ends it.
                    if (at < bytes.size() && bytes[at] == '"') {
                        field.text += '"';
                        ++at;
                        continue;
                    }
                    break;
                }
                // Line breaks inside quotes belong to the text but still count, so later faults
                // name the right line.
                if (q == '\n') ++lineNo;
                field.text += q;
            }
            if (at < bytes.size() && bytes[at] != ',' && bytes[at] != '\r' && bytes[at] != '\n')
                throw ReadFault(lineNo, "text after a closing quote");
            continue;
        }
        ++at;
        if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n' || (c == '\r' && at < bytes.size() && bytes[at] == '\n')) {
            // Takes the LF of a CR LF pair along. A CR without an LF does not end a record and
            // stays in the text of an unquoted field.
            if (c == '\r') ++at;
            ++lineNo;
            return fields;
        } else if (field.quoted) {
            // Only a lone CR after the closing quote gets here; the other characters were refused
            // where the quote closed.
            throw ReadFault(lineNo, "text after a closing quote");
        } else {
            field.text += c;
        }
    }
    // The last record may end with the data instead of a line break.
    ++lineNo;
    return fields;
}

// `quote` forces quotes for text that would not need them. Otherwise they are added only around a
// comma, a quote or a line break, with quotes inside doubled.
void appendCsvField(std::string& out, std::string_view text, bool quote) {
    if (!quote && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// The 0-based column that `name` gives in `header`: a header name, else a
// 1-based number.
std::size_t csvColumn(const std::vector<CsvField>& header, const std::string& name, const char* role) {
    // Names come before numbers: if a column is headed "2", then "2" means that column wherever it
    // stands. Of several columns with the same name, the first is taken.
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i].text == name) return i;
    const auto number = integerFromText<std::size_t>(name);
    // Numbers count from 1, so "3" gives index 2, and "0" or one past the last column is a fault.
    if (number && *number >= 1 && *number <= header.size()) return *number - 1;
    throw ReadFault(1, std::string("no column ") + role + " \"" + name + "\": the header has " +
                           std::to_string(header.size()) + " columns");
}

}  // namespace

// The header decides how values are read: with a type column each goes through valueFromText,
// without one each is text or Null. As in readJsonLines, items before a fault have already been
// added.
void readCsv(std::string_view bytes, tnl::Tarnel& into, const CsvColumns& columns) {
    std::size_t at = 0;
    std::size_t lineNo = 1;
    // A UTF-8 byte order mark would otherwise become part of the first header name, and "key"
    // would not be recognised.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    // A file with no content holds no items and is no fault, even though it has no header.
    if (at >= bytes.size()) return;
    const std::vector<CsvField> header = csvRecord(bytes, at, lineNo);
    const auto headerIs = [&header](std::initializer_list<std::string_view> names) {
        return header.size() == names.size() &&
               std::equal(names.begin(), names.end(), header.begin(),
                          [](std::string_view name, const CsvField& field) { return field.text == name; });
    };
    // Which column holds what; `typed` when a type column says each value's type.
    std::optional<std::size_t> keyAt;
    std::size_t valueAt = 0;
    std::optional<std::size_t> typeAt;
    // Named columns take precedence over a known header, and then a type column is not consulted:
    // values come in as text or Null. A key column named without a value column has no effect.
    if (!columns.value.empty()) {
        if (!columns.key.empty()) keyAt = csvColumn(header, columns.key, "--key");
        valueAt = csvColumn(header, columns.value, "--value");
    } else if (headerIs({"key", "type", "value"})) {
        keyAt = 0;
        typeAt = 1;
        valueAt = 2;
    } else if (headerIs({"key", "value"})) {
        keyAt = 0;
        valueAt = 1;
    } else {
        throw ReadFault(1, "expected the header key,type,value (or key,value), found " + std::to_string(header.size()) +
                               " fields: give --value COLUMN (and --key COLUMN) to take the columns of another file");
    }
    while (at < bytes.size()) {
        // Kept from before the read, because csvRecord moves lineNo past the record, which may
        // span several lines.
        const std::size_t recordLine = lineNo;
        const std::vector<CsvField> fields = csvRecord(bytes, at, lineNo);
        // Also what makes the indexing by valueAt, typeAt and keyAt safe, as they were checked
        // against the header. A blank line has one field and so is a fault under a wider header.
        if (fields.size() != header.size())
            throw ReadFault(recordLine, "expected " + std::to_string(header.size()) +
                                            " fields, as the header has, found " + std::to_string(fields.size()));
        const CsvField& field = fields[valueAt];
        Variant value;
        if (typeAt) {
            const std::string& name = fields[*typeAt].text;
            const std::optional<VarType> type = typeFromName(name);
            if (!type) throw ReadFault(recordLine, "unknown type \"" + name + "\"");
            std::optional<Variant> typed = valueFromText(*type, field.text);
            if (!typed) throw ReadFault(recordLine, "\"" + field.text + "\" is not a " + name);
            value = std::move(*typed);
        } else {
            // An unquoted empty value is Null; a quoted one is empty text.
            value = field.text.empty() && !field.quoted ? Variant::null() : Variant(tnl::utf16FromUtf8(field.text));
        }
        addItem(into, value, keyAt ? tnl::utf16FromUtf8(fields[*keyAt].text) : std::u16string());
    }
}

std::string writeCsv(const tnl::Tarnel& from) {
    tnl::Array<std::u16string> keys;
    tnl::Array<Variant> values;
    const std::int32_t n = from.Enumerate(keys, values);
    // Must stay one of the headers readCsv knows, in this order, or the types would be lost on
    // reading back.
    std::string out = "key,type,value\r\n";
    for (std::int32_t i = 0; i < n; ++i) {
        const Variant& value = values.elements()[static_cast<std::size_t>(i)];
        appendCsvField(out, tnl::utf8FromUtf16(keys.elements()[static_cast<std::size_t>(i)]), false);
        out += ',';
        out += typeCodeName(static_cast<std::uint16_t>(value.type()));
        out += ',';
        // Text is always quoted, so that an empty text stays apart from Null.
        if (!value.isNull() && !value.isEmpty()) appendCsvField(out, exactText(value), value.isText());
        out += "\r\n";
    }
    return out;
}

// Copies stretches of ordinary characters in one go and breaks them only for characters that need
// an escape. `from` marks the start of the stretch not yet written.
std::string escapeForTerminal(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    const auto flush = [&](std::size_t to) {
        if (to > from) tnl::appendUtf8FromUtf16(out, text.substr(from, to - from));
        // Steps over the character at `to`, which the caller writes as an escape. After the final
        // flush this lies past the end and is not used again.
        from = to + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Stops at control characters (below 0x20, and 0x7F to 0x9F), which a terminal might act
        // on, at surrogates, and at the backslash, which is doubled so that a real one cannot be
        // mistaken for the start of an escape.
        if (c >= 0x20 && c != u'\\' && !(c >= 0x7F && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF)) continue;
        // A surrogate pair is one character, written as it is.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Skips the second half as well, so the pair stays whole within the stretch and is
            // converted to UTF-8 together.
            ++i;
            continue;
        }
        flush(i);
        // The longest escape is a backslash, 'u' and four hex digits, which with the ending NUL
        // takes 7 bytes.
        char buffer[8];
        switch (c) {
            case u'\\':
                out += "\\\\";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\n':
                out += "\\n";
                break;
            default:
                // A lone U+DC80 to U+DCFF stands for a byte of a file name that is no UTF-8.
                if (c >= 0xDC80 && c <= 0xDCFF) {
                    // The low byte is the file name's byte: U+DCE9 is written \xe9.
                    std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(c - 0xDC00));
                } else {
                    std::snprintf(buffer, sizeof buffer, c < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
                }
                out += buffer;
        }
    }
    flush(text.size());
    return out;
}

}  // namespace tarnel_tool
