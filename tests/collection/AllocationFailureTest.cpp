// Allocation failure never changes an instance. The global operator new of
// this program can be armed to refuse, with std::bad_alloc, the k-th
// allocation after arming, or that one and every later one. Every mutating
// member of Tarnel and of its base Collection runs on every starting state
// with k = 1, 2, 3, ... until a run reaches its end without meeting the
// refusal. After each refused run the instance must be exactly as it was
// (keys as stored and as read back, values, order, Count, the options, a
// sound key tree, the same base collection) and hold no allocation more than
// before; the run that meets no refusal must give what an unarmed run gives.
// The members that trap errors must let every refusal reach their caller.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Array.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>
#include "collection/HashSeed.h"
#include "collection/KeyIndex.h"
#include "tests/support/AllocationGate.h"
#include "tests/support/Checks.h"
#include "tests/support/CollectionTestAccess.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TarnelSnapshot.h"

namespace tnl {

using detail::KeyIndex;
namespace {

namespace fs = std::filesystem;
using test::allocationGate;

// --- What a starting state holds, and how a member is run -----------------------

struct Scene {
    std::shared_ptr<Tarnel> t = std::make_shared<Tarnel>();
    // Another holder of the base collection, for the states that share it.
    std::shared_ptr<Collection> sharer;
    std::u16string textFile;
    std::u16string dumpFile;
    std::u16string longTextFile;
};

struct State {
    const char* name;
    std::function<void(Scene&)> build;
};

struct Member {
    const char* name;
    std::function<void(Scene&)> run;
};

void PrintTo(const State& state, std::ostream* os) {
    *os << state.name;
}
void PrintTo(const Member& member, std::ostream* os) {
    *os << member.name;
}

// Everything a caller can see of an instance, to compare before and after.
// It holds the base collection weakly: a second owner would steer the sorts
// away from the paths they take for a collection no one else holds.
struct Picture {
    test::Snapshot items;
    std::weak_ptr<Collection> base;
    std::vector<std::optional<std::u16string>> stored;
    bool forceAsKey = false;
    bool ignoreKeyCase = false;
    bool sound = false;
    std::string why;
};

Picture pictureOf(const Tarnel& t) {
    Picture p{test::snapshot(t), t.BaseCollection(), {}, t.OptionForceAsKey, t.OptionIgnoreKeyCase, false, {}};
    p.items.base.reset();
    for (const Collection::Node* node = t.BaseCollection()->firstNode(); node != nullptr; node = node->nextNode()) {
        const auto key = node->storedKey();
        p.stored.push_back(key ? std::optional<std::u16string>(*key) : std::nullopt);
    }
    p.sound = t.BaseCollection()->verify(&p.why);
    return p;
}

// The stored keys in order, for a failure message.
std::string storedKeysOf(const Picture& p) {
    std::string out;
    for (const auto& key : p.stored) out += (out.empty() ? "" : " ") + (key ? test::show(*key) : "-");
    return "[" + out + "]";
}

// Within one instance values must be identical, objects the same objects.
// Across two builds of a state only the kind of an object can match.
bool samePicture(const Picture& a, const Picture& b, bool sameInstance) {
    if (!a.sound || !b.sound || a.stored != b.stored || a.items.keys != b.items.keys) return false;
    if (a.forceAsKey != b.forceAsKey || a.ignoreKeyCase != b.ignoreKeyCase) return false;
    if (sameInstance && (a.base.owner_before(b.base) || b.base.owner_before(a.base))) return false;
    if (a.items.values.size() != b.items.values.size()) return false;
    for (std::size_t i = 0; i < a.items.values.size(); ++i) {
        const Variant& x = a.items.values[i];
        const Variant& y = b.items.values[i];
        if (!sameInstance && x.isObject() && y.isObject()) {
            if (x.typeName() != y.typeName()) return false;
        } else if (!identical(x, y)) {
            return false;
        }
    }
    return true;
}

// How a run ended: the error number it raised (0: none), or refused when
// the armed allocation was reached.
struct Outcome {
    bool refused = false;
    bool threwBadAlloc = false;
    std::int32_t error = 0;
};

// One run of `member` with the gate armed at `k`.
Outcome runArmedHere(const Member& member, Scene& scene, std::int64_t k, bool sticky) {
    Outcome out;
    allocationGate.refused = false;
    allocationGate.sticky = sticky;
    allocationGate.countdown = k;
    try {
        member.run(scene);
    } catch (const std::bad_alloc&) {
        out.threwBadAlloc = true;
    } catch (const RaisedError& e) {
        out.error = e.number();
    }
    out.refused = allocationGate.refused;
    allocationGate.countdown = 0;
    allocationGate.refused = false;
    return out;
}

// Each run has a thread of its own: the buffers a thread keeps for reuse
// start empty, so that growing them is an allocation like any other, and
// they are gone again once it ends. On Windows the live count comes out one
// short across the end of a thread, so there the runs share the calling
// thread, whose buffers the unarmed first run has grown.
Outcome runArmed(const Member& member, Scene& scene, std::int64_t k, bool sticky) {
#if defined(_WIN32)
    return runArmedHere(member, scene, k, sticky);
#else
    Outcome out;
    std::thread([&] { out = runArmedHere(member, scene, k, sticky); }).join();
    return out;
#endif
}

// --- Fixtures: the starting states ------------------------------------------------

void addFew(Tarnel& t) {
    t.Add(Variant(u"pear"), u"a");
    t.Add(Variant(u"fig"));
    t.Add(Variant(u"apple with a value too long for any small-text buffer"), u"B");
    t.Add(Variant(u"kiwi"), u"c");
    t.Add(Variant(u"date"));
}

void addUntilKeyIndexFull(Tarnel& t) {
    addFew(t);
    for (int i = 1; i <= 9; ++i) t.Add(Variant(i), u"k" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    static_cast<void>(t.keyExists(u"a"));  // the first lookup builds the index
}

// Beside addFew, keyed and keyless items up to `count` in all.
void addMany(Tarnel& t, int count) {
    addFew(t);
    for (int i = 5; i < count; ++i) {
        if (i % 4 == 0)
            t.Add(Variant(i));
        else
            t.Add(Variant(i), u"m" + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    }
}

const State kStates[] = {
    {"Empty", [](Scene&) {}},
    // A collection takes slabs for its nodes from 32 items on: one more item
    // takes the first, and a sort of the larger one lays its nodes out in new slabs.
    {"OneShortOfSlabs", [](Scene& s) { addMany(*s.t, 31); }},
    {"InSlabs", [](Scene& s) { addMany(*s.t, 45); }},
    {"KeyedAndKeyless", [](Scene& s) { addFew(*s.t); }},
    {"KeysFolded",
     [](Scene& s) {
         s.t->OptionIgnoreKeyCase = true;
         addFew(*s.t);
     }},
    // Keys stored with their case, then folding switched on: "B" no longer
    // encodes to its stored form, so re-keying paths run.
    {"FoldedAfterAdding",
     [](Scene& s) {
         addFew(*s.t);
         s.t->OptionIgnoreKeyCase = true;
     }},
    {"BaseHeldElsewhere",
     [](Scene& s) {
         addFew(*s.t);
         s.sharer = s.t->BaseCollection();
     }},
    {"ForceAsKey",
     [](Scene& s) {
         addFew(*s.t);
         s.t->OptionForceAsKey = true;
     }},
    // Keys put into the base collection as they are, one not in encoded
    // form, so that lookups by key scan instead of asking the key tree.
    {"KeysStoredDirectly",
     [](Scene& s) {
         Collection& base = *s.t->BaseCollection();
         base.Add(Variant(u"first"), Variant(u"key:0061"));
         base.Add(Variant(u"second"), Variant(u"odd"));
         base.Add(Variant(u"third"));
         base.Add(Variant(u"fourth"), Variant(u"key:0063"));
     }},
    {"ObjectValues",
     [](Scene& s) {
         auto inner = std::make_shared<Tarnel>();
         inner->Add(Variant(u"inside"), u"in");
         s.t->Add(Variant(inner), u"obj");
         s.t->Add(Variant(u"plain"), u"p");
         s.t->Add(Variant(std::make_shared<Collection>()));
         s.t->Add(Variant(std::int32_t{5}), u"n");
     }},
    // The same keys, and one assignment by key that builds the index of the
    // unusual ones, which later adds and removals keep.
    {"UnusualKeysIndexed",
     [](Scene& s) {
         Collection& base = *s.t->BaseCollection();
         base.Add(Variant(u"first"), Variant(u"key:0061"));
         base.Add(Variant(u"second"), Variant(u"odd"));
         base.Add(Variant(u"third"), Variant(u"key:0062"));
         base.Add(Variant(u"fourth"), Variant(u"key:00620"));
         s.t->Item(Variant(u"b"), 0, Variant(u"written"));
     }},
    // A suffix memo that adds since its last search have kept.
    {"SuffixMemoKept",
     [](Scene& s) {
         addFew(*s.t);
         s.t->AddAutoIndex(Variant(u"suffixed"), u"a");
         s.t->Add(Variant(u"keyless"));
     }},
    // As many keys as the smallest key index holds: the next key grows it.
    {"KeyIndexFull", [](Scene& s) { addUntilKeyIndexFull(*s.t); }},
    // The key index built by a lookup, which every change must keep from then on.
    {"KeyIndexBuilt",
     [](Scene& s) {
         addFew(*s.t);
         static_cast<void>(s.t->keyExists(u"c"));
     }},
};

Variant smallArray() {
    return Variant(
        Array<Variant>(0, std::vector<Variant>{Variant(u" one "), Variant(u"two"), Variant(u"a"), Variant(u"two")}));
}

// --- The members ---------------------------------------------------------------------

const Variant kLongText(u"a replacement value long enough to need memory of its own");

// Runs a moving add of `value`; when it fails, checks that the value is still
// kLongText before the failure goes on.
void movingAdd(const Variant& value, const std::function<void()>& add) {
    try {
        add();
    } catch (...) {
        EXPECT_TRUE(value.isText() && value.asString() == kLongText.asString()) << "a failing add took the value";
        throw;
    }
}

const Member kMembers[] = {
    {"AddKeyed", [](Scene& s) { s.t->Add(kLongText, u"new"); }},
    {"AddKeyless", [](Scene& s) { s.t->Add(kLongText); }},
    {"AddBeforePosition", [](Scene& s) { s.t->Add(kLongText, u"new", Variant(std::int32_t{1})); }},
    {"AddAfterKey", [](Scene& s) { s.t->Add(kLongText, u"new", Missing(), Variant(u"a")); }},
    {"AddAutoIndexTakenKey", [](Scene& s) { s.t->AddAutoIndex(kLongText, u"a"); }},

    {"CreateKey", [](Scene& s) { s.t->CreateKey(u"fresh"); }},
    {"CreateKeyTaken", [](Scene& s) { s.t->CreateKey(u"a"); }},
    {"RemoveByPosition", [](Scene& s) { s.t->remove(Variant(std::int32_t{2})); }},
    {"RemoveByKey", [](Scene& s) { s.t->remove(Variant(u"a")); }},
    {"Clear", [](Scene& s) { s.t->Clear(); }},
    {"ItemAssignExistingKey", [](Scene& s) { s.t->Item(Variant(u"a"), 0, kLongText); }},
    {"ItemAssignNewKey", [](Scene& s) { s.t->Item(Variant(u"absent"), 0, kLongText); }},
    {"ItemTextKeyAssignExisting", [](Scene& s) { s.t->Item(u"a", kLongText); }},
    {"ItemTextKeyAssignNew", [](Scene& s) { s.t->Item(std::u16string(u"absent"), kLongText); }},
    {"SubscriptTextKeyAssignNew", [](Scene& s) { (*s.t)[u"fresh"] = kLongText; }},
    {"RemoveTextKey", [](Scene& s) { s.t->remove(std::u16string_view(u"a")); }},
    {"ItemAssignPosition", [](Scene& s) { s.t->Item(Variant(std::int32_t{1}), 0, kLongText); }},
    {"SetValueAt", [](Scene& s) { s.t->SetValueAt(2, kLongText); }},
    {"SetValueAtArray", [](Scene& s) { s.t->SetValueAt(1, smallArray()); }},
    {"SubscriptAssignPosition", [](Scene& s) { (*s.t)[std::int32_t{2}] = kLongText; }},
    {"SubscriptAssignPositionFromItem", [](Scene& s) { (*s.t)[std::int32_t{1}] = (*s.t)[std::int32_t{3}]; }},
    {"SortDescending", [](Scene& s) { s.t->Sort(true); }},
    {"SortAscending", [](Scene& s) { s.t->Sort(false); }},
    {"TreeKeysInOrder", [](Scene& s) { (void)s.t->TreeKeysInOrder(); }},
    {"SortedByKey", [](Scene& s) { s.t->SortedByKey(false); }},
    {"SortedByKeyDescending", [](Scene& s) { s.t->SortedByKey(true); }},
    {"ChangeKey", [](Scene& s) { s.t->changeKey(u"a", u"renamed"); }},
    {"ChangeKeyByIndex", [](Scene& s) { s.t->changeKeyByIndex(2, u"named"); }},
    {"ChangeIndexForward", [](Scene& s) { s.t->changeIndex(1, 3); }},
    {"ChangeIndexBackward", [](Scene& s) { s.t->changeIndex(4, 1); }},
    {"ChangeIndexKeyless", [](Scene& s) { s.t->changeIndex(2, 4); }},
    {"ChangeIndexToEnd", [](Scene& s) { s.t->changeIndex(3, 99); }},
    {"ChangeIndexByKey", [](Scene& s) { s.t->changeIndexByKey(u"c", 1); }},
    {"FromArrayReplacing", [](Scene& s) { s.t->fromArray(smallArray(), false, false, true); }},
    {"FromArrayAppending", [](Scene& s) { s.t->fromArray(smallArray(), true); }},
    {"FromArrayUniqueOnly", [](Scene& s) { s.t->fromArray(smallArray(), true, true); }},
    {"AppendArray", [](Scene& s) { s.t->Append(smallArray()); }},
    {"AppendItself", [](Scene& s) { s.t->Append(Variant(s.t)); }},
    {"AppendOtherInstance",
     [](Scene& s) {
         auto other = std::make_shared<Tarnel>();
         other->Add(Variant(u"x"), u"a");
         other->Add(Variant(u"y"));
         other->Add(Variant(u"z"), u"other");
         s.t->Append(Variant(other));
     }},
    // The moved-from instance gets a fresh base collection, which a refusal
    // must stop before either side changes.
    {"MoveOut", [](Scene& s) { const Tarnel taken(std::move(*s.t)); }},
    {"MoveAssignOnto",
     [](Scene& s) {
         Tarnel other;
         other.Add(Variant(u"x"), u"a");
         *s.t = std::move(other);
     }},
    {"AppendCollection",
     [](Scene& s) {
         auto c = std::make_shared<Collection>();
         c->Add(Variant(u"x"), Variant(u"key:0061"));
         c->Add(Variant(u"y"));
         s.t->Append(Variant(c));
     }},
    {"FromTextFileReplacing", [](Scene& s) { s.t->fromTextFile(s.textFile, false, true); }},
    {"FromTextFileAppending", [](Scene& s) { s.t->fromTextFile(s.textFile, true); }},
    // Past the first run of lines that goes in before the event pump runs.
    {"FromLongTextFileAppending", [](Scene& s) { s.t->fromTextFile(s.longTextFile, true); }},
    {"FromDumpFileReplacing", [](Scene& s) { s.t->fromDumpFile(s.dumpFile, false); }},
    {"FromDumpFileAppending", [](Scene& s) { s.t->fromDumpFile(s.dumpFile, true, true); }},
    // The base collection's own members, on the instance's base collection.
    {"BaseAddBeforeKey",
     [](Scene& s) {
         const Variant before = s.t->Count() > 0 ? Variant(std::int32_t{1}) : Missing();
         s.t->BaseCollection()->Add(kLongText, Variant(u"key:0078"), before);
     }},
    {"BaseAddAt", [](Scene& s) { s.t->BaseCollection()->addAt(kLongText, u"key:0079", s.t->Count() > 0 ? 1 : 0); }},
    {"BaseAddIfAbsent", [](Scene& s) { s.t->BaseCollection()->addIfAbsent(kLongText, u"key:007A"); }},
    // The moving forms: a refused allocation leaves the value to move as it was.
    {"BaseAddAtMoving",
     [](Scene& s) {
         Variant value = kLongText;
         movingAdd(value, [&] { s.t->BaseCollection()->addAt(std::move(value), u"key:0079", 0); });
     }},
    {"BaseAddIfAbsentMoving",
     [](Scene& s) {
         Variant value = kLongText;
         movingAdd(value, [&] { (void)s.t->BaseCollection()->addIfAbsent(std::move(value), u"key:007A"); });
     }},
    {"BaseAppendAll",
     [](Scene& s) {
         std::vector<Variant> values{kLongText, Variant(u"second"), Variant(u"third")};
         const std::vector<std::optional<std::u16string_view>> keys{u"key:0071", std::nullopt, u"key:0020"};
         s.t->BaseCollection()->appendAll(values, keys);
     }},
    {"BaseRemoveByPosition", [](Scene& s) { s.t->BaseCollection()->Remove(Variant(std::int32_t{1})); }},
    {"BaseRemoveTypedPosition", [](Scene& s) { s.t->BaseCollection()->Remove(std::int32_t{2}); }},
    {"BaseRemoveTypedKey", [](Scene& s) { s.t->BaseCollection()->Remove(std::u16string_view(u"key:0061")); }},
    {"BaseAddAfterKeyless",
     [](Scene& s) {
         const Variant after = s.t->Count() > 0 ? Variant(std::int32_t{1}) : Missing();
         s.t->BaseCollection()->Add(kLongText, Missing(), Missing(), after);
     }},
    {"BaseRemoveByKey", [](Scene& s) { s.t->BaseCollection()->Remove(Variant(u"key:0063")); }},
    {"BaseTakeItemsOf",
     [](Scene& s) {
         Collection& base = *s.t->BaseCollection();
         std::vector<Collection::Node*> order;
         for (Collection::Node* node = base.lastNode(); node != nullptr; node = node->prevNode()) order.push_back(node);
         Collection taker;
         taker.takeItemsOf(base, order);
     }},
    {"BaseLayOutInOrder", [](Scene& s) { s.t->BaseCollection()->layOutInOrder(); }},
};

// A dump with a key given twice and one already in most states, a keyless
// record and a number: loading must add under unique keys.
std::string dumpBytes() {
    std::string out;
    const auto put16 = [&out](unsigned v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto text = [&](std::string_view s) {
        put16(static_cast<unsigned>(s.size()));
        out += s;
    };
    out += std::string("\x03\x00\x00\x00", 4);  // the last index: four records
    text("a");
    put16(8);  // String
    text(" one ");
    text("");
    put16(3);  // Long
    out += std::string("\x2A\x00\x00\x00", 4);
    text("a");
    put16(8);
    text("again");
    text("z");
    put16(0);  // Empty
    return out;
}

class AllocationFailure : public testing::TestWithParam<std::tuple<Member, State>> {
  protected:
    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
    test::ScratchFolder folder_{"alloc"};
};

TEST_P(AllocationFailure, EveryRefusedAllocationLeavesTheInstanceAsItWas) {
    const Member& member = std::get<0>(GetParam());
    const State& state = std::get<1>(GetParam());
    const fs::path textPath = folder_ / "lines.txt";
    const fs::path dumpPath = folder_ / "records.dmp";
    ASSERT_TRUE(test::writeBytes(textPath, " first \r\nsecond\r\n\r\nlast"));
    ASSERT_TRUE(test::writeBytes(dumpPath, dumpBytes()));
    const fs::path longTextPath = folder_ / "many-lines.txt";
    std::string manyLines = "line 0";
    for (int i = 1; i < 300; ++i) manyLines += "\r\nline " + std::to_string(i);
    ASSERT_TRUE(test::writeBytes(longTextPath, manyLines));
    const auto makeScene = [&] {
        Scene scene;
        scene.textFile = textPath.u16string();
        scene.dumpFile = dumpPath.u16string();
        scene.longTextFile = longTextPath.u16string();
        state.build(scene);
        return scene;
    };

    // An unarmed run first: what a run that meets no refusal must give, and
    // the sizing of whatever lasting buffers the members grow on first use.
    Scene reference = makeScene();
    const Outcome expected = runArmed(member, reference, 0, false);
    ASSERT_FALSE(expected.threwBadAlloc);
    const Picture expectedAfter = pictureOf(*reference.t);
    ASSERT_TRUE(expectedAfter.sound) << expectedAfter.why;

    // One refused run: false once k lies past the member's last allocation.
    const auto refusedRunKeepsTheInstance = [&](std::int64_t k, bool sticky) {
        Scene scene = makeScene();
        const Picture before = pictureOf(*scene.t);
        // A raw pointer: holding the base would make it shared.
        const Collection* baseBefore = scene.t->BaseCollection().get();
        const bool slotsBefore = CollectionTestAccess::keySlots(*baseBefore) != 0;
        const std::int64_t liveBefore = allocationGate.live;
        const Outcome outcome = runArmed(member, scene, k, sticky);
        // The key index that a lookup builds on the way is the one allocation
        // a call that changes nothing may keep.
        const bool indexBuilt = !slotsBefore && scene.t->BaseCollection().get() == baseBefore &&
                                CollectionTestAccess::keySlots(*baseBefore) != 0;
        const std::int64_t kept = allocationGate.live - liveBefore - (indexBuilt ? 1 : 0);
        if (!outcome.refused) {
            EXPECT_EQ(outcome.error, expected.error) << "the run that met no refusal, k = " << k;
            EXPECT_TRUE(samePicture(pictureOf(*scene.t), expectedAfter, false))
                << "the run that met no refusal gave another result, k = " << k;
            return false;
        }
        const Picture after = pictureOf(*scene.t);
        // A member may also finish despite a refusal it could do without.
        const bool unchanged = samePicture(after, before, true);
        EXPECT_TRUE(unchanged || (!outcome.threwBadAlloc && samePicture(after, expectedAfter, false)))
            << "refusing allocation " << k << (sticky ? " and all after it" : "") << " changed the instance from "
            << storedKeysOf(before) << " to " << storedKeysOf(after) << (after.sound ? "" : ": ") << after.why;
        if (outcome.error != 0) {
            EXPECT_EQ(outcome.error, expected.error)
                << "a refused allocation was reported as error " << outcome.error << ", k = " << k;
        }
        if (unchanged) {
            EXPECT_EQ(kept, 0) << "allocations kept after refusing number " << k;
        }
        return !testing::Test::HasFailure();
    };
    constexpr std::int64_t kGiveUp = 100000;
    std::int64_t k = 1;
    while (k < kGiveUp && refusedRunKeepsTheInstance(k, false) && refusedRunKeepsTheInstance(k, true)) ++k;
    EXPECT_LT(k, kGiveUp) << "the member never finished";
}

std::string caseName(const testing::TestParamInfo<AllocationFailure::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Members, AllocationFailure,
                         testing::Combine(testing::ValuesIn(kMembers), testing::ValuesIn(kStates)), caseName);

// Nothing hides a refusal: the members that trap errors trap only the
// library's own, so memory running out inside keyExists, the existence test
// that a load starts with, a save or a load reaches the caller as
// std::bad_alloc at every allocation, and never reads as "absent", "not
// saved" or the old count. identical() walks nested arrays from a work list
// that may fail to grow.
struct Reaching : testing::Test {
    RecordingHost recorder_;
    ScopedHost scopedHost_{recorder_};
    test::ScratchFolder folder_{"alloc-reaching"};
};

TEST_F(Reaching, EveryRefusalInAMemberThatTrapsErrorsReachesTheCaller) {
    const std::u16string lines = (folder_ / "lines.txt").u16string();
    const std::u16string records = (folder_ / "records.dmp").u16string();
    const std::u16string saved = (folder_ / "saved.out").u16string();
    ASSERT_TRUE(test::writeBytes(folder_ / "lines.txt", "one\r\ntwo"));
    ASSERT_TRUE(test::writeBytes(folder_ / "records.dmp", dumpBytes()));
    const Variant nested(Array<Variant>(0, std::vector<Variant>{smallArray(), smallArray()}));
    const Variant sameNested = nested;
    const Member members[] = {
        // A key longer than any other of the thread's: where runs share one
        // thread (Windows), its encoding buffer must still grow in this run.
        {"keyExists", [](Scene& s) { (void)s.t->keyExists(std::u16string(4096, u'c')); }},
        {"fromTextFile", [&](Scene& s) { (void)s.t->fromTextFile(lines, true); }},
        {"fromDumpFile", [&](Scene& s) { (void)s.t->fromDumpFile(records, true); }},
        {"toTextFile", [&](Scene& s) { (void)s.t->toTextFile(saved); }},
        {"toTextFileWithHeader",
         [&](Scene& s) {
             std::u16string header = u"a header";
             (void)s.t->toTextFile(saved, header);
         }},
        {"toDumpFile", [&](Scene& s) { (void)s.t->toDumpFile(saved); }},
        // Refusing lossy text counts first, then saves or records the refusal.
        {"toTextFileRefusingLossy",
         [&](Scene& s) {
             (void)s.t->toTextFile(saved, FileOptions{0, true});
         }},
        {"toDumpFileRefusingLossy",
         [&](Scene& s) {
             (void)s.t->toDumpFile(saved, FileOptions{0, true});
         }},
        // A failure's reason is made where the load fails.
        {"fromDumpFileMissing", [&](Scene& s) { (void)s.t->fromDumpFile(saved + u".gone", true); }},
        {"identical", [&](Scene&) { (void)identical(nested, sameNested); }},
    };
    // Plain values take the savers' in-place path, objects the copying one.
    const State states[] = {kStates[1], kStates[7]};
    for (const State& state : states) {
        for (const Member& member : members) {
            SCOPED_TRACE(std::string(member.name) + " on " + state.name);
            std::int64_t refusals = 0;
            for (std::int64_t k = 1;; ++k) {
                Scene scene;
                state.build(scene);
                // Built first: a refusal while building the key index is no
                // error to report, the lookup descends the tree instead.
                static_cast<void>(scene.t->keyExists(u"a"));
                // So is the thread's file failure record: its first use
                // registers its destructor with the C++ runtime, which on
                // Windows allocates without a way to report failing.
                static_cast<void>(lastFileFailure());
                const Outcome outcome = runArmed(member, scene, k, false);
                if (!outcome.refused) break;
                ++refusals;
                if (!outcome.threwBadAlloc) {
                    ADD_FAILURE() << "refusing allocation " << k << " was hidden";
                    break;
                }
            }
            EXPECT_GT(refusals, 0) << "the member allocates, so some run must have met the refusal";
        }
    }
}

// A lookup that cannot have the memory for the key index finds by the key
// tree, which it builds without allocating, right, and leaves the index
// unbuilt; the next lookup that can builds it. Keys added in ascending order
// build neither before.
TEST(KeyIndexBuilding, ALookupWithoutMemoryForTheIndexFindsByTheTree) {
    Scene scene;
    (void)scene.t->keyExists(std::u16string(64, u'x'));  // grows this thread's scratch buffer
    scene.t->Add(Variant(u"apple with a value too long for any small-text buffer"), u"B");
    scene.t->Add(Variant(u"fig"));
    scene.t->Add(Variant(u"pear"), u"a");
    scene.t->Add(Variant(u"kiwi"), u"c");
    ASSERT_FALSE(CollectionTestAccess::keysIndexed(*scene.t->BaseCollection()));
    ASSERT_FALSE(CollectionTestAccess::treeBuilt(*scene.t->BaseCollection()));
    const Member lookups{"lookups", [](Scene& s) {
                             for (const char16_t* key : {u"a", u"B", u"c"}) EXPECT_TRUE(s.t->keyExists(key));
                             for (const char16_t* key : {u"A", u"b", u"d"}) EXPECT_FALSE(s.t->keyExists(key));
                         }};
    const Outcome outcome = runArmedHere(lookups, scene, 1, true);
    EXPECT_TRUE(outcome.refused);
    EXPECT_FALSE(outcome.threwBadAlloc);
    EXPECT_FALSE(CollectionTestAccess::keysIndexed(*scene.t->BaseCollection()));
    EXPECT_TRUE(CollectionTestAccess::treeBuilt(*scene.t->BaseCollection()));
    EXPECT_TRUE(scene.t->keyExists(u"a"));
    EXPECT_TRUE(CollectionTestAccess::keysIndexed(*scene.t->BaseCollection()));
    std::string why;
    EXPECT_TRUE(scene.t->BaseCollection()->verify(&why)) << why;
}

// The node view builds the key tree on its first use and never fails for
// want of memory: with every allocation refused, the tree comes out whole.
TEST(KeyTreeBuilding, TheNodeViewBuildsTheTreeWithoutAllocating) {
    bool builtAny = false;
    for (const State& state : kStates) {
        SCOPED_TRACE(state.name);
        Scene scene;
        state.build(scene);
        const Collection& base = *scene.t->BaseCollection();
        if (CollectionTestAccess::treeBuilt(base)) continue;  // a state whose making needed key order
        const Member view{"treeRoot", [](Scene& s) { (void)s.t->BaseCollection()->treeRoot(); }};
        const Outcome outcome = runArmedHere(view, scene, 1, true);
        EXPECT_FALSE(outcome.refused);
        EXPECT_FALSE(outcome.threwBadAlloc);
        ASSERT_TRUE(CollectionTestAccess::treeBuilt(base));
        builtAny = builtAny || base.Count() > 1;
        std::string why;
        EXPECT_TRUE(base.verify(&why)) << why;
        std::size_t keyed = 0;
        for (const Collection::Node* node = base.firstNode(); node != nullptr; node = node->nextNode())
            if (node->storedKey()) ++keyed;
        EXPECT_EQ(static_cast<std::size_t>(scene.t->TreeKeysInOrder().size()), keyed);
    }
    EXPECT_TRUE(builtAny) << "no state left the tree to build";
}

// An insert that meets a run too long for random keys hashes the table again
// under a fresh seed. Without the memory for that the add still succeeds and
// the table keeps its seed and every key; a refusal of the add's own memory
// leaves the collection as it was.
TEST(KeyIndexHashedAgain, WithoutMemoryTheTableKeepsItsSeedAndEveryKey) {
    constexpr std::uint64_t kKnown = 0x13198A2E03707344u;
    const std::uint64_t kept = detail::processHashSeed();
    detail::fixProcessHashSeedForTests(kKnown);
    std::vector<std::u16string> crowded;  // stored keys of home slots 0-63 in 2,048 slots
    for (std::uint32_t n = 0; crowded.size() < 1200; ++n) {
        std::u16string key = u"c" + utf16FromUtf8(std::to_string(n));
        if ((KeyIndex::hash(key, kKnown) & 2047) < 64) crowded.push_back(std::move(key));
    }
    const auto filled = [&](std::size_t count) {
        auto c = std::make_unique<Collection>();
        c->addAt(Variant(0), crowded[0]);
        EXPECT_NE(c->findNode(crowded[0]), nullptr);  // builds the index
        for (std::size_t i = 1; i < count; ++i) c->addAt(Variant(0), crowded[i]);
        return c;
    };
    // The add that hashes the table again.
    std::size_t trigger = 1;
    for (auto c = filled(1); trigger < crowded.size(); ++trigger) {
        c->addAt(Variant(0), crowded[trigger]);
        if (CollectionTestAccess::keySeed(*c) != kKnown) break;
    }
    ASSERT_LT(trigger, crowded.size());
    bool absorbed = false;
    for (std::int64_t k = 1;; ++k) {
        auto c = filled(trigger);
        allocationGate.refused = false;
        allocationGate.sticky = false;
        allocationGate.countdown = k;
        bool threw = false;
        try {
            c->addAt(Variant(0), crowded[trigger]);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool refused = allocationGate.refused;
        allocationGate.countdown = 0;
        allocationGate.refused = false;
        std::string why;
        ASSERT_TRUE(c->verify(&why)) << "k = " << k << ": " << why;
        ASSERT_EQ(c->Count(), static_cast<std::int32_t>(threw ? trigger : trigger + 1)) << "k = " << k;
        for (std::size_t i = 0; i < trigger + (threw ? 0 : 1); ++i) ASSERT_NE(c->findNode(crowded[i]), nullptr);
        if (refused && !threw) {
            EXPECT_EQ(CollectionTestAccess::keySeed(*c), kKnown);
            absorbed = true;
        }
        if (!refused) break;
    }
    EXPECT_TRUE(absorbed) << "no refusal met the table's hashing again";
    detail::fixProcessHashSeedForTests(kept);
}

// A removal that leaves the key index less than 1/16 full shrinks it; without
// the memory for the smaller table the removal still succeeds and the index
// stays as large as it was, every key left still found.
TEST(KeyIndexShrinking, WithoutMemoryTheRemovalSucceedsAndTheTableStays) {
    const auto keyOf = [](int i) { return u"k" + utf16FromUtf8(std::to_string(i)); };
    for (const bool refuse : {true, false}) {
        Collection c;
        for (int i = 0; i < 300; ++i) c.addAt(Variant(i), keyOf(i));
        ASSERT_NE(c.findNode(keyOf(0)), nullptr);
        for (int i = 299; i > 32; --i) c.Remove(std::u16string_view(keyOf(i)));
        ASSERT_EQ(CollectionTestAccess::keySlots(c), 512u);
        allocationGate.refused = false;
        allocationGate.sticky = true;
        allocationGate.countdown = refuse ? 1 : 0;
        c.Remove(std::u16string_view(keyOf(32)));  // 32 keys left of 512 slots
        const bool refused = allocationGate.refused;
        allocationGate.countdown = 0;
        allocationGate.refused = false;
        EXPECT_EQ(refused, refuse);
        EXPECT_EQ(CollectionTestAccess::keySlots(c), refuse ? 512u : 128u);
        std::string why;
        EXPECT_TRUE(c.verify(&why)) << why;
        for (int i = 0; i < 32; ++i) EXPECT_NE(c.findNode(keyOf(i)), nullptr);
        EXPECT_EQ(c.findNode(keyOf(32)), nullptr);
    }
}

// uniqueKey, a const member, fills the suffix memo it shares with
// AddAutoIndex: a refusal on the way raises std::bad_alloc and leaves the
// memo holding no more than before; a run that meets none gives the key.
TEST(SuffixMemo, UniqueKeyWithoutMemoryRaisesAndKeepsNothing) {
    for (std::int64_t k = 1;; ++k) {
        Scene scene;
        addFew(*scene.t);
        scene.t->AddAutoIndex(Variant(0), u"a");  // "a_1", and the memo made
        scene.t->Add(Variant(0));
        const std::int64_t liveBefore = allocationGate.live;
        std::u16string key;
        const Member ask{"uniqueKey", [&key](Scene& s) { key = std::as_const(*s.t).uniqueKey(u"c"); }};
        const Outcome outcome = runArmedHere(ask, scene, k, false);
        if (outcome.threwBadAlloc) {
            EXPECT_EQ(allocationGate.live, liveBefore) << "k = " << k;
            continue;
        }
        EXPECT_EQ(key, u"c_1") << "k = " << k;
        if (!outcome.refused) break;
    }
}

// The KeyIndexFull state is there for the growth of the key index: its next
// key (through Tarnel or the base collection) must need a larger table.
TEST(KeyIndexGrowthTest, TheNextKeyOfTheFullStateGrowsTheIndex) {
    const std::function<void(Tarnel&)> adds[] = {
        [](Tarnel& t) { t.Add(kLongText, u"new"); },
        [](Tarnel& t) { t.BaseCollection()->addAt(kLongText, u"key:0078"); },
        [](Tarnel& t) { (void)t.BaseCollection()->addIfAbsent(kLongText, u"x"); },
    };
    for (const auto& add : adds) {
        Tarnel t;
        addUntilKeyIndexFull(t);
        const std::size_t before = CollectionTestAccess::keySlots(*t.BaseCollection());
        add(t);
        EXPECT_GT(CollectionTestAccess::keySlots(*t.BaseCollection()), before);
    }
}

// A key given as text reaches the base collection without a Variant made of
// it: with a key too long for any small-text buffer, and the thread's scratch
// buffer grown by a first call, the text forms allocate nothing, while the
// same literal passed as a Variant must (the row that shows the probe sees it).
TEST(KeyTextCalls, TakeTheTextPathAndAllocateNothing) {
    static const std::u16string key(u"a key much longer than any small-string buffer holds");
    struct Call {
        const char* name;
        bool allocates;
        std::function<void(Tarnel&)> run;
    };
    const Call calls[] = {
        {"Item(literal)", false,
         [](Tarnel& t) { (void)t.Item(u"a key much longer than any small-string buffer holds"); }},
        {"Item(string)", false, [](Tarnel& t) { (void)t.Item(key); }},
        {"Item(view, val)", false, [](Tarnel& t) { t.Item(std::u16string_view(key), Variant(5)); }},
        {"t[string] = val", false, [](Tarnel& t) { t[key] = Variant(6); }},
        {"const t[pointer]", false, [](Tarnel& t) { (void)std::as_const(t)[key.c_str()]; }},
        {"keyExists(string)", false, [](Tarnel& t) { (void)t.keyExists(key); }},
        {"Item(Variant(literal))", true, [](Tarnel& t) { (void)t.Item(Variant(key.c_str())); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        Scene scene;
        scene.t->Add(Variant(1), key);
        (void)scene.t->keyExists(key);  // grows this thread's scratch buffer and builds the key index
        const Outcome outcome = runArmedHere(Member{call.name, [&](Scene& s) { call.run(*s.t); }}, scene, 1, false);
        EXPECT_EQ(outcome.refused, call.allocates);
    }
    Scene scene;
    scene.t->Add(Variant(1), key);
    (void)scene.t->keyExists(key);
    const Outcome removal = runArmedHere(Member{"remove(string)", [](Scene& s) { s.t->remove(key); }}, scene, 1, false);
    EXPECT_FALSE(removal.refused);
    EXPECT_EQ(scene.t->Count(), 0);
}

// The harness itself: a refusal must reach the caller, and the live count
// must see an allocation that is kept.
// Where the gate's own test stores what it allocates, so that no compiler
// may leave the allocations out.
int* volatile seen = nullptr;

TEST(AllocationGateTest, RefusesTheArmedAllocationAndCountsLiveOnes) {
    const Member twoAllocations{"two", [](Scene&) {
                                    auto first = std::make_unique<int>(1);
                                    seen = first.get();
                                    auto second = std::make_unique<int>(2);
                                    seen = second.get();
                                }};
    Scene scene;
    const std::int64_t liveBefore = allocationGate.live;
    auto kept = std::make_unique<int>(3);
    seen = kept.get();
    EXPECT_EQ(allocationGate.live - liveBefore, 1);
    for (const bool sticky : {false, true}) {
        const Outcome second = runArmed(twoAllocations, scene, 2, sticky);
        EXPECT_TRUE(second.refused);
        EXPECT_TRUE(second.threwBadAlloc);
        const Outcome third = runArmed(twoAllocations, scene, 3, sticky);
        EXPECT_FALSE(third.refused);
        EXPECT_FALSE(third.threwBadAlloc);
    }
    kept.reset();
    EXPECT_EQ(allocationGate.live, liveBefore);
}

// A type the default operator new cannot place: new takes the aligned forms.
struct alignas(2 * __STDCPP_DEFAULT_NEW_ALIGNMENT__) OverAligned {
    unsigned char bytes[2 * __STDCPP_DEFAULT_NEW_ALIGNMENT__];
};
OverAligned* volatile seenOverAligned = nullptr;

// Every form of the over-aligned new goes through the gate: armed, it refuses
// (bad_alloc, or nullptr for nothrow); unarmed, its block is aligned, counted
// live, and counted back by the matching delete.
TEST(AllocationGateTest, OverAlignedAllocationsAreRefusedAndCounted) {
    constexpr auto alignment = alignof(OverAligned);
    const auto aligned = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) % alignment == 0; };
    struct Form {
        const char* name;
        std::function<OverAligned*()> make;
        std::function<void(OverAligned*)> unmake;
    };
    const Form forms[] = {
        {"new", [] { return new OverAligned; }, [](OverAligned* p) { delete p; }},
        {"new[]", [] { return new OverAligned[3]; }, [](OverAligned* p) { delete[] p; }},
        {"new(nothrow)", [] { return new (std::nothrow) OverAligned; }, [](OverAligned* p) { delete p; }},
        {"new(nothrow)[]", [] { return new (std::nothrow) OverAligned[3]; }, [](OverAligned* p) { delete[] p; }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::int64_t liveBefore = allocationGate.live;
        allocationGate.refused = false;
        allocationGate.sticky = false;
        allocationGate.countdown = 1;
        OverAligned* refused = nullptr;
        bool threw = false;
        try {
            refused = form.make();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocationGate.countdown = 0;
        EXPECT_TRUE(allocationGate.refused);
        EXPECT_TRUE(threw || refused == nullptr);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(allocationGate.live, liveBefore);

        OverAligned* made = form.make();
        seenOverAligned = made;
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(aligned(made));
        EXPECT_EQ(allocationGate.live - liveBefore, 1);
        form.unmake(made);
        EXPECT_EQ(allocationGate.live, liveBefore);
    }
    allocationGate.refused = false;
}

}  // namespace
}  // namespace tnl
