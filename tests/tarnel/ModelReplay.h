// ModelReplay: what the randomised replays of Tarnel against the reference
// model share: a seeded random source, the recording host (its clock feeds
// AddAutoIndex on both sides), running one operation on both sides, and the
// item-by-item comparison that every step ends with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/RecordingHost.h"
#include "tests/tarnel/TarnelModel.h"

namespace tnl::test {

class ModelReplay {
  protected:
    explicit ModelReplay(std::uint32_t seed) : rng_(seed) {}

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }
    template <class Table>
    auto anyOf(const Table& table) {
        return table[static_cast<std::size_t>(pick(static_cast<int>(table.size())))];
    }

    std::u16string clockText() const { return Variant::date(host_.clock).toText(); }

    static void syncOptions(Tarnel& t, const model::TarnelModel& m) {
        t.OptionForceAsKey = m.OptionForceAsKey;
        t.OptionIgnoreKeyCase = m.OptionIgnoreKeyCase;
    }

    // Runs one operation on both sides: both fail with the same number or not at all.
    static void both(const char* what, const std::function<void()>& onTarnel, const std::function<void()>& onModel) {
        const std::int32_t real = errorOf(onTarnel);
        const std::int32_t expected = errorOf(onModel);
        ASSERT_EQ(real, expected) << what;
    }

    // The base collection's own checks, then the count and, position by
    // position, the stored key, the key read back and the value.
    static void compareItems(const Tarnel& t, const model::TarnelModel& m) {
        std::string why;
        ASSERT_TRUE(t.BaseCollection()->verify(&why)) << why;
        ASSERT_EQ(t.Count(), m.Count());
        const Collection& base = *t.BaseCollection();
        for (std::int32_t i = 1; i <= m.Count(); ++i) {
            const model::Entry& e = m.items[static_cast<std::size_t>(i - 1)];
            ASSERT_EQ(t.keyForNormalIndex(base, i), e.stored.value_or(u"")) << "stored key at " << i;
            ASSERT_EQ(t.keyForIndex(i), m.keyAt(static_cast<std::size_t>(i - 1))) << "key at " << i;
            ASSERT_TRUE(identical(t.ValueAt(i), e.value)) << "value at " << i;
        }
    }

    RecordingHost host_;
    ScopedHost scoped_{host_};

  private:
    std::mt19937 rng_;
};

}  // namespace tnl::test
