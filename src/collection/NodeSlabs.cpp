// NodeSlabs: slabs of equal slots for a collection's node blocks, each slab
// found from a block's address (see NodeSlabs.h). A slab keeps which of its
// slots are free in a bitmap in front of them, never in the free slots
// themselves, and how many taken slots touch each of its memory pages, so
// that a page whose slots are all free can go back to the system while the
// slab stays. Under AddressSanitizer a free slot is poisoned, and a slot given
// back waits in a quarantine before it is reused, so that touching a removed
// node is still reported after later adds.
#include "collection/NodeSlabs.h"

#include <algorithm>
#include <bit>
#include <new>

#include "collection/AddressSanitizer.h"
#include "collection/HugePages.h"

#if TNL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define TNL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define TNL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define TNL_POISON(p, n) static_cast<void>(0)
#define TNL_UNPOISON(p, n) static_cast<void>(0)
#endif

#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tnl::detail {

namespace {

constexpr std::size_t kMaxSlabBytes = std::size_t{64} * 1024;
// Larger blocks are rare (long keys) and cost malloc's overhead only once each.
constexpr std::size_t kMaxSlot = 1024;

constexpr std::size_t roundUp(std::size_t n, std::size_t to) noexcept {
    return (n + to - 1) / to * to;
}

// The system's page, the unit memory goes back in, as a power of two: a
// taken slot is counted on its pages at every add, where a division would
// cost more than the rest of the add. 0 where pages cannot go back.
std::size_t pageSize() noexcept {
#if defined(__linux__) || defined(__APPLE__) || defined(__FreeBSD__)
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 && std::has_single_bit(static_cast<unsigned long>(page)) ? static_cast<std::size_t>(page)
                                                                                 : std::size_t{0};
    }();
    return size;
#else
    return 0;
#endif
}

// log2 of pageSize(), for a nonzero one.
unsigned pageShift() noexcept {
    static const unsigned shift = static_cast<unsigned>(std::countr_zero(pageSize()));
    return shift;
}

// Hands the memory of a whole page of a slab back to the system; the page
// stays the slab's and reads as zeros when it is next touched.
void releasePage(unsigned char* page, std::size_t size) noexcept {
#if defined(__linux__)
    static_cast<void>(::madvise(page, size, MADV_DONTNEED));
#elif defined(__APPLE__) || defined(__FreeBSD__)
    static_cast<void>(::madvise(page, size, MADV_FREE));
#else
    static_cast<void>(page);
    static_cast<void>(size);
#endif
}

}  // namespace

// In front of the slots: the bitmap of free slots (a set bit is a free slot)
// and a count per page of the taken slots that touch it.
struct NodeSlabs::Slab {
    Slab* prev = nullptr;  // in the class's list of slabs with room
    Slab* next = nullptr;
    unsigned char* slotsBegin = nullptr;
    std::uintptr_t pageBase = 0;  // the start of the page the first slot begins in
    std::size_t slotSize = 0;     // its class's, kept here so that a slab knows its own extent
    std::uint32_t slots = 0;
    std::uint32_t live = 0;  // slots handed out and not given back
    std::uint32_t freeSlots = 0;
    std::uint32_t firstFreeWord = 0;  // no free bit lies in an earlier word
    std::uint32_t words = 0;
    std::uint32_t pages = 0;
    std::uint32_t sizeClass = 0;
    bool huge = false;  // one huge page, from allocateHugePages

    std::uint64_t* freeBits() noexcept { return reinterpret_cast<std::uint64_t*>(this + 1); }
    std::uint16_t* pageTaken() noexcept { return reinterpret_cast<std::uint16_t*>(freeBits() + words); }
    unsigned char* slot(std::size_t i) noexcept { return slotsBegin + i * slotSize; }
    std::uintptr_t slotsEnd() const noexcept {
        return reinterpret_cast<std::uintptr_t>(slotsBegin) + std::size_t{slots} * slotSize;
    }
    bool hasRoom() const noexcept { return freeSlots != 0; }

