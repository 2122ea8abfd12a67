// Tarnel's bulk members: conversion to and from arrays and text, cloning,
// finding the key of a value, appending another collection, and the two set
// operations (findMatches, diff) by key or by value.
//
// The set operations by key look each walked key up in the other side's hash
// index, asking memory for the slots of the keys a few items ahead.
// The set operations by value index the other side's values once per call
// (hash lookups), so they cost O(n + m) instead of comparing every pair; the
// result is the one a pair-by-pair scan gives. Members that call out of the
// library (an object's default value, the event pump) work on a snapshot of
// the item list, so nothing run there can pull a node from under them.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tarnel/Tarnel.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/Decimal.h>
#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>

#include "collection/CollectionState.h"
#include "host/EventPump.h"
#include "tarnel/TarnelState.h"

namespace tnl {

namespace {

// Integers up to this magnitude convert to double exactly.
constexpr std::int64_t kExactInDouble = std::int64_t{1} << 53;

bool sameObject(const Variant& a, const Variant& b) {
    return a.isObject() && b.isObject() && a.asObject() == b.asObject();
}

// The set operations count a pair that cannot be compared as unequal; only
// the very same object is equal to itself whatever it holds.
bool equalOrSameObject(const Variant& a, const Variant& b) {
    if (sameObject(a, b)) return true;
    try {
        return isEqual(a, b);
    } catch (const RaisedError&) {
        return false;
    }
}

// The set operations keep going past a failing add or pump.
void addOrSkip(Tarnel& result, const Variant& value, std::u16string_view key) {
    try {
        result.Add(value, key);
    } catch (const RaisedError&) {
    }
}

// As addOrSkip, under a stored key straight into a result's base collection,
// by the hash the look-ahead took of it.
void addStoredOrSkip(Collection& result, const Variant& value, std::u16string_view stored,
                     const detail::HashedKey& hashed) {
    try {
        detail::CollectionAccess::addAtEndHashed(result, value, stored, hashed);
    } catch (const RaisedError&) {
    }
}

// Walks a chain some items ahead of a loop that looks each item's stored key
// up in `probed`, asking memory for where each lookup will start, so that the
// loop's lookups overlap instead of waiting one by one. It keeps the hash it
// takes of each key until the loop reaches that item: next() gives them in
// chain order.
class LookAhead {
  public:
    LookAhead(const Collection& probed, const Collection::Node* first) : probed_(probed), node_(first) {
        for (int i = 0; i < kDistance; ++i) step();
    }
    // The hash of the loop's current item, taken kDistance items ago; asks for
    // the item kDistance further on.
    detail::HashedKey next() noexcept {
        const detail::HashedKey current = hashes_[taken_ % kDistance];
        step();
        return current;
    }

  private:
    void step() noexcept {
        detail::HashedKey& slot = hashes_[taken_++ % kDistance];
        slot = {};
        if (node_ == nullptr) return;
        if (const auto stored = node_->storedKey())
            slot = detail::CollectionAccess::prefetchHashedKey(probed_, *stored);
        node_ = node_->nextNode();
    }

