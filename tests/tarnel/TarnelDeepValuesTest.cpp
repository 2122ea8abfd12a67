// Tarnel with values that nest deeply: the members that follow default values
// (findMatches by value, fromArray with uniqueOnly, Item with an object as
// the key, diff by value) at a reasonable depth and past the limit, and
// chains of instances and base collections holding each other that must be
// released without one stack frame per level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>
#include "tests/support/Checks.h"
#include "tests/support/DefaultValueChains.h"

namespace tnl {
namespace {

using test::chainOf;
using test::Echo;
using test::errorOf;
using test::Link;

// A million levels where the slow case is cheap to build; a fifth of that,
// still far past what recursion survives, where each level is an instance.
constexpr std::size_t kLongChain = 1'000'000;
constexpr std::size_t kChain = 200'000;

std::shared_ptr<Tarnel> holding(const Variant& v) {
    auto t = std::make_shared<Tarnel>();
    t->Add(v, u"k");
    return t;
}

Variant arrayOf(const Variant& v) {
    return Variant(Array<Variant>(0, std::vector<Variant>{v}));
}

// The Tarnel members that follow the default value of `v`, each given one
// that stands for the text "7".
struct Member {
    const char* name;
    std::function<bool(const Variant& v)> seesSeven;
};
const Member kMembers[] = {
    {"findMatches, walked side",
     [](const Variant& v) {
         auto walked = holding(v);
         walked->Add(Variant(u"x"));  // the larger side is walked
         return walked->findMatches(*holding(Variant(u"7")))->Count() == 1;
     }},
    {"findMatches, probed side",
     [](const Variant& v) {
         auto walked = holding(Variant(u"7"));
         walked->Add(Variant(u"x"));
         return walked->findMatches(*holding(v))->Count() == 1;
     }},
    {"fromArray, uniqueOnly",
     [](const Variant& v) {
         Tarnel t;
         t.fromArray(arrayOf(v), true, true);
         return t.keyExists(u"7");
     }},
    {"fromArray, uniqueOnly and trim",
     [](const Variant& v) {
         Tarnel t;
         t.fromArray(arrayOf(v), true, true, true);
         return t.keyExists(u"7");
     }},
    {"Item, object as key",
     [](const Variant& v) {
         Tarnel t;
         t.Add(Variant(std::int32_t{70}), u"7");
         return t.Item(v, 1).toLong() == 70;
     }},
};

std::int32_t errorOfMember(const Member& member, const Variant& v) {
    return errorOf([&] { (void)member.seesSeven(v); });
}

TEST(TarnelDefaultValueDepth, ReasonableNestingResolvesInEveryMember) {
    for (const std::size_t length : {std::size_t{1}, std::size_t{10}}) {
        for (const Variant& v : {chainOf<Link>(length, Variant(u"7")), chainOf<Echo>(length, Variant(u"7"))}) {
            for (const Member& member : kMembers) EXPECT_TRUE(member.seesSeven(v)) << member.name << " " << length;
            // diff by value: the chain equals the text it stands for.
            EXPECT_EQ(holding(v)->diff(*holding(Variant(u"7")))->Count(), 0) << length;
        }
    }
}

TEST(TarnelDefaultValueDepth, TooDeepRaises28InEveryMemberButDiffCountsItAsDifferent) {
    const test::SelfReferences refs;
    const std::pair<const char*, Variant> shapes[] = {
        {"itself", Variant(refs.self)},
        {"cycle of two", Variant(refs.first)},
        {"chain of links", chainOf<Link>(kLongChain, Variant(u"7"))},
        {"chain of echoes", chainOf<Echo>(kChain, Variant(u"7"))},
    };
    for (const auto& [name, v] : shapes) {
        for (const Member& member : kMembers) EXPECT_EQ(errorOfMember(member, v), 28) << name << " " << member.name;
        // diff by value compares what it cannot resolve as unequal to all
        // but the very same object, from either side.
        const auto one = holding(v);
        EXPECT_EQ(one->diff(*holding(Variant(u"7")))->Count(), 1) << name;
        EXPECT_EQ(holding(Variant(u"7"))->diff(*one)->Count(), 1) << name;
        EXPECT_EQ(one->diff(*holding(v))->Count(), 0) << name;
    }
}

TEST(TarnelDefaultValueDepth, TooDeepRaises28OnASmallThreadStack) {
    const Variant tooDeep = chainOf<Echo>(kMaxDefaultValueDepth + 1, Variant(u"7"));
    test::onThreadWithStack(512 * 1024, [&] {
        for (const Member& member : kMembers) EXPECT_EQ(errorOfMember(member, tooDeep), 28) << member.name;
    });
}

// --- Releasing chains of instances ------------------------------------------------------

// Links of each kind a chain can hold the next one through: an instance, a
// base collection, an array of Variants, and a mixture of the three.
Variant linkOfKind(std::size_t kind, Variant next) {
    switch (kind) {
        case 0: {
            auto t = std::make_shared<Tarnel>();
            t->Add(next);
            return Variant(t);
        }
        case 1: {
            auto c = std::make_shared<Collection>();
            c->addAt(next, std::nullopt);
            return Variant(c);
        }
        default: {
            std::vector<Variant> one;
            one.push_back(std::move(next));
            return Variant(Array<Variant>(0, std::move(one)));
        }
    }
}

TEST(TarnelDeepNesting, LongChainsOfInstancesCollectionsAndArraysAreReleased) {
    struct Shape {
        const char* name;
        std::size_t length;
        std::size_t (*kindAt)(std::size_t level);
    };
    const Shape shapes[] = {
        {"instances", kChain, [](std::size_t) { return std::size_t{0}; }},
        {"collections", kChain, [](std::size_t) { return std::size_t{1}; }},
        // Mostly arrays, which are cheap, so that a million levels stay small.
        {"mixture", kLongChain, [](std::size_t i) { return std::min<std::size_t>(i % 5, 2); }},
    };
    for (const auto& [name, length, kindAt] : shapes) {
        auto tail = std::make_shared<Tarnel>();
        const std::weak_ptr<Tarnel> watched = tail;
        Variant next(tail);
        tail.reset();
        for (std::size_t i = 0; i < length; ++i) next = linkOfKind(kindAt(i), std::move(next));
        // The head is let go of the way a caller would: by clearing the
        // instance that holds it, on a thread with a small stack.
        Tarnel owner;
        owner.Add(next);
        next = Variant();
        test::onThreadWithStack(512 * 1024, [&] { owner.Clear(); });
        EXPECT_TRUE(watched.expired()) << name;
    }
}

TEST(TarnelDeepNesting, OverwritingAValueReleasesTheChainItHeld) {
    auto tail = std::make_shared<Tarnel>();
    const std::weak_ptr<Tarnel> watched = tail;
    Variant next(tail);
    tail.reset();
    for (std::size_t i = 0; i < kChain; ++i) next = linkOfKind(0, std::move(next));
    Tarnel owner;
    owner.Add(next, u"head");
    next = Variant();
    owner.SetValueAt(1, Variant(std::make_shared<Tarnel>()));
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(owner.Item(Variant(u"head")).typeName(), u"Tarnel");
}

}  // namespace
}  // namespace tnl