    // Counts the slot at `i` taken (+1) or given back (-1) on each page it
    // touches; a page left untouched that lies wholly among the slots goes
    // back to the system.
    void notePages(std::size_t i, int delta) noexcept {
        const std::size_t page = pageSize();
        if (page == 0) return;
        const unsigned shift = pageShift();
        const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(slot(i));
        const std::uintptr_t end = begin + slotSize;
        const std::uintptr_t last = slotsEnd();
        for (std::size_t p = (begin - pageBase) >> shift; p <= (end - 1 - pageBase) >> shift; ++p) {
            std::uint16_t& taken = pageTaken()[p];
            taken = static_cast<std::uint16_t>(taken + delta);
            const std::uintptr_t at = pageBase + p * page;
            if (taken == 0 && at >= reinterpret_cast<std::uintptr_t>(slotsBegin) && at + page <= last)
                releasePage(reinterpret_cast<unsigned char*>(at), page);
        }
    }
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

NodeSlabs::Slab* NodeSlabs::makeSlab(SizeClass& c) {
    // What goes in front of `slots` slots: the slab, its bitmap (`words`)
    // and its counts per page (`pages`), `front` bytes in all.
    struct Front {
        std::size_t words, pages, front;
    };
    const std::size_t page = pageSize();
    const auto frontFor = [page, &c](std::size_t slots) {
        const std::size_t words = (slots + 63) / 64;
        const std::size_t pages = page == 0 ? 0 : slots * c.slotSize / page + 2;
        return Front{words, pages,
                     roundUp(sizeof(Slab) + words * sizeof(std::uint64_t) + pages * sizeof(std::uint16_t),
                             alignof(std::max_align_t))};
    };
    const bool huge = c.bytes >= kHugeSlabsFrom;
    // A huge slab holds as many slots as fit beside a front sized for a whole page of them.
    const std::uint32_t slots =
        huge ? static_cast<std::uint32_t>((kHugePage - frontFor(kHugePage / c.slotSize).front) / c.slotSize)
             : c.nextSlots;
    const std::size_t area = std::size_t{slots} * c.slotSize;
    const auto [words, pages, front] = frontFor(slots);
    // Room in the list first: once the memory is there nothing may fail.
    if (placed_.size() == placed_.capacity()) placed_.reserve(std::max<std::size_t>(16, 2 * placed_.size()));
    void* raw = huge ? allocateHugePages(kHugePage) : ::operator new(front + area);
    Slab* slab = new (raw) Slab();
    slab->slotsBegin = static_cast<unsigned char*>(raw) + front;
    slab->pageBase = page == 0 ? 0 : reinterpret_cast<std::uintptr_t>(slab->slotsBegin) / page * page;
    slab->slotSize = c.slotSize;
    slab->huge = huge;
    slab->slots = slots;
    slab->freeSlots = slots;
    slab->words = static_cast<std::uint32_t>(words);
    slab->pages = static_cast<std::uint32_t>(pages);
    slab->sizeClass = static_cast<std::uint32_t>(&c - classes_.data());
    for (std::size_t w = 0; w < words; ++w)
        slab->freeBits()[w] =
            w + 1 < words || slots % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (slots % 64)) - 1;
    std::fill_n(slab->pageTaken(), pages, std::uint16_t{0});
    TNL_POISON(slab->slotsBegin, area);
    const Placed at{reinterpret_cast<std::uintptr_t>(slab->slotsBegin), slab};
    placed_.insert(std::upper_bound(placed_.begin(), placed_.end(), at,
                                    [](const Placed& a, const Placed& b) { return a.slotsBegin < b.slotsBegin; }),
                   at);
    c.withRoom = slab;
    ++c.slabs;
    c.bytes += area;
    ++slabCount_;
    if (!huge && std::size_t{slots} * 2 * c.slotSize <= kMaxSlabBytes) c.nextSlots = slots * 2;
    return slab;
}

NodeSlabs::Slab* NodeSlabs::slabHolding(const void* block) noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    if (lastFound_ != nullptr && at >= reinterpret_cast<std::uintptr_t>(lastFound_->slotsBegin) &&
        at < lastFound_->slotsEnd())
        return lastFound_;
    auto after = std::upper_bound(placed_.begin(), placed_.end(), at,
                                  [](std::uintptr_t a, const Placed& p) { return a < p.slotsBegin; });
    if (after == placed_.begin()) return nullptr;
    Slab* const slab = std::prev(after)->slab;
    if (at >= slab->slotsEnd()) return nullptr;
    lastFound_ = slab;
    return slab;
}

unsigned char* NodeSlabs::takeSlot(Slab* slab, std::size_t i) noexcept {
    unsigned char* const slot = slab->slot(i);
    TNL_UNPOISON(slot, slab->slotSize);
    slab->notePages(i, +1);
    ++slab->live;
    return slot;
}

void* NodeSlabs::allocate(std::size_t size) {
    const std::size_t slotSize = roundUp(std::max<std::size_t>(size, 1), alignof(void*));
    SizeClass* c = slotSize <= kMaxSlot ? classFor(slotSize) : nullptr;
    if (c == nullptr) return allocateAlone(size);
#if TNL_ADDRESS_SANITIZER
    // A slot waiting in the quarantine serves only where no free one is left
    // and a new slab would otherwise be made.
    if (c->withRoom == nullptr)
        if (void* block = takeFromQuarantine(*c)) return block;
#endif
    Slab* slab = c->withRoom != nullptr ? c->withRoom : makeSlab(*c);
    std::uint32_t w = slab->firstFreeWord;
    while (slab->freeBits()[w] == 0) ++w;
    slab->firstFreeWord = w;
    const auto bit = static_cast<std::uint32_t>(std::countr_zero(slab->freeBits()[w]));
    slab->freeBits()[w] &= slab->freeBits()[w] - 1;
    if (--slab->freeSlots == 0) unlinkRoom(*c, slab);
    return takeSlot(slab, std::size_t{w} * 64 + bit);
}

