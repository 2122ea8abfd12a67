// MemoCurrent: the one test of whether what an instance learnt about its base
// collection (the key census, the index of unusual keys, the auto-index
// suffixes) still holds. Each memo keeps the collection it was built for and
// that collection's change or removal count at the time. Internal; never
// installed.
#pragma once

#include <cstdint>
#include <memory>

#include <tarnel/Collection.h>

namespace tnl::detail {

// Whether a memo built for `seen` when its count was `seenCount` still holds
// for `base`, whose count is now `baseCount`. The collections are compared
// by owner, not by address, so a collection made where a freed one stood is
// never mistaken for it.
inline bool memoCurrent(const std::weak_ptr<const Collection>& seen, std::uint64_t seenCount,
                        const std::shared_ptr<Collection>& base, std::uint64_t baseCount) noexcept {
    return !seen.owner_before(base) && !base.owner_before(seen) && seenCount == baseCount;
}

}  // namespace tnl::detail
