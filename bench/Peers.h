// The structures a user would pick instead of Tarnel, each behind the same
// small adapter so that one benchmark body drives them all: Tarnel itself,
// (a) std::map + std::list, (b) Boost.MultiIndex sequenced + ordered_unique
// (Tarnel's own shape: an order chain plus a red-black key tree), (c)
// Boost.MultiIndex random_access + hashed_unique and (d) tsl::ordered_map.
// (b) to (d) exist only when their headers were found (TARNEL_BENCH_HAVE_*).
// Every side stores the same keys ("k" + 7 digits, UTF-16) and the same
// tnl::Variant values; the chains without positions get the same kind of
// cursor as Tarnel's base collection, so positional reads compare like with like.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Variant.h>

#ifdef TARNEL_BENCH_HAVE_BOOST
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#endif
#ifdef TARNEL_BENCH_HAVE_TSL
#include <tsl/ordered_map.h>
#endif

namespace bench {

using tnl::Variant;

// --- Shared data -----------------------------------------------------------------

// Item i has the key "k" + i in 7 digits and the value Variant(i).
struct Data {
    // Both vectors run in parallel: keys[i] and values[i] belong to the same item, so every
    // adapter can be driven by the index i alone.
    std::vector<std::u16string> keys;
    std::vector<Variant> values;
};

// The zero padding makes text order equal numeric order: 42 gives "k0000042". The copy takes
// exactly 8 characters, so i must stay below 10,000,000; 10,000,000 would print as "k10000000" and
// be cut to "k1000000", the key of 1,000,000.
inline std::u16string keyText(std::size_t i) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "k%07zu", i);
    return std::u16string(digits, digits + 8);
}

// Enough for the second side of the two-collection workloads, which starts at n / 2.
inline constexpr std::size_t kMaxItems = 1'500'000;

// The data is built once, on the first call, and then shared by reference for the rest of the run.
// That first call fills 1,500,000 keys and values, so it belongs before anything that is timed or
// whose memory is counted. Indexes into the vectors are not checked and must stay below kMaxItems.
inline const Data& data() {
    static const Data d = [] {
        Data out;
        out.keys.reserve(kMaxItems);
        out.values.reserve(kMaxItems);
        for (std::size_t i = 0; i < kMaxItems; ++i) {
            out.keys.push_back(keyText(i));
            out.values.emplace_back(static_cast<std::int32_t>(i));
        }
        return out;
    }();
    return d;
}

// n random texts of 8 letters a-z, the same on every run.
inline std::vector<Variant> randomTexts(std::size_t n) {
    // The fixed seed makes runs repeatable. The standard fixes the numbers mt19937 yields but not
    // how uniform_int_distribution maps them to a range, so builds with different standard
    // libraries may get different texts.
    std::mt19937 rng(20240601);
    std::uniform_int_distribution<int> letter(0, 25);
    std::vector<Variant> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::u16string s(8, u'a');
        for (char16_t& c : s) c = static_cast<char16_t>(u'a' + letter(rng));
        out.emplace_back(std::move(s));
    }
    return out;
}

// Strictly less: equal values give false both ways round, as std::sort, std::list::sort and the
// Boost sorts require of their predicate.
inline bool orderedBefore(const Variant& a, const Variant& b) {
    return compare(a, b) < 0;
}

// Hashing that agrees with Variant equality for the values the benchmarks use
// (numbers by value, texts by code units).
struct VariantHash {
    std::size_t operator()(const Variant& v) const {
        if (v.isText()) return std::hash<std::u16string>()(v.asString());
        if (v.isNumber()) {
            double d = v.toDouble();
            // -0.0 == 0 holds, so this turns a negative zero into a positive one before hashing;
            // two zeros that compare equal then get the same hash.
            if (d == 0) d = 0;
            return std::hash<double>()(d);
        }
        // Values that are neither text nor number share one hash. Lookups stay correct, since
        // VariantEqual decides, but many such values would land in one bucket and be searched one
        // by one.
        return 0;
    }
};
// A pair whose comparison raises an error counts as different, so that mixed values can sit in one
// set without the exception breaking off an insert or a lookup.
struct VariantEqual {
    bool operator()(const Variant& a, const Variant& b) const {
        try {
            return isEqual(a, b);
        } catch (const tnl::RaisedError&) {
            return false;
        }
    }
};
using ValueSet = std::unordered_set<Variant, VariantHash, VariantEqual>;

