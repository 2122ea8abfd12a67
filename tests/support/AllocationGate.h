// AllocationGate: the replaced global operator new and delete of the test
// programs that fail allocations on purpose or watch what is allocated, the
// over-aligned forms (std::align_val_t) included, so that no allocation
// escapes it. The gate counts the blocks not yet freed and the largest
// request, and can be armed to refuse the k-th allocation, or that one and
// every later one.
// Include it in exactly one file of a program: it defines the replacements.
// Plain counters: only the thread that armed the gate may allocate meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>  // _aligned_malloc, _aligned_free
#endif

// The replacement pairs malloc with free on purpose; GCC cannot see that once
// it inlines both into a caller.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Live counts every allocation not yet freed; while `countdown` is above
// zero, the allocation that brings it to zero is refused. A sticky gate
// refuses every later one too until it is disarmed, as memory that has run
// out stays out: then code that catches the first refusal and goes on, or
// allocates to undo, meets another.
namespace tnl::test {

struct AllocationGate {
    std::int64_t live = 0;
    std::int64_t countdown = 0;
    bool sticky = false;
    bool refused = false;
    std::size_t largest = 0;  // the largest request since a test last cleared it
};
inline AllocationGate allocationGate;

namespace gate_detail {

// Whether the gate lets the next allocation, of `size` bytes, through.
inline bool admits(std::size_t size) noexcept {
    AllocationGate& gate = allocationGate;
    if (size > gate.largest) gate.largest = size;
    if ((gate.refused && gate.sticky) || (gate.countdown > 0 && --gate.countdown == 0)) {
        gate.refused = true;
        return false;
    }
    return true;
}

inline void* allocate(std::size_t size) {
    if (!admits(size)) return nullptr;
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++allocationGate.live;
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    --allocationGate.live;
    std::free(p);
}

// The over-aligned forms. std::aligned_alloc wants a size that is a multiple
// of the alignment; the Windows runtime has its own pair instead.
inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    if (!admits(size)) return nullptr;
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size == 0 ? align : (size + align - 1) / align * align);
#if defined(_WIN32)
    void* p = _aligned_malloc(rounded, align);
#else
    void* p = std::aligned_alloc(align, rounded);
#endif
    if (p != nullptr) ++allocationGate.live;
    return p;
}

inline void releaseAligned(void* p) noexcept {
    if (p == nullptr) return;
    --allocationGate.live;
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

}  // namespace gate_detail
}  // namespace tnl::test

void* operator new(std::size_t size) {
    if (void* p = tnl::test::gate_detail::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = tnl::test::gate_detail::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return tnl::test::gate_detail::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return tnl::test::gate_detail::allocate(size);
}
void operator delete(void* p) noexcept {
    tnl::test::gate_detail::release(p);
}
void operator delete[](void* p) noexcept {
    tnl::test::gate_detail::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    tnl::test::gate_detail::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    tnl::test::gate_detail::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    tnl::test::gate_detail::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    tnl::test::gate_detail::release(p);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = tnl::test::gate_detail::allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = tnl::test::gate_detail::allocateAligned(size, alignment)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return tnl::test::gate_detail::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return tnl::test::gate_detail::allocateAligned(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    tnl::test::gate_detail::releaseAligned(p);
}
