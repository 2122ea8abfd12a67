// Tarnel positional access and listing over the base collection's node view:
// walking to a position (through the collection's cursor, so a loop over
// 1..n is O(n)), reading keys back, reading and overwriting values in place,
// listing keys and values, the linear key scan, and the write form of Item.
// Nodes are used only within the call that found them: any add or remove, and
// Clear, Sort and SortedByKey, change the chain.
//
// The key census lets Item assignment by key ask the key index instead of
// scanning whenever both must give the same node (see Item, write form).
#include <tarnel/Tarnel.h>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>
#include "value/IntegerText.h"

#include "collection/PositionError.h"
#include "collection/StoredKey.h"
#include "host/ThreadOwned.h"
#include "tarnel/MemoCurrent.h"
#include "tarnel/TarnelState.h"

namespace tnl {

namespace {

constexpr std::u16string_view kSource = u"Tarnel";

enum class KeyForm { keyless, canonical, canonicalUpper, other };

// Canonical is what encodeKey writes: "key:" and four upper-case hex digits
// per unit. Canonical keys map one to one onto user keys, which is what lets
// the tree answer for them.
KeyForm formOf(std::optional<std::u16string_view> stored) noexcept {
    if (!stored) return KeyForm::keyless;
    bool upper = false;
    const bool canonical = detail::forEachStoredKeyUnit(*stored, [&upper](char16_t unit) {
        upper |= isAsciiUpper(unit);
        return true;
    });
    if (!canonical) return KeyForm::other;
    return upper ? KeyForm::canonicalUpper : KeyForm::canonical;
}

// Whether the key index cannot stand for a stored key of this form: it finds
// a user key under its encoded form only.
bool isUnusual(KeyForm form, bool fold) noexcept {
    return form == KeyForm::other || (fold && form == KeyForm::canonicalUpper);
}

// The user key a scan reads in `stored` (see scanForKey), into `out`.
void userKeyOf(std::u16string_view stored, bool fold, std::u16string& out) {
    const std::u16string_view body = detail::storedKeyBody(stored, fold);
    out.resize(body.size() / detail::kStoredKeyGroup);
    detail::decodeKeyGroups(body, out.data());
    if (fold)
        for (char16_t& unit : out) unit = asciiLower(unit);
}

}  // namespace

// --- Key census ------------------------------------------------------------------

bool Tarnel::censusCurrent() const noexcept {
    return detail::memoCurrent(state_->census.collection, state_->census.changes, base_, base_->changeCount());
}

void Tarnel::recountKeys() {
    detail::KeyCensus fresh{base_, base_->changeCount(), 0, 0};
    for (const Node* node = base_->firstInChain(); node != nullptr; node = node->nextNode()) {
        switch (formOf(node->storedKey())) {
            case KeyForm::other:
                ++fresh.nonCanonical;
                break;
            case KeyForm::canonicalUpper:
                ++fresh.canonicalUpper;
                break;
            default:
                break;
        }
    }
    state_->census = std::move(fresh);
}

void Tarnel::noteKeyChange(bool wasCurrent, std::optional<std::u16string_view> storedKey, int delta) noexcept {
    // Exactly one change since the census was current, or it must be recounted.
    if (!wasCurrent || base_->changeCount() != state_->census.changes + 1) return;
    state_->census.changes = base_->changeCount();
    switch (formOf(storedKey)) {
        case KeyForm::other:
            state_->census.nonCanonical += delta;
            break;
        case KeyForm::canonicalUpper:
            state_->census.canonicalUpper += delta;
            break;
        default:
            break;
    }
}

// --- The index of unusual stored keys ---------------------------------------------------

namespace {

// A change count no collection reaches: the index is stale.
constexpr std::uint64_t kStale = UINT64_MAX;

}  // namespace

bool Tarnel::decodedKeysCurrent() const noexcept {
    const detail::DecodedKeyIndex* index = state_->decodedKeys.get();
    if (index == nullptr) return false;
    return detail::memoCurrent(index->collection, index->changes, base_, base_->changeCount()) &&
           index->fold == OptionIgnoreKeyCase;
}

Tarnel::Node* Tarnel::firstWithUserKey(std::u16string_view probe) {
    const bool fold = OptionIgnoreKeyCase;
    if (!decodedKeysCurrent()) {
        // Two passes: the unusual nodes first, then, for the user keys they
        // read as, the nodes under those keys' own encoded forms.
        auto fresh = std::make_unique<detail::DecodedKeyIndex>();
        fresh->collection = base_;
        fresh->changes = base_->changeCount();
        fresh->fold = fold;
        std::u16string user;
        std::uint64_t place = 0;
        for (Node* node = base_->firstInChain(); node != nullptr; node = node->nextNode(), ++place) {
            const auto stored = node->storedKey();
            if (!stored || !isUnusual(formOf(stored), fold)) continue;
            userKeyOf(*stored, fold, user);
            if (user.empty()) continue;  // an empty key is the scan's to find
            fresh->groups[user].unusual.emplace(place, node);
            fresh->placeOf.emplace(reinterpret_cast<std::uintptr_t>(node), place);
        }
        place = 0;
        for (Node* node = base_->firstInChain(); node != nullptr && !fresh->groups.empty();
             node = node->nextNode(), ++place) {
            const auto stored = node->storedKey();
            if (!stored || isUnusual(formOf(stored), fold)) continue;
            userKeyOf(*stored, fold, user);
            if (const auto group = fresh->groups.find(user); group != fresh->groups.end()) {
                group->second.usual = node;
                group->second.usualPlace = place;
            }
        }
        fresh->nextPlace = place + 1;
        state_->decodedKeys = std::move(fresh);
    }
    // The probe as the index holds user keys, in a buffer that a loop of
    // calls reuses (per thread, owned on the heap: see ThreadOwned).
    struct WantedKey;
    std::u16string& wanted = detail::ThreadOwned<std::u16string, WantedKey>::get();
    wanted.assign(probe);
    if (fold)
        for (char16_t& unit : wanted) unit = asciiLower(unit);
    probe = wanted;
    const auto group = state_->decodedKeys->groups.find(wanted);
    if (group == state_->decodedKeys->groups.end() || group->second.unusual.empty()) return nodeUnderKey(probe);
    const auto& [place, node] = *group->second.unusual.begin();
    return group->second.usual != nullptr && group->second.usualPlace < place ? group->second.usual : node;
}

void Tarnel::noteAppended(Node* node) noexcept {
    detail::DecodedKeyIndex& index = *state_->decodedKeys;
    if (base_->changeCount() != index.changes + 1) {
        index.changes = kStale;
        return;
    }
    index.changes = base_->changeCount();
    const auto stored = node->storedKey();
    if (!stored) return;
    try {
        std::u16string user;
        userKeyOf(*stored, index.fold, user);
        if (user.empty()) return;
        const std::uint64_t place = index.nextPlace++;
        if (!isUnusual(formOf(stored), index.fold)) {
            if (const auto group = index.groups.find(user); group != index.groups.end()) {
                group->second.usual = node;
                group->second.usualPlace = place;
            }
            return;
        }
        const auto [group, made] = index.groups.try_emplace(user);
        if (made) {
            // The user key's own node, if there is one, came before.
            group->second.usual = nodeUnderKey(user);
            group->second.usualPlace = 0;
        }
        index.placeOf.emplace(reinterpret_cast<std::uintptr_t>(node), place);
        group->second.unusual.emplace(place, node);
    } catch (const std::bad_alloc&) {
        // Only a cache: the next use builds it again. Its memory stays until
        // then, so that a call failing later leaves the instance's as it was.
        index.changes = kStale;
    }
}

void Tarnel::noteRemoved(std::uintptr_t node, std::optional<std::u16string_view> storedKey) noexcept {
    detail::DecodedKeyIndex& index = *state_->decodedKeys;
    if (base_->changeCount() != index.changes + 1) {
        index.changes = kStale;
        return;
    }
    index.changes = base_->changeCount();
    if (!storedKey) return;
    try {
        std::u16string user;
        userKeyOf(*storedKey, index.fold, user);
        const auto group = index.groups.find(user);
        if (group == index.groups.end()) return;
        if (const auto placed = index.placeOf.find(node); placed != index.placeOf.end()) {
            group->second.unusual.erase(placed->second);
            index.placeOf.erase(placed);
            if (group->second.unusual.empty()) index.groups.erase(group);
        } else if (node == 0 || reinterpret_cast<std::uintptr_t>(group->second.usual) == node) {
            group->second.usual = nullptr;
        }
    } catch (const std::bad_alloc&) {
        index.changes = kStale;
    }
}

Tarnel::Node* Tarnel::nodeUnderKey(std::u16string_view key) const {
    if (Node* node = nullptr; base_->findIndexedUserKey(key, OptionIgnoreKeyCase, node)) return node;
    return base_->underKey(encodeKeyScratch(key));
}

Tarnel::Node* Tarnel::scanForKey(std::u16string_view probe, std::int32_t* position) const {
    const bool fold = OptionIgnoreKeyCase;
    std::u16string folded;
    if (fold) {
        folded = asciiLower(probe);
        probe = folded;
    }
    // Compares what decodeKey (lower-cased while folding) would give, group by
    // group, so the scan allocates nothing per item.
    const auto matches = [probe, fold](std::optional<std::u16string_view> stored) noexcept {
        if (!stored) return probe.empty();
        const std::u16string_view body = detail::storedKeyBody(*stored, fold);
        if (body.size() / detail::kStoredKeyGroup != probe.size()) return false;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            char16_t unit = 0;
            detail::decodeKeyGroups(body.substr(detail::kStoredKeyGroup * i, detail::kStoredKeyGroup), &unit);
            if (fold) unit = asciiLower(unit);
            if (unit != probe[i]) return false;
        }
        return true;
    };
    std::int32_t at = 1;
    for (Node* node = base_->firstInChain(); node != nullptr; node = node->nextNode(), ++at) {
        if (matches(node->storedKey())) {
            if (position != nullptr) *position = at;
            return node;
        }
    }
    return nullptr;
}

