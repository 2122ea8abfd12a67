// NodeSlabs: the memory one collection's nodes live in. A node's block (its
// key text and the node) takes a slot in a slab of slots of one size, so that
// adding items costs one slab allocation per many nodes and nodes made one
// after another lie one after another. Each slot starts with the address of
// its slab (null for a block of its own, for sizes no slab serves), so a slot
// can be given back without knowing where it came from. Slabs of a size grow
// from one slot, doubling, to about 64 KiB, so that a small collection holds
// little more than its nodes; a freed slot is reused by the next node of its
// size, and a slab whose slots are all free goes back at once. A collection
// that shrinks thus keeps the slabs its remaining nodes are spread over until
// they go or it lays its nodes out again. Once a size holds 2 MiB of slabs,
// its further slabs are 2 MiB huge pages (HugePages.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tnl::collection_detail {

class NodeSlabs {
  public:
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

  private:
    struct Slab;
    struct SizeClass {
        std::size_t slotSize = 0;  ///< 0: unused
        Slab* withRoom = nullptr;  ///< the slabs of this size with a free slot
        std::uint32_t nextSlots = 1;
        std::uint32_t slabs = 0;  ///< the slabs of this size out, full or not
        std::size_t bytes = 0;    ///< what those slabs take
    };
    /// Collections mostly hold keys of a few lengths; blocks of further sizes
    /// get a block of their own.
    static constexpr std::size_t kClasses = 12;

    SizeClass* classFor(std::size_t slotSize) noexcept;
    void unlinkRoom(SizeClass& c, Slab* slab) noexcept;

    std::array<SizeClass, kClasses> classes_{};
    std::size_t slabCount_ = 0;
};

}  // namespace tnl::collection_detail
