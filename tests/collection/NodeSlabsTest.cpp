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
#include <vector>

#include "tests/support/AllocationGate.h"

namespace tnl::collection_detail {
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
// gives every heap block back.
TEST(NodeSlabs, BlocksOfEverySizeKeepTheirBytesAndAllGoBack) {
    const std::vector<std::vector<std::size_t>> mixes = {
        {160},
        {8, 24, 40, 56, 72, 88, 104, 120, 136, 152, 168, 184, 200, 216},
        {1500, 4000},
        {8, 160, 168, 1016, 1017, 3000, 48},
    };
    for (const auto& sizes : mixes) {
        SCOPED_TRACE(::testing::Message() << sizes.size() << " sizes from " << sizes.front());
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
            for (const Block& b : blocks) slabs.release(b.bytes);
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
    EXPECT_LE(allocationGate.live - liveBefore, 2);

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

// Past 2 MiB of slabs of one size the next slabs are huge pages, 2 MiB
// aligned (the address in front of each block names its slab); their blocks
// keep their bytes, and every slab, huge or not, goes back when emptied
// (AddressSanitizer reports a huge page given back the wrong way).
TEST(NodeSlabs, LargeSizesGrowIntoAlignedHugePagesThatGoBack) {
    constexpr std::size_t kBlocks = 60000;  // about 5.8 MB of 96-byte slots
    std::vector<Block> blocks;
    blocks.reserve(kBlocks);
    {
        NodeSlabs slabs;
        for (std::size_t i = 0; i < kBlocks; ++i) put(slabs, blocks, 88, static_cast<unsigned char>(i));
        const auto slabOf = [](const Block& b) {
            std::uintptr_t slab = 0;
            std::memcpy(&slab, b.bytes - sizeof(void*), sizeof slab);
            return slab;
        };
        EXPECT_EQ(slabOf(blocks.back()) % (std::uintptr_t{2} << 20), 0u);
        EXPECT_NE(slabOf(blocks.back()), slabOf(blocks[blocks.size() - 30000]));
        EXPECT_TRUE(intact(blocks));
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
        for (const Block& b : blocks) slabs.release(b.bytes);
        EXPECT_TRUE(slabs.empty());
    }
}

#if defined(__SANITIZE_ADDRESS__)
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
#endif

}  // namespace
}  // namespace tnl::collection_detail