// The last position reached along a chain without positions, and the walk
// from the nearest of the two ends and that position.
template <class It>
class ChainCursor {
  public:
    // Positions count from 1, and position must lie in 1..size, so the chain may not be empty.
    // With 10 items and position 7 the walk starts at the end, 3 steps away; if the last call
    // stopped at 6, it starts there instead and takes one step. Reading neighbours in turn
    // therefore costs one step each, while a random position costs up to a quarter to half of the
    // chain.
    template <class Chain>
    It at(Chain& chain, std::int32_t position) {
        const auto n = static_cast<std::int32_t>(chain.size());
        It it;
        std::int32_t at = 0;
        if (position <= n / 2) {
            it = chain.begin();
            at = 1;
        } else {
            it = std::prev(chain.end());
            at = n;
        }
        // valid_ is tested first because after a reset it_ may refer to an erased item. On equal
        // distances the end of the chain wins.
        if (valid_ && std::abs(position - position_) < std::abs(position - at)) {
            it = it_;
            at = position_;
        }
        // At most one of these two loops runs, depending on which side of the target the start
        // lies.
        for (; at < position; ++at) ++it;
        for (; at > position; --at) --it;
        it_ = it;
        position_ = position;
        valid_ = true;
        return it;
    }
    // Must follow whatever removes or reorders items, since the remembered iterator may then
    // dangle or no longer stand at position_. Overwriting a value needs no reset. The old iterator
    // is kept but not used again until at() replaces it.
    void reset() noexcept { valid_ = false; }

  private:
    It it_{};
    std::int32_t position_ = 0;
    bool valid_ = false;
};

[[noreturn]] inline void duplicateKey() {
    throw std::invalid_argument("duplicate key");
}

// --- Tarnel ------------------------------------------------------------------------

class TarnelSide {
  public:
    // Each side's name goes unescaped into the JSON that bench/MemoryPerItem.cpp prints, so it may
    // hold no quotes or backslashes.
    static constexpr const char* name = "tarnel";
    TarnelSide() : t_(std::make_shared<tnl::Tarnel>()) {}
    // Takes over a collection that findMatches or diff returned, without copying its items. Copies
    // of a TarnelSide share one collection through the pointer, so a change made through one shows
    // in the other.
    explicit TarnelSide(std::shared_ptr<tnl::Tarnel> t) : t_(std::move(t)) {}

    std::size_t size() const { return static_cast<std::size_t>(t_->Count()); }
    void append(std::size_t i, const Variant& value) { t_->Add(value, data().keys[i]); }
    // Keys as users pass them: the std::u16string itself.
    Variant lookup(std::size_t i) const { return t_->Item(data().keys[i]); }
    Variant valueAt(std::int32_t position) const { return t_->ValueAt(position); }
    void setValueAt(std::int32_t position, const Variant& v) { t_->SetValueAt(position, v); }
    // The same through the subscript: `Variant v = t[i];` and `t[i] = v;`.
    Variant valueAtByIndex(std::int32_t position) {
        Variant v = (*t_)[position];
        return v;
    }
    void setValueAtByIndex(std::int32_t position, const Variant& v) { (*t_)[position] = v; }
    template <class F>
    void forEach(F f) const {
        for (const Variant& v : *t_) f(v);
    }
    void removeKey(std::size_t i) { t_->remove(data().keys[i]); }
    void upsert(std::size_t i, const Variant& v) { (*t_)[data().keys[i]] = v; }
    void sortByValue() { t_->Sort(false); }
    // The last argument selects what is compared: true for keys, false for values, as in the three
    // methods below.
    TarnelSide matchesByKey(const TarnelSide& other) const { return TarnelSide(t_->findMatches(*other.t_, true)); }
    TarnelSide diffByKey(const TarnelSide& other) const { return TarnelSide(t_->diff(*other.t_, true)); }
    TarnelSide matchesByValue(const TarnelSide& other) const { return TarnelSide(t_->findMatches(*other.t_, false)); }
    TarnelSide diffByValue(const TarnelSide& other) const { return TarnelSide(t_->diff(*other.t_, false)); }

    tnl::Tarnel& tarnel() { return *t_; }

  private:
    std::shared_ptr<tnl::Tarnel> t_;
};

// --- The generic set operations of the peers ------------------------------------------
// What a user writes on top of a peer: walk the larger side (this one on a
// tie) and keep what the other side has (by key) or holds an equal value to.

