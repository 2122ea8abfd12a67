// HugePages: an aligned block from the global operator new (so that whatever
// counts or limits the heap sees it), then advice to the kernel, which may
// ignore it: nothing depends on the advice being taken.
#include "collection/HugePages.h"

#include <new>

#if defined(__linux__) && TNL_HUGE_PAGES
#include <sys/mman.h>
#endif

namespace tnl::detail {

void* allocateHugePages(std::size_t bytes) {
    void* block = ::operator new (bytes, std::align_val_t{kHugePage});
#if defined(__linux__) && TNL_HUGE_PAGES && defined(MADV_HUGEPAGE)
    static_cast<void>(::madvise(block, bytes, MADV_HUGEPAGE));
#endif
    return block;
}

void releaseHugePages(void* block) noexcept {
    ::operator delete (block, std::align_val_t{kHugePage});
}

}  // namespace tnl::detail
