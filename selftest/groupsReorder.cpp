// Check groups for sorting by value (testSort), the key-tree walk against
// SortedByKey (testKeyTree), and changing a key and moving items
// (testRekeyAndMove).
#include <string_view>

#include "selftest/modTarnelTests.h"

namespace tnl::modTarnelTests {

namespace {

// The pieces of `text` between CR LF pairs, empty pieces skipped, each
// followed by "|".
std::u16string nonEmptyLinesBarred(std::u16string_view text) {
    constexpr std::u16string_view crLf = u"\r\n";
    std::u16string out;
    std::size_t start = 0;
    for (;;) {
        // A text ending in CR LF leaves start at text.size(), where find gives npos and substr an
        // empty piece, so the loop ends without adding a bar. For a, CR LF, CR LF, b the pieces
        // are "a", "" and "b", and the result is "a|b|".
        const std::size_t end = text.find(crLf, start);
        const std::u16string_view piece =
            text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
        if (!piece.empty()) {
            out += piece;
            out += u'|';
        }
        if (end == std::u16string_view::npos) break;
        start = end + crLf.size();
    }
    return out;
}

}  // namespace

void testSort(Recorder& r) {
    Tarnel c;
    // Values go in as delta, alpha, charlie, so neither sort direction matches the order of
    // adding.
    c.Add(u"delta", u"d");
    c.Add(u"alpha", u"a");
    c.Add(u"charlie", u"c");

    r.check(u"Sort ok", c.Sort(false));
    r.checkEqual(u"Sort asc first", c.Item(std::int16_t{1}), u"alpha");
    r.checkEqual(u"Sort asc last", c.Item(std::int16_t{3}), u"delta");
    // This sort starts from the ascending order left above, so it has to reverse it.
    r.check(u"Sort desc ok", c.Sort(true));
    r.checkEqual(u"Sort desc first", c.Item(std::int16_t{1}), u"delta");
}

void testKeyTree(Recorder& r) {
    Tarnel c;
    for (const std::u16string_view name : {u"delta", u"alpha", u"foxtrot", u"charlie", u"bravo"}) {
        std::u16string value(name);
        // Each value is its key plus "V", so a sort that moved keys without their values would
        // show.
        value += u'V';
        c.Add(value, name);
    }
    c.Add(u"keylessV", u"");

    // Reading the bounds is part of the check: a walk with no bounds ends the run here.
    const Array<std::u16string> treeKeys = c.TreeKeysInOrder();
    // Taken before SortedByKey, while the items still stand in the order added, so the sorted text
    // must come from the keys and not from positions.
    std::u16string treeText;
    for (std::int32_t i = treeKeys.lowerBound(); i <= treeKeys.upperBound(); ++i) {
        treeText += treeKeys[i];
        treeText += u'|';
    }
    r.checkEqual(u"TreeKeysInOrder", treeText, u"alpha|bravo|charlie|delta|foxtrot|");

    c.SortedByKey(false);
    // The keyless item has no place in treeText; skipping empty pieces keeps a blank line for it
    // from breaking the match.
    r.checkEqual(u"SortedByKey equals tree", nonEmptyLinesBarred(c.dumpKeys()), treeText);
    r.checkEqual(u"SortedByKey value tracks key", c.Item(u"alpha"), u"alphaV");
    // It was added last, so only the sort can have brought it to position 1.
    r.checkEqual(u"SortedByKey keyless first", c.Item(std::int16_t{1}), u"keylessV");

    c.SortedByKey(true);
    r.checkEqual(u"SortedByKey desc first", c.keyForIndex(1), u"foxtrot");
}

void testRekeyAndMove(Recorder& r) {
    Tarnel c;
    c.Add(u"v1", u"one");
    c.Add(u"v2", u"two");
    c.Add(u"v3", u"three");

    // The two keys differ only in case, so the checks below hold only if keys are compared
    // case-sensitively.
    r.check(u"changeKey ok", c.changeKey(u"two", u"TWO"));
    r.check(u"changeKey new exists", c.keyExists(u"TWO"));
    r.check(u"changeKey old gone", !c.keyExists(u"two"));
    r.checkEqual(u"changeKey value kept", c.Item(u"TWO"), u"v2");
    r.checkEqual(u"changeKey pos kept", c.indexForKey(u"TWO"), std::int16_t{2});
    // The order one, TWO, three becomes TWO, three, one.
    r.check(u"changeIndex ok", c.changeIndex(1, 3));
    r.checkEqual(u"changeIndex moved", c.keyForIndex(3), u"one");

    Tarnel d;
    d.Add(u"x", u"");
    d.Add(u"y", u"yk");
    d.Add(u"z", u"");
    d.changeIndex(1, 3);
    r.checkEqual(u"changeIndex keyless stays keyless", d.keyForIndex(3), u"");
}

}  // namespace tnl::modTarnelTests
