// Randomised replay of every mutating member: 100,000 mixed operations, in
// four runs of their own seed, on a Tarnel and on the plain reference model,
// compared in full after every step. Besides adding, removing and assigning
// it sorts, re-keys, moves, fills from arrays, appends another instance, this
// one, base collections and arrays, and saves to and loads from both files,
// with both options switched now and then on either side. The collection
// stays small so that every step can be checked item by item. Each seed runs
// twice: with the key tree left to be built when order is first needed, and
// with it built before every step, so that both agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"
#include "tests/tarnel/ModelReplay.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl {
namespace {

// Keys that collide under case folding, one that has no byte in the code
// page, a surrogate pair, the empty key, spaces, and uniqueKey's shapes.
const std::array<std::u16string_view, 13> kKeys = {u"a",      u"A",          u"b", u"B",   u"ab",  u"aB", u"\u00e9",
                                                   u"\u03a9", u"\U0001F600", u"",  u" s ", u"a_1", u"A_1"};
// Stored keys a caller can put into the base collection directly.
const std::array<std::u16string_view, 6> kRawKeys = {u"key:0061", u"key:0041",  u"KEY:0062",
                                                     u"ra",       u"key:00620", u"key:"};
const std::array<std::u16string_view, 9> kTexts = {
    u"x", u" pad ", u"Gr\u00fc\u00dfe \u20ac", u"two\r\nlines", u"", u"  ", u"A", u"a", u"\u03a9 omega"};

using test::errorOf;
using test::show;

struct ModelRun {
    std::uint32_t seed;
    bool eagerTree;  ///< the key tree built before every step
};

std::string runName(const testing::TestParamInfo<ModelRun>& info) {
    return "seed" + std::to_string(info.param.seed) + (info.param.eagerTree ? "_tree_built" : "_tree_lazy");
}

class TarnelModelAll : public testing::TestWithParam<ModelRun>, protected test::ModelReplay {
  protected:
    TarnelModelAll() : ModelReplay(GetParam().seed) {}
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }

    test::ScratchFolder folder_{"tarnel-model"};
    const std::u16string textPath_ = (folder_ / "model.txt").u16string();
    const std::u16string dumpPath_ = (folder_ / "model.dmp").u16string();
    std::optional<std::u16string> textFile_;
    std::optional<std::vector<model::TarnelModel::DumpRecord>> dumpFile_;

    std::shared_ptr<Tarnel> t_ = std::make_shared<Tarnel>();
    model::TarnelModel m_;
    // Another instance and its model, to append and to save from.
    std::shared_ptr<Tarnel> t2_ = std::make_shared<Tarnel>();
    model::TarnelModel m2_;
    const std::shared_ptr<Collection> object_ = std::make_shared<Collection>();

    std::u16string anyKey() { return std::u16string(anyOf(kKeys)); }

    // Mostly numbers and texts; now and then a value that cannot be compared
    // (an error, an array), has no text form (Null, an array) or is an object.
    Variant anyValue() {
        const int k = pick(100);
        if (k < 40) return Variant(static_cast<std::int32_t>(pick(50)));
        if (k < 70) return Variant(std::u16string(anyOf(kTexts)));
        if (k < 76) return Variant(pick(8) / 4.0);
        if (k < 80) return Variant(chance(50));
        if (k < 84) return Variant();
        if (k < 87) return Variant::date(45000.25 + pick(3));
        if (k < 90) return Variant(object_);
        if (k < 93) return Variant::null();
        if (k < 96) return Variant::error(2042);
        return Variant(Array<Variant>(0, {Variant(1), Variant(u"in array")}));
    }

    Array<Variant> anyArray() {
        std::vector<Variant> elements;
        for (int n = pick(5); n > 0; --n) elements.push_back(chance(85) ? anyValue() : Variant(anyKey()));
        return Array<Variant>(pick(3) - 1, std::move(elements));
    }

    Variant anyArgument(const model::TarnelModel& m) {
        const std::int32_t p = pick(m.Count() + 3) - 1;
        switch (pick(6)) {
            case 0:
                return Variant(static_cast<std::int16_t>(p));
            case 1:
                return Variant(static_cast<double>(p));
            case 2:
                return Variant(true);
            default:
                return Variant(anyKey());
        }
    }
    std::int32_t anyPosition(const model::TarnelModel& m) { return pick(m.Count() + 3) - 1; }