// --- Node walking ------------------------------------------------------------------

Tarnel::Node* Tarnel::nodeAt(std::int32_t position) const {
    return base_->atPosition(position);
}

std::u16string Tarnel::nodeKey(const Node* node) const {
    const auto stored = node->storedKey();
    return stored ? decodeKey(*stored) : std::u16string();
}

void Tarnel::raiseNoItemAt(std::int32_t index, std::int32_t count) {
    raiseSubscriptOutOfRange(kSource, detail::positionRangeText(index, count));
}

std::int32_t Tarnel::collectKeys(Array<std::u16string>& keys) const {
    const std::int32_t n = base_->Count();
    if (n == 0) return 0;
    keys.redim(1, n);
    auto out = keys.begin();
    for (const Node* node = base_->firstInChain(); node != nullptr && out != keys.end(); node = node->nextNode())
        *out++ = nodeKey(node);
    return n;
}

std::int32_t Tarnel::collectKeysAndValues(Array<std::u16string>& keys, Array<Variant>& values) const {
    const std::int32_t n = base_->Count();
    if (n == 0) return 0;
    keys.redim(1, n);
    values.redim(1, n);
    auto key = keys.begin();
    auto value = values.begin();
    for (const Node* node = base_->firstInChain(); node != nullptr && key != keys.end(); node = node->nextNode()) {
        *key++ = nodeKey(node);
        assignValue(*value++, node->value);
    }
    return n;
}

