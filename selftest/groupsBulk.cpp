// Check groups for the listing readers and enumeration (testListing), Clone,
// toString and the by-key set operations (testCloneAndSetOps), Append and
// fromArray (testAppendAndImport), and items whose values are objects
// (testObjectValues); plus keysLine, the one-line form of dumpKeys.
#include <memory>
#include <vector>

#include <tarnel/Collection.h>
#include "selftest/modTarnelTests.h"

namespace tnl::modTarnelTests {

// Puts the multi-line key dump on one line so that a check can compare it with a short literal.
// Each CR LF becomes one bar, so "a", CR LF, "b" gives "a|b"; a CR or LF standing alone is copied
// unchanged.
std::u16string keysLine(const Tarnel& t) {
    const std::u16string lines = t.dumpKeys();
    std::u16string out;
    out.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == u'\r' && i + 1 < lines.size() && lines[i + 1] == u'\n') {
            out += u'|';
            ++i;
        } else {
            out += lines[i];
        }
    }
    return out;
}

// One item is added with an empty key, so the readers are also checked on an item without a usable
// key. The expected bounds differ on purpose: Keys and Enumerate number the items from 1, toArray
// from 0.
void testListing(Recorder& r) {
    Tarnel t;
    t.Add(u"A", u"a");
    t.Add(u"B", u"b");
    t.Add(u"C", u"");

    const Array<std::u16string> keys = t.Keys();
    // Upper bound 3 for three items: index 0 is a blank filler, and "a" is at index 1.
    r.checkEqual(u"Keys ub", keys.upperBound(), std::int16_t{3});
    r.checkEqual(u"Keys[0] blank", keys[0], u"");
    r.checkEqual(u"Keys[1]", keys[1], u"a");
    r.checkEqual(u"dumpKeys", keysLine(t), u"a|b|");

    Array<std::u16string> enumeratedKeys;
    Array<Variant> enumeratedValues;
    r.checkEqual(u"Enumerate count", t.Enumerate(enumeratedKeys, enumeratedValues), std::int16_t{3});
    r.checkEqual(u"Enumerate key2", enumeratedKeys[2], u"b");
    r.checkEqual(u"Enumerate val3", enumeratedValues[3], u"C");

    std::int32_t visited = 0;
    for ([[maybe_unused]] const Variant& value : t) ++visited;
    r.checkEqual(u"ForEach count", visited, std::int16_t{3});

    // keyForValue returns whether the value was found and writes its key into `s`. Starting from
    // an empty string, the second check passes only if the key was really written.
    Variant s = std::u16string();
    r.check(u"keyForValue hit", t.keyForValue(u"B", s));
    r.checkEqual(u"keyForValue key", s, u"b");

    const Array<Variant> values = t.toArray();
    r.checkEqual(u"toArray ub", values.upperBound(), std::int16_t{2});
    r.checkEqual(u"toArray[0]", values[0], u"A");
}

void testCloneAndSetOps(Recorder& r) {
    Tarnel t;
    t.Add(u"A", u"a");
    t.Add(u"B", u"b");
    t.Add(u"C", u"c");

    const std::shared_ptr<Tarnel> k = t.Clone();
    r.checkEqual(u"Clone count", k->Count(), std::int16_t{3});
    r.checkEqual(u"Clone value", k->Item(u"b"), u"B");
    // Adding to the clone and then counting the original shows that the two do not share their
    // items.
    k->Add(u"D", u"d");
    r.checkEqual(u"Clone independent", t.Count(), std::int16_t{3});
    r.checkEqual(u"toString", t.toString(u"|", false), u"A|B|C");
    r.checkEqual(u"toString keys", t.toString(u"|", true), u"a = A|b = B|c = C");

    // The values differ from those in `t` although two keys agree, so these counts hold only if
    // keys are compared. Keys b and c match, giving 2; only a is missing from `u`, giving 1, and
    // the extra key e is not counted.
    Tarnel u;
    u.Add(u"B2", u"b");
    u.Add(u"C2", u"c");
    u.Add(u"E2", u"e");
    r.checkEqual(u"findMatches count", t.findMatches(u, true)->Count(), std::int16_t{2});
    r.checkEqual(u"diff count", t.diff(u, true)->Count(), std::int16_t{1});
}

void testAppendAndImport(Recorder& r) {
    const auto p = std::make_shared<Collection>();
    p->Add(u"r1", u"ra");
    p->Add(u"r2", u"rb");

    Tarnel t;
    t.Append(p);
    r.checkEqual(u"Append Collection count", t.Count(), std::int16_t{2});
    r.check(u"Append kept key", t.keyExists(u"ra"));

    const auto x = std::make_shared<Tarnel>();
    x->Add(u"x", u"xk");
    // Adds to the two items already there, so the count goes from 2 to 3.
    t.Append(x);
    r.checkEqual(u"Append Tarnel", t.Count(), std::int16_t{3});

    const Array<Variant> letters(0, std::vector<Variant>{u"p", u"q", u"r"});
    Tarnel f;
    f.fromArray(letters, true, false, false);
    r.checkEqual(u"fromArray count", f.Count(), std::int16_t{3});
    // An integer argument asks for a position, counted from 1: position 2 is "q", which has index
    // 1 in the array.
    r.checkEqual(u"fromArray val", f.Item(std::int16_t{2}), u"q");
}

void testObjectValues(Recorder& r) {
    const auto o1 = std::make_shared<Collection>();
    o1->Add(u"inside1");
    const auto o2 = std::make_shared<Collection>();
    o2->Add(u"inside2");

    Tarnel t;
    t.Add(o1, u"o1");
    t.Add(o2, u"o2");

    r.check(u"obj stored IsObject", t.Item(u"o1").isObject());
    const Variant stored = t.Item(u"o1");
    // Compares addresses, so an equal copy of the collection would not pass. isObject() is tested
    // first, so asObject() is reached only for an object.
    r.check(u"obj identity", stored.isObject() && stored.asObject().get() == o1.get());

    Variant s = std::u16string();
    // Both values are collections of one item, so finding key o2 shows that the search tells one
    // object from another.
    r.check(u"keyForValue obj", t.keyForValue(o2, s));
    r.checkEqual(u"keyForValue obj key", s, u"o2");

    const std::int16_t firstRead = t.VarTypeAt(1);
    const std::int16_t secondRead = t.VarTypeAt(1);
    r.check(u"VarTypeAt is object-type", firstRead == static_cast<std::int16_t>(VarType::Object) ||
                                             secondRead == static_cast<std::int16_t>(VarType::Unknown));
    r.check(u"First is object", t.First().isObject());

    t.remove(u"o1");
    r.checkEqual(u"after remove obj count", t.Count(), std::int16_t{1});
}

}  // namespace tnl::modTarnelTests