void* NodeSlabs::allocateAlone(std::size_t size) {
    return ::operator new(size);
}

void NodeSlabs::releaseAlone(void* block) noexcept {
    ::operator delete(block);
}

void NodeSlabs::release(void* block) noexcept {
    Slab* const slab = slabHolding(block);
    if (slab == nullptr) {
        releaseAlone(block);
        return;
    }
    unsigned char* const slot = static_cast<unsigned char*>(block);
    SizeClass& c = classes_[slab->sizeClass];
    const std::size_t i = static_cast<std::size_t>(slot - slab->slotsBegin) / slab->slotSize;
    TNL_POISON(slot, slab->slotSize);
    if (tearingDown_) {
        // The slab goes whole with its last block: no page or slot of it is
        // worth keeping count of, and no page is worth a system call.
        if (--slab->live == 0) dropSlab(c, slab);
        return;
    }
    slab->notePages(i, -1);
    if (--slab->live == 0) {
        dropSlab(c, slab);
        return;
    }
#if TNL_ADDRESS_SANITIZER
    quarantine(slab, i);
#else
    markFree(c, slab, i);
#endif
}

void NodeSlabs::markFree(SizeClass& c, Slab* slab, std::size_t i) noexcept {
    const auto w = static_cast<std::uint32_t>(i / 64);
    slab->freeBits()[w] |= std::uint64_t{1} << (i % 64);
    slab->firstFreeWord = std::min(slab->firstFreeWord, w);
    if (slab->freeSlots++ == 0) {
        slab->next = c.withRoom;
        if (c.withRoom != nullptr) c.withRoom->prev = slab;
        c.withRoom = slab;
    }
}

void NodeSlabs::dropSlab(SizeClass& c, Slab* slab) noexcept {
#if TNL_ADDRESS_SANITIZER
    // Its slots in the quarantine go with it: the heap reports a later touch.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < quarantined_; ++k) {
        const Waiting& w = quarantine_[(quarantineStart_ + k) % kQuarantine];
        if (w.slab != slab) quarantine_[(quarantineStart_ + kept++) % kQuarantine] = w;
    }
    quarantined_ = kept;
#endif
    if (slab->hasRoom()) unlinkRoom(c, slab);
    const auto at = std::lower_bound(placed_.begin(), placed_.end(), reinterpret_cast<std::uintptr_t>(slab->slotsBegin),
                                     [](const Placed& p, std::uintptr_t begin) { return p.slotsBegin < begin; });
    placed_.erase(at);
    if (placed_.empty()) std::vector<Placed>().swap(placed_);  // an emptied NodeSlabs holds no memory
    if (lastFound_ == slab) lastFound_ = nullptr;
    --c.slabs;
    c.bytes -= std::size_t{slab->slots} * slab->slotSize;
    --slabCount_;
    const bool huge = slab->huge;
    slab->~Slab();
    if (huge)
        releaseHugePages(static_cast<void*>(slab));
    else
        ::operator delete(static_cast<void*>(slab));
}

#if TNL_ADDRESS_SANITIZER
void NodeSlabs::quarantine(Slab* slab, std::size_t i) noexcept {
    if (quarantined_ == kQuarantine) {
        // The oldest slot waiting becomes free for good.
        const Waiting oldest = quarantine_[quarantineStart_];
        quarantineStart_ = (quarantineStart_ + 1) % kQuarantine;
        --quarantined_;
        markFree(classes_[oldest.slab->sizeClass], oldest.slab, oldest.slot);
    }
    quarantine_[(quarantineStart_ + quarantined_++) % kQuarantine] = Waiting{slab, i};
}

void* NodeSlabs::takeFromQuarantine(SizeClass& c) noexcept {
    for (std::size_t k = 0; k < quarantined_; ++k) {
        const std::size_t at = (quarantineStart_ + k) % kQuarantine;
        const Waiting w = quarantine_[at];
        if (&classes_[w.slab->sizeClass] != &c) continue;
        // Close the gap, keeping the order of the others.
        for (std::size_t later = k + 1; later < quarantined_; ++later)
            quarantine_[(quarantineStart_ + later - 1) % kQuarantine] =
                quarantine_[(quarantineStart_ + later) % kQuarantine];
        --quarantined_;
        return takeSlot(w.slab, w.slot);
    }
    return nullptr;
}
#endif

}  // namespace tnl::detail