template <class S>
S peerByKey(const S& self, const S& other, bool keepPresent) {
    // The result holds entries of the walked side, so a difference depends on the sizes. With keys
    // 0..4 here and 3..12 in other, other is walked and the difference is 5..12; keys 0..2 are not
    // reported.
    const bool walkSelf = self.size() >= other.size();
    const S& walked = walkSelf ? self : other;
    const S& probed = walkSelf ? other : self;
    S out;
    walked.forEachEntry([&](const std::u16string& key, const Variant& v) {
        // One comparison serves both operations: keepPresent true keeps shared keys, false keeps
        // the rest. Keys are unique within the walked side, so appendEntry meets no duplicate
        // here.
        if (probed.contains(key) == keepPresent) out.appendEntry(key, v);
    });
    return out;
}

// Puts the probed side's values in a hash set first, so that each walked item needs one lookup
// instead of a scan of the other side. Items are judged one by one, so repeats survive: walked
// values 1, 1, 2 against a probed 1 give 1, 1 when keepEqual is true and 2 when it is false.
template <class S>
S peerByValue(const S& self, const S& other, bool keepEqual) {
    const bool walkSelf = self.size() >= other.size();
    const S& walked = walkSelf ? self : other;
    const S& probed = walkSelf ? other : self;
    ValueSet index;
    // Room for the largest possible number of distinct values, so the set does not rehash while it
    // fills.
    index.reserve(probed.size());
    probed.forEachEntry([&](const std::u16string&, const Variant& v) { index.insert(v); });
    S out;
    walked.forEachEntry([&](const std::u16string& key, const Variant& v) {
        if (index.contains(v) == keepEqual) out.appendEntry(key, v);
    });
    return out;
}

// Members every peer shares, written once over the peer's own primitives.
template <class S>
struct PeerOps {
    // The peer class passes itself as S and supplies size, appendEntry, findValue, contains and
    // forEachEntry; the members here reach them through self() without virtual calls.
    void append(std::size_t i, const Variant& value) { self().appendEntry(data().keys[i], value); }
    S matchesByKey(const S& other) const { return peerByKey(self(), other, true); }
    S diffByKey(const S& other) const { return peerByKey(self(), other, false); }
    S matchesByValue(const S& other) const { return peerByValue(self(), other, true); }
    S diffByValue(const S& other) const { return peerByValue(self(), other, false); }
    void upsert(std::size_t i, const Variant& v) {
        // A key that is found has its value replaced in place, so order and index stay as they
        // are. An absent key is searched for twice, here and again by the uniqueness check in
        // appendEntry, and goes to the end.
        if (Variant* slot = self().findValue(data().keys[i]))
            *slot = v;
        else
            self().appendEntry(data().keys[i], v);
    }
    Variant lookup(std::size_t i) const {
        // findValue is not const because it hands out a writable pointer. The cast only makes it
        // callable here; the value is read and returned as a copy.
        const Variant* slot = const_cast<S&>(self()).findValue(data().keys[i]);
        if (slot == nullptr) throw std::out_of_range("absent key");
        return *slot;
    }

  private:
    // The cast is valid only because S derives from PeerOps<S>.
    S& self() { return static_cast<S&>(*this); }
    const S& self() const { return static_cast<const S&>(*this); }
};

// --- (a) std::map + std::list ------------------------------------------------------------

class MapList : public PeerOps<MapList> {
  public:
    static constexpr const char* name = "map+list";
    MapList() = default;
    // Moving a std::list keeps its nodes where they are, so the iterators and key views in index_
    // stay good. Declaring this constructor also rules out copying, which would leave the copy's
    // index_ pointing into the source's list.
    MapList(MapList&&) = default;

    std::size_t size() const { return order_.size(); }
    void appendEntry(const std::u16string& key, const Variant& value) {
        // The item goes into the list first because the index must view the key stored in the
        // node, not the caller's string, which may not live as long.
        order_.push_back(Entry{key, value});
        const auto it = std::prev(order_.end());
        if (!index_.try_emplace(std::u16string_view(it->key), it).second) {
            // Takes the new node out again before throwing, so that list and index hold the same
            // items after a refused duplicate.
            order_.pop_back();
            duplicateKey();
        }
        cursor_.reset();
    }
    Variant* findValue(const std::u16string& key) {
        const auto at = index_.find(std::u16string_view(key));
        return at == index_.end() ? nullptr : &at->second->value;
    }
    bool contains(const std::u16string& key) const { return index_.contains(std::u16string_view(key)); }
    Variant valueAt(std::int32_t position) { return cursor_.at(order_, position)->value; }
    void setValueAt(std::int32_t position, const Variant& v) { cursor_.at(order_, position)->value = v; }
    template <class F>
    void forEach(F f) const {
        for (const Entry& e : order_) f(e.value);
    }
    template <class F>
    void forEachEntry(F f) const {
        for (const Entry& e : order_) f(e.key, e.value);
    }
    void removeKey(std::size_t i) {
        const auto at = index_.find(std::u16string_view(data().keys[i]));
        if (at == index_.end()) throw std::out_of_range("absent key");
        const auto it = at->second;
        // The index entry goes before the node, because its key is a view of the string that the
        // node owns.
        index_.erase(at);
        order_.erase(it);
        cursor_.reset();
    }
    void sortByValue() {
        // Sorting a list relinks nodes without moving them, so index_ needs no rebuild; only the
        // cursor's position is out of date. Items with equal values keep their order.
        order_.sort([](const Entry& a, const Entry& b) { return orderedBefore(a.value, b.value); });
        cursor_.reset();
    }