    static constexpr int kDistance = 8;
    const Collection& probed_;
    const Collection::Node* node_;
    detail::HashedKey hashes_[kDistance];
    std::size_t taken_ = 0;
};

void pumpEventsOrSkip() {
    try {
        host().pumpEvents();
    } catch (const RaisedError&) {
    }
}

void countWalkedItem(std::int32_t i) {
    if (static_cast<std::size_t>(i) % detail::kPumpInterval == 0) pumpEventsOrSkip();
}

// The two sides of findMatches and diff, which both choose them alike: the
// one with more items is walked and the other probed; on a tie the instance
// called is walked.
struct ComparedSides {
    const Tarnel& walked;
    const Tarnel& other;
};

ComparedSides comparedSides(const Tarnel& called, const Tarnel& given) {
    if (called.Count() >= given.Count()) return {called, given};
    return {given, called};
}

// The value a comparison sees for `v`: `v` itself, or for an object with a
// default value, that value (followed through nested objects), kept in
// `holder`. nullptr when an object has none, or its default value raises or
// nests too deep, so that it equals nothing but itself: diff counts a value
// it cannot compare as different rather than fail.
const Variant* comparedValue(const Variant& v, Variant& holder) {
    try {
        const Variant& value = resolveDefaultValue(v, holder);
        return value.isObject() ? nullptr : &value;
    } catch (const RaisedError&) {
        return nullptr;
    }
}

// Hash buckets over the values of one side that reproduce Variant equality:
// every pair that isEqual would call equal shares a bucket (text by its code
// units, any number by its double value, Empty in both the 0 and the "" bucket),
// and each candidate found there is confirmed with the comparison itself.
// Null, arrays, errors and objects without a default value get no bucket:
// they equal nothing but, for an object, itself.
class EqualityIndex {
  public:
    explicit EqualityIndex(std::vector<Variant> values) : values_(std::move(values)) {
        byNumber_.reserve(values_.size());
        byText_.reserve(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) {
            const Variant& v = values_[i];
            if (v.isObject()) objects_.insert(v.asObject().get());
            // Text keys are views: the default values they may point into must
            // stay where they are for the index's lifetime.
            Variant& holder = v.isObject() ? defaults_.emplace_back() : scratch_;
            forEachBucketKey(v, holder, [&](const auto& key) { insert(bucketsFor(key), key, i); });
        }
    }

    bool containsEqualTo(const Variant& w) const {
        if (w.isObject() && objects_.contains(w.asObject().get())) return true;
        bool found = false;
        Variant holder;
        forEachBucketKey(w, holder, [&](const auto& key) {
            if (found) return;
            const auto& buckets = bucketsFor(key);
            const auto at = buckets.find(key);
            if (at == buckets.end()) return;
            const Bucket& bucket = at->second;
            found = equalOrSameObject(w, values_[bucket.first]);
            for (std::size_t k = 0; !found && k < bucket.more.size(); ++k)
                found = equalOrSameObject(w, values_[bucket.more[k]]);
        });
        return found;
    }

  private:
    // Most keys have one candidate; the rest go to `more`.
    struct Bucket {
        std::size_t first;
        std::vector<std::size_t> more;
    };
    using NumberBuckets = std::unordered_map<std::uint64_t, Bucket>;
    using TextBuckets = std::unordered_map<std::u16string_view, Bucket>;

    template <class F>
    static void forEachBucketKey(const Variant& v, Variant& holder, F&& f) {
        const Variant* c = comparedValue(v, holder);
        if (c == nullptr) return;
        if (c->isEmpty()) {
            f(numberKey(0));
            f(std::u16string_view());
        } else if (c->isText()) {
            f(std::u16string_view(c->asString()));
        } else if (c->isNumber()) {
            double d = 0;
            try {
                d = c->toDouble();
            } catch (const RaisedError&) {
                return;
            }
            f(numberKey(d));
            // Currency against an integer or a Decimal compares exactly; beyond
            // 2^53 its double (rounded twice) can miss the correctly rounded
            // double of the exact value, so it sits under that one too.
            if (c->type() == VarType::Currency) {
                const std::int64_t scaled = c->asCurrencyScaled();
                if (scaled > kExactInDouble || scaled < -kExactInDouble) {
                    Decimal exact = Decimal::fromInt64(scaled);
                    exact.scale = 4;
                    if (const double e = exact.toDouble(); e != d) f(numberKey(e));
                }
            }
        }
    }

    static std::uint64_t numberKey(double d) {
        if (d == 0) d = 0;  // -0 and +0 compare equal
        return std::bit_cast<std::uint64_t>(d);
    }

    NumberBuckets& bucketsFor(std::uint64_t) { return byNumber_; }
    TextBuckets& bucketsFor(std::u16string_view) { return byText_; }
    const NumberBuckets& bucketsFor(std::uint64_t) const { return byNumber_; }
    const TextBuckets& bucketsFor(std::u16string_view) const { return byText_; }