// --- Positional access ---------------------------------------------------------------

std::int16_t Tarnel::VarTypeAt(std::int32_t index) const {
    const Node* node = nodeAt(index);
    if (node == nullptr) raiseNoItemAt(index, Count());
    return static_cast<std::int16_t>(node->value.type());
}

Variant Tarnel::First() const {
    const Node* node = base_->firstInChain();
    return node != nullptr ? readNodeValue(node) : Variant();
}

Variant Tarnel::Last() const {
    const Node* node = base_->lastInChain();
    return node != nullptr ? readNodeValue(node) : Variant();
}

std::u16string Tarnel::keyForIndex(std::int32_t index) const {
    const Node* node = nodeAt(index);
    if (node == nullptr) raiseNoItemAt(index, Count());
    return nodeKey(node);
}

std::u16string Tarnel::keyForNormalIndex(const Collection& normalCollection, std::int32_t index) const {
    const Node* node = normalCollection.atPosition(index);
    if (node == nullptr) raiseNoItemAt(index, normalCollection.Count());
    const auto stored = node->storedKey();
    return stored ? std::u16string(*stored) : std::u16string();
}

std::int32_t Tarnel::indexForKey(std::u16string_view key) const {
    std::int32_t position = 0;
    scanForKey(key, &position);
    return position;
}

