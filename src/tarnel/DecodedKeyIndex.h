// DecodedKeyIndex: what lets t[key] = v answer in O(1) while the base
// collection holds stored keys that the key index cannot stand for: keys not
// in the encoded form (put there through BaseCollection()), and, while keys
// fold, upper-case keys stored before folding was switched on. For each user
// key that such an unusual stored key reads as (decoded, and lower-cased while
// folding), it keeps those nodes in chain order and the one node stored under
// the user key's own encoded form, if any; any other user key is the key
// index's to answer. Tarnel keeps it through its own adds at the end and its
// removals; after any other change it is stale, and the next t[key] = v builds
// it again in one pass over the chain. Memory: one entry per unusual key.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <tarnel/Collection.h>

namespace tnl::detail {

struct DecodedKeyIndex {
    struct Group {
        /// The unusual nodes of this user key, by their place in the chain.
        std::map<std::uint64_t, Collection::Node*> unusual;
        /// The node under the user key's encoded form, or nullptr, and its place.
        Collection::Node* usual = nullptr;
        std::uint64_t usualPlace = 0;
    };
    /// Current while `collection` is the base collection, its changeCount()
    /// is `changes` and keys fold exactly while `fold`.
    std::weak_ptr<const Collection> collection;
    std::uint64_t changes = 0;
    bool fold = false;
    /// The place the next node added at the end takes: places grow along the chain.
    std::uint64_t nextPlace = 0;
    std::unordered_map<std::u16string, Group> groups;
    /// The place of each unusual node, by its address.
    std::unordered_map<std::uintptr_t, std::uint64_t> placeOf;
};

}  // namespace tnl::detail
