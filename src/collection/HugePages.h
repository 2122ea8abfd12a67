// HugePages: blocks for the large arrays of a large collection (a key index of
// 2 MiB or more, the node slabs of a size past NodeSlabs::kHugeSlabsFrom),
// whole multiples of 2 MiB, aligned to 2 MiB, which the system is asked to back
// with huge pages: where it gives them only to programs that ask (Linux in its
// madvise mode), a random lookup over a million items then misses the TLB far
// less often. Elsewhere, or built with TARNEL_HUGE_PAGES off, they are plain
// aligned blocks. A huge page is backed whole on first touch, so only
// collections that fill many of them use them.
#pragma once

#include <cstddef>

namespace tnl::detail {

inline constexpr std::size_t kHugePage = std::size_t{2} * 1024 * 1024;

/// A block of `bytes` (a multiple of kHugePage) aligned to kHugePage; raises
/// std::bad_alloc.
void* allocateHugePages(std::size_t bytes);
/// Gives back a block from allocateHugePages().
void releaseHugePages(void* block) noexcept;

}  // namespace tnl::detail