    // Many equal values of one kind need one candidate only; objects are kept
    // apart, since each resolves through a default value of its own.
    template <class Buckets, class Key>
    void insert(Buckets& buckets, const Key& key, std::size_t i) {
        const auto [at, added] = buckets.try_emplace(key, Bucket{i, {}});
        if (added) return;
        Bucket& bucket = at->second;
        const Variant& v = values_[i];
        if (!v.isObject()) {
            if (identical(values_[bucket.first], v)) return;
            for (const std::size_t j : bucket.more)
                if (identical(values_[j], v)) return;
        }
        bucket.more.push_back(i);
    }

    std::vector<Variant> values_;
    std::deque<Variant> defaults_;
    Variant scratch_;
    NumberBuckets byNumber_;
    TextBuckets byText_;
    std::unordered_set<const Object*> objects_;
};

// The text of `v`, trimmed of spaces when asked and lower-cased (A-Z), into
// `out`; false when `v` has no text form. Default values nested too deep are
// no missing text form but a fault of the objects, and raise.
bool foldedTextOf(const Variant& v, bool trim, std::u16string& out) {
    std::u16string converted;
    std::u16string_view text;
    if (v.isText()) {
        text = v.asString();
    } else {
        try {
            converted = v.toText();
        } catch (const RaisedError& e) {
            if (e.number() == errOutOfStackSpace) throw;
            return false;
        }
        text = converted;
    }
    if (trim) text = trimSpaces(text);
    out.assign(text);
    std::ranges::transform(out, out.begin(), [](char16_t c) { return asciiLower(c); });
    return true;
}

// What findMatches by value tests a walked value against: the lower-cased
// texts of the other side's values and the objects among them.
class TextIndex {
  public:
    explicit TextIndex(const std::vector<Variant>& values) {
        texts_.reserve(values.size());
        for (const Variant& v : values) {
            if (v.isObject()) objects_.insert(v.asObject().get());
            if (foldedTextOf(v, false, scratch_)) texts_.insert(scratch_);
        }
    }

    // The walked side alone is trimmed of spaces; both sides are lower-cased.
    bool containsMatchFor(const Variant& w) {
        if (w.isObject() && objects_.contains(w.asObject().get())) return true;
        return foldedTextOf(w, true, scratch_) && texts_.contains(scratch_);
    }

  private:
    std::unordered_set<std::u16string> texts_;
    std::unordered_set<const Object*> objects_;
    std::u16string scratch_;
};

}  // namespace

bool Tarnel::isUnallocatedArray(const Variant& v) {
    try {
        (void)v.arrayUpperBound();
        return false;
    } catch (const RaisedError&) {
        return true;
    }
}

Array<Variant> Tarnel::toArray() const {
    Array<std::u16string> keys;
    Array<Variant> values;
    if (collectKeysAndValues(keys, values) == 0) return {};
    return Array<Variant>(0, std::move(values.elements()));
}

void Tarnel::fromArray(const Variant& ary, bool Append, bool uniqueOnly, bool trim) {
    if (isUnallocatedArray(ary)) return;
    // `ary` may be a value held by the collection that Clear lets go of; that
    // one stays alive while the elements are added.
    addAllOrNothing(!Append, OnFailure::undoOutOfMemory, [&](Collection& target) {
        const std::int64_t lower = ary.arrayLowerBound();
        const std::int64_t upper = ary.arrayUpperBound();
        for (std::int64_t i = lower; i <= upper; ++i) {
            Variant element = ary.arrayElement(static_cast<std::int32_t>(i));
            if (trim) element = element.trimmed();
            if (!uniqueOnly) {
                target.addAt(element, std::nullopt);
                continue;
            }
            const std::u16string key = element.toText();
            if (!keyExists(key)) Add(element, key);
        }
    });
}

std::u16string Tarnel::toString(std::u16string_view delimiter, bool includeKeys) const {
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    if (n == 0) return {};
    std::vector<std::u16string> parts(static_cast<std::size_t>(n));
    std::size_t length = static_cast<std::size_t>(n - 1) * delimiter.size();
    for (std::int32_t i = 1; i <= n; ++i) {
        std::u16string& part = parts[static_cast<std::size_t>(i - 1)];
        const std::u16string& key = keys[i];
        const Variant& value = values[i];
        if (includeKeys && !key.empty()) part.append(key).append(u" = ");
        if (value.isObject())
            part.append(u"[ ").append(value.typeName()).append(u" object ]");
        else
            value.appendTextTo(part);
        length += part.size();
    }
    std::u16string joined;
    joined.reserve(length);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined.append(delimiter);
        joined.append(parts[i]);
    }
    return joined;
}

