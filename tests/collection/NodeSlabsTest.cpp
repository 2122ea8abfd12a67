// Tests of NodeSlabs, the slab memory of a collection's nodes: blocks of many
// sizes never overlap and keep their bytes while others come and go, freed
// slots serve later blocks, and emptied slabs go back to the heap at once.
// The allocation gate counts the heap blocks the slabs hold.
#include "collection/NodeSlabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <tarnel/Collection.h>

#include "collection/AddressSanitizer.h"
#include "collection/HugePages.h"
#include "tests/support/AllocationGate.h"

namespace tnl::detail {
namespace {

using test::allocationGate;

struct Block {
    unsigned char* bytes;
    std::size_t size;
    unsigned char fill;
};

void put(NodeSlabs& slabs, std::vector<Block>& out, std::size_t size, unsigned char fill) {
    auto* bytes = static_cast<unsigned char*>(slabs.allocate(size));
    std::memset(bytes, fill, size);
    out.push_back({bytes, size, fill});
}

::testing::AssertionResult intact(const std::vector<Block>& blocks) {
    for (const Block& b : blocks) {
        if (reinterpret_cast<std::uintptr_t>(b.bytes) % alignof(void*) != 0)
            return ::testing::AssertionFailure() << "a block of " << b.size << " bytes is misaligned";
        if (std::any_of(b.bytes, b.bytes + b.size, [&b](unsigned char u) { return u != b.fill; }))
            return ::testing::AssertionFailure() << "a block of " << b.size << " bytes lost its bytes";
    }
    return ::testing::AssertionSuccess();
}

// Sizes of one class, of more classes than the slabs keep, past the largest
// slot, and all mixed; each block filled with its own byte, most released at
// random and refilled: every live block keeps its bytes, and releasing all
// gives every heap block back, also when the releases come after
// beginTeardown, as a collection's destructor makes them.
TEST(NodeSlabs, BlocksOfEverySizeKeepTheirBytesAndAllGoBack) {
    const std::vector<std::vector<std::size_t>> mixes = {
        {160},
        {8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184, 200, 216},
        {1500, 4000},
        {8, 160, 168, 1016, 1017, 3000, 48},
    };
    for (const bool teardown : {false, true})
        for (const auto& sizes : mixes) {
            SCOPED_TRACE(::testing::Message()
                         << sizes.size() << " sizes from " << sizes.front() << (teardown ? ", torn down" : ""));
            std::mt19937 rng(3);
            std::vector<Block> blocks;
            blocks.reserve(3000);  // before the count: only the slabs' heap blocks count
            const std::int64_t liveBefore = allocationGate.live;
            {
                NodeSlabs slabs;
                for (std::size_t i = 0; i < 3000; ++i)
                    put(slabs, blocks, sizes[i % sizes.size()], static_cast<unsigned char>(i));
                std::shuffle(blocks.begin(), blocks.end(), rng);
                for (std::size_t i = 0; i < 2000; ++i) {
                    slabs.release(blocks.back().bytes);
                    blocks.pop_back();
                }
                ASSERT_TRUE(intact(blocks));
                for (std::size_t i = 0; i < 1500; ++i)
                    put(slabs, blocks, sizes[rng() % sizes.size()], static_cast<unsigned char>(i * 7));
                EXPECT_TRUE(intact(blocks));
                if (teardown) slabs.beginTeardown();
                for (std::size_t i = 0; i < blocks.size(); ++i) {
                    slabs.release(blocks[i].bytes);
                    // The blocks not given back yet keep their bytes meanwhile.
                    if (i == blocks.size() / 2) {
                        const std::vector<Block> rest(blocks.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                                      blocks.end());
                        EXPECT_TRUE(intact(rest));
                    }
                }
                EXPECT_TRUE(slabs.empty());
            }
            EXPECT_EQ(allocationGate.live, liveBefore);
        }
}

// A collection that loses most of its nodes: the slabs whose slots are all
// free go back at once, and later blocks of that size fill the freed slots
// of the others before any new slab is taken.
TEST(NodeSlabs, EmptySlabsGoBackAndFreedSlotsServeFirst) {
    constexpr std::size_t kBlocks = 10000;
    std::vector<Block> blocks;
    std::vector<Block> kept;
    blocks.reserve(2 * kBlocks);  // before the count: only the slabs' heap blocks count
    kept.reserve(2 * kBlocks);
    const std::int64_t liveBefore = allocationGate.live;
    NodeSlabs slabs;
    for (std::size_t i = 0; i < kBlocks; ++i) put(slabs, blocks, 160, 1);
    const std::int64_t full = allocationGate.live;
    ASSERT_LT(full - liveBefore, 100) << "one heap block per slab, not per node";

    // All but the last hundred made: their slabs empty and go.
    for (std::size_t i = 0; i + 100 < kBlocks; ++i) slabs.release(blocks[i].bytes);
    blocks.erase(blocks.begin(), blocks.end() - 100);
    EXPECT_LE(allocationGate.live - liveBefore, 3) << "the slabs of the last hundred, and the list of slabs";

    // Every second one of a fresh run: no slab empties, and as many new
    // blocks again fit in the freed slots.
    for (std::size_t i = 0; i < kBlocks; ++i) put(slabs, blocks, 160, 2);
    const std::int64_t refilled = allocationGate.live;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i % 2 == 0)
            slabs.release(blocks[i].bytes);
        else
            kept.push_back(blocks[i]);
    }
    EXPECT_EQ(allocationGate.live, refilled);
    for (std::size_t i = 0; i < blocks.size() / 2; ++i) put(slabs, kept, 160, 3);
    EXPECT_EQ(allocationGate.live, refilled);
    EXPECT_TRUE(intact(kept));
    for (const Block& b : kept) slabs.release(b.bytes);
    EXPECT_EQ(allocationGate.live, liveBefore);
}

