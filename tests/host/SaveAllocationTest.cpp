// Saves while memory runs out: this program replaces the global operator new
// so that, while a save runs, its k-th allocation throws std::bad_alloc. Each
// save is repeated for every k until it gets through, on the real file system
// in a folder of its own, and after every failure the old file must be there
// byte for byte, no other file beside it and no descriptor left open; a save
// that reports success must have put the new content in place. replaceFile
// and Tarnel's savers let std::bad_alloc through.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <dirent.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/value/CodePage.h>
#include "tests/support/AllocationGate.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

using test::namesIn;
using test::readBytes;
using test::ScratchFolder;
using test::writeBytes;

std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    while (::readdir(listing) != nullptr) ++count;
    ::closedir(listing);
    return count;
}

// What one save attempt did.
struct Attempt {
    bool threw = false;
    bool saved = false;
};

// Runs `save` with its k-th allocation failing (k from 1); the gate's `refused`
// tells whether the save made k allocations at all.
Attempt failingAllocation(long k, const std::function<bool()>& save) {
    Attempt attempt;
    test::AllocationGate& gate = test::allocationGate;
    gate.refused = false;
    gate.sticky = false;
    gate.countdown = k;
    try {
        attempt.saved = save();
    } catch (const std::bad_alloc&) {
        attempt.threw = true;
    }
    gate.countdown = 0;
    return attempt;
}

struct Saver {
    const char* what;
    std::function<bool(const std::u16string&)> save;
};

const Tarnel& sampleCollection() {
    static const std::unique_ptr<Tarnel> t = [] {
        auto made = std::make_unique<Tarnel>();
        for (int i = 1; i <= 40; ++i) made->Add(Variant(u"line " + Variant(i).toText()), u"k" + Variant(i).toText());
        return made;
    }();
    return *t;
}

class SaveAllocation : public testing::Test {
  protected:
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }
    ScratchFolder folder_{"tarnel-saveallocation"};
};

TEST_F(SaveAllocation, EveryFailedAllocationKeepsTheOldFileAndLeavesNothingOpen) {
    const Saver savers[] = {
        {"replaceFile", [](const std::u16string& p) { return replaceFile(p, "the new content\r\n"); }},
        {"toTextFile", [](const std::u16string& p) { return sampleCollection().toTextFile(p); }},
        {"toDumpFile", [](const std::u16string& p) { return sampleCollection().toDumpFile(p); }},
        // Counting the characters a save would replace, then saving.
        {"toTextFileRefusingLossy",
         [](const std::u16string& p) {
             return sampleCollection().toTextFile(p, FileOptions{65001, true});
         }},
        {"toDumpFileRefusingLossy",
         [](const std::u16string& p) {
             return sampleCollection().toDumpFile(p, FileOptions{1252, true});
         }},
    };
    const std::string oldBytes = "the old content, kept byte for byte\r\n";
    for (const Saver& saver : savers) {
        for (const bool existing : {true, false}) {
            const std::string name = std::string(saver.what) + (existing ? "-old.txt" : "-new.txt");
            const std::u16string target = (folder_ / name).u16string();
            std::optional<std::string> expected;  // the new content, from one save without failures
            ASSERT_TRUE(saver.save(target));
            expected = readBytes(folder_ / name);
            std::filesystem::remove(folder_ / name);
            const std::size_t descriptors = openDescriptors();
            long failures = 0;
            for (long k = 1;; ++k) {
                if (existing) {
                    ASSERT_TRUE(writeBytes(folder_ / name, oldBytes));
                }
                const Attempt attempt = failingAllocation(k, [&] { return saver.save(target); });
                const std::string at = std::string(saver.what) + (existing ? " over a file" : " to a new file") +
                                       ", allocation " + std::to_string(k);
                EXPECT_EQ(openDescriptors(), descriptors) << at;
                if (!test::allocationGate.refused) {
                    EXPECT_TRUE(attempt.saved) << at;
                    EXPECT_EQ(readBytes(folder_ / name), expected) << at;
                    EXPECT_EQ(namesIn(folder_.path()), std::set<std::string>{name}) << at;
                    std::filesystem::remove(folder_ / name);
                    break;
                }
                ++failures;
                // No saver hides the failure: std::bad_alloc reaches its caller.
                EXPECT_TRUE(attempt.threw) << at;
                if (attempt.saved) {
                    EXPECT_EQ(readBytes(folder_ / name), expected) << at << ": true only with the new content";
                } else if (existing) {
                    EXPECT_EQ(readBytes(folder_ / name), std::optional<std::string>(oldBytes)) << at;
                    EXPECT_EQ(namesIn(folder_.path()), std::set<std::string>{name}) << at;
                } else {
                    EXPECT_EQ(namesIn(folder_.path()), std::set<std::string>{}) << at;
                }
                std::filesystem::remove(folder_ / name);
                if (testing::Test::HasFailure()) return;
            }
            EXPECT_GT(failures, 3) << saver.what << ": the saves allocate, so some of them must have failed";
        }
    }
}

}  // namespace
}  // namespace tnl

#else

TEST(SaveAllocation, NeedsLinux) {
    GTEST_SKIP() << "open descriptors are counted in /proc/self/fd";
}

#endif
