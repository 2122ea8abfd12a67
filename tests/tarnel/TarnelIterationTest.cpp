// Tests of iterating a Tarnel and its base Collection as standard ranges: the
// range concepts each offers (writable on an instance one may change, const
// Variant& on a const one), values written in place through the iterator
// (keys and positions kept, also when the new value lives inside the one it
// replaces), walks backwards, and standard algorithms run over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <ranges>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>
#include <tarnel/value/Array.h>
#include <tarnel/value/Variant.h>
#include "tests/support/TarnelSnapshot.h"

namespace tnl {
namespace {

using test::itemsOf;

template <class R>
constexpr bool isSizedBidirectionalRange =
    std::ranges::bidirectional_range<R>&& std::ranges::sized_range<R>&& std::ranges::common_range<R>;

static_assert(isSizedBidirectionalRange<Tarnel>);
static_assert(isSizedBidirectionalRange<const Tarnel>);
static_assert(isSizedBidirectionalRange<Collection>);
static_assert(isSizedBidirectionalRange<const Collection>);
static_assert(std::ranges::bidirectional_range<Tarnel::Enumerator>);
// Writable where the instance may change, read-only where it may not: a const
// instance stays safe to walk from many threads.
static_assert(std::same_as<std::ranges::range_reference_t<Tarnel>, Variant&>);
static_assert(std::same_as<std::ranges::range_reference_t<Collection>, Variant&>);
static_assert(std::same_as<std::ranges::range_reference_t<const Tarnel>, const Variant&>);
static_assert(std::same_as<std::ranges::range_reference_t<const Collection>, const Variant&>);
static_assert(std::same_as<std::ranges::range_reference_t<Tarnel::Enumerator>, const Variant&>);
static_assert(std::ranges::output_range<Tarnel, Variant>);
static_assert(!std::ranges::output_range<const Tarnel, Variant>);
// An iterator passes where a const_iterator is asked for, never the other way.
static_assert(std::convertible_to<Collection::iterator, Collection::const_iterator>);
static_assert(!std::convertible_to<Collection::const_iterator, Collection::iterator>);

// clang 14 cannot build libstdc++ 12's views at all (a view's base class
// checks its constraints on the view while it is still incomplete), so there
// the backward walks go through rbegin/rend themselves, which is what
// std::views::reverse over these ranges walks with.
#if defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__)
#define TARNEL_TEST_STD_VIEWS 0
#else
#define TARNEL_TEST_STD_VIEWS 1
#endif

template <class R>
auto backwards(R& range) {
#if TARNEL_TEST_STD_VIEWS
    return std::views::reverse(range);
#else
    using Iterator = decltype(std::ranges::rbegin(range));
    struct Walk {
        Iterator first, last;
        Iterator begin() const { return first; }
        Iterator end() const { return last; }
    };
    return Walk{std::ranges::rbegin(range), std::ranges::rend(range)};
#endif
}

// Three keyed items and a keyless one between them.
Tarnel fourItems() {
    Tarnel t;
    t.Add(std::int32_t{1}, u"a");
    t.Add(u"two", u"b");
    t.Add(3.5);
    t.Add(std::int32_t{4}, u"d");
    return t;
}

std::vector<std::u16string> textsOf(const auto& range) {
    std::vector<std::u16string> out;
    for (const Variant& v : range) out.push_back(v.toText());
    return out;
}

TEST(TarnelIteration, WritingThroughTheIteratorReplacesValuesAndKeepsKeysAndPositions) {
    Tarnel t = fourItems();
    const std::shared_ptr<Collection> base = t.BaseCollection();
    for (Variant& v : t) v = v.toText() + u"!";
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=1!", u"b=two!", u"=3.5!", u"d=4!"}));
    EXPECT_EQ(t.Item(u"d").toText(), u"4!");  // found by key, as before
    EXPECT_EQ(t.BaseCollection(), base);
    EXPECT_TRUE(base->verify());

    // Through the base collection, and by a standard algorithm writing through.
    std::ranges::transform(*base, base->begin(),
                           [](const Variant& v) { return Variant(std::int32_t(v.toText().size())); });
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=2", u"b=4", u"=4", u"d=2"}));
    EXPECT_TRUE(base->verify());
}

// The new value lives inside the value it replaces: an element of the array
// held there, or an item of an instance that only that value keeps alive.
// Letting go of the old value first would read freed memory (AddressSanitizer
// reports it); each write must copy or move the new value out first.
TEST(TarnelIteration, AValueThatLivesInsideWhatItReplacesIsWrittenWhole) {
    struct Case {
        const char* name;
        std::function<Variant()> make;             // the value the item holds first
        std::function<Variant&(Variant&)> inside;  // a value inside it
        std::u16string expected;                   // what the item holds after
    };
    const auto arrayOf = [](std::vector<Variant> elements) { return Variant(Array<Variant>(0, std::move(elements))); };
    const auto onlyHeldInstance = [] {
        auto inner = std::make_shared<Tarnel>();
        inner->Add(std::int32_t{42});
        return Variant(std::move(inner));
    };
    const auto itemOf = [](Variant& v) -> Variant& {
        // The instance's own value slot: the outer value is the last owner.
        return *static_cast<Tarnel&>(*v.asObject()).begin();
    };
    const std::vector<Case> cases = {
        {"a number in an array",
         [&] {
             return arrayOf({std::int32_t{7}, u"x"});
         },
         [](Variant& v) -> Variant& { return v.asVariantArray()[0]; }, u"7"},
        {"a text in an array",
         [&] {
             return arrayOf({std::int32_t{7}, std::u16string(40, u'y')});
         },
         [](Variant& v) -> Variant& { return v.asVariantArray()[1]; }, std::u16string(40, u'y')},
        {"an array in an array",
         [&] {
             return arrayOf({arrayOf({std::int32_t{8}}), u"x"});
         },
         [](Variant& v) -> Variant& { return v.asVariantArray()[0]; }, u"Variant()"},
        {"an item of an instance held only here", onlyHeldInstance, itemOf, u"42"},
    };
    for (const Case& c : cases) {
        for (const bool moving : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (moving ? ", moved" : ", copied"));
            Tarnel t;
            t.Add(c.make(), u"k");
            t.Add(c.make());
            for (Variant& v : t) {
                Variant& source = c.inside(v);
                if (moving)
                    v = std::move(source);
                else
                    v = source;
            }
            for (const Variant& v : std::as_const(t)) EXPECT_EQ(v.isArray() ? v.typeName() : v.toText(), c.expected);
            EXPECT_EQ(t.keyForIndex(1), u"k");
        }
    }
}

TEST(TarnelIteration, ReverseWalksVisitTheValuesLastToFirst) {
    Tarnel t = fourItems();
    const std::vector<std::u16string> forward = {u"1", u"two", u"3.5", u"4"};
    const std::vector<std::u16string> backward(forward.rbegin(), forward.rend());
    EXPECT_EQ(textsOf(t), forward);
    EXPECT_EQ(textsOf(backwards(t)), backward);
    EXPECT_EQ(textsOf(backwards(std::as_const(t))), backward);
    EXPECT_EQ(textsOf(backwards(*t.BaseCollection())), backward);
    const Tarnel::Enumerator enumerator = t.NewEnum();
    EXPECT_EQ(textsOf(backwards(enumerator)), backward);

    std::vector<std::u16string> byHand;
    for (auto it = t.rbegin(); it != t.rend(); ++it) byHand.push_back(it->toText());
    EXPECT_EQ(byHand, backward);

    // Stepping back from past the end, then forward and back again.
    auto it = t.end();
    EXPECT_EQ((--it)->toText(), u"4");
    EXPECT_EQ((it--)->toText(), u"4");
    EXPECT_EQ(it->toText(), u"3.5");
    EXPECT_EQ((++it)->toText(), u"4");
    EXPECT_EQ(++it, t.end());
    it = t.begin();
    EXPECT_EQ((++it)->toText(), u"two");
    EXPECT_EQ(--it, t.begin());

    // Writing backwards; an item added after the end was taken is reached from it.
    std::int32_t n = 0;
    for (Variant& v : backwards(t)) v = ++n;
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=4", u"b=3", u"=2", u"d=1"}));
    const Collection::iterator end = t.end();
    t.Add(u"late");
    auto last = end;
    EXPECT_EQ((--last)->toText(), u"late");

    const Tarnel empty;
    EXPECT_EQ(empty.begin(), empty.end());
    EXPECT_EQ(empty.rbegin(), empty.rend());
    EXPECT_TRUE(std::ranges::empty(backwards(empty)));
}

TEST(TarnelIteration, StandardAlgorithmsWorkOverTheValues) {
    Tarnel t = fourItems();
    EXPECT_EQ(std::ranges::size(t), 4U);
    EXPECT_EQ(std::ranges::size(std::as_const(*t.BaseCollection())), 4U);
    EXPECT_EQ(std::ranges::distance(t), 4);
    EXPECT_EQ(std::ranges::size(Tarnel()), 0U);

    // find by text form, from the front and from the back.
    const auto two = std::ranges::find(std::as_const(t), std::u16string(u"two"), &Variant::toText);
    ASSERT_NE(two, t.end());
    EXPECT_EQ(std::ranges::distance(std::as_const(t).begin(), two), 1);
    EXPECT_EQ(std::ranges::find(t, std::u16string(u"absent"), &Variant::toText), t.end());
    auto back = backwards(t);
    const auto lastNumber = std::ranges::find_if(back, &Variant::isNumber);
    EXPECT_EQ(lastNumber->toText(), u"4");

    EXPECT_EQ(std::ranges::count_if(t, &Variant::isNumber), 3);
    EXPECT_EQ(std::ranges::count_if(t, [](const Variant& v) { return v.isText(); }), 1);

    std::vector<Variant> copied;
    std::ranges::reverse_copy(std::as_const(t), std::back_inserter(copied));
    EXPECT_EQ(textsOf(copied), (std::vector<std::u16string>{u"4", u"3.5", u"two", u"1"}));
    std::vector<Variant> viaView;
    std::ranges::copy(backwards(t), std::back_inserter(viaView));
    EXPECT_EQ(textsOf(viaView), textsOf(copied));

    // Assigning through find's result writes the item it found.
    *std::ranges::find(t, std::u16string(u"3.5"), &Variant::toText) = u"found";
    EXPECT_EQ(itemsOf(t), (std::vector<std::u16string>{u"a=1", u"b=two", u"=found", u"d=4"}));
}

}  // namespace
}  // namespace tnl
