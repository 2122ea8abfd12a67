// Tarnel membership: creation, the stored-key encoding, argument
// classification, adding, testing, making and removing keys, and the read form
// of Item. Every keyed lookup here is one encoding plus one probe of the base
// collection's key index; positional ones go through its cursor. Adds and
// removes keep the key census of TarnelAccess.cpp current when it was.
#include <tarnel/Tarnel.h>

#include <memory>
#include <new>
#include <string>
#include <tuple>

#include <tarnel/host/Host.h>
#include <tarnel/value/Unicode.h>

#include "collection/StoredKey.h"
#include "host/ThreadOwned.h"
#include "tarnel/MemoCurrent.h"
#include "tarnel/TarnelErrors.h"
#include "tarnel/TarnelState.h"
#include "value/IntegerText.h"

namespace tnl {

namespace {

// The text of a key argument, without a copy when it is text already.
template <class F>
decltype(auto) withKeyText(const Variant& arg, F&& f) {
    if (arg.isText()) return f(std::u16string_view(arg.asString()));
    const std::u16string text = arg.toText();
    return f(std::u16string_view(text));
}

// Erases the entry a failed call made, and the buckets with the last entry,
// so that the memo holds what it held before the call.
void forget(detail::SuffixMemo& memo, detail::SuffixMemo::iterator entry) noexcept {
    memo.erase(entry);
    if (memo.empty()) detail::SuffixMemo().swap(memo);
}

}  // namespace

Tarnel::Tarnel() : base_(std::make_shared<Collection>()), state_(std::make_unique<detail::TarnelState>()) {}

Tarnel::~Tarnel() = default;

// The fresh collection is made first, so a failure to make it leaves `other`
// as it was.
Tarnel::Tarnel(Tarnel&& other) : Tarnel() {
    swapState(other);
}

Tarnel& Tarnel::operator=(Tarnel&& other) {
    if (this == &other) return *this;
    Tarnel taken(std::move(other));
    swapState(taken);
    return *this;  // this instance's old state goes with `taken`
}

void Tarnel::swapState(Tarnel& other) noexcept {
    using std::swap;
    swap(OptionForceAsKey, other.OptionForceAsKey);
    swap(OptionIgnoreKeyCase, other.OptionIgnoreKeyCase);
    swap(codePage_, other.codePage_);
    // The caches name their collection, so they stay right beside it.
    swap(base_, other.base_);
    swap(state_, other.state_);
}

// --- Stored keys ---------------------------------------------------------------

std::u16string Tarnel::encodeKey(std::u16string_view text) const {
    return detail::encodeStoredKey(text, OptionIgnoreKeyCase);
}

namespace {

// The calling thread's buffer for a stored key: the encoded form of a key
// about to be looked up or added, or a removed node's key kept past its
// node. Per thread and owned on the heap: see ThreadOwned for why not a plain
// thread_local string.
std::u16string& storedKeyScratch() {
    struct StoredKeyScratch;
    return detail::ThreadOwned<std::u16string, StoredKeyScratch>::get();
}

}  // namespace

std::u16string_view Tarnel::encodeKeyScratch(std::u16string_view text) const {
    std::u16string& scratch = storedKeyScratch();
    const std::size_t length = detail::storedKeyLength(text.size());
    if (scratch.size() < length) scratch.resize(length);
    detail::encodeStoredKeyInto(scratch.data(), text, OptionIgnoreKeyCase);
    return std::u16string_view(scratch.data(), length);
}

bool Tarnel::encodesToItself(std::u16string_view stored, bool fold) noexcept {
    return detail::storedKeyEncodesToItself(stored, fold);
}

std::u16string Tarnel::decodeKey(std::u16string_view text) const {
    return detail::decodeStoredKey(text, OptionIgnoreKeyCase);
}

Tarnel::IndexOrKeyKind Tarnel::classifyIndexOrKey(const Variant& arg, std::uint8_t force) const {
    if (force != 0 || OptionForceAsKey) return IndexOrKeyKind::key;
    const VarType type = arg.type();
    if (type >= VarType::Integer && type <= VarType::Date) return IndexOrKeyKind::position;
    if (type == VarType::String) return IndexOrKeyKind::key;
    return IndexOrKeyKind::neither;
}

void Tarnel::assignValue(Variant& dest, const Variant& src) {
    dest = src;
}

// --- Adding --------------------------------------------------------------------

void Tarnel::Add(const Variant& vData, std::u16string_view key, const Variant& Before, const Variant& After) {
    const bool wasCurrent = censusCurrent();
    if (Before.isMissing() && After.isMissing()) {
        const bool indexed = decodedKeysCurrent();
        std::optional<std::u16string_view> stored;
        if (!key.empty()) stored = encodeKeyScratch(key);
        try {
            base_->addAt(vData, stored);
        } catch (const RaisedError& e) {
            if (e.number() == errDuplicateKey) tarnel_detail::raiseKeyTaken(key);
            tarnel_detail::raiseAsTarnel(e);
        }
        noteKeyChange(wasCurrent, stored, +1);
        if (indexed) noteAppended(base_->lastInChain());
        return;
    }
    std::optional<std::u16string> stored;
    if (!key.empty()) stored = encodeKey(key);
    {
        // A key text names an item by its user key; the base collection knows
        // only stored keys.
        const auto anchor = [this](const Variant& where) {
            return where.isText() ? Variant(encodeKey(where.asString())) : where;
        };
        try {
            base_->Add(vData, stored ? Variant(*stored) : Missing(), anchor(Before), anchor(After));
        } catch (const RaisedError& e) {
            if (e.number() == errDuplicateKey) tarnel_detail::raiseKeyTaken(key);
            // An absent Before or After key, when only one of them is given
            // (both given is refused before either is looked up).
            if (e.number() == errInvalidArgument && (Before.isMissing() || After.isMissing()))
                for (const Variant* where : {&Before, &After})
                    if (where->isText() && !keyExists(where->asString()))
                        tarnel_detail::raiseAbsentKey(where->asString());
            tarnel_detail::raiseAsTarnel(e);
        }
    }
    noteKeyChange(wasCurrent, stored ? std::optional<std::u16string_view>(*stored) : std::nullopt, +1);
}

void Tarnel::AddAutoIndex(const Variant& vData, std::u16string_view key, const Variant& Before, const Variant& After) {
    if (key.empty()) {
        Add(vData, key, Before, After);
        return;
    }
    const std::lock_guard guard(state_->autoIndexLock);
    detail::SuffixMemo& memo = detail::currentSuffixMemo(state_->autoIndex, base_);
    detail::SuffixMemo::iterator made = memo.end();
    const std::u16string free = detail::firstFreeKey(*this, key, &memo, &made);
    try {
        Add(vData, free, Before, After);
    } catch (...) {
        // A failed call leaves the instance as it was, memory included: the
        // memo entry it made goes again.
        if (made != memo.end()) forget(memo, made);
        throw;
    }
}

detail::SuffixMemo& detail::currentSuffixMemo(AutoIndexMemo& memo, const std::shared_ptr<Collection>& base) {
    if (!memoCurrent(memo.collection, memo.removals, base, base->removalCount())) {
        SuffixMemo().swap(memo.next);  // its memory too: it may have grown large
        memo.collection = base;
        memo.removals = base->removalCount();
    }
    return memo.next;
}

void Tarnel::CreateKey(std::u16string_view key) {
    if (!keyExists(key)) Add(Variant(), key);
}

// --- Removing ------------------------------------------------------------------

void Tarnel::remove(const Variant& IndexOrKey, std::uint8_t forceAsKey) {
    switch (classifyIndexOrKey(IndexOrKey, forceAsKey)) {
        case IndexOrKeyKind::position: {
            const std::int32_t position = IndexOrKey.toLong();
            const bool wasCurrent = censusCurrent();
            const bool indexed = decodedKeysCurrent();
            std::optional<std::u16string> stored;
            const Node* node = base_->atPosition(position);
            if (node != nullptr && node->storedKey()) stored = std::u16string(*node->storedKey());
            const auto address = reinterpret_cast<std::uintptr_t>(node);
            try {
                base_->Remove(position);
            } catch (const RaisedError& e) {
                tarnel_detail::raiseAsTarnel(e);
            }
            noteKeyChange(wasCurrent, stored ? std::optional<std::u16string_view>(*stored) : std::nullopt, -1);
            if (indexed) noteRemoved(address, stored ? std::optional<std::u16string_view>(*stored) : std::nullopt);
            return;
        }
        case IndexOrKeyKind::key:
            withKeyText(IndexOrKey, [this](std::u16string_view text) { removeKey(text); });
            return;
        case IndexOrKeyKind::neither:
            return;
    }
}

void Tarnel::removeKey(std::u16string_view key) {
    const bool wasCurrent = censusCurrent();
    const bool indexed = decodedKeysCurrent();
    if (Node* node = nullptr; base_->findIndexedUserKey(key, OptionIgnoreKeyCase, node)) {
        // The key index finds the node from the user key; its stored key is
        // kept for the census and the index of unusual keys, which read it
        // once it is gone.
        if (node == nullptr) tarnel_detail::raiseAbsentKey(key);
        std::u16string& stored = storedKeyScratch();
        stored.assign(*node->storedKey());
        base_->removeNode(node);
        noteKeyChange(wasCurrent, stored, -1);
        if (indexed) noteRemoved(0, stored);
        return;
    }
    const std::u16string_view stored = encodeKeyScratch(key);
    try {
        base_->Remove(stored);
    } catch (const RaisedError&) {
        tarnel_detail::raiseAbsentKey(key);  // the one error Remove raises for a key
    }
    noteKeyChange(wasCurrent, stored, -1);
    // The node under a key's encoded form is the usual node of its user key.
    if (indexed) noteRemoved(0, stored);
}

void Tarnel::Clear() {
    base_ = std::make_shared<Collection>();
    state_->census = detail::KeyCensus{base_, base_->changeCount(), 0, 0};
}

// --- Counting and testing ------------------------------------------------------

std::int32_t Tarnel::Count() const noexcept {
    return base_->Count();
}

bool Tarnel::isEmpty() const noexcept {
    return base_->Count() == 0;
}

bool Tarnel::keyExists(std::u16string_view key) const {
    return nodeUnderKey(key) != nullptr;
}

std::u16string Tarnel::uniqueKey(std::u16string_view suggested) const {
    const std::u16string base =
        suggested.empty() ? encodeKey(Variant::date(host().now()).toText()) : std::u16string(suggested);
    std::unique_lock lock(state_->autoIndexLock, std::try_to_lock);
    return detail::firstFreeKey(*this, base,
                                lock.owns_lock() ? &detail::currentSuffixMemo(state_->autoIndex, base_) : nullptr);
}

std::u16string detail::firstFreeKey(const Tarnel& t, std::u16string_view base, SuffixMemo* memo,
                                    SuffixMemo::iterator* made) {
    std::u16string candidate(base);
    if (!t.keyExists(candidate)) return candidate;
    // Keyed by the stored form, which fixes the stored form of every suffixed
    // key: spellings that differ only in ignored letter case share one entry.
    // A memo entry this call made goes again when the call fails, so that
    // the memo holds no more than before.
    std::uint64_t fromOne = 1;
    SuffixMemo::iterator entry;
    bool fresh = false;
    if (memo != nullptr) std::tie(entry, fresh) = memo->try_emplace(encodeStoredKey(base, t.OptionIgnoreKeyCase), 1);
    std::uint64_t& counter = memo != nullptr ? entry->second : fromOne;
    // Each suffix replaces the one before: "a", "a_1", "a_2", never "a_1_1".
    // The counter stops on the key returned, which the caller may fail to add.
    try {
        for (;; ++counter) {
            candidate.assign(base);
            candidate += u'_';
            candidate += decimalText(counter);
            if (!t.keyExists(candidate)) {
                if (made != nullptr && fresh) *made = entry;
                return candidate;
            }
        }
    } catch (...) {
        if (fresh) forget(*memo, entry);
        throw;
    }
}

Tarnel::Enumerator Tarnel::NewEnum() const {
    return Enumerator(base_);
}

// --- Reading -------------------------------------------------------------------

Variant Tarnel::Item(const Variant& IndexOrKey, std::uint8_t forceAsKey) const {
    Variant out;
    if (base_->Count() == 0) return out;
    switch (classifyIndexOrKey(IndexOrKey, forceAsKey)) {
        case IndexOrKeyKind::position: {
            const std::int32_t position = IndexOrKey.toLong();
            const Node* node = base_->nodeAt(position);
            if (node == nullptr) raiseNoItemAt(position, base_->Count());
            assignValue(out, node->value);
            break;
        }
        case IndexOrKeyKind::key:
            return withKeyText(IndexOrKey, [this](std::u16string_view text) { return itemByKey(text); });
        case IndexOrKeyKind::neither:
            break;
    }
    return out;
}

Variant Tarnel::itemByKey(std::u16string_view key) const {
    Variant out;
    if (base_->Count() == 0) return out;
    const Node* node = base_->withTree(nodeUnderKey(key));
    if (node == nullptr) tarnel_detail::raiseAbsentKey(key);
    assignValue(out, node->value);
    return out;
}

Variant Tarnel::valueOr(const Variant& IndexOrKey, const Variant& fallback, std::uint8_t forceAsKey) const {
    switch (classifyIndexOrKey(IndexOrKey, forceAsKey)) {
        case IndexOrKeyKind::position:
            if (const Node* node = base_->nodeAt(IndexOrKey.toLong()); node != nullptr) return readNodeValue(node);
            break;
        case IndexOrKeyKind::key:
            return withKeyText(IndexOrKey,
                               [this, &fallback](std::u16string_view text) { return valueOrByKey(text, fallback); });
        case IndexOrKeyKind::neither:
            break;
    }
    return fallback;
}

Variant Tarnel::valueOrByKey(std::u16string_view key, const Variant& fallback) const {
    // One probe, as Item's: a miss is the answer, not an error.
    if (base_->Count() != 0)
        if (const Node* node = base_->withTree(nodeUnderKey(key)); node != nullptr) return readNodeValue(node);
    return fallback;
}

}  // namespace tnl
