// NodeSlabs: slabs of equal slots for a collection's node blocks, each slot
// headed by its slab's address (see NodeSlabs.h). Under AddressSanitizer a
// free slot is poisoned, so that touching a removed node is still reported.
#include "collection/NodeSlabs.h"

#include "collection/HugePages.h"

#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TNL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TNL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TNL_POISON(p, n) static_cast<void>(0)
#define TNL_UNPOISON(p, n) static_cast<void>(0)
#endif

namespace tnl::collection_detail {

namespace {

constexpr std::size_t kHeader = sizeof(void*);  // the slab's address, in front of each block
constexpr std::size_t kMaxSlabBytes = std::size_t{64} * 1024;
// Larger blocks are rare (long keys) and cost malloc's overhead only once each.
constexpr std::size_t kMaxSlot = 1024;
// The slabs of one size past which the next is a huge page.
constexpr std::size_t kHugeFrom = kHugePage;

constexpr std::size_t roundUp(std::size_t n, std::size_t to) noexcept {
    return (n + to - 1) / to * to;
}

}  // namespace

struct NodeSlabs::Slab {
    Slab* prev = nullptr;  // in the class's list of slabs with room
    Slab* next = nullptr;
    unsigned char* freeSlot = nullptr;  // each free slot holds the next after its header
    std::uint32_t slots = 0;
    std::uint32_t handedOut = 0;  // slots taken from the untouched end so far
    std::uint32_t live = 0;
    std::uint32_t sizeClass = 0;
    bool huge = false;  // a huge page of its own (HugePages.h)

    static constexpr std::size_t slotsStart() noexcept { return roundUp(sizeof(Slab), alignof(std::max_align_t)); }
    unsigned char* slot(std::size_t i, std::size_t slotSize) noexcept {
        return reinterpret_cast<unsigned char*>(this) + slotsStart() + i * slotSize;
    }
    bool hasRoom() const noexcept { return freeSlot != nullptr || handedOut < slots; }
};

NodeSlabs::SizeClass* NodeSlabs::classFor(std::size_t slotSize) noexcept {
    for (SizeClass& c : classes_) {
        if (c.slotSize == slotSize) return &c;
    }
    for (SizeClass& c : classes_) {
        // A class with no slab left may serve another size.
        if (c.slabs == 0) {
            c = SizeClass{slotSize, nullptr, 1, 0, 0};
            return &c;
        }
    }
    return nullptr;
}

void NodeSlabs::unlinkRoom(SizeClass& c, Slab* slab) noexcept {
    if (slab->prev != nullptr)
        slab->prev->next = slab->next;
    else
        c.withRoom = slab->next;
    if (slab->next != nullptr) slab->next->prev = slab->prev;
    slab->prev = nullptr;
    slab->next = nullptr;
}

void* NodeSlabs::allocate(std::size_t size) {
    const std::size_t slotSize = roundUp(size + kHeader, alignof(void*));
    SizeClass* c = slotSize <= kMaxSlot ? classFor(slotSize) : nullptr;
    if (c == nullptr) return allocateAlone(size);
    Slab* slab = c->withRoom;
    if (slab == nullptr) {
        const bool huge = c->bytes >= kHugeFrom;
        const auto slots =
            huge ? static_cast<std::uint32_t>((kHugePage - Slab::slotsStart()) / slotSize) : c->nextSlots;
        const std::size_t bytes = huge ? kHugePage : Slab::slotsStart() + slots * slotSize;
        void* raw = huge ? allocateHugePages(kHugePage) : ::operator new(bytes);
        slab = new (raw) Slab();
        slab->slots = slots;
        slab->huge = huge;
        c->bytes += bytes;
        slab->sizeClass = static_cast<std::uint32_t>(c - classes_.data());
        TNL_POISON(slab->slot(0, slotSize), slots * slotSize);
        c->withRoom = slab;
        ++c->slabs;
        ++slabCount_;
        if (std::size_t{slots} * 2 * slotSize <= kMaxSlabBytes) c->nextSlots = slots * 2;
    }
    unsigned char* slot;
    if (slab->freeSlot != nullptr) {
        slot = slab->freeSlot;
        TNL_UNPOISON(slot, slotSize);
        std::memcpy(&slab->freeSlot, slot + kHeader, sizeof(unsigned char*));
    } else {
        slot = slab->slot(slab->handedOut++, slotSize);
        TNL_UNPOISON(slot, slotSize);
    }
    ++slab->live;
    if (!slab->hasRoom()) unlinkRoom(*c, slab);
    std::memcpy(slot, &slab, kHeader);
    return slot + kHeader;
}

void* NodeSlabs::allocateAlone(std::size_t size) {
    auto* block = static_cast<unsigned char*>(::operator new(size + kHeader));
    const void* none = nullptr;
    std::memcpy(block, &none, kHeader);
    return block + kHeader;
}

void NodeSlabs::releaseAlone(void* block) noexcept {
    ::operator delete(static_cast<unsigned char*>(block) - kHeader);
}

void NodeSlabs::release(void* block) noexcept {
    unsigned char* const slot = static_cast<unsigned char*>(block) - kHeader;
    Slab* slab = nullptr;
    std::memcpy(&slab, slot, kHeader);
    if (slab == nullptr) {
        releaseAlone(block);
        return;
    }
    SizeClass& c = classes_[slab->sizeClass];
    const bool wasFull = !slab->hasRoom();
    if (--slab->live == 0) {
        if (!wasFull) unlinkRoom(c, slab);
        --c.slabs;
        --slabCount_;
        const bool huge = slab->huge;
        c.bytes -= huge ? kHugePage : Slab::slotsStart() + slab->slots * c.slotSize;
        slab->~Slab();
        if (huge)
            releaseHugePages(slab);
        else
            ::operator delete(static_cast<void*>(slab));
        return;
    }
    std::memcpy(slot + kHeader, &slab->freeSlot, sizeof(unsigned char*));
    slab->freeSlot = slot;
    TNL_POISON(slot, c.slotSize);
    if (wasFull) {
        slab->next = c.withRoom;
        if (c.withRoom != nullptr) c.withRoom->prev = slab;
        c.withRoom = slab;
    }
}

}  // namespace tnl::collection_detail
