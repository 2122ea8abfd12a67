// NodeSlabs: the memory one collection's nodes live in. A node's block (its key
// text and the node) takes a slot in a slab of slots of one size, so that
// adding items costs one slab allocation per many nodes and nodes made one
// after another lie one after another. A slot is the block and nothing more:
// the slab a block is given back to is found by its address, among the slabs
// sorted by where they lie, and a block no slab holds is one of its own (for
// sizes no slab serves). Slabs of a size grow from one slot, doubling, to about
// 64 KiB, so that a small collection holds little more than its nodes; once a
// size's slabs hold kHugeSlabsFrom bytes, each further slab is one huge page
// (HugePages.h), so that filling a large collection faults its memory in a page
// of 2 MiB at a time rather than 4 KiB, and a random lookup misses the TLB
// less. A freed slot is reused by the next node of its size, and a slab whose
// slots are all free goes back at once. Nodes never move, so a collection that
// shrinks keeps the slabs its remaining nodes are spread over; but each memory
// page of a slab whose slots are all free goes back to the system as its last
// slot is given back (one call per page, so a release costs a binary search
// among the slabs, skipped when the block lies in the slab the last one found,
// and at most one system call), and its memory comes back when a later node
// takes one of its slots. Under AddressSanitizer a slot given back waits among
// the last kQuarantine before it is reused, unless its class has no other free
// slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "collection/AddressSanitizer.h"

namespace tnl::detail {

class NodeSlabs {
  public:
    /// The bytes a size's slabs hold before its further slabs are huge pages:
    /// collections of up to about a hundred thousand nodes never take one, and
    /// the partly filled last huge page of a size (at most 2 MiB) costs at most
    /// an eighth of what that size holds, less as it grows (1% at 200 MiB).
    static constexpr std::size_t kHugeSlabsFrom = std::size_t{16} * 1024 * 1024;

    NodeSlabs() = default;
    NodeSlabs(const NodeSlabs&) = delete;
    NodeSlabs& operator=(const NodeSlabs&) = delete;
    /// Every block must have been released first.
    ~NodeSlabs() = default;

    /// A block of `size` bytes aligned for any pointer, from a slab or, for a
    /// size no slab serves, of its own; raises std::bad_alloc, changing
    /// nothing, when no memory can be had.
    void* allocate(std::size_t size);
    /// A block of its own, as allocate() gives for sizes no slab serves; for
    /// collections too small to be worth a slab.
    static void* allocateAlone(std::size_t size);
    /// Gives back a block from allocate() of this instance, or from allocateAlone().
    void release(void* block) noexcept;
    /// Gives back a block from allocateAlone().
    static void releaseAlone(void* block) noexcept;
    /// Whether no slab is held (blocks of their own may still be out).
    bool empty() const noexcept { return slabCount_ == 0; }
    /// Every block is about to be given back (the collection is going): from
    /// now on a release only counts its slab down, and each slab goes back
    /// whole with its last block, instead of handing its pages back to the
    /// system one call each and keeping the free slots for reuse. Nothing may
    /// be allocated afterwards.
    void beginTeardown() noexcept { tearingDown_ = true; }

  private:
    struct Slab;
    struct SizeClass {
        std::size_t slotSize = 0;  ///< 0: unused
        Slab* withRoom = nullptr;  ///< the slabs of this size with a free slot
        std::uint32_t nextSlots = 1;
        std::uint32_t slabs = 0;  ///< the slabs of this size out, full or not
        std::size_t bytes = 0;    ///< what those slabs' slots take
    };
    /// Where a slab's slots begin, in the list of slabs sorted by it.
    struct Placed {
        std::uintptr_t slotsBegin;
        Slab* slab;
    };
    /// Collections mostly hold keys of a few lengths; blocks of further sizes
    /// get a block of their own.
    static constexpr std::size_t kClasses = 12;

    SizeClass* classFor(std::size_t slotSize) noexcept;
    /// The slab whose slots hold `block`, or nullptr for a block of its own.
    Slab* slabHolding(const void* block) noexcept;
    void unlinkRoom(SizeClass& c, Slab* slab) noexcept;
    Slab* makeSlab(SizeClass& c);
    unsigned char* takeSlot(Slab* slab, std::size_t i) noexcept;
    void markFree(SizeClass& c, Slab* slab, std::size_t i) noexcept;
    void dropSlab(SizeClass& c, Slab* slab) noexcept;

    std::array<SizeClass, kClasses> classes_{};
    std::size_t slabCount_ = 0;
    std::vector<Placed> placed_;  ///< every slab, by address
    /// The slab the last release found: a collection emptied in order, or
    /// losing neighbours, gives back many blocks of one slab in a row.
    Slab* lastFound_ = nullptr;
    bool tearingDown_ = false;

#if TNL_ADDRESS_SANITIZER
    /// The slots given back most recently, oldest first from quarantineStart_.
    static constexpr std::size_t kQuarantine = 256;
    struct Waiting {
        Slab* slab = nullptr;
        std::size_t slot = 0;
    };
    void quarantine(Slab* slab, std::size_t i) noexcept;
    void* takeFromQuarantine(SizeClass& c) noexcept;
    std::array<Waiting, kQuarantine> quarantine_{};
    std::size_t quarantineStart_ = 0;
    std::size_t quarantined_ = 0;
#endif
};

}  // namespace tnl::detail
