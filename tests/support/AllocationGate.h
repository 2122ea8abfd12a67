// AllocationGate: the replaced global operator new and delete of the test
// programs that fail allocations on purpose or watch what is allocated. The
// gate counts the blocks not yet freed and the largest request, and can be
// armed to refuse the k-th allocation, or that one and every later one.
// Include it in exactly one file of a program: it defines the replacements.
// Plain counters: only the thread that armed the gate may allocate meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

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

inline void* allocate(std::size_t size) {
    AllocationGate& gate = allocationGate;
    if (size > gate.largest) gate.largest = size;
    if ((gate.refused && gate.sticky) || (gate.countdown > 0 && --gate.countdown == 0)) {
        gate.refused = true;
        return nullptr;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++gate.live;
    return p;
}

inline void release(void* p) noexcept {
    if (p == nullptr) return;
    --allocationGate.live;
    std::free(p);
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