  private:
    struct Entry {
        std::u16string key;
        Variant value;
    };
    std::list<Entry> order_;
    // Maps a view of each node's key to that node, so keys are stored once. This holds only as
    // long as a stored key is not changed.
    std::map<std::u16string_view, std::list<Entry>::iterator, std::less<>> index_;
    ChainCursor<std::list<Entry>::iterator> cursor_;
};

#ifdef TARNEL_BENCH_HAVE_BOOST
struct MultiEntry {
    std::u16string key;
    mutable Variant value;  // not part of any index, so it may change in place
};

// --- (b) Boost.MultiIndex sequenced + ordered_unique ------------------------------------

class SequencedOrdered : public PeerOps<SequencedOrdered> {
  public:
    static constexpr const char* name = "mi-seq+ordered";
    SequencedOrdered() = default;
    SequencedOrdered(SequencedOrdered&&) = default;

    std::size_t size() const { return c_.size(); }
    void appendEntry(const std::u16string& key, const Variant& value) { appendEntry(MultiEntry{key, value}); }
    void appendEntry(MultiEntry&& entry) {
        // A duplicate key makes push_back report false and leaves the container unchanged, so
        // nothing needs undoing before the throw.
        if (!c_.push_back(std::move(entry)).second) duplicateKey();
        cursor_.reset();
    }
    Variant* findValue(const std::u16string& key) {
        // Index 1 is the key index; the container's own members, such as push_back, sort and
        // begin, work on index 0, the order.
        const auto at = c_.get<1>().find(key);
        return at == c_.get<1>().end() ? nullptr : &at->value;
    }
    bool contains(const std::u16string& key) const { return c_.get<1>().find(key) != c_.get<1>().end(); }
    Variant valueAt(std::int32_t position) { return cursor_.at(c_, position)->value; }
    void setValueAt(std::int32_t position, const Variant& v) { cursor_.at(c_, position)->value = v; }
    template <class F>
    void forEach(F f) const {
        for (const MultiEntry& e : c_) f(e.value);
    }
    template <class F>
    void forEachEntry(F f) const {
        for (const MultiEntry& e : c_) f(e.key, e.value);
    }
    void removeKey(std::size_t i) {
        if (c_.get<1>().erase(data().keys[i]) == 0) throw std::out_of_range("absent key");
        cursor_.reset();
    }
    void sortByValue() {
        c_.sort([](const MultiEntry& a, const MultiEntry& b) { return orderedBefore(a.value, b.value); });
        cursor_.reset();
    }

  private:
    using Container = boost::multi_index_container<
        MultiEntry, boost::multi_index::indexed_by<boost::multi_index::sequenced<>,
                                                   boost::multi_index::ordered_unique<boost::multi_index::member<
                                                       MultiEntry, std::u16string, &MultiEntry::key>>>>;
    Container c_;
    ChainCursor<Container::iterator> cursor_;
};

// --- (c) Boost.MultiIndex random_access + hashed_unique ---------------------------------

class RandomHashed : public PeerOps<RandomHashed> {
  public:
    static constexpr const char* name = "mi-random+hashed";
    RandomHashed() = default;
    RandomHashed(RandomHashed&&) = default;