    // The same for an operation with a result.
    template <class R>
    static void same(const char* what, const std::function<R()>& onTarnel, const std::function<R()>& onModel) {
        R real{}, expected{};
        both(
            what, [&] { real = onTarnel(); }, [&] { expected = onModel(); });
        ASSERT_EQ(real, expected) << what;
    }

    // One step on the other instance: it only needs to hold a few items of
    // every kind under either option.
    void stepOther() {
        otherTouched_ = true;
        const int k = pick(10);
        if (k == 0) {
            m2_.OptionIgnoreKeyCase = !m2_.OptionIgnoreKeyCase;
        } else if (k == 1 && m2_.Count() > 6) {
            both(
                "other Clear", [&] { t2_->Clear(); }, [&] { m2_.Clear(); });
        } else {
            const Variant value = anyValue();
            const std::u16string key = anyKey();
            both(
                "other Add", [&] { t2_->Add(value, key); }, [&] { m2_.Add(value, key); });
        }
        syncOptions(*t2_, m2_);
    }

    void step() {
        // Keep the collection small: the larger it grows, the likelier a
        // removal, and past twice the size it starts afresh (appending and
        // loading with Append can double it at a stroke).
        if (m_.Count() > 20) {
            selfTouched_ = true;
            both(
                "Clear", [&] { t_->Clear(); }, [&] { m_.Clear(); });
            return;
        }
        if (m_.Count() > 10 && pick(m_.Count()) > 8) {
            selfTouched_ = true;
            const std::int32_t p = pick(m_.Count()) + 1;
            both(
                "remove", [&] { t_->remove(Variant(p)); }, [&] { m_.remove(Variant(p), 0); });
            return;
        }
        const Variant value = anyValue();
        const int k = pick(100);
        if (k < 3) {
            m_.OptionIgnoreKeyCase = !m_.OptionIgnoreKeyCase;
        } else if (k < 4) {
            m_.OptionForceAsKey = !m_.OptionForceAsKey;
        } else if (k < 14) {
            const std::u16string key = anyKey();
            Variant before = Missing(), after = Missing();
            if (chance(20)) {
                const Variant anchor = chance(50) ? Variant(anyPosition(m_)) : Variant(anyKey());
                (chance(50) ? before : after) = anchor;
            }
            both(
                "Add", [&] { t_->Add(value, key, before, after); }, [&] { m_.Add(value, key, before, after); });
        } else if (k < 19) {
            const std::u16string key = anyKey();
            both(
                "AddAutoIndex", [&] { t_->AddAutoIndex(value, key); },
                [&] { m_.AddAutoIndex(value, key, clockText()); });
        } else if (k < 21) {
            const std::u16string key = anyKey();
            both(
                "CreateKey", [&] { t_->CreateKey(key); }, [&] { m_.CreateKey(key); });
        } else if (k < 26) {
            const Variant arg = anyArgument(m_);
            const auto force = static_cast<std::uint8_t>(chance(20));
            both(
                "remove", [&] { t_->remove(arg, force); }, [&] { m_.remove(arg, force); });
        } else if (k < 27) {
            both(
                "Clear", [&] { t_->Clear(); }, [&] { m_.Clear(); });
        } else if (k < 32) {
            const Variant arg = anyArgument(m_);
            const auto force = static_cast<std::uint8_t>(chance(20));
            both(
                "Item assign", [&] { t_->Item(arg, force, value); }, [&] { m_.assign(arg, force, value); });
        } else if (k < 36) {
            const std::int32_t p = anyPosition(m_);
            both(
                "SetValueAt", [&] { t_->SetValueAt(p, value); }, [&] { m_.SetValueAt(p, value); });
        } else if (k < 37) {
            const std::u16string raw(anyOf(kRawKeys));
            both(
                "raw add", [&] { t_->BaseCollection()->addAt(value, raw); }, [&] { m_.insertRaw(value, raw); });
        } else if (k < 41) {
            const bool descending = chance(50);
            same<bool>(
                "Sort", [&] { return t_->Sort(descending); }, [&] { return m_.Sort(descending); });
        } else if (k < 45) {
            const bool descending = chance(50);
            same<bool>(
                "SortedByKey", [&] { return t_->SortedByKey(descending); }, [&] { return m_.SortedByKey(descending); });
        } else if (k < 49) {
            const std::u16string from = anyKey(), to = anyKey();
            same<bool>(
                "changeKey", [&] { return t_->changeKey(from, to); }, [&] { return m_.changeKey(from, to); });
        } else if (k < 52) {
            const std::int32_t p = anyPosition(m_);
            const std::u16string to = anyKey();
            same<bool>(
                "changeKeyByIndex", [&] { return t_->changeKeyByIndex(p, to); },
                [&] { return m_.changeKeyByIndex(p, to); });
        } else if (k < 56) {
            const std::int32_t from = anyPosition(m_), to = pick(m_.Count() + 4) - 1;
            same<bool>(
                "changeIndex", [&] { return t_->changeIndex(from, to); }, [&] { return m_.changeIndex(from, to); });
        } else if (k < 59) {
            const std::u16string key = anyKey();
            const std::int32_t to = pick(m_.Count() + 4) - 1;
            same<bool>(
                "changeIndexByKey", [&] { return t_->changeIndexByKey(key, to); },
                [&] { return m_.changeIndexByKey(key, to); });
        } else if (k < 63) {
            const Variant ary = chance(90) ? Variant(anyArray()) : chance(50) ? Variant(Array<Variant>()) : value;
            const bool append = chance(70), uniqueOnly = chance(40), trim = chance(30);
            both(
                "fromArray", [&] { t_->fromArray(ary, append, uniqueOnly, trim); },
                [&] { m_.fromArray(ary, append, uniqueOnly, trim); });
        } else if (k < 65) {
            otherTouched_ = true;  // only read, and checked for that
            both(
                "Append other", [&] { t_->Append(Variant(t2_)); }, [&] { m_.appendInstance(m2_, clockText()); });
        } else if (k < 66) {
            if (m_.Count() <= 8)
                both(
                    "Append itself", [&] { t_->Append(Variant(t_)); }, [&] { m_.appendInstance(m_, clockText()); });
        } else if (k < 67) {
            // Its own base collection: the stored keys come back as user keys,
            // so they grow with every round; a few rounds are enough.
            bool shortKeys = m_.Count() <= 8;
            for (const model::Entry& e : m_.items) shortKeys = shortKeys && (!e.stored || e.stored->size() < 40);
            if (shortKeys)
                both(
                    "Append own base collection", [&] { t_->Append(Variant(t_->BaseCollection())); },
                    [&] { m_.appendCollection(m_.items, clockText()); });
        } else if (k < 68) {
            auto plain = std::make_shared<Collection>();
            std::vector<model::Entry> entries;
            for (int n = pick(4); n > 0; --n) {
                const Variant v = anyValue();
                std::optional<std::u16string> raw;
                if (chance(70)) raw = chance(50) ? std::u16string(anyOf(kRawKeys)) : m_.encode(anyKey());
                if (raw && plain->findNode(*raw) != nullptr) continue;
                plain->addAt(v, raw ? std::optional<std::u16string_view>(*raw) : std::nullopt);
                entries.push_back({raw, v});
            }
            both(
                "Append collection", [&] { t_->Append(Variant(plain)); },
                [&] { m_.appendCollection(entries, clockText()); });
        } else if (k < 70) {
            // Not an object: a base collection or an instance is appended above.
            const Variant arg = chance(70)         ? Variant(anyArray())
                                : chance(50)       ? Variant(Array<std::u16string>(1, {u"s1", u"s2"}))
                                : value.isObject() ? Variant(u"text")
                                                   : value;
            both(
                "Append value", [&] { t_->Append(arg); }, [&] { m_.appendValue(arg); });
        } else if (k < 72) {
            const bool fromOther = chance(30);
            std::u16string header = chance(50) ? u"Kopf" : u"";
            std::u16string modelHeader = header;
            otherTouched_ = fromOther;
            same<bool>(
                "toTextFile", [&] { return (fromOther ? *t2_ : *t_).toTextFile(textPath_, header); },
                [&] { return (fromOther ? m2_ : m_).toTextFile(textFile_, modelHeader); });
            ASSERT_EQ(header, modelHeader) << "toTextFile header";
        } else if (k < 74) {
            const bool fromOther = chance(30);
            otherTouched_ = fromOther;
            same<bool>(
                "toDumpFile", [&] { return (fromOther ? *t2_ : *t_).toDumpFile(dumpPath_); },
                [&] { return (fromOther ? m2_ : m_).toDumpFile(dumpFile_); });
        } else if (k < 76) {
            const bool append = chance(50), trim = chance(50);
            same<std::int32_t>(
                "fromTextFile", [&] { return t_->fromTextFile(textPath_, append, trim); },
                [&] { return m_.fromTextFile(textFile_, append, trim); });
        } else if (k < 78) {
            const bool append = chance(50), trim = chance(50);
            same<std::int32_t>(
                "fromDumpFile", [&] { return t_->fromDumpFile(dumpPath_, append, trim); },
                [&] { return m_.fromDumpFile(dumpFile_, append, trim, clockText()); });
        } else {
            stepOther();
            return;
        }
        selfTouched_ = true;
        syncOptions(*t_, m_);
    }

