// Check groups for reading by key and by position, reading keys back and
// finding positions (testAccess), and for replacing values in place through
// SetValueAt and the assignment form of Item (testValueUpdates).
#include "selftest/modTarnelTests.h"

namespace tnl::modTarnelTests {

// Three items, the last with an empty key, are read by key and by position. Positions count from
// 1, and text selects by key while an Integer selects by position.
void testAccess(Recorder& r) {
    Tarnel c;
    c.Add(u"alpha", u"a");
    c.Add(u"bravo", u"b");
    c.Add(u"charlie", u"");

    r.checkEqual(u"item by key", c.Item(u"b"), u"bravo");
    r.checkEqual(u"item by index", c.Item(std::int16_t{1}), u"alpha");
    const Variant viaDefaultMember = c[u"a"];
    r.checkEqual(u"default member", viaDefaultMember, u"alpha");
    r.checkEqual(u"keyForIndex keyed", c.keyForIndex(2), u"b");
    // The third item was added with an empty key, so its position is valid and reads back as empty
    // text.
    r.checkEqual(u"keyForIndex keyless empty", c.keyForIndex(3), u"");
    r.checkEqual(u"indexForKey", c.indexForKey(u"b"), std::int16_t{2});
    // Since positions start at 1, 0 can stand for a key that was not found.
    r.checkEqual(u"indexForKey missing 0", c.indexForKey(u"nope"), std::int16_t{0});
    r.checkEqual(u"First", c.First(), u"alpha");
    r.checkEqual(u"Last", c.Last(), u"charlie");
    r.checkEqual(u"ValueAt 2", c.ValueAt(2), u"bravo");
    // 8 is VarType::String, the kind a Variant takes from a text literal.
    r.checkEqual(u"VarTypeAt string", c.VarTypeAt(1), std::int32_t{8});
}

void testValueUpdates(Recorder& r) {
    Tarnel c;
    c.Add(std::int16_t{10}, u"a");
    c.Add(std::int16_t{20}, u"b");
    c.Add(std::int16_t{30}, u"c");

    // Only the value at position 2 changes, from 20 to 999; the next two checks pin its key and
    // position.
    c.SetValueAt(std::int32_t{2}, std::int16_t{999});
    r.checkEqual(u"SetValueAt value", c.Item(std::int16_t{2}), std::int16_t{999});
    r.checkEqual(u"SetValueAt key kept", c.keyForIndex(2), u"b");
    r.checkEqual(u"SetValueAt pos kept", c.indexForKey(u"b"), std::int16_t{2});

    c.Item(u"a", 0, std::int16_t{111});
    r.checkEqual(u"Let by key value", c.Item(u"a"), std::int16_t{111});
    r.checkEqual(u"Let by key pos kept", c.indexForKey(u"a"), std::int16_t{1});

    // No item has this key yet, so the assignment adds one and the count goes from 3 to 4.
    c.Item(u"newk", 0, std::int16_t{555});
    r.checkEqual(u"Let upsert count", c.Count(), std::int16_t{4});
    r.checkEqual(u"Let upsert value", c.Item(u"newk"), std::int16_t{555});

    // Position 1 holds 111 from the write by key above; this replaces it with 7 and leaves key "a"
    // attached.
    c.Item(std::int16_t{1}, 0, std::int16_t{7});
    r.checkEqual(u"Let by index value", c.Item(std::int16_t{1}), std::int16_t{7});
    r.checkEqual(u"Let by index key kept", c.keyForIndex(1), u"a");
}

}  // namespace tnl::modTarnelTests
