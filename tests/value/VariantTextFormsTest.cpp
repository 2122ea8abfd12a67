// Text forms and conversions of Variant values, checked row by row against the
// table of what the OLE Automation runtime gives (tests/data/ole-text-forms.tsv),
// plus rows of our own in the same notation for cases the table leaves out:
// here, and at the end of the file after the line that says so.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>

namespace {

using tnl::Variant;

// All cells stay as text until the test runs. The type cell is a decimal type code that decides
// how input is read, and expected holds a quoted string, a number or "raises N", depending on
// operation.
struct Row {
    std::string type, input, operation, expected;
    // rowName turns this into the test's name, so it must differ between rows of one suite.
    std::string where;  // "line N" of the table, or "extra N"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.where << ": " << row.type << ' ' << row.input << ' ' << row.operation << ' ' << row.expected;
}

std::optional<std::u16string> jsonString(std::string_view s) {
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
    s = s.substr(1, s.size() - 2);
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) return std::nullopt;  // the table holds ASCII only
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text escapes
        // nothing and is refused.
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case 't':
                out.push_back(u'\t');
                break;
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 'b':
                out.push_back(u'\b');
                break;
            case 'f':
                out.push_back(u'\f');
                break;
            case '"':
            case '\\':
            case '/':
                out.push_back(static_cast<char16_t>(s[i]));
                break;
            case 'u': {
                unsigned unit = 0;
                if (i + 4 >= s.size()) return std::nullopt;
                const auto r = std::from_chars(s.data() + i + 1, s.data() + i + 5, unit, 16);
                if (r.ptr != s.data() + i + 5) return std::nullopt;
                out.push_back(static_cast<char16_t>(unit));
                // Moves to the last digit only; the loop's own increment steps past it.
                i += 4;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Accepts a cell only if the whole of it is one number that fits T, so "12x", an empty cell, or
// 70000 read as a 16-bit value all give nothing. The plus sign is dropped first because from_chars
// does not take one.
template <class T>
std::optional<T> number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    T value{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return value;
}

// A C literal as a double: NaN, +Inf/-Inf, a quotient "1.0/3.0", a number.
std::optional<double> doubleLiteral(std::string_view s) {
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "+Inf" || s == "Inf") return std::numeric_limits<double>::infinity();
    if (s == "-Inf") return -std::numeric_limits<double>::infinity();
    // The division is done in double, so a row can ask for the double nearest to one third without
    // spelling out its digits.
    if (const std::size_t slash = s.find('/'); slash != std::string_view::npos) {
        const auto a = number<double>(s.substr(0, slash));
        const auto b = number<double>(s.substr(slash + 1));
        if (!a || !b) return std::nullopt;
        return *a / *b;
    }
    return number<double>(s);
}

// The f suffix is required, and is removed because number would reject the leftover character.
// Parsing straight to float rounds once, where going through double could round twice.
std::optional<float> floatLiteral(std::string_view s) {
    if (s.empty() || s.back() != 'f') return std::nullopt;
    s.remove_suffix(1);
    if (s == "NaN") return std::numeric_limits<float>::quiet_NaN();
    return number<float>(s);
}

// Hex input is a 32-bit pattern read as signed: 0x80020004 is 2147614724, which becomes
// -2147352572. Decimal input keeps all 64 bits, which Currency needs.
std::optional<std::int64_t> integerLiteral(std::string_view s) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::uint64_t u = 0;
        const auto r = std::from_chars(s.data() + 2, s.data() + s.size(), u, 16);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size() || u > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    }
    return number<std::int64_t>(s);
}

// The Variant a row describes, or nothing when the row cannot be read.
std::optional<Variant> makeValue(const Row& row) {
    const auto number16 = number<std::uint16_t>(row.type);
    if (!number16) return std::nullopt;
    const tnl::VarType code = static_cast<tnl::VarType>(*number16);
    const std::string_view in = row.input;
    if (code == tnl::VarType::Empty || code == tnl::VarType::Null) {
        // These two types carry no value, so their input cell must be the placeholder dash.
        if (in != "-") return std::nullopt;
        return code == tnl::VarType::Empty ? Variant() : Variant::null();
    }
    if (code == tnl::VarType::String) {
        const auto text = jsonString(in);
        if (!text) return std::nullopt;
        return Variant(*text);
    }
    if (code == tnl::VarType::Single) {
        const auto f = floatLiteral(in);
        if (!f) return std::nullopt;
        return Variant(*f);
    }
    if (code == tnl::VarType::Double || code == tnl::VarType::Date || code == tnl::VarType::Decimal) {
        const auto d = doubleLiteral(in);
        if (!d) return std::nullopt;
        if (code == tnl::VarType::Double) return Variant(*d);
        if (code == tnl::VarType::Date) return Variant::date(*d);
        // A double that fromDouble cannot turn into a Decimal makes the row unreadable, which the
        // test reports as a failure.
        const auto dec = tnl::Decimal::fromDouble(*d);
        if (!dec) return std::nullopt;
        return Variant(*dec);
    }
    // The types left all take an integer. The casts below do not check the range, so a row must
    // give a value that fits its type.
    const auto i = integerLiteral(in);
    if (!i) return std::nullopt;
    switch (code) {
        case tnl::VarType::Integer:
            return Variant(static_cast<std::int16_t>(*i));
        case tnl::VarType::Long:
            return Variant(static_cast<std::int32_t>(*i));
        case tnl::VarType::Currency:
            // The input is the scaled integer, in ten-thousandths: -12345 stands for -1.2345.
            return Variant::currency(*i);
        case tnl::VarType::Error:
            return Variant::error(static_cast<std::int32_t>(*i));
        case tnl::VarType::Boolean:
            return Variant::boolean(static_cast<std::int16_t>(*i));
        case tnl::VarType::Byte:
            return Variant(static_cast<std::uint8_t>(*i));
        default:
            return std::nullopt;
    }
}

