// HeapCounter: a counting global operator new for the memory benchmarks. It
// tracks the heap the process holds: each block's usable size plus the
// allocator's 8-byte header; a block aligned past what malloc gives, such as
// a 2 MiB huge page, counts the bytes asked for, since the allocator maps the
// alignment's slack beside it but never touches it, and a huge page is
// resident whole once touched. It also follows the highest the heap reaches.
// The replacement operators are defined here, not declared: include this
// header in exactly one source file of a program. Plain counters, so only
// one thread may allocate while a measurement runs.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <new>
#include <utility>

namespace bench::heap {

inline std::int64_t liveBytes = 0;
inline std::int64_t liveBlocks = 0;
inline std::int64_t peakBytes = 0;
inline constexpr std::int64_t kBlockHeader = 8;

// The aligned blocks alive and what each counts; few, as only large arrays ask.
inline std::pair<void*, std::int64_t> alignedBlocks[4096];
inline std::size_t alignedCount = 0;

inline void take(std::int64_t bytes) noexcept {
    liveBytes += bytes;
    ++liveBlocks;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
}

inline void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    take(static_cast<std::int64_t>(::malloc_usable_size(p)) + kBlockHeader);
    return p;
}

inline void* countedOrNull(std::size_t size) noexcept {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) take(static_cast<std::int64_t>(::malloc_usable_size(p)) + kBlockHeader);
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    std::int64_t bytes = static_cast<std::int64_t>(::malloc_usable_size(p)) + kBlockHeader;
    for (std::size_t k = 0; k < alignedCount; ++k) {
        if (alignedBlocks[k].first == p) {
            bytes = alignedBlocks[k].second;
            alignedBlocks[k] = alignedBlocks[--alignedCount];
            break;
        }
    }
    liveBytes -= bytes;
    --liveBlocks;
    std::free(p);
}

inline void* alignedBlock(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    const std::size_t bytes = (size + a - 1) / a * a;
    void* p = std::aligned_alloc(a, bytes);
    if (p == nullptr || alignedCount == std::size(alignedBlocks)) throw std::bad_alloc();
    alignedBlocks[alignedCount++] = {p, static_cast<std::int64_t>(bytes) + kBlockHeader};
    take(static_cast<std::int64_t>(bytes) + kBlockHeader);
    return p;
}

}  // namespace bench::heap

void* operator new(std::size_t size) {
    return bench::heap::counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
    return bench::heap::counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return bench::heap::countedOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return bench::heap::countedOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return bench::heap::alignedBlock(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return bench::heap::alignedBlock(size, align);
}
void operator delete(void* p) noexcept {
    bench::heap::release(p);
}
void operator delete[](void* p) noexcept {
    bench::heap::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    bench::heap::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    bench::heap::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    bench::heap::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    bench::heap::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    bench::heap::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    bench::heap::release(p);
}