    // Every item, and keyExists and indexForKey for a few keys drawn anew each time.
    void compare(const Tarnel& t, const model::TarnelModel& m) {
        compareItems(t, m);
        if (HasFatalFailure()) return;
        for (int n = 0; n < 4; ++n) {
            const std::u16string key = anyKey();
            ASSERT_EQ(t.keyExists(key), m.keyExists(key)) << show(key);
        }
        const std::u16string key = anyKey();
        ASSERT_EQ(t.indexForKey(key), m.indexForKey(key)) << show(key);
        if (GetParam().eagerTree) {
            // The tree, built before the step and kept by it: every keyed item, in stored-key order.
            std::vector<std::size_t> keyed;
            for (std::size_t i = 0; i < m.items.size(); ++i)
                if (m.items[i].stored) keyed.push_back(i);
            std::sort(keyed.begin(), keyed.end(),
                      [&m](std::size_t a, std::size_t b) { return *m.items[a].stored < *m.items[b].stored; });
            const Array<std::u16string> tree = t.TreeKeysInOrder();
            const std::vector<std::u16string> inOrder(tree.begin(), tree.end());
            ASSERT_EQ(inOrder.size(), keyed.size());
            for (std::size_t k = 0; k < keyed.size(); ++k) ASSERT_EQ(inOrder[k], m.keyAt(keyed[k])) << "tree key " << k;
        }
    }