// Past kHugeSlabsFrom bytes of one size, each further slab is one 2 MiB block
// aligned to 2 MiB (where 64 KiB slabs would take thirty-two heap blocks per
// 2 MiB), and such slabs go back whole like any other.
TEST(NodeSlabs, PastTheThresholdEachSlabIsOneHugePage) {
    constexpr std::size_t kSize = 160;
    constexpr std::size_t kBelow = NodeSlabs::kHugeSlabsFrom / kSize + 1;
    constexpr std::size_t kPast = 10 * (kHugePage / kSize);
    std::vector<void*> blocks;
    blocks.reserve(kBelow + kPast);  // before the count: only the slabs' heap blocks count
    const std::int64_t liveBefore = allocationGate.live;
    {
        NodeSlabs slabs;
        for (std::size_t i = 0; i < kBelow; ++i) blocks.push_back(slabs.allocate(kSize));
        const std::int64_t belowThreshold = allocationGate.live;
        for (std::size_t i = 0; i < kPast; ++i) blocks.push_back(slabs.allocate(kSize));
        EXPECT_LE(allocationGate.live - belowThreshold, 12) << "heap blocks for 10 huge pages of nodes";
        // The blocks made once the last small slab is full lie packed in
        // 2 MiB-aligned pages, each holding all but its slab's bookkeeping in
        // blocks (a few KiB; 64 KiB allowed), but where they begin and end.
        std::vector<std::uintptr_t> pages;
        const std::size_t from = kBelow + kHugePage / kSize;
        for (std::size_t i = from; i < blocks.size(); ++i)
            pages.push_back(reinterpret_cast<std::uintptr_t>(blocks[i]) / kHugePage);
        std::sort(pages.begin(), pages.end());
        pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
        constexpr std::size_t kFilled = kHugePage - 64 * 1024;
        EXPECT_LE(pages.size(), ((blocks.size() - from) * kSize + kFilled - 1) / kFilled + 1);
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(11));
        for (void* b : blocks) slabs.release(b);
        EXPECT_TRUE(slabs.empty());
    }
    EXPECT_EQ(allocationGate.live, liveBefore);
}

#if TNL_ADDRESS_SANITIZER
// A slot given back stays in its slab for reuse; the sanitizer must still see
// a read of it as a use after free.
TEST(NodeSlabsDeathTest, ReadingAReleasedBlockIsReported) {
    EXPECT_DEATH(
        {
            // Slabs grow from one slot: the second and third blocks share one.
            NodeSlabs slabs;
            void* first = slabs.allocate(160);
            void* released = slabs.allocate(160);
            void* kept = slabs.allocate(160);
            slabs.release(released);
            const volatile unsigned char* p = static_cast<const volatile unsigned char*>(released);
            static_cast<void>(p[8]);
            slabs.release(kept);
            slabs.release(first);
        },
        "use-after-poison");
}

