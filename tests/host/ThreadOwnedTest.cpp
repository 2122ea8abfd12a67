// ThreadOwned: each thread gets its own object, and the end of a thread
// deletes that object while its memory is still whole. The canary test fails
// in the Windows build with a plain thread_local in place of ThreadOwned: the
// emulated storage is freed before such a destructor runs there.
#include "host/ThreadOwned.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tnl::detail {
namespace {

constexpr std::uint64_t kCanary = 0x5a17c0de5a17c0deull;

std::atomic<int> made{0};
std::atomic<int> endedWhole{0};
std::atomic<int> endedDamaged{0};

struct Probe {
    std::uint64_t canary[6] = {kCanary, kCanary, kCanary, kCanary, kCanary, kCanary};
    std::u16string text;  // long enough to live on the heap
    Probe() { ++made; }
    ~Probe() {
        bool whole = text == std::u16string(40, u'p');
        for (std::uint64_t word : canary) whole = whole && word == kCanary;
        ++(whole ? endedWhole : endedDamaged);
    }
};

TEST(ThreadOwned, EachThreadHasItsOwnObjectAndItsEndDeletesItWhole) {
    made = endedWhole = endedDamaged = 0;
    constexpr int kThreads = 8;
    std::vector<const Probe*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] {
            EXPECT_EQ((ThreadOwned<Probe>::find()), nullptr);
            Probe& probe = ThreadOwned<Probe>::get();
            probe.text.assign(40, u'p');
            EXPECT_EQ(&ThreadOwned<Probe>::get(), &probe);
            EXPECT_EQ(ThreadOwned<Probe>::tryGet(), &probe);
            seen[static_cast<std::size_t>(i)] = &probe;
        });
    for (std::thread& thread : threads) thread.join();
    // Threads that ran at the same time hold distinct objects; every ended
    // thread's object was deleted, none from storage already freed.
    EXPECT_EQ(made.load(), kThreads);
    EXPECT_EQ(endedWhole.load(), kThreads);
    EXPECT_EQ(endedDamaged.load(), 0);
}

TEST(ThreadOwned, TagsKeepObjectsOfOneTypeApart) {
    struct First;
    struct Second;
    std::thread([] {
        std::u16string& first = ThreadOwned<std::u16string, First>::get();
        std::u16string& second = ThreadOwned<std::u16string, Second>::get();
        EXPECT_NE(&first, &second);
        first = u"first";
        EXPECT_TRUE(second.empty());
    }).join();
}

}  // namespace
}  // namespace tnl::detail
