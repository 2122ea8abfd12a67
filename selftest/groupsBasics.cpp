// Check groups for the empty state, adding, the key test, duplicate keys,
// CreateKey and Clear (testBasics), and for the two key options
// (testKeyOptions).
#include <tarnel/value/RaisedError.h>
#include "selftest/modTarnelTests.h"

namespace tnl::modTarnelTests {

void testBasics(Recorder& r) {
    Tarnel t;
    r.check(u"new isEmpty", t.isEmpty());
    r.checkEqual(u"new count", t.Count(), std::int16_t{0});

    t.Add(u"A", u"a");
    t.Add(u"B", u"b");
    t.Add(u"C", u"");
    r.checkEqual(u"count after add", t.Count(), std::int16_t{3});
    r.check(u"not empty", !t.isEmpty());
    r.check(u"keyExists a", t.keyExists(u"a"));
    r.check(u"keyExists missing false", !t.keyExists(u"zz"));

    // The one trapped call of the group: any error number but 0 passes.
    bool raised = false;
    try {
        t.Add(u"dup", u"a");
    } catch (const RaisedError& e) {
        raised = e.number() != 0;
    }
    r.check(u"duplicate key raises", raised);

    t.CreateKey(u"ck");
    r.check(u"CreateKey added", t.keyExists(u"ck"));
    t.Clear();
    r.checkEqual(u"Clear to 0", t.Count(), std::int16_t{0});
}

void testKeyOptions(Recorder& r) {
    Tarnel folded;
    folded.OptionIgnoreKeyCase = true;
    folded.Add(u"v", u"MixedCase");
    r.check(u"IgnoreKeyCase lower", folded.keyExists(u"mixedcase"));
    r.check(u"IgnoreKeyCase upper", folded.keyExists(u"MIXEDCASE"));

    Tarnel numeric;
    numeric.Add(u"numval", u"5");
    r.checkEqual(u"numeric key as string", numeric.Item(u"5"), u"numval");
    numeric.OptionForceAsKey = true;
    r.checkEqual(u"forceAsKey numeric arg", numeric.Item(std::int16_t{5}), u"numval");
}

}  // namespace tnl::modTarnelTests