// A removed item's slot waits before it is reused, so a stale node pointer
// is still reported after the next add of a node of the same size.
TEST(NodeSlabsDeathTest, AStaleNodeIsReportedAfterTheNextAdd) {
    EXPECT_DEATH(
        {
            Collection c;
            for (int i = 10; i < 50; ++i)
                c.addAt(Variant(i), u"key" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
            // The last node made lies in a slab (the first few have blocks of their own).
            const Collection::Node* stale = c.findNode(u"keya");
            c.Remove(std::u16string_view(u"keya"));
            c.addAt(Variant(0), u"key~");
            const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(stale);
            static_cast<void>(p[0]);
        },
        "use-after-poison");
}
#endif

#if defined(__linux__)
// The pages a slab's freed slots cover wholly go back to the system while
// the slab holds other nodes: after 99 of every 100 blocks are given back in
// random order, mincore finds none of those pages resident; in small slabs
// and in the huge-page slabs that a size takes once it holds
// kHugeSlabsFrom bytes. The blocks kept (all of the first slabs, which hold
// fewer than 128, then every hundredth) leave no slab empty, so none goes back
// to the heap, which may touch its memory again.
TEST(NodeSlabs, PagesWhoseSlotsAreAllFreeGoBackToTheSystem) {
    constexpr std::size_t kSize = 160;
    constexpr std::size_t kSlot = kSize;  // a slot is its block, nothing more
    for (const std::size_t count : {std::size_t{20000}, NodeSlabs::kHugeSlabsFrom / kSlot + 30000}) {
        SCOPED_TRACE(::testing::Message() << count << " blocks");
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        NodeSlabs slabs;
        std::vector<Block> blocks;
        for (std::size_t i = 0; i < count; ++i) put(slabs, blocks, kSize, static_cast<unsigned char>(i));
        std::vector<Block> kept;
        std::vector<Block> released;
        for (std::size_t i = 0; i < count; ++i) (i < 128 || i % 100 == 0 ? kept : released).push_back(blocks[i]);
        std::shuffle(released.begin(), released.end(), std::mt19937(5));
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> freed;  // slot ranges
        for (const Block& b : released) {
            slabs.release(b.bytes);
            const auto slot = reinterpret_cast<std::uintptr_t>(b.bytes);
            freed.emplace_back(slot, slot + kSlot);
        }
        EXPECT_TRUE(intact(kept));
        // Pages that the freed slots, side by side, cover from end to end.
        std::sort(freed.begin(), freed.end());
        std::vector<std::uintptr_t> covered;
        for (std::size_t i = 0; i < freed.size();) {
            std::uintptr_t end = freed[i].second;
            const std::uintptr_t begin = freed[i].first;
            std::size_t j = i + 1;
            for (; j < freed.size() && freed[j].first == end; ++j) end = freed[j].second;
            for (std::uintptr_t p = (begin + page - 1) / page * page; p + page <= end; p += page) covered.push_back(p);
            i = j;
        }
        ASSERT_GT(covered.size(), count * kSlot / page / 2) << "most pages hold freed slots only";
        std::size_t resident = 0;
        for (const std::uintptr_t p : covered) {
            unsigned char in = 0;
            ASSERT_EQ(::mincore(reinterpret_cast<void*>(p), page, &in), 0);
            if ((in & 1) != 0) ++resident;
        }
        EXPECT_EQ(resident, 0u) << "of " << covered.size() << " pages holding only freed slots";
        // A page that went back serves a later block, which reads what it writes.
        for (std::size_t i = 0; i < released.size() / 2; ++i) put(slabs, kept, kSize, 7);
        EXPECT_TRUE(intact(kept));
        for (const Block& b : kept) slabs.release(b.bytes);
        EXPECT_TRUE(slabs.empty());
    }
}
#endif

}  // namespace
}  // namespace tnl::detail