    std::size_t size() const { return c_.size(); }
    void appendEntry(const std::u16string& key, const Variant& value) {
        if (!c_.push_back(MultiEntry{key, value}).second) duplicateKey();
    }
    Variant* findValue(const std::u16string& key) {
        const auto at = c_.get<1>().find(key);
        return at == c_.get<1>().end() ? nullptr : &at->value;
    }
    bool contains(const std::u16string& key) const { return c_.get<1>().find(key) != c_.get<1>().end(); }
    // Positions count from 1 and this index from 0, so position 1 reads element 0. Direct access
    // needs no cursor, which is why this class has none to reset.
    Variant valueAt(std::int32_t position) { return c_[static_cast<std::size_t>(position - 1)].value; }
    void setValueAt(std::int32_t position, const Variant& v) { c_[static_cast<std::size_t>(position - 1)].value = v; }
    template <class F>
    void forEach(F f) const {
        for (const MultiEntry& e : c_) f(e.value);
    }
    template <class F>
    void forEachEntry(F f) const {
        for (const MultiEntry& e : c_) f(e.key, e.value);
    }
    // O(n): the positions after the item move up.
    void removeKey(std::size_t i) {
        if (c_.get<1>().erase(data().keys[i]) == 0) throw std::out_of_range("absent key");
    }
    void sortByValue() {
        c_.sort([](const MultiEntry& a, const MultiEntry& b) { return orderedBefore(a.value, b.value); });
    }

  private:
    using Container = boost::multi_index_container<
        MultiEntry,
        boost::multi_index::indexed_by<
            boost::multi_index::random_access<>,
            boost::multi_index::hashed_unique<boost::multi_index::member<MultiEntry, std::u16string, &MultiEntry::key>,
                                              std::hash<std::u16string>>>>;
    Container c_;
};
#endif  // TARNEL_BENCH_HAVE_BOOST

#ifdef TARNEL_BENCH_HAVE_TSL
// --- (d) tsl::ordered_map ---------------------------------------------------------------

class OrderedMap : public PeerOps<OrderedMap> {
  public:
    static constexpr const char* name = "tsl-ordered_map";
    OrderedMap() = default;
    OrderedMap(OrderedMap&&) = default;

    std::size_t size() const { return m_.size(); }
    void appendEntry(const std::u16string& key, const Variant& value) {
        if (!m_.try_emplace(key, value).second) duplicateKey();
    }
    Variant* findValue(const std::u16string& key) {
        auto at = m_.find(key);
        // The map's iterators give read-only access through ->, so value() is what yields a
        // writable value.
        return at == m_.end() ? nullptr : &at.value();
    }
    bool contains(const std::u16string& key) const { return m_.find(key) != m_.end(); }
    Variant valueAt(std::int32_t position) { return m_.nth(static_cast<std::size_t>(position - 1))->second; }
    void setValueAt(std::int32_t position, const Variant& v) {
        m_.nth(static_cast<std::size_t>(position - 1)).value() = v;
    }
    template <class F>
    void forEach(F f) const {
        for (const auto& e : m_) f(e.second);
    }
    template <class F>
    void forEachEntry(F f) const {
        for (const auto& e : m_) f(e.first, e.second);
    }
    // O(n): the entries after the item move up and are re-indexed.
    void removeKey(std::size_t i) {
        if (m_.erase(data().keys[i]) == 0) throw std::out_of_range("absent key");
    }
    // The map cannot reorder in place: sort the entries apart and rebuild.
    void sortByValue() {
        std::vector<std::pair<std::u16string, Variant>> entries;
        entries.reserve(m_.size());
        for (auto& e : m_) entries.emplace_back(e.first, std::move(e.second));
        // Unlike the sorts of the list and Boost sides, std::sort may change the order of items
        // with equal values.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return orderedBefore(a.second, b.second); });
        Map fresh;
        fresh.reserve(entries.size());
        // The keys come from a map and are therefore distinct, so each entry is inserted.
        for (auto& e : entries) fresh.try_emplace(std::move(e.first), std::move(e.second));
        m_ = std::move(fresh);
    }

  private:
    using Map = tsl::ordered_map<std::u16string, Variant>;
    Map m_;
};
#endif  // TARNEL_BENCH_HAVE_TSL

// Calls f.template operator()<Side>() for every side that was built.
template <class F>
void forEachSide(F&& f) {
    // The side is passed as an explicit template argument, so f needs a templated operator()
    // without parameters, like Measure in bench/MemoryPerItem.cpp. The same object is called for
    // each side in turn and may gather results across them.
    f.template operator()<TarnelSide>();
    f.template operator()<MapList>();
#ifdef TARNEL_BENCH_HAVE_BOOST
    f.template operator()<SequencedOrdered>();
    f.template operator()<RandomHashed>();
#endif
#ifdef TARNEL_BENCH_HAVE_TSL
    f.template operator()<OrderedMap>();
#endif
}

}  // namespace bench
