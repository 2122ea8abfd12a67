// HashedKey: a stored key's hash for a collection's key index, with the seed
// it was taken under, so that code walking many keys (the set operations)
// hashes each once: to probe one collection and, where the seeds agree, to
// add the key to another.
#pragma once

#include <cstdint>

namespace tnl::detail {

struct HashedKey {
    std::uint64_t seed = 0;  // the seed of the index the hash was taken for
    std::uint64_t hash = 0;  // the key's hash under that seed
    bool known = false;      // false: there was no index to hash for
};

}  // namespace tnl::detail