// --- Listing -----------------------------------------------------------------------

Array<std::u16string> Tarnel::Keys() const {
    const std::int32_t n = base_->Count();
    if (n == 0) return {};
    Array<std::u16string> keys(0, n);
    std::int32_t i = 1;
    for (const Node* node = base_->firstInChain(); node != nullptr && i <= n; node = node->nextNode())
        keys[i++] = nodeKey(node);
    return keys;
}

std::u16string Tarnel::dumpKeys() const {
    // Two passes: measure, then decode every key straight into the result.
    const bool fold = OptionIgnoreKeyCase;
    std::size_t length = 0;
    for (const Node* node = base_->firstInChain(); node != nullptr; node = node->nextNode()) {
        if (node != base_->firstInChain()) length += 2;
        if (const auto stored = node->storedKey())
            length += detail::storedKeyBody(*stored, fold).size() / detail::kStoredKeyGroup;
    }
    std::u16string out(length, u'\0');
    char16_t* at = out.data();
    for (const Node* node = base_->firstInChain(); node != nullptr; node = node->nextNode()) {
        if (node != base_->firstInChain()) {
            *at++ = u'\r';
            *at++ = u'\n';
        }
        if (const auto stored = node->storedKey()) {
            const std::u16string_view body = detail::storedKeyBody(*stored, fold);
            detail::decodeKeyGroups(body, at);
            at += body.size() / detail::kStoredKeyGroup;
        }
    }
    return out;
}

std::int32_t Tarnel::Enumerate(Array<std::u16string>& outKeys, Array<Variant>& outValues) const {
    return collectKeysAndValues(outKeys, outValues);
}

// --- Item, write form ------------------------------------------------------------------

void Tarnel::Item(const Variant& IndexOrKey, std::uint8_t forceAsKey, const Variant& val) {
    switch (classifyIndexOrKey(IndexOrKey, forceAsKey)) {
        case IndexOrKeyKind::position:
            SetValueAt(IndexOrKey.toLong(), val);
            return;
        case IndexOrKeyKind::key:
            break;
        case IndexOrKeyKind::neither:
            return;
    }
    if (IndexOrKey.isText()) {
        setItemByKey(IndexOrKey.asString(), val);
        return;
    }
    setItemByKey(IndexOrKey.toText(), val);
}

void Tarnel::setItemByKey(std::u16string_view keyText, const Variant& val) {
    // The key index finds the scan's first match when every stored key is canonical
    // (one stored key per user key, so at most one match) and, while folding,
    // no stored user key holds A-Z (so folding changes no stored key). An empty
    // key also matches keyless items, which are not in the tree.
    bool treeAnswers = false;
    if (!keyText.empty()) {
        if (!censusCurrent()) recountKeys();
        treeAnswers = state_->census.nonCanonical == 0 && (!OptionIgnoreKeyCase || state_->census.canonicalUpper == 0);
    }
    // Otherwise the index of unusual keys gives the scan's answer, or, without
    // the memory for it, the scan itself; it is only a cache, so a failing
    // call leaves none of it behind.
    const bool indexedBefore = decodedKeysCurrent();
    try {
        Node* node = nullptr;
        if (treeAnswers) {
            node = nodeUnderKey(keyText);
        } else if (!keyText.empty()) {
            try {
                node = firstWithUserKey(keyText);
            } catch (const std::bad_alloc&) {
                node = scanForKey(keyText, nullptr);
            }
        } else {
            node = scanForKey(keyText, nullptr);
        }
        if (node != nullptr)
            writeNodeValue(node, val);
        else
            Add(val, keyText);
    } catch (...) {
        if (!indexedBefore) state_->decodedKeys.reset();
        throw;
    }
}

}  // namespace tnl
