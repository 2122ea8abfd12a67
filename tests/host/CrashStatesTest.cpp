// Crash states of a save. The POSIX file system tells its call watcher every
// create, write, fsync, rename and removal of a real save; this test replays
// that call list against a model of what a device may hold after a crash at
// any point, and checks every such state: the target is the old file or the
// whole new one, every other file is as it was, and only the save's hidden
// scratch file may be left over (a crash before the rename cannot take it
// away). The model allows what POSIX allows:
// - a crash after any prefix of the calls;
// - of the folder's entry changes (create, rename, removal) any prefix in
//   order, all of those before an fsync of the folder;
// - of a file's writes any subset, in any order, all of those before an fsync
//   of that file; a write that did not reach the device leaves zeros where
//   a later one that did lies beyond it.
// The last test drops the fsync before the rename from a recorded list and
// expects the model to find the state that fsync exists to prevent.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <tarnel/host/FileSystem.h>
#include <tarnel/value/Unicode.h>
#include "host/posix/PosixCallWatch.h"
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

namespace fs = std::filesystem;

struct Call {
    enum class Kind { create, write, fsync, rename, remove };
    Kind kind;
    std::string path;
    std::string to;    // rename: the new name
    std::string data;  // write: the bytes
};

// Every call the real file system makes while it lives.
class CallRecorder final : public detail::PosixCallWatcher {
  public:
    std::vector<Call> calls;
    CallRecorder() : replaced_(detail::watchPosixCalls(this)) {}
    ~CallRecorder() { detail::watchPosixCalls(replaced_); }
    CallRecorder(const CallRecorder&) = delete;
    CallRecorder& operator=(const CallRecorder&) = delete;

    void created(const char* path, int) noexcept override { calls.push_back({Call::Kind::create, path, {}, {}}); }
    void wrote(const char* path, const char* data, std::size_t size) noexcept override {
        calls.push_back({Call::Kind::write, path, {}, std::string(data, size)});
    }
    void synced(const char* path) noexcept override { calls.push_back({Call::Kind::fsync, path, {}, {}}); }
    void renamed(const char* from, const char* to) noexcept override {
        calls.push_back({Call::Kind::rename, from, to, {}});
    }
    void removed(const char* path) noexcept override { calls.push_back({Call::Kind::remove, path, {}, {}}); }

  private:
    detail::PosixCallWatcher* replaced_;
};

// A folder on the device: names of files, and each file's bytes.
struct Disk {
    std::map<std::string, int> names;  // full path -> file
    std::map<int, std::string> files;
};

struct Save {
    std::string folder;
    std::string target;
    std::optional<std::string> oldContent;  // none: no file there before
    std::string newContent;
};

bool isScratchName(const std::string& path, const Save& save) {
    const std::string name = fs::path(path).filename().string();
    const std::string targetName = fs::path(save.target).filename().string();
    return name.starts_with("." + targetName + ".tnl-") && name.ends_with(".tmp");
}

// What is wrong with one crash state, or nothing.
std::optional<std::string> faultOf(const Disk& disk, const Disk& before, const Save& save, bool finished) {
    const auto target = disk.names.find(save.target);
    if (target == disk.names.end()) {
        if (save.oldContent) return "the target is gone";
    } else {
        const std::string& content = disk.files.at(target->second);
        if (content != save.newContent && content != save.oldContent)
            return "the target holds " + std::to_string(content.size()) + " bytes that are neither file";
    }
    for (const auto& [name, file] : disk.names) {
        if (name == save.target) continue;
        const auto was = before.names.find(name);
        if (was != before.names.end()) {
            if (disk.files.at(file) != before.files.at(was->second)) return name + " changed";
        } else if (finished || !isScratchName(name, save)) {
            return name + " is left over";
        }
    }
    for (const auto& [name, file] : before.names)
        if (name != save.target && disk.names.count(name) == 0) return name + " is gone";
    return std::nullopt;
}

