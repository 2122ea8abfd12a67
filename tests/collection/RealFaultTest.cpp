// Saves against faults of the real system rather than a test double: a file
// size limit that cuts a write short, a file system that is full, a folder
// that is mounted read-only, and a process killed with SIGKILL in the middle
// of a save; a save by a user who may not give the file back to its owner;
// and loads from what would block them (a file swapped for a FIFO, /proc/kmsg)
// or exhaust memory (a huge sparse file). Each fault is made in a forked child, so limits and mounts never
// reach the test program or anything running beside it: mounts are made in a
// private mount namespace of the child and unmounted before it ends. A test
// skips, saying why, where the machine does not allow the fault.
#include <gtest/gtest.h>

#if defined(__linux__)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tarnel/Tarnel.h>
#include <tarnel/host/FileSystem.h>
#include <tarnel/host/Host.h>
#include <tarnel/value/CodePage.h>
#include <tarnel/value/Variant.h>
#include "collection/AddressSanitizer.h"
#include "tests/support/RecordingHost.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/TestSeed.h"

namespace tnl {
namespace {

namespace fs = std::filesystem;
using test::namesIn;
using test::readBytes;
using test::ScratchFolder;
using test::writeBytes;

// ---- Running a fault in a child ------------------------------------------------

// What a child reports: nothing when all held, "skip: why" when the machine
// does not allow the fault, otherwise the problems it found.
using ChildCheck = std::function<std::string()>;

struct ChildOutcome {
    bool passed = false;
    bool skipped = false;
    std::string message;
};

// A coverage build (scripts/coverage defines TARNEL_COVERAGE) counts what a
// child ran only when the child writes its counts out itself, since _exit
// skips that.
#if defined(TARNEL_COVERAGE)
extern "C" void __gcov_dump();
void writeCoverageCounts() {
    __gcov_dump();
}
#else
void writeCoverageCounts() {}
#endif

ChildOutcome inChild(const ChildCheck& check) {
    int channel[2];
    if (::pipe(channel) != 0) return {false, false, "pipe: " + std::string(std::strerror(errno))};
    const pid_t pid = ::fork();
    if (pid < 0) return {false, false, "fork: " + std::string(std::strerror(errno))};
    if (pid == 0) {
        ::close(channel[0]);
        std::string message;
        try {
            message = check();
        } catch (const std::exception& e) {
            message = std::string("exception: ") + e.what();
        } catch (...) {
            message = "exception";
        }
        writeCoverageCounts();
        std::size_t done = 0;
        while (done < message.size()) {
            const ssize_t n = ::write(channel[1], message.data() + done, message.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(message.empty() ? 0 : message.starts_with("skip:") ? 77 : 1);
    }
    ::close(channel[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return {false, false, "child ended by signal " + std::to_string(WTERMSIG(status))};
    return {WEXITSTATUS(status) == 0, WEXITSTATUS(status) == 77, message};
}

#define RUN_IN_CHILD(check)                                     \
    do {                                                        \
        const ChildOutcome outcome_ = inChild(check);           \
        if (outcome_.skipped) GTEST_SKIP() << outcome_.message; \
        ASSERT_TRUE(outcome_.passed) << outcome_.message;       \
    } while (false)

// Collects the problems a child finds.
class Problems {
  public:
    void expect(bool ok, std::string_view what) {
        if (!ok) text_ += std::string(what) + "; ";
    }
    std::string take() { return std::move(text_); }

  private:
    std::string text_;
};

std::string errnoText(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Gives the calling child mounts of its own that nothing else sees: a mount
// namespace (in a user namespace when the process is not privileged), with
// every mount made private so that none propagates back. "" or why not.
std::string enterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "skip: " + errnoText("no mount namespace");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: " + errnoText("cannot make the mounts private");
    return "";
}

std::string mountTmpfs(const fs::path& at, std::string_view options) {
    if (::mount("tnl-fault", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, std::string(options).c_str()) != 0)
        return "skip: " + errnoText("cannot mount a tmpfs");
    return "";
}

// ---- Collections and saves ---------------------------------------------------------

enum class Format { text, dump };

bool save(const Tarnel& t, Format format, const fs::path& target) {
    return format == Format::dump ? t.toDumpFile(target.u16string()) : t.toTextFile(target.u16string());
}

// `n` items, half of them keyed, of several kinds; `generation` goes into every
// value so that two generations differ all through their files.
void fill(Tarnel& t, int n, int generation) {
    for (int i = 1; i <= n; ++i) {
        Variant v;
        switch (i % 4) {
            case 0:
                v = Variant(u"g" + Variant(generation).toText() + u" item " + Variant(i).toText() + u" \u00e9\u20ac");
                break;
            case 1:
                v = Variant(generation * 100000 + i);
                break;
            case 2:
                v = Variant(generation + i / 8.0);
                break;
            default:
                v = Variant(u"r\u00f6w " + Variant(i).toText() + u"/" + Variant(generation).toText());
                break;
        }
        if (i <= t.Count())
            t.SetValueAt(i, v);
        else if (i % 2 == 0)
            t.Add(v, u"k" + Variant(i).toText());
        else
            t.Add(v);
    }
}

// The scratch files a save of `target` makes: "." + name + ".tnl-" + 16
// hexadecimal digits + ".tmp".
bool isScratchOf(std::string_view name, std::string_view target) {
    const std::string prefix = "." + std::string(target) + ".tnl-";
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
    const std::string_view tag = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return tag.size() == 16 && tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

class RealFault : public testing::Test {
  protected:
    void SetUp() override { setSystemCodePage(kCodePageWindows1252); }
    ScratchFolder folder_{"tarnel-realfault"};
};

const std::string kOld = "the old file\r\nmust survive every failed save\r\n";

// ---- A file size limit ------------------------------------------------------------

TEST_F(RealFault, FileSizeLimitCutsTheWriteShort) {
    Tarnel t;
    fill(t, 6000, 1);  // well past the limit in either format
    for (const Format format : {Format::text, Format::dump}) {
        SCOPED_TRACE(format == Format::text ? "text file" : "dump");
        const fs::path target = folder_ / (format == Format::text ? "limited.txt" : "limited.dmp");
        ASSERT_TRUE(writeBytes(target, kOld));
        const std::set<std::string> names = namesIn(folder_.path());
        const ChildCheck check = [&]() -> std::string {
            // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
            // Only the soft limit moves, so that it can be lifted again before
            // the child writes anything else (coverage counts, say).
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit unlimited{};
            if (::getrlimit(RLIMIT_FSIZE, &unlimited) != 0) return "skip: " + errnoText("getrlimit");
            const rlimit limit{32 * 1024, unlimited.rlim_max};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "skip: " + errnoText("setrlimit");
            Problems p;
            p.expect(!save(t, format, target), "the save reported success past the size limit");
            p.expect(t.Count() == 6000, "the collection changed");
            p.expect(::setrlimit(RLIMIT_FSIZE, &unlimited) == 0, errnoText("lifting the limit"));
            return p.take();
        };
        RUN_IN_CHILD(check);
        EXPECT_EQ(readBytes(target), kOld);
        EXPECT_EQ(namesIn(folder_.path()), names);
        // Without the limit the same save goes through.
        ASSERT_TRUE(save(t, format, target));
        EXPECT_GT(fs::file_size(target), 32u * 1024u);
    }
}

// ---- A full file system ---------------------------------------------------------------

std::uintmax_t wholePages(std::uintmax_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}

TEST_F(RealFault, FullFileSystemKeepsTheOldFile) {
    Tarnel t;
    fill(t, 3000, 2);
    const fs::path mnt = folder_ / "mnt";
    fs::create_directory(mnt);
    for (const Format format : {Format::text, Format::dump}) {
        ASSERT_TRUE(save(t, format, folder_ / "measure"));
        const std::uintmax_t newPages = wholePages(fs::file_size(folder_ / "measure"));
        fs::remove(folder_ / "measure");
        struct Case {
            const char* what;
            std::uintmax_t room;     // size of the file system
            std::uintmax_t oldSize;  // of the file already there
            bool fitsAlone;          // the new content fits once the old file is gone
        };
        // A safe save needs room for the old and the new file at once, so the
        // second case fails too, where giving up the old file first would not.
        const Case cases[] = {
            {"new content larger than the file system", wholePages(newPages / 2), kOld.size(), false},
            {"room for the new content only without the old file", newPages + wholePages(newPages / 2), newPages, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (format == Format::text ? ", text file" : ", dump"));
            const ChildCheck check = [&]() -> std::string {
                if (std::string why = enterPrivateMounts(); !why.empty()) return why;
                const std::string options = "size=" + std::to_string(c.room) + ",mode=0700";
                if (std::string why = mountTmpfs(mnt, options); !why.empty()) return why;
                Problems p;
                const fs::path target = mnt / "full.bin";
                std::string old = kOld;
                old.resize(static_cast<std::size_t>(c.oldSize), 'o');
                p.expect(writeBytes(target, old), "could not write the old file");
                struct statvfs room {};
                ::statvfs(mnt.c_str(), &room);
                const auto freeBefore = room.f_bfree;

                p.expect(!save(t, format, target), "the save reported success on a full file system");
                p.expect(readBytes(target) == old, "the old file changed");
                p.expect(namesIn(mnt) == std::set<std::string>{"full.bin"}, "a file was left beside the target");
                ::statvfs(mnt.c_str(), &room);
                p.expect(room.f_bfree == freeBefore, "the failed save did not give its space back");

                // Once the old file is gone the same save goes through, if it fits at all.
                p.expect(::unlink(target.c_str()) == 0, "could not remove the old file");
                p.expect(save(t, format, target) == c.fitsAlone, "a save into the emptied file system");
                p.expect(::umount2(mnt.c_str(), 0) == 0, errnoText("umount"));
                return p.take();
            };
            RUN_IN_CHILD(check);
            EXPECT_TRUE(namesIn(mnt).empty()) << "the child's file system showed outside it";
        }
    }
}

// ---- A read-only place ---------------------------------------------------------------------

TEST_F(RealFault, ReadOnlyPlaceRefusesTheSave) {
    // Permission bits do not stop root, so the place is made read-only by
    // mounting: a read-only bind mount of a folder on disk, and a tmpfs
    // remounted read-only.
    enum class Place { bindMount, tmpfsRemount };
    const fs::path source = folder_ / "source";
    const fs::path place = folder_ / "ro";
    fs::create_directory(source);
    fs::create_directory(place);
    Tarnel t;
    fill(t, 50, 3);
    for (const Place how : {Place::bindMount, Place::tmpfsRemount}) {
        for (const Format format : {Format::text, Format::dump}) {
            SCOPED_TRACE(std::string(how == Place::bindMount ? "bind mount" : "tmpfs") +
                         (format == Format::text ? ", text file" : ", dump"));
            ASSERT_TRUE(writeBytes(source / "kept.bin", kOld));
            const ChildCheck check = [&]() -> std::string {
                if (std::string why = enterPrivateMounts(); !why.empty()) return why;
                if (how == Place::bindMount) {
                    if (::mount(source.c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0)
                        return "skip: " + errnoText("bind mount");
                } else {
                    if (std::string why = mountTmpfs(place, "size=64k"); !why.empty()) return why;
                    if (!writeBytes(place / "kept.bin", kOld)) return "could not write the old file";
                }
                unsigned long flags = MS_REMOUNT | MS_RDONLY;
                if (how == Place::bindMount) flags |= MS_BIND;
                if (::mount(nullptr, place.c_str(), nullptr, flags, nullptr) != 0)
                    return "skip: " + errnoText("read-only remount");
                Problems p;
                p.expect(!save(t, format, place / "kept.bin"), "the save reported success in a read-only place");
                p.expect(!save(t, format, place / "new.bin"), "a new file reported as saved in a read-only place");
                p.expect(readBytes(place / "kept.bin") == kOld, "the old file changed");
                p.expect(namesIn(place) == std::set<std::string>{"kept.bin"}, "the folder changed");
                p.expect(::umount2(place.c_str(), 0) == 0, errnoText("umount"));
                return p.take();
            };
            RUN_IN_CHILD(check);
            EXPECT_EQ(namesIn(source), std::set<std::string>{"kept.bin"});
            EXPECT_EQ(readBytes(source / "kept.bin"), kOld);
            EXPECT_TRUE(namesIn(place).empty()) << "the child's mount showed outside it";
        }
    }
}

// ---- A process killed in the middle of a save ------------------------------------------------

// The real file system, telling a callback when the new file has been made
// and when it has been moved over the target.
class WatchedFileSystem final : public FileSystem {
  public:
    std::function<void(const std::u16string& path)> onCreated;
    std::function<void()> onRenamed;

    bool isRegularFile(const std::u16string& path) override { return real_.isRegularFile(path); }
    std::optional<std::string> readAll(const std::u16string& path) override { return real_.readAll(path); }
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        std::unique_ptr<WritableFile> file = real_.createNew(path);
        if (file != nullptr && onCreated) onCreated(path);
        return file;
    }
    bool rename(const std::u16string& from, const std::u16string& to) override {
        const bool done = real_.rename(from, to);
        if (onRenamed) onRenamed();
        return done;
    }
    bool remove(const std::u16string& path) override { return real_.remove(path); }

  private:
    FileSystem& real_ = systemFileSystem();
};

// Processes forked from one that has saved before must not all choose the
// same names for their new files: a killed save leaves its file behind, and
// names that every child repeats would soon all be taken.
TEST_F(RealFault, ForkedSavesChooseNewFileNamesOfTheirOwn) {
    Tarnel t;
    fill(t, 10, 4);
    const fs::path target = folder_ / "forked.txt";
    ASSERT_TRUE(save(t, Format::text, target));
    std::set<std::string> chosen;
    constexpr int kChildren = 4;
    for (int child = 0; child < kChildren; ++child) {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(channel[0]);
            WatchedFileSystem watched;
            watched.onCreated = [&channel](const std::u16string& path) {
                const std::string name = fs::path(path).filename().string();
                if (::write(channel[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(2);
            };
            setFileSystem(&watched);
            ::_exit(save(t, Format::text, target) ? 0 : 1);
        }
        ::close(channel[1]);
        std::string name(256, '\0');
        const ssize_t n = ::read(channel[0], name.data(), name.size());
        ::close(channel[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
        ASSERT_GT(n, 0);
        name.resize(static_cast<std::size_t>(n));
        EXPECT_TRUE(isScratchOf(name, "forked.txt")) << name;
        chosen.insert(name);
    }
    EXPECT_EQ(chosen.size(), static_cast<std::size_t>(kChildren)) << "forked saves repeat each other's names";
}

constexpr bool kSanitized = TNL_ADDRESS_SANITIZER != 0;

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// A save of `t` in a child that says through a pipe when it starts: at once,
// or (`whileWriting`) once the new file has been made. With `timed` it also
// says when the new file has been moved over the target, and the parent
// waits for that to measure how long the save took from its start.
struct SavingChild {
    pid_t pid = -1;
    bool started = false;  // false: the child ended without saying so
    Clock::time_point at;  // when it said so
    Seconds took{0};       // `timed`: from the start to the move
};

SavingChild startSave(const Tarnel& t, Format format, const fs::path& target, bool whileWriting, bool timed = false) {
    SavingChild child;
    int channel[2];
    if (::pipe(channel) != 0) return child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(channel[0]);
        const auto tell = [&channel] {
            const char go = 1;
            if (::write(channel[1], &go, 1) != 1) ::_exit(2);
        };
        WatchedFileSystem watched;
        if (whileWriting)
            watched.onCreated = [&tell](const std::u16string&) { tell(); };
        else
            tell();
        if (timed) watched.onRenamed = tell;
        setFileSystem(&watched);
        ::_exit(save(t, format, target) ? 0 : 1);
    }
    ::close(channel[1]);
    char go = 0;
    child.started = child.pid > 0 && ::read(channel[0], &go, 1) == 1;
    child.at = Clock::now();
    if (timed && child.started && ::read(channel[0], &go, 1) == 1) child.took = Clock::now() - child.at;
    ::close(channel[0]);
    return child;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// 200 saves of a large collection, each in a child killed with SIGKILL at a random
// moment, alternately of the text file and of the dump. Half of the kills fall
// anywhere in the save, half while its file is being written (between making
// the new file and the end of the save). After each kill the target must hold
// exactly the bytes of the content before or of the one being saved, and at
// most one file more may have appeared: the killed save's own new file,
// holding the start of the new content, with the target still old.
TEST_F(RealFault, KilledSavesLeaveTheOldOrTheNewFileAndAtMostTheirScratchFile) {
    // Under the address sanitizer a save is some ten times slower; a smaller
    // collection keeps the 200 kills to seconds, spread over the save alike.
    constexpr int kItems = kSanitized ? 6000 : 20000;
    constexpr int kKills = 200;
    constexpr int kContents = 3;  // cycled, so a leftover of an earlier save can never pass as new
    const fs::path reference = folder_ / "reference";
    const fs::path place = folder_ / "place";
    fs::create_directory(reference);
    fs::create_directory(place);

    Tarnel contents[kContents];
    for (int g = 0; g < kContents; ++g) fill(contents[g], kItems, g);
    const Format formats[] = {Format::text, Format::dump};
    const std::string names[] = {"killed.txt", "killed.dmp"};
    std::string bytes[2][kContents];
    int state[2] = {0, 0};  // which content each target holds
    for (int f = 0; f < 2; ++f) {
        for (int g = 0; g < kContents; ++g) {
            ASSERT_TRUE(save(contents[g], formats[f], reference / names[f]));
            bytes[f][g] = readBytes(reference / names[f]).value();
        }
        ASSERT_TRUE(save(contents[0], formats[f], place / names[f]));
    }

    // How long a child's save takes from its signal to the move, per format
    // and kind of kill, so that the kills spread over the whole of that time.
    Seconds window[2][2];
    for (int f = 0; f < 2; ++f) {
        for (int whileWriting = 0; whileWriting < 2; ++whileWriting) {
            window[f][whileWriting] = Seconds(0);
            for (int run = 0; run < 2; ++run) {
                state[f] = (state[f] + 1) % kContents;
                const SavingChild child =
                    startSave(contents[state[f]], formats[f], place / names[f], whileWriting != 0, true);
                ASSERT_TRUE(child.started);
                const int status = waitFor(child.pid);
                window[f][whileWriting] = std::max(window[f][whileWriting], child.took);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                ASSERT_EQ(readBytes(place / names[f]), bytes[f][state[f]]);
            }
        }
    }

    // The seed picks the moments of the kills (printed; TARNEL_TEST_SEED replays it).
    std::mt19937 random(test::replayableSeed());
    struct Tally {
        int keptOld = 0, gotNew = 0, finished = 0, strays = 0;
    } tally[2];  // kills anywhere, kills while writing
    std::set<std::string> known = {names[0], names[1]};
    for (int kill = 1; kill <= kKills; ++kill) {
        const int f = kill % 2;
        const int whileWriting = (kill / 2) % 2;
        const int next = (state[f] + 1) % kContents;
        SCOPED_TRACE("kill " + std::to_string(kill) + (whileWriting ? " while writing " : " during a save of ") +
                     names[f]);

        const SavingChild child = startSave(contents[next], formats[f], place / names[f], whileWriting != 0);
        ASSERT_GT(child.pid, 0);
        if (child.started) {
            std::uniform_real_distribution<double> moment(0.0, 1.2 * window[f][whileWriting].count());
            std::this_thread::sleep_until(child.at + Seconds(moment(random)));
            ::kill(child.pid, SIGKILL);
        }
        const int status = waitFor(child.pid);
        Tally& t = tally[whileWriting];
        if (WIFEXITED(status)) {
            ++t.finished;
            ASSERT_EQ(WEXITSTATUS(status), 0) << "a save that was not killed failed";
        }

        const std::string now = readBytes(place / names[f]).value();
        ASSERT_TRUE(now == bytes[f][state[f]] || now == bytes[f][next])
            << "the target holds neither the old nor the new content";
        if (now == bytes[f][next]) {
            ++t.gotNew;
            state[f] = next;
        } else {
            ++t.keptOld;
        }
        EXPECT_EQ(readBytes(place / names[1 - f]), bytes[1 - f][state[1 - f]]) << "the other target changed";

        std::set<std::string> added;
        for (const std::string& name : namesIn(place))
            if (!known.contains(name)) added.insert(name);
        ASSERT_LE(added.size(), 1u) << "more than the killed save's new file was left";
        for (const std::string& name : added) {
            EXPECT_TRUE(isScratchOf(name, names[f])) << name;
            EXPECT_FALSE(WIFEXITED(status)) << "a save that ended left " << name;
            EXPECT_NE(state[f], next) << "the target was replaced, yet its new file stayed";
            const std::string partial = readBytes(place / name).value();
            EXPECT_TRUE(bytes[f][next].starts_with(partial)) << "the left file is not the start of the new content";
            ++t.strays;
            known.insert(name);
        }
    }

    // Whatever files the kills left, the targets still load whole.
    for (int f = 0; f < 2; ++f) {
        Tarnel loaded;
        const std::u16string target = (place / names[f]).u16string();
        const std::int32_t count =
            formats[f] == Format::dump ? loaded.fromDumpFile(target) : loaded.fromTextFile(target);
        EXPECT_EQ(count, kItems) << names[f];
    }
    for (int mode = 0; mode < 2; ++mode) {
        const Tally& t = tally[mode];
        std::cout << "[ killed   ] " << kKills / 2 << " saves of " << kItems << " items killed "
                  << (mode == 0 ? "anywhere" : "while writing") << ": " << t.keptOld << " kept the old file, "
                  << t.gotNew << " had the new one (" << t.finished << " finished first), " << t.strays
                  << " left their new file\n";
    }
    RecordProperty("leftFiles", tally[0].strays + tally[1].strays);
}

// ---- Loads that must not block or run away -------------------------------------------------

// The real file system, swapping the tested file for a FIFO right after the
// existence test, as another process could between the test and the open.
class SwappingFileSystem final : public FileSystem {
  public:
    bool isRegularFile(const std::u16string& path) override {
        const bool regular = real_.isRegularFile(path);
        const fs::path native(path);
        if (regular && fs::remove(native)) ::mkfifo(native.c_str(), 0600);
        return regular;
    }
    std::optional<std::string> readAll(const std::u16string& path) override { return real_.readAll(path); }
    std::optional<std::string> readUpTo(const std::u16string& path, char stop) override {
        return real_.readUpTo(path, stop);
    }
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override { return real_.createNew(path); }
    bool rename(const std::u16string& from, const std::u16string& to) override { return real_.rename(from, to); }
    bool remove(const std::u16string& path) override { return real_.remove(path); }

  private:
    FileSystem& real_ = systemFileSystem();
};

// A load that blocks ends the child by the alarm.
constexpr unsigned kBlockedSeconds = 10;

TEST_F(RealFault, LoadsNeverWaitOnAFifoOrAnEndlessFile) {
    struct Case {
        const char* what;
        std::function<std::string(Tarnel&)> load;  // "" or the problem found
    };
    const fs::path swapped = folder_ / "swapped.txt";
    const Case cases[] = {
        {"a file that became a FIFO after the existence test",
         [&](Tarnel& t) -> std::string {
             if (!writeBytes(swapped, kOld)) return "cannot write the file";
             SwappingFileSystem swapping;
             setFileSystem(&swapping);
             const std::int32_t count = t.fromTextFile(swapped.u16string());
             setFileSystem(nullptr);
             if (fs::status(swapped).type() != fs::file_type::fifo) return "the file was not swapped";
             return count == 0 ? "" : "items loaded from a FIFO";
         }},
        {"/proc/kmsg, which blocks until the kernel logs",
         [](Tarnel& t) -> std::string {
             if (::access("/proc/kmsg", R_OK) != 0) return "skip: /proc/kmsg cannot be read here";
             return t.fromTextFile(u"/proc/kmsg") == 0 ? "" : "items loaded from /proc/kmsg";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildCheck check = [&]() -> std::string {
            ::alarm(kBlockedSeconds);
            Tarnel t;
            std::string problem = c.load(t);
            ::alarm(0);
            return problem;
        };
        RUN_IN_CHILD(check);
    }
}

// A process that may not give a file away keeps its mode all the same.
TEST_F(RealFault, AnUnprivilegedSaveKeepsTheModeOfAFileOwnedByAnother) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up a file of another user";
    constexpr uid_t kNobody = 65534;
    const fs::path shared = folder_ / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all);
    const fs::path target = shared / "owned-by-root.txt";
    ASSERT_TRUE(writeBytes(target, kOld));
    fs::permissions(target,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const ChildCheck check = [&]() -> std::string {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return "skip: " + errnoText("cannot become nobody");
        ::umask(077);
        Tarnel t;
        fill(t, 20, 2);
        Problems p;
        p.expect(t.toTextFile(target.u16string()), "the save failed");
        struct stat info {};
        p.expect(::stat(target.c_str(), &info) == 0, errnoText("stat"));
        p.expect((info.st_mode & 07777) == 0644, "the mode changed");
        p.expect(info.st_uid == kNobody, "the file is not the saving user's");
        return p.take();
    };
    RUN_IN_CHILD(check);
    EXPECT_NE(readBytes(target), kOld);
    EXPECT_EQ(namesIn(shared), std::set<std::string>{"owned-by-root.txt"});
}

// The sanitizer reserves terabytes of shadow.
constexpr bool kAddressLimitWorks = TNL_ADDRESS_SANITIZER == 0;

// A huge file with a zero byte early on is found to be binary after reading
// the first piece, in far less memory than the file's size.
TEST_F(RealFault, AHugeSparseFileIsFoundBinaryWithoutReadingItAll) {
    if (!kAddressLimitWorks) GTEST_SKIP() << "an address space limit cannot work beside the sanitizer";
    const fs::path sparse = folder_ / "sparse.txt";
    constexpr std::uintmax_t kSize = std::uintmax_t{8} << 30;
    ASSERT_TRUE(writeBytes(sparse, "text first, then zero bytes"));
    std::error_code ec;
    fs::resize_file(sparse, kSize, ec);
    if (ec) GTEST_SKIP() << "no sparse file of 8 GiB here: " << ec.message();
    const ChildCheck check = [&]() -> std::string {
        std::ifstream statm("/proc/self/statm");
        std::uintmax_t pages = 0;
        if (!(statm >> pages)) return "skip: no /proc/self/statm";
        const auto mapped = static_cast<rlim_t>(pages * static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE)));
        const rlimit limit{mapped + (rlim_t{512} << 20), RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return "skip: " + errnoText("setrlimit");
        RecordingHost recorder;
        ScopedHost scoped(recorder);
        Tarnel t;
        Problems p;
        p.expect(t.fromTextFile(sparse.u16string()) == 0, "items loaded");
        p.expect(recorder.boxes.size() == 1, "no binary-file box: the load ran out of memory first");
        return p.take();
    };
    RUN_IN_CHILD(check);
}

}  // namespace
}  // namespace tnl

#else

TEST(RealFault, NeedsLinux) {
    GTEST_SKIP() << "the real faults are made with Linux mounts, limits and signals";
}

#endif
