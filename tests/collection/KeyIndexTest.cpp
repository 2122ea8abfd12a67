// Tests of the hash index over a collection's keys (src/collection/KeyIndex.h):
// that it agrees with the tree through every kind of change, and that probes
// stay right where keys crowd one home slot, where runs wrap past the end of
// the table, where a run is longer than the distance a slot can carry, and
// where slots hold bare addresses; and that a Tarnel user key hashes and
// compares as its stored form without that form being made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>

#include "collection/HashSeed.h"
#include "collection/KeyIndex.h"
#include "collection/StoredKey.h"
#include "tests/support/CollectionTestAccess.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {

using detail::KeyIndex;
namespace {

using Node = Collection::Node;

std::u16string numbered(const char16_t* stem, std::uint32_t n) {
    std::u16string key(stem);
    for (const char ch : std::to_string(n)) key += static_cast<char16_t>(ch);
    return key;
}

// Keys whose hashes agree in their lowest `homeBits` bits (one home slot in a
// table of 2^homeBits slots), and in their top eight too while `sameTag`, so
// that only a comparison of the keys can tell them apart.
std::vector<std::u16string> crowdedKeys(std::size_t count, int homeBits, bool sameTag, std::uint64_t home) {
    std::vector<std::u16string> keys;
    const std::uint64_t mask = (std::uint64_t{1} << homeBits) - 1;
    std::optional<std::uint64_t> tag;
    for (std::uint32_t n = 0; keys.size() < count; ++n) {
        std::u16string key = numbered(u"key:", n);
        // New tables take the process's seed, and these runs are too short
        // for an insert to hash a table again.
        const std::uint64_t h = KeyIndex::hash(key, detail::processHashSeed());
        if ((h & mask) != home) continue;
        if (sameTag) {
            if (!tag) tag = h >> 56;
            if (h >> 56 != *tag) continue;
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// Every key of `present` found as itself, every one of `absent` not found,
// and verify content.
void expectIndexed(const Collection& c, const std::vector<std::u16string>& present,
                   const std::vector<std::u16string>& absent) {
    std::string why;
    ASSERT_TRUE(c.verify(&why)) << why;
    for (const std::u16string& key : present) {
        const Node* node = c.findNode(key);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(*node->storedKey(), key);
    }
    for (const std::u16string& key : absent) EXPECT_EQ(c.findNode(key), nullptr);
}

// Removing keys from the front, the middle and the back of one crowded run,
// and adding them back, in every slot layout: crowded in the last slot so the
// run wraps past the end, with or without equal hash bits, and with bare
// addresses, where every probe compares keys.
TEST(KeyIndex, CrowdedRunsStayFindableThroughRemovalsAndAdds) {
    struct Case {
        const char* name;
        bool sameTag;
        std::uint64_t home;
        bool bare;
        std::optional<std::uint64_t> otherHome;  // half the keys have this home
    };
    const Case cases[] = {
        {"one home, equal hash bits", true, 3, false, std::nullopt},
        {"one home in the last slot, so the run wraps", true, 15, false, std::nullopt},
        {"one home, hash bits that differ", false, 7, false, std::nullopt},
        {"bare addresses", true, 15, true, std::nullopt},
        // Slots of the later home in the run must stay where a shift would
        // take them before their home.
        {"two homes, one run", false, 3, false, 5},
        {"two homes, one run, bare addresses", false, 14, true, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // 12 keys fill the smallest table (16 slots) as far as it may be filled.
        std::vector<std::u16string> keys = crowdedKeys(tc.otherHome ? 6 : 12, 4, tc.sameTag, tc.home);
        if (tc.otherHome) {
            const std::vector<std::u16string> other = crowdedKeys(6, 4, tc.sameTag, *tc.otherHome);
            for (std::size_t i = 0; i < other.size(); ++i)
                keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(2 * i + 1), other[i]);
        }
        Collection c;
        for (std::size_t i = 0; i < keys.size(); ++i) c.addAt(Variant(static_cast<std::int32_t>(i)), keys[i]);
        ASSERT_NE(c.findNode(keys[0]), nullptr);  // the first lookup builds the index
        ASSERT_EQ(CollectionTestAccess::keySlots(c), 16u);
        if (tc.bare) CollectionTestAccess::dropKeyHashBits(c);
        expectIndexed(c, keys, {});

        std::vector<std::u16string> present = keys;
        std::vector<std::u16string> gone;
        for (const std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{9}}) {
            gone.push_back(present[at]);
            present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
            c.Remove(std::u16string_view(gone.back()));
            expectIndexed(c, present, gone);
        }
        for (const std::u16string& key : gone) c.addAt(Variant(0), key);
        expectIndexed(c, keys, {});
        while (c.Count() > 0) c.Remove(std::int32_t{1});
        expectIndexed(c, {}, keys);
    }
}

// A run longer than the 254 slots a distance can name: removing from its
// front makes every later slot count its distance again from its key.
TEST(KeyIndex, RunsLongerThanTheDistanceASlotCarriesShiftBackRight) {
    // 300 keys of one home in 512 slots (400 may be filled).
    const std::vector<std::u16string> keys = crowdedKeys(300, 9, false, 5);
    Collection c;
    for (std::size_t i = 0; i < 300; ++i) c.addAt(Variant(0), keys[i]);
    ASSERT_NE(c.findNode(keys[299]), nullptr);
    ASSERT_EQ(CollectionTestAccess::keySlots(c), 512u);
    expectIndexed(c, keys, {});
    for (std::size_t i = 0; i < 40; ++i) c.Remove(std::u16string_view(keys[i]));
    expectIndexed(c, std::vector<std::u16string>(keys.begin() + 40, keys.end()),
                  std::vector<std::u16string>(keys.begin(), keys.begin() + 40));
}

// Random changes of every kind on a Tarnel and its base collection, checked
// after each against a plain map of the stored keys: the index must hold each
// key the chain holds and no other.
TEST(KeyIndex, AgreesWithTheTreeThroughRandomChangesOfEveryKind) {
    std::mt19937 rng(77);
    const auto pick = [&rng](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto t = std::make_shared<Tarnel>();
    std::map<std::u16string, int> keys;  // user key -> value
    const auto userKey = [&] { return numbered(u"u", static_cast<std::uint32_t>(pick(0, 400))); };
    for (int step = 0; step < 3000; ++step) {
        const int op = pick(0, 99);
        if (op < 35) {
            const std::u16string key = userKey();
            const Variant before = pick(0, 1) != 0 && t->Count() > 0 ? Variant(1) : Missing();
            if (keys.emplace(key, step).second) t->Add(Variant(step), key, before);
        } else if (op < 45) {
            t->Add(Variant(step));  // keyless
        } else if (op < 60 && !keys.empty()) {
            auto it = keys.begin();
            std::advance(it, pick(0, static_cast<int>(keys.size()) - 1));
            t->remove(it->first);
            keys.erase(it);
        } else if (op < 65 && t->Count() > 1) {
            t->changeIndex(pick(1, t->Count()), pick(1, t->Count()));
        } else if (op < 70) {
            // appendAll into a keyed collection, and into one without keys.
            std::vector<Variant> values;
            std::vector<std::u16string> stored;
            for (int k = pick(1, 30); k > 0; --k) {
                const std::u16string key = userKey();
                if (!keys.emplace(key, step).second) continue;
                values.emplace_back(step);
                stored.push_back(detail::encodeStoredKey(key, false));
            }
            std::vector<std::optional<std::u16string_view>> views(stored.begin(), stored.end());
            t->BaseCollection()->appendAll(values, views);
        } else if (op < 74) {
            t->Sort(pick(0, 1) != 0);  // takes the items over into a new collection
        } else if (op < 78) {
            t->SortedByKey(pick(0, 1) != 0);
        } else if (op < 80) {
            t->Clear();
            keys.clear();
        } else if (op < 82 && !keys.empty()) {
            // Re-keying: out of the index under the old key, in under the new.
            const std::u16string from = keys.begin()->first;
            const std::u16string to = userKey();
            if (!keys.contains(to) && t->changeKey(from, to)) {
                keys.emplace(to, keys[from]);
                keys.erase(from);
            }
        } else {
            const std::u16string key = userKey();
            EXPECT_EQ(t->keyExists(key), keys.contains(key));
        }
        const Collection& base = *t->BaseCollection();
        std::string why;
        ASSERT_TRUE(base.verify(&why)) << "step " << step << ": " << why;
        // Some changes in a row meet an index no lookup has built yet.
        if (pick(0, 3) != 0) continue;
        std::size_t keyed = 0;
        for (const Node* node = base.firstNode(); node != nullptr; node = node->nextNode()) {
            if (!node->storedKey()) continue;
            ++keyed;
            ASSERT_EQ(base.findNode(*node->storedKey()), node) << "step " << step;
        }
        ASSERT_EQ(keyed, keys.size()) << "step " << step;
    }
}

// Adding, appending, loading and the results of set operations leave the key
// index unbuilt; the first lookup by key builds it whole and, from then on,
// every change keeps it.
// Keys that come in ascending order are known new without the index: adding,
// loading and the set operations over them build none.
TEST(KeyIndex, OnlyALookupBuildsTheIndexAndChangesKeepItFromThenOn) {
    const test::ScratchFolder folder("key-index");
    const std::u16string dump = (folder / "keys.dump").u16string();
    const auto filled = [](int count) {
        auto t = std::make_shared<Tarnel>();
        for (int i = 0; i < count; ++i) t->Add(Variant(i), numbered(u"k", static_cast<std::uint32_t>(100 + i)));
        t->Add(Variant(u"keyless"));
        return t;
    };
    ASSERT_TRUE(filled(50)->toDumpFile(dump));
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Tarnel>()> make;
    };
    const Case cases[] = {
        {"Add", [&] { return filled(50); }},
        {"addIfAbsent",
         [] {
             auto t = std::make_shared<Tarnel>();
             for (std::uint32_t i = 0; i < 50; ++i)
                 (void)t->BaseCollection()->addIfAbsent(Variant(0),
                                                        detail::encodeStoredKey(numbered(u"k", 100 + i), false));
             return t;
         }},
        {"fromDumpFile",
         [&] {
             auto t = std::make_shared<Tarnel>();
             EXPECT_EQ(t->fromDumpFile(dump), 51);
             return t;
         }},
        {"findMatches by key", [&] { return filled(50)->findMatches(*filled(30), true); }},
        {"diff by key", [&] { return filled(50)->diff(*filled(30), true); }},
        // Once the key tree is built, a removal finds its node by the descent
        // it rebalances along.
        {"remove by key",
         [&] {
             auto t = filled(52);
             (void)t->BaseCollection()->treeRoot();
             t->remove(numbered(u"k", 151));
             t->remove(Variant(numbered(u"k", 150)));
             t->BaseCollection()->Remove(Variant(detail::encodeStoredKey(numbered(u"k", 149), false)));
             EXPECT_EQ(t->Count(), 50);
             try {
                 t->remove(u"absent");
                 ADD_FAILURE() << "removing an absent key raised nothing";
             } catch (const RaisedError& e) {
                 EXPECT_EQ(e.number(), 5);
             }
             return t;
         }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::shared_ptr<Tarnel> t = tc.make();
        Collection& base = *t->BaseCollection();
        ASSERT_GT(base.Count(), 0);
        EXPECT_EQ(CollectionTestAccess::keySlots(base), 0u);
        const Node* first = base.firstNode();
        ASSERT_TRUE(first->storedKey());
        EXPECT_EQ(base.findNode(*first->storedKey()), first);
        EXPECT_GT(CollectionTestAccess::keySlots(base), 0u);
        std::string why;
        EXPECT_TRUE(base.verify(&why)) << why;  // holds every key, and only those
        // Changes after the first lookup keep the index: verify reads it back.
        t->Add(Variant(1), u"added later");
        t->remove(t->keyForIndex(1));
        (void)base.addIfAbsent(Variant(2), detail::encodeStoredKey(u"absent before", false));
        EXPECT_TRUE(base.verify(&why)) << why;
        EXPECT_NE(base.findNode(detail::encodeStoredKey(u"added later", false)), nullptr);
    }
}

// A key index of 2 MiB or more lies in huge pages, 2 MiB aligned, and finds
// every key (AddressSanitizer reports a table given back the wrong way).
TEST(KeyIndex, LargeTablesLieInHugePagesAndKeepEveryKey) {
    constexpr std::uint32_t kKeys = 300000;  // 524,288 slots: 4 MiB
    Collection c;
    for (std::uint32_t i = 0; i < kKeys; ++i)
        c.addAt(Variant(static_cast<std::int32_t>(i)), numbered(u"k", 1000000 + i));
    ASSERT_EQ(c.findNode(numbered(u"k", 1000000 + kKeys / 2))->value.asLong(), kKeys / 2);
    ASSERT_GE(CollectionTestAccess::keySlots(c), 262144u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CollectionTestAccess::keySlotsAddress(c)) % (std::uintptr_t{2} << 20),
              0u);
    for (std::uint32_t i = 0; i < kKeys; i += 97) ASSERT_NE(c.findNode(numbered(u"k", 1000000 + i)), nullptr);
    std::string why;
    EXPECT_TRUE(c.verify(&why)) << why;
}

// Keys of every length from none to past two 16-byte blocks, and keys that
// differ only in their last unit or only in length: each finds itself alone.
TEST(KeyIndex, KeysOfEveryLengthAndNearMissesFindThemselvesOnly) {
    std::vector<std::u16string> keys;
    for (std::size_t length = 0; length <= 40; ++length) {
        keys.push_back(std::u16string(length, u'a'));
        if (length > 0) {
            std::u16string last = keys.back();
            last.back() = u'b';
            keys.push_back(last);
            std::u16string high = keys.back();
            high.back() = static_cast<char16_t>(0xD800);
            keys.push_back(high);
        }
    }
    Collection c;
    for (const std::u16string& key : keys) c.addAt(Variant(0), key);
    expectIndexed(c, keys, {std::u16string(41, u'a'), std::u16string(1, u'c'), u"ba"});
}

// The process's seed for new tables, fixed for the time of a test.
class FixedHashSeed {
  public:
    explicit FixedHashSeed(std::uint64_t seed) : kept_(detail::processHashSeed()) {
        detail::fixProcessHashSeedForTests(seed);
    }
    ~FixedHashSeed() { detail::fixProcessHashSeedForTests(kept_); }
    FixedHashSeed(const FixedHashSeed&) = delete;
    FixedHashSeed& operator=(const FixedHashSeed&) = delete;

  private:
    std::uint64_t kept_;
};

// Keys chosen against one seed, as anyone could choose them against fixed
// constants: stored forms of "c<n>" that land in home slots 0-63 of every
// table up to 4,096 slots, 2,000 of them. Under the seed they were made for
// they form one run far past the longest an insert may meet, so the table is
// hashed again under a fresh seed; under any other seed they spread at once.
// A user key hashes as its stored form under any seed, folding or not:
// lengths on both sides of the hash's 16-byte rounds (the stored form is a
// word of prefix and a word per unit), units whose digits are letters, units
// above 0x7F, surrogates, 0xFFFF and A-Z at and past its edges.
TEST(KeyIndex, AUserKeyHashesAsItsStoredForm) {
    const std::u16string_view keys[] = {
        u"",
        u"a",
        u"A",
        u"ab",
        u"aBc",
        u"ABCD",
        u"@AZ[`az{",
        u"k0000001",
        u"k00000012",
        u"\u00e9\u00C9\u0100",
        u"\U0001F600",
        u"x\U0001F600y",
        u"\xD800",
        u"\uFFFF\uFFFF\uFFFF",
        u"\u0000\u000F\u00F0\u0F00\uF000",
        u"a much longer key Of Mixed Case, past many rounds of the hash: 0123456789",
    };
    const std::uint64_t seeds[] = {0, 1, detail::processHashSeed(), 0xFFFFFFFFFFFFFFFFu, 0x0123456789ABCDEFu};
    for (const std::u16string_view key : keys) {
        for (const bool fold : {false, true}) {
            for (const std::uint64_t seed : seeds) {
                SCOPED_TRACE(testing::Message()
                             << "key of " << key.size() << " units, unit 0 " << (key.empty() ? 0 : int{key[0]})
                             << ", fold " << fold << ", seed " << seed);
                EXPECT_EQ(KeyIndex::hashUserKey(key, fold, seed),
                          KeyIndex::hash(detail::encodeStoredKey(key, fold), seed));
            }
        }
    }
}

// The word by word comparison of a stored text with a user key says what
// encoding the user key and comparing the texts says, over random keys and
// stored texts that come near: the encoded form of the key or of a relative
// (one unit changed, one more or fewer, other letter case), that form with
// one digit in lower case or with an upper-case prefix, and texts of the same
// length that are no encoded form at all.
TEST(KeyIndex, ComparingAUserKeyWithAStoredTextAgreesWithEncodingIt) {
    std::mt19937 rng(20270102u);
    const char16_t alphabet[] = {u'a', u'A', u'z',      u'Z',      u'0',      u'f',     u'F',
                                 u'@', u'[', u'\u00e9', u'\xD83D', u'\xDE00', u'\uFFFF'};
    const auto pick = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto randomKey = [&] {
        std::u16string key(pick(6), u'\0');
        for (char16_t& unit : key) unit = alphabet[pick(std::size(alphabet))];
        return key;
    };
    std::size_t equal = 0;
    std::size_t unequal = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::u16string key = randomKey();
        const bool fold = pick(2) == 0;
        std::u16string relative = key;
        switch (pick(5)) {
            case 0:
                if (!relative.empty()) relative[pick(relative.size())] = alphabet[pick(std::size(alphabet))];
                break;
            case 1:
                relative += alphabet[pick(std::size(alphabet))];
                break;
            case 2:
                if (!relative.empty()) relative.pop_back();
                break;
            case 3:
                relative = randomKey();
                break;
            default:
                break;
        }
        std::u16string stored = detail::encodeStoredKey(relative, pick(2) == 0);
        switch (pick(6)) {
            case 0:
                // One digit A-F written in lower case, which decoding would read.
                for (std::size_t at = stored.size(); at-- > detail::kStoredKeyPrefix.size();) {
                    if (stored[at] >= u'A' && stored[at] <= u'F') {
                        stored[at] = static_cast<char16_t>(stored[at] + 32);
                        break;
                    }
                }
                break;
            case 1:
                stored[0] = u'K';
                break;
            case 2:
                if (stored.size() > detail::kStoredKeyPrefix.size()) stored.back() = u'G';
                break;
            default:
                break;
        }
        const bool expected = stored == detail::encodeStoredKey(key, fold);
        (expected ? equal : unequal) += 1;
        ASSERT_EQ(KeyIndex::isStoredFormOf(stored, key, fold), expected)
            << "round " << round << ": a key of " << key.size() << " units against a stored text of " << stored.size();
    }
    // Both answers came up often enough to tell a fault from luck.
    EXPECT_GT(equal, 1000u);
    EXPECT_GT(unequal, 1000u);
}

// Tarnel finds a user key through the index whether its words fit on the
// stack (shorter than kWordsOnStack) or are made anew for each comparison
// (that long or longer), folding or not; a key one unit off, one unit
// longer or shorter, is not found.
TEST(KeyIndex, UserKeysOnEitherSideOfTheStackLimitFindTheirItemOnly) {
    for (const bool fold : {false, true}) {
        Tarnel t;
        t.OptionIgnoreKeyCase = fold;
        std::vector<std::u16string> keys;
        for (const std::size_t length : {std::size_t{1}, KeyIndex::kWordsOnStack - 1, KeyIndex::kWordsOnStack,
                                         KeyIndex::kWordsOnStack + 1, 3 * KeyIndex::kWordsOnStack}) {
            // The first unit tells the lengths apart, so no key is a prefix of another.
            std::u16string key(1, static_cast<char16_t>(0x100 + length));
            for (std::size_t i = 1; i < length; ++i)
                key += static_cast<char16_t>(i % 3 == 0 ? u'A' + i % 26 : 0x4E00 + i);
            keys.push_back(key);
            t.Add(Variant(static_cast<std::int32_t>(length)), key);
        }
        ASSERT_TRUE(t.keyExists(keys[0]));  // builds the index
        ASSERT_TRUE(CollectionTestAccess::keysIndexed(*t.BaseCollection()));
        for (const std::u16string& key : keys) {
            SCOPED_TRACE(testing::Message() << key.size() << " units, fold " << fold);
            EXPECT_TRUE(t.keyExists(key));
            EXPECT_EQ(t.Item(key).toLong(), static_cast<std::int32_t>(key.size()));
            EXPECT_EQ(t.keyExists(asciiLower(key)), fold || asciiLower(key) == key);
            std::u16string changed = key;
            changed.back() = static_cast<char16_t>(changed.back() + 1);
            EXPECT_FALSE(t.keyExists(changed));
            EXPECT_FALSE(t.keyExists(key + u"x"));
            EXPECT_FALSE(t.keyExists(std::u16string_view(key).substr(0, key.size() - 1)));
        }
        for (const std::u16string& key : keys) t.remove(key);
        EXPECT_EQ(t.Count(), 0);
    }
}

TEST(KeyIndex, KeysCraftedAgainstOneSeedSpreadUnderAFreshOne) {
    constexpr std::uint64_t kKnown = 0x243F6A8885A308D3u;
    std::vector<std::u16string> crafted;
    for (std::uint32_t n = 0; crafted.size() < 2000; ++n) {
        std::u16string stored = detail::encodeStoredKey(numbered(u"c", n), false);
        if ((KeyIndex::hash(stored, kKnown) & 4095) < 64) crafted.push_back(std::move(stored));
    }
    struct Case {
        const char* name;
        std::uint64_t seed;
        bool hashedAgain;
    };
    const Case cases[] = {
        {"the seed they were crafted against", kKnown, true},
        {"another seed", kKnown + 1, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        const FixedHashSeed fixed(tc.seed);
        Collection c;
        c.addAt(Variant(0), crafted.front());
        ASSERT_NE(c.findNode(crafted.front()), nullptr);  // builds the index: every later add goes into it
        ASSERT_EQ(CollectionTestAccess::keySeed(c), tc.seed);
        for (std::size_t i = 1; i < crafted.size(); ++i) c.addAt(Variant(0), crafted[i]);
        ASSERT_EQ(CollectionTestAccess::keySlots(c), 4096u);
        EXPECT_EQ(CollectionTestAccess::keySeed(c) != tc.seed, tc.hashedAgain);
        // Random keys at this load rarely lie more than a few dozen slots from home.
        EXPECT_LT(CollectionTestAccess::longestKeyRun(c), 200u);
        expectIndexed(c, crafted, {detail::encodeStoredKey(u"c", false)});
    }
}

// Erasing a node the index does not hold used to search the table for ever:
// builds with assertions stop there, the others leave the index as it was.
TEST(KeyIndex, ErasingANodeTheIndexDoesNotHoldStopsTheSearch) {
    Collection indexed;
    Collection other;
    for (std::uint32_t i = 0; i < 10; ++i) indexed.addAt(Variant(0), numbered(u"k", i));
    other.addAt(Variant(0), u"k3");  // the same key, but not the same node
    ASSERT_NE(indexed.findNode(u"k0"), nullptr);
    const Node* stranger = other.findNode(u"k3");
    ASSERT_NE(stranger, nullptr);
    EXPECT_DEBUG_DEATH(CollectionTestAccess::eraseFromKeyIndex(indexed, stranger), "does not hold");
    std::string why;
    EXPECT_TRUE(indexed.verify(&why)) << why;
    EXPECT_NE(indexed.findNode(u"k3"), nullptr);
}

// Removals give the index's memory back: a table left less than 1/16 full
// shrinks, and every key left is still found.
TEST(KeyIndex, ATableThatRemovalsEmptyShrinks) {
    Collection c;
    std::vector<std::u16string> keys;
    for (std::uint32_t i = 0; i < 5000; ++i) keys.push_back(numbered(u"k", i));
    for (const std::u16string& key : keys) c.addAt(Variant(0), key);
    ASSERT_NE(c.findNode(keys[0]), nullptr);
    ASSERT_EQ(CollectionTestAccess::keySlots(c), 8192u);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(9));
    for (std::size_t i = 100; i < keys.size(); ++i) c.Remove(std::u16string_view(keys[i]));
    EXPECT_LE(CollectionTestAccess::keySlots(c), 512u);
    expectIndexed(c, std::vector<std::u16string>(keys.begin(), keys.begin() + 100),
                  std::vector<std::u16string>(keys.begin() + 100, keys.begin() + 200));
}

// verify reads the index too: a slot lost from it is a broken rule.
TEST(KeyIndex, VerifyNoticesAKeyMissingFromTheIndex) {
    Collection c;
    c.addAt(Variant(1), u"a");
    c.addAt(Variant(2), u"b");
    ASSERT_NE(c.findNode(u"a"), nullptr);
    ASSERT_TRUE(c.verify());
    CollectionTestAccess::forgetOneIndexedKey(c);
    std::string why;
    EXPECT_FALSE(c.verify(&why));
    EXPECT_NE(why.find("key index"), std::string::npos) << why;
}

}  // namespace
}  // namespace tnl