std::shared_ptr<Tarnel> Tarnel::Clone() const {
    auto copy = std::make_shared<Tarnel>();
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    for (std::int32_t i = 1; i <= n; ++i) copy->Add(values[i], keys[i]);
    return copy;
}

bool Tarnel::keyForValue(const Variant& val, Variant& key) const {
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = collectKeysAndValues(keys, values);
    for (std::int32_t i = 1; i <= n; ++i) {
        const Variant& value = values[i];
        // An object is found by identity only, wherever it stands; other items
        // cannot be compared with it and are passed over.
        const bool match = (value.isObject() || val.isObject()) ? sameObject(value, val) : isEqual(value, val);
        if (match) {
            key = Variant(keys[i]);
            return true;
        }
    }
    return false;
}

void Tarnel::Append(const Variant& arg) {
    const std::u16string type = arg.typeName();
    // Both collection branches take the count at the start and walk the chain
    // of the collection as it was then: appending this very instance (or its
    // own base collection) only adds after those nodes, so it doubles once.
    // A Tarnel's keys are decoded as that instance decodes them; a base
    // collection's keys are taken exactly as stored.
    // The suffix searches share a memo of this call's own, which a failure
    // takes away with the items, rather than the instance's.
    const auto appendNodes = [this](const std::shared_ptr<const Collection>& source, const Tarnel* decoder) {
        detail::SuffixMemo suffixes;
        const std::int32_t n = source->Count();
        const Node* node = source->firstInChain();
        for (std::int32_t i = 1; i <= n && node != nullptr; ++i, node = node->nextNode()) {
            std::u16string key;
            if (decoder != nullptr)
                key = decoder->nodeKey(node);
            else if (const auto stored = node->storedKey())
                key = *stored;
            const Variant value = node->value;
            Add(value, key.empty() ? key : detail::firstFreeKey(*this, key, &suffixes));
        }
    };
    // Whatever is appended goes at the end, so memory running out part way
    // takes it all off again.
    if (type == u"Collection") {
        if (auto c = std::dynamic_pointer_cast<const Collection>(arg.asObject())) {
            addAllOrNothing(false, OnFailure::undoOutOfMemory, [&](Collection&) { appendNodes(c, nullptr); });
            return;
        }
    } else if (type == u"Tarnel") {
        if (auto t = std::dynamic_pointer_cast<const Tarnel>(arg.asObject())) {
            addAllOrNothing(false, OnFailure::undoOutOfMemory, [&](Collection&) { appendNodes(t->base_, t.get()); });
            return;
        }
    } else if (type.find(u"()") != std::u16string::npos && arg.isArray()) {
        if (!arg.hasArrayBounds()) return;
        const std::int64_t lower = arg.arrayLowerBound();
        const std::int64_t upper = arg.arrayUpperBound();
        addAllOrNothing(false, OnFailure::undoOutOfMemory, [&](Collection&) {
            for (std::int64_t i = lower; i <= upper; ++i) Add(arg.arrayElement(static_cast<std::int32_t>(i)));
        });
        return;
    }
    raiseError(ErrorNumber::invalidArgument, u"Tarnel.Append", u"invalid argument");
}

std::shared_ptr<Tarnel> Tarnel::findMatches(const Tarnel& c2, bool byKey) const {
    auto result = std::make_shared<Tarnel>();
    const auto [walked, other] = comparedSides(*this, c2);
    if (byKey) {
        // Nothing here runs code of the caller's, so the chain can be walked
        // as it is. Most stored keys stand for themselves both on the other
        // side and in the result (whose options are off): no decoding then.
        const Collection& probed = *other.base_;
        Collection& out = *result->base_;
        LookAhead ahead(probed, walked.base_->firstInChain());
        for (const Node* node = walked.base_->firstInChain(); node != nullptr; node = node->nextNode()) {
            const detail::HashedKey hashed = ahead.next();
            const std::optional<std::u16string_view> stored = node->storedKey();
            if (stored && Tarnel::encodesToItself(*stored, other.OptionIgnoreKeyCase)) {
                if (probed.underHashedKey(*stored, hashed) != nullptr)
                    addStoredOrSkip(out, node->value, *stored, hashed);
                continue;
            }
            const std::u16string key = walked.nodeKey(node);
            if (other.keyExists(key)) addOrSkip(*result, node->value, key);
        }
        return result;
    }
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = walked.collectKeysAndValues(keys, values);
    TextIndex index(std::vector<Variant>(other.begin(), other.end()));
    for (std::int32_t i = 1; i <= n; ++i)
        if (index.containsMatchFor(values[i])) addOrSkip(*result, values[i], keys[i]);
    return result;
}

