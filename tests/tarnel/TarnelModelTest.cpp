// Randomised replay: thousands of mixed membership and access operations on a
// Tarnel and on the plain reference model, with both options toggled now and
// then and raw keys put into the base collection directly, compared in full
// after every step (items, stored keys, keyExists, indexForKey, errors), and
// each lookup by user key against the base collection's by stored form.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/RecordingHost.h"
#include "tests/tarnel/ModelReplay.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl {
namespace {

// Keys that collide under case folding, a surrogate pair, 0xFFFF, the empty
// key, and the shapes that uniqueKey produces.
const std::array<std::u16string_view, 12> kKeys = {u"a",      u"A",          u"b",      u"B", u"ab",  u"aB",
                                                   u"\u00e9", u"\U0001F600", u"\uffff", u"",  u"a_1", u"A_1"};
// Stored keys of every shape a caller can put in directly: canonical, lower
// hex, upper-case prefix, no prefix, partial group, not hex at all.
const std::array<std::u16string_view, 8> kRawKeys = {u"key:0061", u"key:0041",  u"key:00e9", u"KEY:0062",
                                                     u"0061",     u"key:00620", u"ra",       u"key:"};

using test::show;

class TarnelModelTest : public ::testing::Test, protected test::ModelReplay {
  protected:
    TarnelModelTest() : ModelReplay(20240611u) {}

    Tarnel t_;
    model::TarnelModel m_;

    std::u16string_view anyKey() { return anyOf(kKeys); }

    // A position (some outside 1..Count) of a kind taken as a position, a key
    // text, or an argument of a kind that is neither.
    Variant anyArgument() {
        const std::int32_t p = pick(m_.Count() + 3) - 1;
        switch (pick(7)) {
            case 0:
                return Variant(static_cast<std::int16_t>(p));
            case 1:
                return Variant(static_cast<double>(p));
            case 2:
                return Variant(true);
            case 3:
                return Variant();
            default:
                return Variant(std::u16string(anyKey()));
        }
    }

    void step() {
        const Variant value(static_cast<std::int32_t>(pick(1000)));
        switch (pick(16)) {
            case 0:
                m_.OptionIgnoreKeyCase = !m_.OptionIgnoreKeyCase;
                break;
            case 1:
                if (pick(4) == 0) m_.OptionForceAsKey = !m_.OptionForceAsKey;
                break;
            case 2:
            case 3: {
                const std::u16string key(anyKey());
                // Now and then anchored before or after a position or a user key.
                Variant before = Missing(), after = Missing();
                if (pick(4) == 0) {
                    const Variant anchor = pick(2) == 0 ? Variant(static_cast<std::int32_t>(pick(m_.Count() + 2)))
                                                        : Variant(std::u16string(anyKey()));
                    (pick(2) == 0 ? before : after) = anchor;
                }
                both(
                    "Add", [&] { t_.Add(value, key, before, after); }, [&] { m_.Add(value, key, before, after); });
                break;
            }
            case 4:
            case 5: {
                const std::u16string key(anyKey());
                both(
                    "AddAutoIndex", [&] { t_.AddAutoIndex(value, key); },
                    [&] { m_.AddAutoIndex(value, key, clockText()); });
                break;
            }
            case 6: {
                const std::u16string key(anyKey());
                both(
                    "CreateKey", [&] { t_.CreateKey(key); }, [&] { m_.CreateKey(key); });
                break;
            }
            case 7: {
                const Variant arg = anyArgument();
                const auto force = static_cast<std::uint8_t>(pick(5) == 0);
                both(
                    "remove", [&] { t_.remove(arg, force); }, [&] { m_.remove(arg, force); });
                break;
            }
            case 8:
                if (pick(10) == 0)
                    both(
                        "Clear", [&] { t_.Clear(); }, [&] { m_.Clear(); });
                break;
            case 9: {
                const Variant arg = anyArgument();
                const auto force = static_cast<std::uint8_t>(pick(5) == 0);
                Variant got, want;
                both(
                    "Item read", [&] { got = t_.Item(arg, force); }, [&] { want = m_.Item(arg, force); });
                ASSERT_TRUE(identical(got, want)) << "Item read";
                break;
            }
            case 10:
            case 11:
            case 12: {
                const Variant arg = anyArgument();
                const auto force = static_cast<std::uint8_t>(pick(5) == 0);
                both(
                    "Item assign", [&] { t_.Item(arg, force, value); }, [&] { m_.assign(arg, force, value); });
                break;
            }
            case 13: {
                const std::int32_t p = pick(m_.Count() + 2);
                both(
                    "SetValueAt", [&] { t_.SetValueAt(p, value); }, [&] { m_.SetValueAt(p, value); });
                break;
            }
            case 14: {
                // Keys the class would never store, straight into the base collection.
                const std::u16string raw(kRawKeys[static_cast<std::size_t>(pick(static_cast<int>(kRawKeys.size())))]);
                both(
                    "raw add", [&] { t_.BaseCollection()->addAt(value, raw); }, [&] { m_.insertRaw(value, raw); });
                break;
            }
            default: {
                if (m_.Count() == 0) break;
                const std::int32_t p = pick(m_.Count()) + 1;
                both(
                    "raw remove", [&] { t_.BaseCollection()->Remove(p); },
                    [&] { m_.items.erase(m_.items.begin() + (p - 1)); });
                break;
            }
        }
        syncOptions(t_, m_);
    }

    void compare() {
        compareItems(t_, m_);
        if (HasFatalFailure()) return;
        ASSERT_EQ(t_.isEmpty(), m_.items.empty());
        const Collection& base = *t_.BaseCollection();
        for (std::u16string_view key : kKeys) {
            ASSERT_EQ(t_.keyExists(key), m_.keyExists(key)) << show(key);
            ASSERT_EQ(t_.indexForKey(key), m_.indexForKey(key)) << show(key);
            // Found from the user key as the base collection finds its stored form.
            Variant stored;
            const bool held = test::errorOf([&] { stored = base.Item(std::u16string_view(m_.encode(key))); }) == 0;
            ASSERT_EQ(t_.keyExists(key), held) << show(key);
            if (held) {
                ASSERT_TRUE(identical(t_.Item(Variant(std::u16string(key)), 1), stored)) << show(key);
            }
        }
    }
};

TEST_F(TarnelModelTest, MixedOperationsAgreeWithTheModel) {
    for (int i = 0; i < 6000; ++i) {
        step();
        if (HasFatalFailure()) FAIL() << "at step " << i;
        compare();
        if (HasFatalFailure()) FAIL() << "at step " << i;
    }
}

}  // namespace
}  // namespace tnl
