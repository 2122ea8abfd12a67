// Const members called from many threads at once on shared Collection and
// Tarnel instances: every answer is checked against what one thread computed
// before on a twin built the same way. Between rounds the main thread changes
// the instances while the workers wait, so a cursor a worker took before a
// change must never be followed after it. The tsan preset runs this program
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/Unicode.h>
#include <tarnel/value/Variant.h>
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

constexpr std::int32_t kItems = 5000;
constexpr int kThreads = 8;
constexpr int kRounds = 2;

std::u16string number(std::int64_t n) {
    return utf16FromUtf8(std::to_string(n));
}
std::u16string key(std::int32_t i) {
    return u"k" + number(i);
}

// Every third item keyless; keys in mixed case, so that folding matters.
// Values are numbers, text and doubles in turn.
Variant valueFor(std::int32_t i) {
    switch (i % 3) {
        case 0:
            return Variant(i);
        case 1:
            return Variant(u"text " + number(i));
        default:
            return Variant(i + 0.5);
    }
}

void fill(Tarnel& t, std::int32_t count, std::int32_t step) {
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t k = i * step;
        t.Add(valueFor(k), k % 3 == 2 ? u"" : u"Key" + number(k));
    }
}

void fill(Collection& c) {
    for (std::int32_t i = 0; i < kItems; ++i) {
        if (i % 2 == 0)
            c.addAt(Variant(i), key(i));
        else
            c.addAt(Variant(i), std::nullopt);
    }
}

std::u16string joined(const Array<std::u16string>& parts) {
    std::u16string out;
    for (const std::u16string& part : parts) out += part + u"|";
    return out;
}

std::u16string joined(const Array<Variant>& parts) {
    std::u16string out;
    for (const Variant& part : parts) out += part.toText() + u"|";
    return out;
}

std::u16string listed(const Tarnel& t) {
    return t.toString(u"|", true);
}

// The instances the workers share and the twins that answered first. The
// main thread changes both alike between rounds, while no worker runs.
struct Shared {
    Tarnel cased, folded, other;
    Collection plain;
};

// What a single thread computed on the twins, per instance.
struct Answers {
    std::vector<Variant> values;
    std::vector<std::u16string> keys;
    std::u16string listing, keyList, dumpKeys, array, treeKeys, enumerated;
    std::string textFile, dumpFile;
};

struct SetAnswers {
    std::u16string matchesByKey, matchesByKeyBack, matchesByValue, matchesByValueBack;
    std::u16string diffByKey, diffByKeyBack, diffByValue, diffByValueBack, foldedMatches;
};

std::u16string enumerated(const Tarnel& t) {
    Array<std::u16string> keys;
    Array<Variant> values;
    t.Enumerate(keys, values);
    return joined(keys) + joined(values);
}

Answers answersFor(const Tarnel& t, const test::ScratchFolder& folder, const std::string& name) {
    Answers a;
    for (std::int32_t i = 1; i <= t.Count(); ++i) {
        a.values.push_back(t.ValueAt(i));
        a.keys.push_back(t.keyForIndex(i));
    }
    a.listing = listed(t);
    a.keyList = joined(t.Keys());
    a.dumpKeys = t.dumpKeys();
    a.array = joined(t.toArray());
    a.treeKeys = joined(t.TreeKeysInOrder());
    a.enumerated = enumerated(t);
    const std::filesystem::path text = folder / (name + ".txt");
    const std::filesystem::path dump = folder / (name + ".dump");
    EXPECT_TRUE(t.toTextFile(text.u16string()));
    EXPECT_TRUE(t.toDumpFile(dump.u16string()));
    a.textFile = test::readBytes(text).value_or("");
    a.dumpFile = test::readBytes(dump).value_or("");
    return a;
}

SetAnswers setAnswersFor(const Shared& s) {
    return {listed(*s.cased.findMatches(s.other, true)),  listed(*s.other.findMatches(s.cased, true)),
            listed(*s.cased.findMatches(s.other, false)), listed(*s.other.findMatches(s.cased, false)),
            listed(*s.cased.diff(s.other, true)),         listed(*s.other.diff(s.cased, true)),
            listed(*s.cased.diff(s.other, false)),        listed(*s.other.diff(s.cased, false)),
            listed(*s.cased.findMatches(s.folded, true))};
}