std::shared_ptr<Tarnel> Tarnel::diff(const Tarnel& c2, bool byKey) const {
    auto result = std::make_shared<Tarnel>();
    const auto [walked, other] = comparedSides(*this, c2);
    if (byKey) {
        // A copy of the walked side, since what the pump runs may change it:
        // every key in one buffer, in its stored form where that stands for
        // the decoded key (decoded alike under either option), else decoded.
        struct WalkedKey {
            std::size_t start;
            std::size_t length;
            bool stored;
        };
        std::u16string keyText;
        std::vector<WalkedKey> keys;
        std::vector<Variant> values;
        const auto walkedCount = static_cast<std::size_t>(walked.Count());
        keys.reserve(walkedCount);
        values.reserve(walkedCount);
        if (const Node* first = walked.base_->firstInChain(); first != nullptr && first->storedKey())
            keyText.reserve(walkedCount * first->storedKey()->size());
        for (const Node* node = walked.base_->firstInChain(); node != nullptr; node = node->nextNode()) {
            const std::optional<std::u16string_view> stored = node->storedKey();
            const bool asStored = stored && encodesToItself(*stored, false);
            const std::u16string decoded = asStored ? std::u16string() : walked.nodeKey(node);
            const std::u16string_view key = asStored ? *stored : std::u16string_view(decoded);
            keys.push_back({keyText.size(), key.size(), asStored});
            keyText += key;
            values.push_back(node->value);
        }
        // As LookAhead, over the copy: each stored key is hashed once, some
        // items ahead, and its hash kept (in a ring, by position) for its probe
        // and its add.
        constexpr std::size_t ahead = 8;
        std::array<detail::HashedKey, ahead> hashes{};
        const auto keyAt = [&](std::size_t i) {
            return std::u16string_view(keyText.data() + keys[i].start, keys[i].length);
        };
        const Collection& probed = *other.base_;  // a structured binding, which a lambda cannot capture
        const auto prefetch = [&](std::size_t i) {
            if (i < keys.size())
                hashes[i % ahead] = keys[i].stored ? probed.prefetchHashedKey(keyAt(i)) : detail::HashedKey{};
        };
        for (std::size_t i = 0; i < ahead; ++i) prefetch(i);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const detail::HashedKey hashed = hashes[i % ahead];
            prefetch(i + ahead);
            const std::u16string_view key = keyAt(i);
            if (keys[i].stored && (!other.OptionIgnoreKeyCase || encodesToItself(key, true))) {
                if (probed.underHashedKey(key, hashed) == nullptr)
                    addStoredOrSkip(*result->base_, values[i], key, hashed);
            } else {
                const std::u16string decoded = keys[i].stored ? decodeKey(key) : std::u16string(key);
                if (!other.keyExists(decoded)) addOrSkip(*result, values[i], decoded);
            }
            countWalkedItem(static_cast<std::int32_t>(i + 1));
        }
        return result;
    }
    Array<std::u16string> keys;
    Array<Variant> values;
    const std::int32_t n = walked.collectKeysAndValues(keys, values);
    // A snapshot, so that what the pump runs cannot change what is compared.
    const EqualityIndex index(std::vector<Variant>(other.begin(), other.end()));
    for (std::int32_t i = 1; i <= n; ++i) {
        if (!index.containsEqualTo(values[i])) addOrSkip(*result, values[i], keys[i]);
        countWalkedItem(i);
    }
    return result;
}

}  // namespace tnl
