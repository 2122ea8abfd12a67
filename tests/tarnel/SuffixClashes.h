// SuffixClashes: what the randomised tests of the first-free suffix search
// share. Keys come from a tiny alphabet in both letter cases and often carry
// suffixes of their own ("a_1", "A_2_1"), so that clashes, folded clashes and
// keys that a suffix search would make are common; the items of a Tarnel are
// compared with those of the literal reference model by stored key and value.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>
#include "tests/tarnel/TarnelModel.h"

namespace tnl::test {

// 0 to n - 1.
inline std::uint32_t pick(std::mt19937& rng, std::uint32_t n) {
    return static_cast<std::uint32_t>(rng() % n);
}

// "", or one of a, A, b, _ followed by up to two suffixes _1 to _3.
inline std::u16string clashingKey(std::mt19937& rng) {
    static constexpr char16_t bases[] = {u'a', u'A', u'b', u'_'};
    if (pick(rng, 10) == 0) return u"";
    std::u16string key(1, bases[pick(rng, 4)]);
    for (std::uint32_t n = pick(rng, 3); n > 0; --n) {
        if (pick(rng, 2) == 0) continue;
        key += u'_';
        key += static_cast<char16_t>(u'1' + pick(rng, 3));
    }
    return key;
}

// Same stored keys (keyless alike), same values, same order; `what` names the step.
inline void expectSameItems(const Tarnel& t, const model::TarnelModel& m, const std::string& what) {
    ASSERT_EQ(t.Count(), m.Count()) << what;
    const Collection::Node* node = t.BaseCollection()->firstNode();
    for (std::size_t i = 0; i < m.items.size(); ++i, node = node->nextNode()) {
        const auto stored = node->storedKey();
        const auto& want = m.items[i].stored;
        ASSERT_EQ(stored.has_value(), want.has_value()) << what << ", item " << i + 1;
        if (want) {
            ASSERT_EQ(utf8FromUtf16(*stored), utf8FromUtf16(*want)) << what << ", item " << i + 1;
        }
        ASSERT_TRUE(identical(node->value, m.items[i].value)) << what << ", item " << i + 1;
    }
    ASSERT_TRUE(t.BaseCollection()->verify()) << what;
}

}  // namespace tnl::test