void build(Shared& s) {
    s.folded.OptionIgnoreKeyCase = true;
    fill(s.cased, kItems, 1);
    fill(s.folded, kItems, 1);
    fill(s.other, kItems / 2, 3);
    fill(s.plain);
}

// The same change to twin and shared instance: one item out of the middle,
// one in near the front, so that positions past both shift.
void change(Shared& s, int round) {
    for (Tarnel* t : {&s.cased, &s.folded, &s.other}) {
        t->remove(Variant(t->Count() / 2));
        t->Add(Variant(u"round " + number(round)), u"Round" + number(round), Variant(3));
    }
    s.plain.Remove(s.plain.Count() / 2);
    s.plain.addAt(Variant(-round), std::nullopt, 3);
}

// The first wrong answer a worker met, and how many there were.
struct Failures {
    std::string first;
    int count = 0;
    void check(bool ok, const std::string& what) {
        if (ok) return;
        if (count++ == 0) first = what;
    }
};

class Worker {
  public:
    Worker(int id, const Shared& s, const Shared& twin, const test::ScratchFolder& folder)
        : id_(id), s_(s), twin_(twin), folder_(folder), rng_(static_cast<unsigned>(id)) {}

    void runRound(int round, const Answers& cased, const Answers& folded, const Answers& other,
                  const std::vector<Variant>& plain, const SetAnswers& sets) {
        const std::vector<std::function<void()>> tasks = {
            [&] { forward(s_.cased, cased, "cased"); },
            [&] { backward(s_.cased, cased, "cased"); },
            [&] { randomReads(s_.cased, cased, "cased"); },
            [&] { keyed(s_.cased, cased, false); },
            [&] { forward(s_.folded, folded, "folded"); },
            [&] { randomReads(s_.folded, folded, "folded"); },
            [&] { keyed(s_.folded, folded, true); },
            [&] { collection(plain); },
            [&] { listing(s_.cased, cased, "cased"); },
            [&] { listing(s_.other, other, "other"); },
            [&] { setOps(sets); },
            [&] { clones(s_.cased, cased); },
            [&] { saves(s_.folded, folded, round); },
            [&] { backward(s_.other, other, "other"); },
        };
        // Each thread starts elsewhere in the list, so unlike calls meet.
        for (std::size_t k = 0; k < tasks.size(); ++k) {
            try {
                tasks[(k + static_cast<std::size_t>(id_)) % tasks.size()]();
            } catch (const std::exception& e) {
                failures.check(false, std::string("raised: ") + e.what());
            }
        }
    }

    Failures failures;

  private:
    void expectAt(const Tarnel& t, const Answers& a, std::int32_t p, const char* name) {
        const auto at = static_cast<std::size_t>(p - 1);
        failures.check(identical(t.ValueAt(p), a.values[at]),
                       std::string(name) + ": ValueAt(" + std::to_string(p) + ")");
    }

    void forward(const Tarnel& t, const Answers& a, const char* name) {
        failures.check(t.Count() == static_cast<std::int32_t>(a.values.size()), std::string(name) + ": Count");
        for (std::int32_t p = 1; p <= t.Count(); ++p) expectAt(t, a, p, name);
    }

    void backward(const Tarnel& t, const Answers& a, const char* name) {
        for (std::int32_t p = t.Count(); p >= 1; --p) {
            expectAt(t, a, p, name);
            if (p % 7 == 0) failures.check(t.keyForIndex(p) == a.keys[static_cast<std::size_t>(p - 1)], "keyForIndex");
        }
    }

    void randomReads(const Tarnel& t, const Answers& a, const char* name) {
        std::uniform_int_distribution<std::int32_t> pick(1, t.Count());
        for (int i = 0; i < 1000; ++i) {
            const std::int32_t p = pick(rng_);
            const auto at = static_cast<std::size_t>(p - 1);
            expectAt(t, a, p, name);
            failures.check(identical(t.Item(Variant(p)), a.values[at]), std::string(name) + ": Item(position)");
            failures.check(identical(t[p], a.values[at]), std::string(name) + ": t[position]");
            failures.check(t.VarTypeAt(p) == static_cast<std::int16_t>(a.values[at].type()), "VarTypeAt");
        }
    }