// The first crash state after `calls` that faultOf finds wrong, described,
// or nothing when every state is sound.
std::optional<std::string> firstBadState(const std::vector<Call>& calls, const Disk& before, const Save& save) {
    for (std::size_t crashAfter = 0; crashAfter <= calls.size(); ++crashAfter) {
        // The calls as they ran, to know which file each one meant and what
        // each fsync made sure of.
        struct EntryChange {
            const Call* call;
            int file;  // create: the file made
        };
        struct Write {
            int file;
            std::size_t offset;
            const std::string* data;
            bool synced = false;
        };
        std::vector<EntryChange> changes;
        std::vector<Write> writes;
        std::size_t syncedChanges = 0;
        Disk live = before;
        std::map<int, std::size_t> sizes;
        int nextFile = 1000;
        for (std::size_t i = 0; i < crashAfter; ++i) {
            const Call& c = calls[i];
            switch (c.kind) {
                case Call::Kind::create:
                    live.names[c.path] = nextFile;
                    changes.push_back({&c, nextFile++});
                    break;
                case Call::Kind::rename:
                    live.names[c.to] = live.names.at(c.path);
                    live.names.erase(c.path);
                    changes.push_back({&c, 0});
                    break;
                case Call::Kind::remove:
                    live.names.erase(c.path);
                    changes.push_back({&c, 0});
                    break;
                case Call::Kind::write: {
                    const int file = live.names.at(c.path);
                    writes.push_back({file, sizes[file], &c.data});
                    sizes[file] += c.data.size();
                    break;
                }
                case Call::Kind::fsync:
                    if (c.path == save.folder) {
                        syncedChanges = changes.size();
                    } else {
                        const int file = live.names.at(c.path);
                        for (Write& w : writes)
                            if (w.file == file) w.synced = true;
                    }
                    break;
            }
        }
        std::vector<std::size_t> unsynced;
        for (std::size_t w = 0; w < writes.size(); ++w)
            if (!writes[w].synced) unsynced.push_back(w);
        EXPECT_LE(unsynced.size(), 16u) << "too many writes to try every subset";
        for (std::size_t kept = syncedChanges; kept <= changes.size(); ++kept) {
            for (std::size_t subset = 0; subset < (std::size_t{1} << unsynced.size()); ++subset) {
                Disk disk = before;
                for (std::size_t e = 0; e < kept; ++e) {
                    const Call& c = *changes[e].call;
                    if (c.kind == Call::Kind::create) {
                        disk.names[c.path] = changes[e].file;
                        disk.files[changes[e].file];
                    } else if (c.kind == Call::Kind::rename) {
                        disk.names[c.to] = disk.names.at(c.path);
                        disk.names.erase(c.path);
                    } else {
                        disk.names.erase(c.path);
                    }
                }
                std::vector<bool> reached(writes.size(), false);
                for (std::size_t w = 0; w < writes.size(); ++w) reached[w] = writes[w].synced;
                for (std::size_t u = 0; u < unsynced.size(); ++u)
                    if ((subset >> u) & 1u) reached[unsynced[u]] = true;
                for (std::size_t w = 0; w < writes.size(); ++w) {
                    if (!reached[w]) continue;
                    std::string& bytes = disk.files[writes[w].file];
                    const std::size_t end = writes[w].offset + writes[w].data->size();
                    if (bytes.size() < end) bytes.resize(end, '\0');
                    bytes.replace(writes[w].offset, writes[w].data->size(), *writes[w].data);
                }
                const bool finished = crashAfter == calls.size() && kept == changes.size() &&
                                      subset + 1 == (std::size_t{1} << unsynced.size());
                if (const std::optional<std::string> fault = faultOf(disk, before, save, finished)) {
                    return "crash after call " + std::to_string(crashAfter) + " of " + std::to_string(calls.size()) +
                           ", " + std::to_string(kept) + " entry changes on the device, write set " +
                           std::to_string(subset) + ": " + *fault;
                }
            }
        }
    }
    return std::nullopt;
}