    // Which instances the step worked on, to be compared after it.
    bool selfTouched_ = false;
    bool otherTouched_ = false;
};

TEST_P(TarnelModelAll, EveryMutatingMemberAgreesWithTheModel) {
    constexpr int kSteps = 25000;  // per seed; four seeds make 100,000
    const std::uint32_t seed = GetParam().seed;
    for (int i = 0; i < kSteps; ++i) {
        if (GetParam().eagerTree) {
            ASSERT_NE(t_->BaseCollection()->treeRoot(), nullptr);
            ASSERT_NE(t2_->BaseCollection()->treeRoot(), nullptr);
        }
        step();
        if (HasFatalFailure()) FAIL() << "seed " << seed << ", at step " << i;
        if (selfTouched_) compare(*t_, m_);
        if (HasFatalFailure()) FAIL() << "seed " << seed << ", at step " << i;
        if (otherTouched_) compare(*t2_, m2_);
        if (HasFatalFailure()) FAIL() << "seed " << seed << ", other instance at step " << i;
        selfTouched_ = otherTouched_ = false;
    }
}

INSTANTIATE_TEST_SUITE_P(FourSeeds, TarnelModelAll,
                         testing::Values(ModelRun{11, false}, ModelRun{23, false}, ModelRun{37, false},
                                         ModelRun{41, false}, ModelRun{11, true}, ModelRun{23, true},
                                         ModelRun{37, true}, ModelRun{41, true}),
                         runName);

}  // namespace
}  // namespace tnl