    // `fold`: the instance folds letter case, so an upper-cased key finds the item.
    void keyed(const Tarnel& t, const Answers& a, bool fold) {
        for (std::size_t at = static_cast<std::size_t>(id_); at < a.keys.size(); at += 5) {
            const std::u16string& key = a.keys[at];
            if (key.empty()) continue;
            std::u16string probe = key;
            if (fold)
                for (char16_t& c : probe) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
            failures.check(identical(t.Item(Variant(probe)), a.values[at]), "Item(key)");
            failures.check(t.keyExists(probe), "keyExists");
            if (at % 400 == 0) failures.check(t.indexForKey(probe) == static_cast<std::int32_t>(at + 1), "indexForKey");
        }
        failures.check(!t.keyExists(u"absent"), "keyExists(absent)");
    }

    void collection(const std::vector<Variant>& plain) {
        const Collection& c = s_.plain;
        for (std::int32_t p = 1; p <= c.Count(); ++p)
            failures.check(identical(c.nodeAt(p)->value, plain[static_cast<std::size_t>(p - 1)]), "Collection::nodeAt");
        for (std::int32_t p = c.Count(); p >= 1; p -= 3) {
            failures.check(identical(c.Item(p), plain[static_cast<std::size_t>(p - 1)]), "Collection::Item(position)");
            failures.check(s_.cased.keyForNormalIndex(c, p) == twin_.cased.keyForNormalIndex(twin_.plain, p),
                           "keyForNormalIndex");
        }
        std::size_t at = 0;
        for (const Variant& v : c)
            failures.check(at < plain.size() && identical(v, plain[at++]), "Collection iteration");
        failures.check(at == plain.size(), "Collection iteration length");
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            failures.check(at > 0 && identical(*it, plain[--at]), "Collection reverse iteration");
        failures.check(at == 0, "Collection reverse iteration length");
        for (std::int32_t i = 0; i < kItems; i += 10)
            failures.check(c.findNode(key(i)) == nullptr || identical(c.Item(std::u16string_view(key(i))), Variant(i)),
                           "Collection::Item(key)");
    }

    void listing(const Tarnel& t, const Answers& a, const char* name) {
        const std::string n(name);
        failures.check(listed(t) == a.listing, n + ": toString");
        failures.check(joined(t.Keys()) == a.keyList, n + ": Keys");
        failures.check(t.dumpKeys() == a.dumpKeys, n + ": dumpKeys");
        failures.check(joined(t.toArray()) == a.array, n + ": toArray");
        failures.check(joined(t.TreeKeysInOrder()) == a.treeKeys, n + ": TreeKeysInOrder");
        failures.check(enumerated(t) == a.enumerated, n + ": Enumerate");
        std::size_t at = 0;
        for (const Variant& v : t.NewEnum())
            failures.check(at < a.values.size() && identical(v, a.values[at++]), n + ": NewEnum");
        failures.check(at == a.values.size(), n + ": NewEnum length");
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            failures.check(at > 0 && identical(*it, a.values[--at]), n + ": reverse iteration");
        failures.check(at == 0, n + ": reverse iteration length");
    }

    void setOps(const SetAnswers& want) {
        const SetAnswers got = setAnswersFor(s_);
        failures.check(got.matchesByKey == want.matchesByKey, "findMatches by key");
        failures.check(got.matchesByKeyBack == want.matchesByKeyBack, "findMatches by key, other way");
        failures.check(got.matchesByValue == want.matchesByValue, "findMatches by value");
        failures.check(got.matchesByValueBack == want.matchesByValueBack, "findMatches by value, other way");
        failures.check(got.diffByKey == want.diffByKey, "diff by key");
        failures.check(got.diffByKeyBack == want.diffByKeyBack, "diff by key, other way");
        failures.check(got.diffByValue == want.diffByValue, "diff by value");
        failures.check(got.diffByValueBack == want.diffByValueBack, "diff by value, other way");
        failures.check(got.foldedMatches == want.foldedMatches, "findMatches, cased against folded");
    }

