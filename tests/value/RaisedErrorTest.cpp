// RaisedError's number, source and description as callers meet them: one
// table across the classes, so that every source follows the rule written in
// RaisedError.h (the public class, a member only where the description is
// fixed), and the numbers in descriptions are written in full at the ends
// of their ranges.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/Array.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"

namespace tnl {
namespace {

using test::show;

// An object whose default value is the base class's: it has none to give.
class NoValue final : public Object {
  public:
    std::u16string typeName() const override { return u"NoValue"; }
    bool hasDefaultValue() const override { return true; }
};

struct Case {
    const char* name;
    std::function<void()> call;
    std::int32_t number;
    std::u16string source;
    std::u16string description;  // empty: not checked beyond being non-empty
};

TEST(RaisedError, SourceNamesThePublicClassAndTheMemberOnlyWhereTheDescriptionIsFixed) {
    const std::uint32_t codePage = systemCodePage();
    Tarnel three;
    three.Add(u"a");
    three.Add(u"b");
    three.Add(u"c");
    Collection empty;
    const Case cases[] = {
        {"Tarnel position below the range", [&] { (void)three.ValueAt(INT32_MIN); }, errSubscriptOutOfRange, u"Tarnel",
         u"Subscript out of range: expected a position from 1 to 3, found -2147483648"},
        {"Tarnel position past the end", [&] { (void)three.keyForIndex(INT32_MAX); }, errSubscriptOutOfRange, u"Tarnel",
         u"Subscript out of range: expected a position from 1 to 3, found 2147483647"},
        {"Append of a number", [&] { three.Append(Variant(std::int32_t{5})); }, errInvalidArgument, u"Tarnel.Append",
         u"invalid argument"},
        {"Collection position", [&] { empty.Item(Variant(std::int32_t{1})); }, errSubscriptOutOfRange, u"Collection",
         u"Subscript out of range: expected a position, but the collection is empty (found 1)"},
        {"Collection absent key", [&] { empty.Item(Variant(u"k")); }, errInvalidArgument, u"Collection", u""},
        {"Variant text as a number", [] { (void)Variant(u"x").toLong(); }, errTypeMismatch, u"Variant", u""},
        {"Array index", [] { (void)Array<Variant>(-2, -2)[INT32_MIN]; }, errSubscriptOutOfRange, u"Array",
         u"Subscript out of range: expected an index from -2 to -2, found -2147483648"},
        {"Object without a default value", [] { (void)Variant(std::make_shared<NoValue>()).toLong(); }, errTypeMismatch,
         u"Object", u""},
        {"Code page not converted", [] { setSystemCodePage(UINT32_MAX); }, errInvalidArgument, u"CodePage",
         u"Invalid procedure call or argument: expected a code page this system converts (1252, "
         u"65001), found "
         u"4294967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "raised nothing";
        } catch (const RaisedError& e) {
            EXPECT_EQ(e.number(), c.number);
            EXPECT_EQ(show(e.source()), show(c.source));
            if (c.description.empty())
                EXPECT_FALSE(e.description().empty());
            else
                EXPECT_EQ(show(e.description()), show(c.description));
        }
    }
    EXPECT_EQ(systemCodePage(), codePage);
}

}  // namespace
}  // namespace tnl