std::vector<Row> tableRows() {
    std::vector<Row> rows;
    std::ifstream in(TARNEL_TEST_DATA_DIR "/ole-text-forms.tsv");
    std::string line;
    bool own = false;  // past the line that opens the rows of our own
    // Skipped lines are counted too, so the number in a test's name is the real line in the table.
    for (int number = 1; std::getline(in, line); ++number) {
        // The marker is itself a # line, so it has to be looked at before the next statement skips
        // such lines.
        if (line.rfind("# Rows of our own", 0) == 0) own = true;
        if (line.empty() || line[0] == '#' || line.rfind("type_code", 0) == 0) continue;
        Row row;
        std::istringstream fields(line);
        std::getline(fields, row.type, '\t');
        std::getline(fields, row.input, '\t');
        std::getline(fields, row.operation, '\t');
        // The last cell runs to the end of the line rather than to a tab.
        std::getline(fields, row.expected);
        row.where = (own ? "own line " : "line ") + std::to_string(number);
        rows.push_back(row);
    }
    return rows;
}

// Cases the runtime's table leaves out, in its notation. Type 14 inputs are
// doubles turned into Decimals.
std::vector<Row> extraRows() {
    // Several rows sit on rounding edges. Halves go to the even neighbour, so 2.5 gives 2 and 3.5
    // gives 4, but "0.5000000000000000001" must give 1, which would be lost if the text went
    // through a double. Likewise -2147483648.5 rounds to the lowest Long, while -2147483648.6 goes
    // past it and raises 6. For dates before day zero the fraction still counts forward from
    // midnight: -1.25 is 06:00 on 12/29/1899.
    const std::vector<std::vector<std::string>> cells = {
        {"5", "-1e-5", "to_text", "\"-1E-05\""},
        {"5", "1.5e-7", "to_text", "\"1.5E-07\""},
        {"5", "-Inf", "to_text", "\"-INF\""},
        {"5", "0.1", "to_text", "\"0.1\""},
        {"5", "123.456", "to_text", "\"123.456\""},
        {"5", "999999999999999.9", "to_text", "\"1E+15\""},
        {"4", "1e-5f", "to_text", "\"1E-05\""},
        {"4", "1234567.0f", "to_text", "\"1234567\""},
        {"4", "16777216.0f", "to_text", "\"1.677722E+07\""},
        {"6", "-12345", "to_text", "\"-1.2345\""},
        {"6", "-9223372036854775808", "to_text", "\"-922337203685477.5808\""},
        {"6", "10000", "to_text", "\"1\""},
        {"7", "-1.25", "to_text", "\"12/29/1899 06:00:00\""},
        {"7", "-0.5", "to_text", "\"12:00:00\""},
        {"7", "2958465.0", "to_text", "\"12/31/9999\""},
        {"7", "-657434.0", "to_text", "\"01/01/0100\""},
        {"7", "0.99999999999", "to_text", "\"12/31/1899\""},
        {"7", "45000.75", "to_text", "\"03/15/2023 18:00:00\""},
        {"7", "3e6", "to_text", "raises 6"},
        {"7", "NaN", "to_text", "raises 6"},
        {"11", "-1", "to_text", "\"True\""},
        {"10", "5", "to_text", "\"Error 5\""},
        {"10", "0x80020004", "to_text", "\"Error -2147352572\""},
        {"14", "-12.5", "to_text", "\"-12.5\""},
        {"0", "-", "to_text", "\"\""},
        {"8", "\"&O17\"", "to_long", "15"},
        {"8", "\"&h1f\"", "to_long", "31"},
        {"8", "\"&O37777777777\"", "to_long", "-1"},
        {"8", "\"&H100000000\"", "to_long", "raises 6"},
        {"8", "\"&H\"", "to_long", "raises 13"},
        {"8", "\"&O8\"", "to_long", "raises 13"},
        {"8", "\"1e3\"", "to_long", "1000"},
        {"8", "\".5\"", "to_long", "0"},
        {"8", "\"3.5\"", "to_long", "4"},
        {"8", "\"0.5000000000000000001\"", "to_long", "1"},
        {"8", "\"2.4999999999999999999\"", "to_long", "2"},
        {"8", "\"-2147483648\"", "to_long", "-2147483648"},
        {"8", "\"-2147483649\"", "to_long", "raises 6"},
        {"8", "\"00000000000000000042\"", "to_long", "42"},
        {"8", "\"1e999999999999999\"", "to_long", "raises 6"},
        {"8", "\"1e-999999999999999\"", "to_long", "0"},
        {"8", "\"\"", "to_long", "raises 13"},
        {"8", "\"-\"", "to_long", "raises 13"},
        {"8", "\"1e\"", "to_long", "raises 13"},
        {"8", "\"1 2\"", "to_long", "raises 13"},
        {"8", "\"\\f5\"", "to_long", "raises 13"},
        {"8", "\"--5\"", "to_long", "raises 13"},
        {"6", "-25000", "to_long", "-2"},
        {"6", "-35000", "to_long", "-4"},
        {"6", "-9223372036854775808", "to_long", "raises 6"},
        {"14", "2.5", "to_long", "2"},
        {"14", "3.5", "to_long", "4"},
        {"14", "-2147483648.5", "to_long", "-2147483648"},
        {"14", "1e20", "to_long", "raises 6"},
        {"5", "-2147483648.5", "to_long", "-2147483648"},
        {"5", "-2147483648.6", "to_long", "raises 6"},
        {"5", "+Inf", "to_long", "raises 6"},
        {"0", "-", "to_long", "0"},
    };
    std::vector<Row> rows;
    // Names follow position, so a row inserted in the middle renumbers those after it.
    for (std::size_t i = 0; i < cells.size(); ++i)
        rows.push_back({cells[i][0], cells[i][1], cells[i][2], cells[i][3], "extra " + std::to_string(i + 1)});
    return rows;
}