class CrashStates : public testing::Test {
  protected:
    std::string native(const std::string& name) const { return (folder_ / name).string(); }
    Disk before(const std::optional<std::string>& oldContent) const {
        Disk disk;
        disk.names[native("neighbour")] = 1;
        disk.files[1] = "a file beside the target";
        if (oldContent) {
            disk.names[native("target")] = 2;
            disk.files[2] = *oldContent;
        }
        return disk;
    }
    // Saves `content` over the target for real, and returns the calls it made.
    std::vector<Call> recordSave(const std::optional<std::string>& oldContent, const std::string& content) {
        EXPECT_TRUE(test::writeBytes(folder_ / "neighbour", "a file beside the target"));
        if (oldContent) {
            EXPECT_TRUE(test::writeBytes(folder_ / "target", *oldContent));
        }
        CallRecorder recorder;
        EXPECT_TRUE(replaceFile(utf16FromUtf8(native("target")), content));
        return recorder.calls;
    }

    test::ScratchFolder folder_{"tarnel-crash"};
};

// Two pieces of 1 MiB and a little: writes that may reach the device in any order.
std::string newContent() {
    std::string content((std::size_t{2} << 20) + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
    return content;
}

TEST_F(CrashStates, EveryCrashLeavesTheOldFileOrTheWholeNewOne) {
    for (const std::optional<std::string>& old :
         {std::optional<std::string>("the old content"), std::optional<std::string>()}) {
        SCOPED_TRACE(old ? "over \"" + *old + "\"" : std::string("onto no file"));
        const std::string content = newContent();
        const std::vector<Call> calls = recordSave(old, content);
        std::size_t writes = 0;
        for (const Call& c : calls) writes += c.kind == Call::Kind::write;
        ASSERT_GE(writes, 2u) << "the save should write in pieces, so that their order matters";
        const Save save{folder_.path().string(), native("target"), old, content};
        EXPECT_EQ(firstBadState(calls, before(old), save), std::nullopt);
        fs::remove(folder_ / "target");
    }
}

// Without the fsync of the new file before the rename, the rename may reach
// the device before the data: the model finds the target neither old nor new.
TEST_F(CrashStates, ASaveWithoutItsFsyncBeforeTheRenameIsFound) {
    const std::string old = "the old content";
    const std::string content = newContent();
    const std::vector<Call> calls = recordSave(old, content);
    std::vector<Call> withoutSync;
    bool dropped = false;
    std::size_t renames = 0;
    for (const Call& c : calls) {
        if (c.kind == Call::Kind::rename) ++renames;
        if (c.kind == Call::Kind::fsync && renames == 0 && c.path != folder_.path().string()) {
            dropped = true;
            continue;
        }
        withoutSync.push_back(c);
    }
    ASSERT_TRUE(dropped) << "the save made no fsync before its rename";
    const Save save{folder_.path().string(), native("target"), old, content};
    ASSERT_EQ(firstBadState(calls, before(old), save), std::nullopt);
    const std::optional<std::string> bad = firstBadState(withoutSync, before(old), save);
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->find("neither file"), std::string::npos) << *bad;
}

// The model itself finds a list that removes the old file with no new one
// in its place, once the folder's fsync has made the removal sure.
TEST_F(CrashStates, TheModelRefusesAListThatLosesTheTarget) {
    const std::string old = "the old content";
    const std::vector<Call> calls = {{Call::Kind::remove, native("target"), {}, {}},
                                     {Call::Kind::fsync, folder_.path().string(), {}, {}}};
    const Save save{folder_.path().string(), native("target"), old, "new"};
    const std::optional<std::string> bad = firstBadState(calls, before(old), save);
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->find("the target is gone"), std::string::npos) << *bad;
}

}  // namespace
}  // namespace tnl

#else

TEST(CrashStates, NeedsPosix) {
    GTEST_SKIP() << "the call watcher is the POSIX file system's";
}

#endif
