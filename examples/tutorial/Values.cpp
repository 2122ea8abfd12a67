// The value layer as the class pages quote it: Variant, Array, Decimal and
// RaisedError.
#include <cstdint>
#include <optional>
#include <string>

#include <tarnel/Tarnel.h>

#include "Expect.h"

int main() {
    using namespace tnl;

    //! [variant]
    Variant count = 12;       // Long
    Variant price = 2.5;      // Double
    Variant name = u"pears";  // String (UTF-16)
    Variant fromUtf8 = Variant::fromUtf8("pêche");
    Variant money = Variant::currency(125000);  // 12.5, scaled by 10000
    Variant nothing = Variant::null();

    std::u16string shown = price.toText();               // "2.5": invariant locale, whatever the machine's
    std::int32_t rounded = Variant(2.5).toLong();        // 2: half to even
    std::int32_t parsed = Variant(u"(1,234)").toLong();  // -1234
    bool numberFirst = isLess(count, name);              // a number orders before any text
    bool nullEqual = isEqual(nothing, nothing);          // false: Null compares with nothing
    //! [variant]
    EXPECT(count.type() == VarType::Long);
    EXPECT(shown == u"2.5");
    EXPECT(rounded == 2);
    EXPECT(parsed == -1234);
    EXPECT(numberFirst);
    EXPECT(!nullEqual);
    EXPECT(fromUtf8.toText() == u"p\u00eache");
    EXPECT(money.toText() == u"12.5");

    //! [array]
    Array<Variant> row(1, 3);  // indexes 1..3, each Empty
    row[1] = u"a";
    row[3] = 3.5;
    std::int32_t last = row.upperBound();  // 3
    bool refused = false;
    try {
        row[4] = 0;  // outside the bounds
    } catch (const RaisedError& e) {
        refused = e.number() == errSubscriptOutOfRange;  // 9
    }
    Variant held = row;  // a Variant holds the array by value: type Variant | Array
    //! [array]
    EXPECT(last == 3);
    EXPECT(refused);
    EXPECT(held.type() == (VarType::Variant | VarType::Array));

    //! [decimal]
    Decimal exact = Decimal::fromInt64(125);
    exact.scale = 2;  // 1.25: 125 scaled by 10^-2
    std::optional<Decimal> near = Decimal::fromDouble(1.25);
    bool sameValue = near && compareValue(exact, *near) == 0;  // by value, whatever the scale
    std::u16string text = Variant::decimal(exact).toText();    // "1.25"
    //! [decimal]
    EXPECT(sameValue);
    EXPECT(text == u"1.25");

    //! [raisederror]
    Tarnel empty;
    std::int32_t number = 0;
    std::u16string source, description;
    std::string line;
    try {
        empty.remove(u"absent");
    } catch (const RaisedError& e) {
        number = e.number();            // 5, ErrorNumber::invalidArgument: no item has that key
        source = e.source();            // the public class that was called
        description = e.description();  // what went wrong, in words
        line = e.what();                // "source: description (error 5)", UTF-8
    }
    //! [raisederror]
    EXPECT(number == errInvalidArgument);
    EXPECT(!source.empty());
    EXPECT(!description.empty());
    EXPECT(line.find('5') != std::string::npos);
    return tutorial::outcome();
}