// Holds no state; it ties the test body to the two row sources instantiated at the end.
class OleTextForms : public testing::TestWithParam<Row> {};

TEST_P(OleTextForms, MatchesRow) {
    const Row& row = GetParam();
    const std::optional<Variant> value = makeValue(row);
    // An unreadable row fails here instead of being passed over, and value may be dereferenced
    // from here on.
    ASSERT_TRUE(value.has_value()) << "input not understood";
    // Needed because the branches below treat whatever is neither to_text nor to_double as
    // to_long.
    ASSERT_TRUE(row.operation == "to_text" || row.operation == "to_long" || row.operation == "to_double")
        << "unknown operation";
    const bool toText = row.operation == "to_text";
    const bool toDouble = row.operation == "to_double";

    // An expected text starts with a quote, so it cannot be mistaken for this form.
    if (row.expected.rfind("raises ", 0) == 0) {
        // The :: is required: the local variable is already in scope in its own initializer and
        // hides the function template. substr(7) drops "raises ".
        const auto number = ::number<int>(std::string_view(row.expected).substr(7));
        ASSERT_TRUE(number.has_value());
        try {
            if (toText)
                (void)value->toText();
            else if (toDouble)
                (void)value->toDouble();
            else
                (void)value->toLong();
            // Reached only if the conversion returned normally. An exception of another type is
            // not caught below and is left to GoogleTest.
            FAIL() << "no error raised";
        } catch (const tnl::RaisedError& e) {
            EXPECT_EQ(e.number(), *number);
        }
        return;
    }
    if (toText) {
        const auto expected = jsonString(row.expected);
        ASSERT_TRUE(expected.has_value()) << "expected text not understood";
        // Both sides are converted to UTF-8 so that a mismatch prints as readable text.
        EXPECT_EQ(tnl::utf8FromUtf16(value->toText()), tnl::utf8FromUtf16(*expected));
    } else if (toDouble) {
        const auto expected = doubleLiteral(row.expected);
        ASSERT_TRUE(expected.has_value()) << "expected number not understood";
        // The comparison is exact, with no tolerance, so the expected cell must parse to the very
        // same double.
        EXPECT_EQ(value->toDouble(), *expected);
    } else {
        const auto expected = number<std::int32_t>(row.expected);
        ASSERT_TRUE(expected.has_value()) << "expected number not understood";
        EXPECT_EQ(value->toLong(), *expected);
    }
}

// GoogleTest allows no spaces in parameter names, so "extra 12" becomes "extra_12".
std::string rowName(const testing::TestParamInfo<Row>& info) {
    std::string name = info.param.where;
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

// The prefix keeps the two sources apart in test names and filters, as in
// Table/OleTextForms.MatchesRow/line_12.
INSTANTIATE_TEST_SUITE_P(Table, OleTextForms, testing::ValuesIn(tableRows()), rowName);
INSTANTIATE_TEST_SUITE_P(Extra, OleTextForms, testing::ValuesIn(extraRows()), rowName);

}  // namespace