    // Clones come and go, so a new one often sits where the last one did:
    // its cursors must not be taken for those of the one before.
    void clones(const Tarnel& t, const Answers& a) {
        for (int i = 0; i < 3; ++i) {
            const std::shared_ptr<Tarnel> copy = t.Clone();
            const std::int32_t from = copy->Count() / 2 + i * 7;
            for (std::int32_t p = from; p <= from + 40; ++p) expectAt(*copy, a, p, "clone");
        }
        failures.check(listed(*t.Clone()) == a.listing, "Clone");
    }

    void saves(const Tarnel& t, const Answers& a, int round) {
        const std::string name = "w" + std::to_string(id_) + "-r" + std::to_string(round);
        const std::filesystem::path text = folder_ / (name + ".txt");
        const std::filesystem::path dump = folder_ / (name + ".dump");
        failures.check(t.toTextFile(text.u16string()), "toTextFile");
        failures.check(t.toDumpFile(dump.u16string()), "toDumpFile");
        failures.check(test::readBytes(text).value_or("") == a.textFile, "text file bytes");
        failures.check(test::readBytes(dump).value_or("") == a.dumpFile, "dump file bytes");
    }

    int id_;
    const Shared& s_;
    const Shared& twin_;
    const test::ScratchFolder& folder_;
    std::mt19937 rng_;
};

TEST(Concurrency, ConstCallsFromManyThreadsAnswerAsOneThreadDoes) {
    const test::ScratchFolder folder("concurrency");
    Shared shared, twin;
    build(shared);
    build(twin);

    Answers cased, folded, other;
    std::vector<Variant> plain;
    SetAnswers sets;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kThreads; ++i) workers.push_back(std::make_unique<Worker>(i, shared, twin, folder));

    // Workers wait at `start` while the main thread changes the instances and
    // answers on the twins; the barrier orders those writes before the reads.
    std::barrier start(kThreads + 1), finish(kThreads + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();
                workers[static_cast<std::size_t>(i)]->runRound(round, cased, folded, other, plain, sets);
                finish.arrive_and_wait();
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        if (round > 0) {
            change(shared, round);
            change(twin, round);
        }
        cased = answersFor(twin.cased, folder, "cased");
        folded = answersFor(twin.folded, folder, "folded");
        other = answersFor(twin.other, folder, "other");
        plain.assign(twin.plain.begin(), twin.plain.end());
        sets = setAnswersFor(twin);
        // Empty answers would agree with anything a worker computed.
        for (const std::u16string* answer : {&sets.matchesByKey, &sets.matchesByValue, &sets.diffByKey,
                                             &sets.diffByValueBack, &sets.foldedMatches, &cased.treeKeys})
            EXPECT_FALSE(answer->empty()) << "round " << round;
        start.arrive_and_wait();
        finish.arrive_and_wait();
    }
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) {
        const Failures& f = workers[static_cast<std::size_t>(i)]->failures;
        EXPECT_EQ(f.count, 0) << "thread " << i << ", first: " << f.first;
    }
    std::string why;
    EXPECT_TRUE(shared.cased.BaseCollection()->verify(&why)) << why;
    EXPECT_TRUE(shared.plain.verify(&why)) << why;
}

// Releases kThreads threads at once onto four fresh filled collections, each
// thread visiting every collection in an order of its own; `visit` counts the
// wrong answers the thread met there. Every collection must verify after it
// (whatever the threads built, built once and whole). The wrong answers in all.
int raceOverFreshCollections(const std::function<int(int thread, const Collection&)>& visit) {
    constexpr int kCollections = 4;
    std::vector<std::unique_ptr<Collection>> cs;
    for (int k = 0; k < kCollections; ++k) {
        cs.push_back(std::make_unique<Collection>());
        fill(*cs.back());
    }
    std::atomic<int> wrong{0};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int k = 0; k < kCollections; ++k)
                wrong.fetch_add(visit(i, *cs[static_cast<std::size_t>((k + i) % kCollections)]),
                                std::memory_order_relaxed);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& c : cs) {
        std::string why;
        EXPECT_TRUE(c->verify(&why)) << why;
    }
    return wrong.load();
}

