// TarnelSnapshot: the base collection, keys and values of a Tarnel taken at
// one moment, so that a test can show that a failed load or save changed
// nothing: the same base collection, holding the same items in the same order.
// Also the lighter itemsOf, for tests that compare and print items as text.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/Variant.h>

namespace tnl::test {

struct Snapshot {
    std::shared_ptr<Collection> base;
    std::vector<std::u16string> keys;
    std::vector<Variant> values;
};

inline Snapshot snapshot(const Tarnel& t) {
    Snapshot s{t.BaseCollection(), {}, {}};
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        s.keys.push_back(t.keyForIndex(i));
        s.values.push_back(t.ValueAt(i));
    }
    return s;
}

// Quiet, for checks repeated over many failure points.
inline bool sameAs(const Tarnel& t, const Snapshot& s) {
    if (t.BaseCollection() != s.base || t.Count() != static_cast<std::int32_t>(s.keys.size())) return false;
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        if (t.keyForIndex(i) != s.keys[at] || !identical(t.ValueAt(i), s.values[at])) return false;
    }
    return t.BaseCollection()->verify();
}

// Reports every position that differs.
inline void expectUnchanged(const Tarnel& t, const Snapshot& before) {
    EXPECT_EQ(t.BaseCollection(), before.base) << "the base collection was replaced";
    ASSERT_EQ(t.Count(), static_cast<std::int32_t>(before.keys.size()));
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        const auto at = static_cast<std::size_t>(i - 1);
        EXPECT_EQ(t.keyForIndex(i), before.keys[at]) << "position " << i;
        EXPECT_TRUE(identical(t.ValueAt(i), before.values[at])) << "position " << i;
    }
    EXPECT_TRUE(t.BaseCollection()->verify());
}

// Every item as "key=value" (values as text), in order.
inline std::vector<std::u16string> itemsOf(const Tarnel& t) {
    std::vector<std::u16string> out;
    for (std::int32_t i = 1; i <= t.Count(); ++i) out.push_back(t.keyForIndex(i) + u"=" + t.ValueAt(i).toText());
    return out;
}

}  // namespace tnl::test
