// TarnelState: what a Tarnel keeps beside its base collection so that keyed
// calls stay fast and searches linear: the key census, the first-free suffix
// memo of AddAutoIndex and uniqueKey with its lock, and the index of unusual
// stored keys. Each names the collection it was taken on and holds only while
// that collection is the base collection (and, for most, while its change
// count is the one noted), so replacing the base collection makes them stale
// rather than wrong. Also the body of Tarnel::addAllOrNothing, for the files
// that add many.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <tarnel/Collection.h>
#include <tarnel/Tarnel.h>

#include "tarnel/DecodedKeyIndex.h"

namespace tnl::detail {

/// Per stored base key, the least counter whose suffixed key may still be
/// free: every smaller one was found taken. Keys only come and never go while
/// a memo is in use, so what was taken stays taken and a search may resume
/// there with the result of one from 1.
using SuffixMemo = std::unordered_map<std::u16string, std::uint64_t>;

/// What the stored keys of one base collection look like, so that a lookup by
/// user key can trust the key index. Current while `collection` is the base
/// collection and `changes` is its changeCount().
struct KeyCensus {
    std::weak_ptr<const Collection> collection;
    std::uint64_t changes = 0;
    std::int64_t nonCanonical = 0;    ///< stored keys other than "key:" + upper-case hex groups
    std::int64_t canonicalUpper = 0;  ///< canonical keys whose user key holds A-Z
};

/// The memo of AddAutoIndex and uniqueKey, kept from call to call: it holds
/// while `collection` is the base collection and its removalCount() is still
/// `removals`, that is while no key has become free.
struct AutoIndexMemo {
    std::weak_ptr<const Collection> collection;
    std::uint64_t removals = 0;
    SuffixMemo next;
};

struct TarnelState {
    KeyCensus census;
    /// Read and written only under autoIndexLock, which uniqueKey, a const
    /// member, only tries to take.
    AutoIndexMemo autoIndex;
    std::mutex autoIndexLock;
    /// For t[key] = v while the census counts unusual stored keys: the nodes
    /// such keys name, by user key; null until first needed.
    std::unique_ptr<DecodedKeyIndex> decodedKeys;
};

/// autoIndex's suffixes, emptied first unless they still hold for `base`; the
/// caller holds the lock.
SuffixMemo& currentSuffixMemo(AutoIndexMemo& memo, const std::shared_ptr<Collection>& base);

/// `base` if it is free in `t`, else `base` + "_" + the first free counter,
/// the search starting where `memo` left off for `base` (from 1 without a
/// memo). `made` receives the memo entry the call made, if it made one; a
/// failing call leaves the memo as it was.
std::u16string firstFreeKey(const Tarnel& t, std::u16string_view base, SuffixMemo* memo,
                            SuffixMemo::iterator* made = nullptr);

}  // namespace tnl::detail

namespace tnl {

// Runs `addAll` on the base collection, which it may only add to at the end,
// after a Clear when `replace`; a failure of the kind `onFailure` names puts
// the instance back as it was, base collection and key census too. The old
// base collection stays alive until then, so that what `addAll` reads from it
// stays valid.
template <class AddAll>
bool Tarnel::addAllOrNothing(bool replace, OnFailure onFailure, AddAll&& addAll) {
    const std::shared_ptr<Collection> previous = base_;
    const detail::KeyCensus census = state_->census;
    const std::int32_t kept = base_->Count();
    // Taking items off the end allocates nothing, so the undoing cannot fail.
    const auto undo = [&] {
        if (replace) base_ = previous;
        while (base_->Count() > kept) base_->Remove(base_->Count());
        // The suffix memo stays: adding many never goes through it, and
        // the removals make it start again at its next use.
        state_->census = census;
    };
    try {
        if (replace) Clear();
        addAll(*base_);
        return true;
    } catch (const RaisedError&) {
        if (onFailure == OnFailure::undoOutOfMemory) throw;
        undo();
        return false;
    } catch (const std::bad_alloc&) {
        undo();
        throw;
    } catch (...) {
        // No failure of the library's own (a host's or an object's): it goes
        // on to the caller, undone first where every failure is.
        if (onFailure == OnFailure::undoAny) undo();
        throw;
    }
}

}  // namespace tnl