// Threads released at once onto collections whose key index no lookup has
// built yet: they race to build it, and each one's lookups, whether by the
// index or by the tree while another thread builds it, find every key.
TEST(Concurrency, ThreadsRacingToBuildTheKeyIndexAllFindEveryKey) {
    EXPECT_EQ(raceOverFreshCollections([](int i, const Collection& c) {
                  int wrong = 0;
                  // Threads start at different keys, so some look up while another builds.
                  for (std::int32_t n = 0; n < kItems; ++n) {
                      const std::int32_t at = (n + i * 311) % kItems;
                      const Collection::Node* node = c.findNode(key(at));
                      wrong += at % 2 == 0 ? node == nullptr || node->value.asLong() != at : node != nullptr;
                  }
                  return wrong;
              }),
              0);
}

// Threads released at once onto collections whose key tree nothing has
// built: some race to build it through the node view and walk it in key
// order, while the others look keys up and read positions, which read the
// keys, values and chain links the build leaves alone and never wait for it.
TEST(Concurrency, ThreadsRacingToBuildTheKeyTreeAllSeeItWhole) {
    EXPECT_EQ(raceOverFreshCollections([](int i, const Collection& c) {
                  int wrong = 0;
                  if (i % 2 == 0) {
                      // An in-order walk of the tree meets every key, ascending.
                      std::vector<const Collection::Node*> stack;
                      const Collection::Node* node = c.treeRoot();
                      std::int32_t seen = 0;
                      std::u16string_view previous;
                      while (node != c.treeNil() || !stack.empty()) {
                          for (; node != c.treeNil(); node = node->leftChild()) stack.push_back(node);
                          node = stack.back();
                          stack.pop_back();
                          if (seen > 0 && !(previous < *node->storedKey())) ++wrong;
                          previous = *node->storedKey();
                          ++seen;
                          node = node->rightChild();
                      }
                      if (seen != kItems / 2) ++wrong;
                  } else {
                      for (std::int32_t n = 0; n < kItems; ++n) {
                          const std::int32_t at = (n + i * 311) % kItems;
                          wrong += at % 2 == 0 ? c.Item(std::u16string_view(key(at))).asLong() != at
                                               : c.Item(at + 1).asLong() != at;
                      }
                  }
                  return wrong;
              }),
              0);
}

// --- Cursors of one thread ---------------------------------------------------------

// A collection made in the very place of a destroyed one, with as many
// changes behind it, must not walk from the old one's cursor, whose node is
// gone (AddressSanitizer reports the read, a release build a wrong value).
TEST(CollectionCursors, ACollectionNeverWalksFromTheCursorOfOneDestroyedBefore) {
    alignas(Collection) unsigned char place[sizeof(Collection)];
    for (int round = 0; round < 20; ++round) {
        Collection* c = new (place) Collection();
        for (std::int32_t i = 1; i <= 100; ++i) c->addAt(Variant(round * 1000 + i), std::nullopt);
        const std::int32_t p = round % 2 == 0 ? 60 : 40;
        EXPECT_EQ(c->nodeAt(p + 1)->value.asLong(), round * 1000 + p + 1) << "round " << round;
        EXPECT_EQ(c->nodeAt(p)->value.asLong(), round * 1000 + p) << "round " << round;
        c->~Collection();
    }
}

// More collections walked in turns than a thread keeps cursors for: each
// walk still reaches the right node, and a change to one drops only its own.
TEST(CollectionCursors, WalksTakingTurnsOverManyCollectionsStayRight) {
    constexpr int kCollections = 7;
    std::vector<std::unique_ptr<Collection>> cs;
    for (int k = 0; k < kCollections; ++k) {
        cs.push_back(std::make_unique<Collection>());
        for (std::int32_t i = 1; i <= 600; ++i) cs.back()->addAt(Variant(k * 10000 + i), std::nullopt);
    }
    for (std::int32_t p = 100; p <= 500; ++p) {
        for (int k = 0; k < kCollections; ++k) {
            if (p == 300 && k % 2 == 0) cs[static_cast<std::size_t>(k)]->Remove(1);
            const std::int32_t shift = (p >= 300 && k % 2 == 0) ? 1 : 0;
            ASSERT_EQ(cs[static_cast<std::size_t>(k)]->nodeAt(p)->value.asLong(), k * 10000 + p + shift)
                << "collection " << k << ", position " << p;
        }
    }
    for (const auto& c : cs) {
        std::string why;
        EXPECT_TRUE(c->verify(&why)) << why;
    }
}

}  // namespace
}  // namespace tnl
