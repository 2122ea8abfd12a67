// HugePages: blocks for the large arrays of a large collection (its node
// slabs past the first few MiB of one size), 2 MiB long and aligned, which
// the system is asked to back with huge pages: where it gives them only to
// programs that ask (Linux in its madvise mode), a random lookup over a
// million items then misses the TLB far less often. Elsewhere, or built with
// TARNEL_HUGE_PAGES off, they are plain aligned blocks. A huge page is backed
// whole on first touch, so only collections that fill many of them use them.
#pragma once

#include <cstddef>

namespace tnl::collection_detail {

inline constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

/// A block of kHugePage bytes aligned to kHugePage; raises std::bad_alloc.
void* allocateHugePage();
/// Gives back a block from allocateHugePage().
void releaseHugePage(void* block) noexcept;

}  // namespace tnl::collection_detail
