// Tests of the file layer: replaceFile against the real file system (new
// file, replaced file, no stray file, safe failure where no file can be made)
// and against an in-memory double that fails one step at a time, plus the
// POSIX file system's own operations: what a save keeps of the file it
// replaces (mode, owner, links) and which targets it refuses.
#include <tarnel/host/FileSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <random>

#include "host/windows/Win32.h"
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/posix/PosixCallWatch.h"
#endif

#include <tarnel/FileFailure.h>
#include <tarnel/value/Unicode.h>
#include "tests/support/ScratchFolder.h"

namespace tnl {
namespace {

namespace fs = std::filesystem;

// ---- replaceFile on an in-memory double -------------------------------------

enum class Step { Create, Write, Flush, Close, Rename };

// Files in a map; the `failOn`-th use of the `failing` step fails. A failing
// write may still have written part of its bytes, as a real one can.
class FlakyFileSystem final : public FileSystem {
  public:
    // Keyed by the exact path text, with no notion of folders, so a scratch file that a save
    // leaves behind shows up as one extra entry when a test compares the whole map.
    std::map<std::u16string, std::string> files;
    // While this is empty no step fails, since an empty optional equals no Step.
    std::optional<Step> failing;
    // Counted from 1: with `failing` set to Write and `failOn` to 2, the first write succeeds and
    // the second fails.
    int failOn = 1;
    bool partialWrite = false;
    int clashes = 0;  // creates that find their name taken by someone else's file
    // Holds just the names that createNew really made; a clash or a failed create adds nothing.
    std::vector<std::u16string> created;
    // Counts every call of MemoryFile::write, failed ones included, so a trial run tells how many
    // writes a given content takes.
    int writes = 0;

    // The counter moves just for the step under test, because && stops at the first false. It must
    // equal `failOn`, not reach it, so a single use fails and later ones succeed: with `failOn` 1,
    // a caller that simply tried the step again would get through. Nothing resets the count, so
    // each scenario needs a fresh double.
    bool fails(Step step) { return failing == step && ++seen_[static_cast<int>(step)] == failOn; }

    bool isRegularFile(const std::u16string& path) override { return files.count(path) != 0; }
    std::optional<std::string> readAll(const std::u16string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
    // Defined after MemoryFile, since it makes one and needs the complete type.
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override;
    // The injected failure comes before any change to the map, so a failed rename leaves both
    // names as they were. On success an existing `to` is overwritten, which is what lets a save
    // replace its target in one step.
    bool rename(const std::u16string& from, const std::u16string& to) override {
        if (fails(Step::Rename)) return false;
        const auto found = files.find(from);
        if (found == files.end()) return false;
        // The bytes are moved out before the erase, which makes `found` invalid.
        std::string bytes = std::move(found->second);
        files.erase(found);
        files[to] = std::move(bytes);
        return true;
    }
    bool remove(const std::u16string& path) override { return files.erase(path) != 0; }

  private:
    // One counter per Step, indexed by its value; a new enumerator needs a larger array.
    int seen_[5] = {};
};

// An open file of the in-memory double. It keeps no bytes of its own but appends to the owner's
// map at once, so content that was written but not closed is already visible there. It refers to
// its owner and so must not outlive it.
class MemoryFile final : public WritableFile {
  public:
    MemoryFile(FlakyFileSystem& owner, std::u16string path) : owner_(owner), path_(std::move(path)) {}

    // Returns how many bytes were taken, and a short count is the sign of failure. A failing write
    // of 10 bytes takes 5 with `partialWrite` set and 0 without, so a caller that checks just for
    // zero would miss the partial case.
    std::size_t write(const char* data, std::size_t size) override {
        ++owner_.writes;
        if (!open_) return 0;
        const std::size_t done = owner_.fails(Step::Write) ? (owner_.partialWrite ? size / 2 : 0) : size;
        owner_.files[path_].append(data, done);
        return done;
    }
    // A flush after close fails without being counted as a use of the step, as `open_` is tested
    // first.
    bool flush() override { return open_ && !owner_.fails(Step::Flush); }
    // The file counts as closed even when the close reports failure, so a second close returns
    // false whatever the first one gave.
    bool close() override {
        const bool wasOpen = open_;
        open_ = false;
        return wasOpen && !owner_.fails(Step::Close);
    }

  private:
    FlakyFileSystem& owner_;
    std::u16string path_;
    bool open_ = true;
};

// Three ways to give no file, in this order: an injected failure, which leaves the map alone; a
// clash, which first puts another owner's file under the name; and a name already present. The
// caller sees a null pointer each time, but after the last two isRegularFile finds the name.
std::unique_ptr<WritableFile> FlakyFileSystem::createNew(const std::u16string& path) {
    if (fails(Step::Create)) return nullptr;
    if (clashes > 0) {
        --clashes;
        files[path] = "someone else's";
        return nullptr;
    }
    if (files.count(path) != 0) return nullptr;
    // The entry exists from here on, still empty, so a save that gives up later has to remove it
    // again.
    files[path] = "";
    created.push_back(path);
    return std::make_unique<MemoryFile>(*this, path);
}

// Runs replaceFile against a double that already holds the target. The double is installed for the
// whole process, so it must be taken out again before the fixture is destroyed.
class ReplaceFileSteps : public ::testing::Test {
  protected:
    const std::u16string target = u"/data/report.txt";
    // The mixed line break would show a save that translated or rewrote the old content instead of
    // leaving it alone.
    const std::string oldBytes = "old bytes\r\nstay as they are";
    // Large enough to go out in more than one write.
    const std::string newBytes = std::string(5u << 19, 'n') + "end";

    void SetUp() override {
        double_.files[target] = oldBytes;
        setFileSystem(&double_);
    }
    // Null puts the system's file system back, so that later tests don't reach the destroyed
    // double.
    void TearDown() override { setFileSystem(nullptr); }

    FlakyFileSystem& files() { return double_; }

  private:
    FlakyFileSystem double_;
};

TEST_F(ReplaceFileSteps, WritesBesideTheTargetAndMovesItOver) {
    ASSERT_EQ(&fileSystem(), &files());
    ASSERT_TRUE(replaceFile(target, newBytes));
    // Comparing the whole map checks two things at once: the target has the new bytes, and the
    // scratch file is gone.
    EXPECT_EQ(files().files, (std::map<std::u16string, std::string>{{target, newBytes}}));
    ASSERT_EQ(files().created.size(), 1u);
    const std::u16string& scratch = files().created[0];
    const std::u16string prefix = u"/data/.report.txt.tnl-";
    EXPECT_EQ(scratch.substr(0, prefix.size()), prefix);
    // Strictly greater, so at least one character must stand between the prefix and the ".tmp"
    // ending; that part is what can differ from one attempt to the next.
    EXPECT_GT(scratch.size(), prefix.size() + 4);
    EXPECT_EQ(scratch.substr(scratch.size() - 4), u".tmp");
    // The failure test below relies on this: with a single write there would be no later one to
    // fail after some bytes had gone out.
    EXPECT_GE(files().writes, 2);
}

TEST_F(ReplaceFileSteps, AnyFailingStepLeavesTheOldFileAndNoOtherFile) {
    // A trial save of the same bytes on a double that fails nowhere. Its write count sets how many
    // write failures are tried, so the test follows any change in the size of the pieces.
    FlakyFileSystem probe;
    setFileSystem(&probe);
    ASSERT_TRUE(replaceFile(target, newBytes));
    const int writesNeeded = probe.writes;
    setFileSystem(&files());

    struct Case {
        Step step;
        int occurrence;
        bool partial;
    };
    std::vector<Case> cases = {
        {Step::Create, 1, false}, {Step::Flush, 1, false}, {Step::Close, 1, false}, {Step::Rename, 1, false}};
    // Each write fails twice over, once taking nothing and once taking half its bytes. If the
    // content takes 3 writes, that makes 6 cases on top of the four steps listed above.
    for (int w = 1; w <= writesNeeded; ++w) {
        cases.push_back({Step::Write, w, false});
        cases.push_back({Step::Write, w, true});
    }
    for (const Case& c : cases) {
        // A fresh double per case, because its counters of used steps are not reset.
        FlakyFileSystem flaky;
        flaky.files[target] = oldBytes;
        flaky.failing = c.step;
        flaky.failOn = c.occurrence;
        flaky.partialWrite = c.partial;
        setFileSystem(&flaky);
        const bool replaced = replaceFile(target, newBytes);
        // Put back before the checks, and before `flaky` goes out of scope, so that the installed
        // pointer does not dangle.
        setFileSystem(&files());
        const auto what = ::testing::Message() << "step " << static_cast<int>(c.step) << " use " << c.occurrence
                                               << (c.partial ? " partial" : "");
        // For the failing create this also shows that it is not taken for a clash: the step fails
        // once, so a second try under another name would have succeeded.
        EXPECT_FALSE(replaced) << what;
        EXPECT_EQ(flaky.files, (std::map<std::u16string, std::string>{{target, oldBytes}})) << what;
    }
}

TEST_F(ReplaceFileSteps, TakesAnotherNameWhenTheFirstIsTaken) {
    // The first two names are refused and the third is made, which leaves three files: the target
    // and the two that took the names.
    files().clashes = 2;
    ASSERT_TRUE(replaceFile(target, "new"));
    EXPECT_EQ(files().files.at(target), "new");
    // The two files that held the names first are someone else's: kept.
    EXPECT_EQ(files().files.size(), 3u);
    for (const auto& [path, bytes] : files().files) {
        if (path != target) {
            EXPECT_EQ(bytes, "someone else's");
        }
    }
}

TEST_F(ReplaceFileSteps, GivesUpWhenEveryNameIsTaken) {
    // The save has to stop after at most 1000 names, since the next create would succeed.
    files().clashes = 1000;
    EXPECT_FALSE(replaceFile(target, "new"));
    EXPECT_EQ(files().files.at(target), oldBytes);
    EXPECT_TRUE(files().created.empty());
}

TEST_F(ReplaceFileSteps, APathWithoutAFolderIsInTheCurrentFolder) {
    // The fixture's target is dropped so that the map can be compared with the one file saved
    // here.
    files().files.clear();
    ASSERT_TRUE(replaceFile(u"plain.txt", "x"));
    ASSERT_EQ(files().created.size(), 1u);
    // The 15 characters are the dot, the 9 of "plain.txt" and the 5 of ".tnl-"; no separator comes
    // before them.
    EXPECT_EQ(files().created[0].substr(0, 15), u".plain.txt.tnl-");
    EXPECT_EQ(files().files, (std::map<std::u16string, std::string>{{u"plain.txt", "x"}}));
}

TEST_F(ReplaceFileSteps, RefusesAPathThatNamesNoFile) {
    // An empty path and two that end in a separator: none has a last part to build a scratch name
    // from, so the refusal must come before any file is made.
    for (const std::u16string path : {u"", u"/data/", u"/"}) {
        EXPECT_FALSE(replaceFile(path, "x")) << utf8FromUtf16(path);
    }
    EXPECT_TRUE(files().created.empty());
}

#ifndef _WIN32

// ---- the real file system ---------------------------------------------------

// A fresh folder per test, removed afterwards.
class RealFolder : public ::testing::Test {
  protected:
    fs::path folder;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tnl-fs-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's
        // own buffer and why `folder` is set afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw for a file system error, so a failed
        // clean-up doesn't hide the result of the test.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    // A trailing separator in `name` survives the join, which the tests of paths such as "sub/"
    // depend on.
    std::u16string path(const std::string& name) const { return utf16FromUtf8((folder / name).string()); }

    // Goes through a set, so the names come out sorted and can be compared with a literal list. It
    // covers one level: a folder appears by name, without its content.
    std::vector<std::string> listing(const fs::path& where) const {
        const std::set<std::string> names = test::namesIn(where);
        return {names.begin(), names.end()};
    }
    std::vector<std::string> listing() const { return listing(folder); }

    // Binary mode keeps line breaks as given. The stream is a temporary, so the file is flushed
    // and closed by the end of the statement.
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    // A missing file reads as an empty string, so a test that expects empty content has to check
    // the listing as well.
    std::string contents(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

using ReplaceFileOnDisk = RealFolder;

TEST_F(ReplaceFileOnDisk, CreatesTheFileWithExactlyTheBytes) {
    // The length is passed because the content holds a zero byte, at which a plain C string would
    // end. The bytes 0xFF and 0x80 are no UTF-8 and must not be converted on the way.
    const std::string bytes("line\r\n\0\xFF\x80 end", 12);
    ASSERT_TRUE(replaceFile(path("new.bin"), bytes));
    EXPECT_EQ(contents("new.bin"), bytes);
    EXPECT_EQ(listing(), std::vector<std::string>{"new.bin"});
}

TEST_F(ReplaceFileOnDisk, ReplacesTheWholeOldFile) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"shorter", "abc"},
        {"empty", ""},
        {"several megabytes", std::string(3u << 20, 'z') + "tail"},
    };
    for (const Case& c : cases) {
        // Each case starts from 5000 old bytes. After a shorter save, any of them left at the end
        // would show that the file had been overwritten in place without being cut.
        put("data.txt", std::string(5000, 'o'));
        ASSERT_TRUE(replaceFile(path("data.txt"), c.bytes)) << c.what;
        EXPECT_EQ(contents("data.txt"), c.bytes) << c.what;
        EXPECT_EQ(listing(), std::vector<std::string>{"data.txt"}) << c.what;
    }
}

TEST_F(ReplaceFileOnDisk, FailsSafelyWhereNoFileCanBeMade) {
    put("plain", "a regular file");
    fs::create_directory(folder / "sub");
    put("sub/inside", "kept");
    struct Case {
        const char* what;
        std::u16string target;
    };
    const Case cases[] = {
        {"missing folder", path("missing/x.txt")},
        {"parent is a regular file", path("plain/x.txt")},
        {"target is a folder", path("sub")},
        {"trailing separator", path("sub/")},
    };
    // The whole tree is compared after each case, so a refusal that changed the wrong file, or
    // left a scratch file in either folder, is found at the case that caused it.
    for (const Case& c : cases) {
        EXPECT_FALSE(replaceFile(c.target, "new bytes")) << c.what;
        EXPECT_EQ(listing(), (std::vector<std::string>{"plain", "sub"})) << c.what;
        EXPECT_EQ(listing(folder / "sub"), std::vector<std::string>{"inside"}) << c.what;
        EXPECT_EQ(contents("plain"), "a regular file") << c.what;
        EXPECT_EQ(contents("sub/inside"), "kept") << c.what;
    }
}

// Works inside the test folder and returns to the old working folder after.
class ReplaceFileInCurrentFolder : public RealFolder {
  protected:
    // The base goes first because it makes the folder. The working folder belongs to the whole
    // process, so the old one is kept for TearDown.
    void SetUp() override {
        RealFolder::SetUp();
        previous_ = fs::current_path();
        fs::current_path(folder);
    }
    // Leaves the folder before the base removes it; otherwise the process would stay in a working
    // folder that no longer exists.
    void TearDown() override {
        fs::current_path(previous_);
        RealFolder::TearDown();
    }

  private:
    fs::path previous_;
};

TEST_F(ReplaceFileInCurrentFolder, WritesAPathWithoutSeparatorHere) {
    put("here.txt", "old");
    ASSERT_TRUE(replaceFile(u"here.txt", "new"));
    EXPECT_EQ(contents("here.txt"), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"here.txt"});
}

using PosixFileSystem = RealFolder;

TEST_F(PosixFileSystem, IsRegularFileOnlyForTheExactPathOfAFile) {
    put("a.txt", "x");
    put(".hidden", "");
    fs::create_directory(folder / "dir");
    fs::create_symlink(folder / "a.txt", folder / "link");
    struct Case {
        std::u16string path;
        bool regular;
    };
    // A link counts as what it leads to. The names with * and ? must be taken literally, since as
    // patterns both would match a.txt. The last path has a zero inside: cut there, as a C string
    // would be, it would wrongly name a.txt.
    const Case cases[] = {
        {path("a.txt"), true},    {path(".hidden"), true},
        {path("link"), true},     {path("dir"), false},
        {path("missing"), false}, {u"", false},
        {path("a.txt/"), false},  {path("*.txt"), false},
        {path("a.tx?"), false},   {path("a.txt") + u'\0' + u"more", false},
    };
    FileSystem& files = systemFileSystem();
    for (const Case& c : cases) EXPECT_EQ(files.isRegularFile(c.path), c.regular) << utf8FromUtf16(c.path);
}

TEST_F(PosixFileSystem, ReadAllGivesTheBytesOrNothing) {
    const std::string bytes("\0\x01\xFE\xFF\r\n", 6);
    put("data", bytes);
    fs::create_directory(folder / "dir");
    FileSystem& files = systemFileSystem();
    EXPECT_EQ(files.readAll(path("data")), std::optional<std::string>(bytes));
    put("empty", "");
    // An empty file gives an empty string, not nullopt, which is kept for what can't be read.
    EXPECT_EQ(files.readAll(path("empty")), std::optional<std::string>(""));
    EXPECT_EQ(files.readAll(path("missing")), std::nullopt);
    EXPECT_EQ(files.readAll(path("dir")), std::nullopt);
}

TEST_F(PosixFileSystem, CreateNewRefusesAnExistingFileAndHonoursTheUmask) {
    FileSystem& files = systemFileSystem();
    put("taken", "mine");
    EXPECT_EQ(files.createNew(path("taken")), nullptr);
    EXPECT_EQ(contents("taken"), "mine");

    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The expected modes are 0666 without the umask's bits: 0666 less 022 gives 0644, less 077
    // gives 0600, and a umask of 0 takes nothing away.
    const Case cases[] = {{022, 0644}, {077, 0600}, {0, 0666}};
    for (const Case& c : cases) {
        // The umask belongs to the whole process, so it is put back straight after the create,
        // before any check can leave the test early.
        const mode_t previous = ::umask(c.umask);
        // The mode is printed in decimal, so 0644 gives "made-420"; it just has to differ from
        // case to case.
        const std::string name = "made-" + std::to_string(c.mode);
        auto file = files.createNew(path(name));
        ::umask(previous);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->write("abc", 3), 3u);
        EXPECT_TRUE(file->flush());
        EXPECT_TRUE(file->close());
        // A second close must report failure and not close the descriptor again, as its number may
        // belong to another file by then.
        EXPECT_FALSE(file->close());
        struct stat info {};
        ASSERT_EQ(::stat((folder / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << "umask " << c.umask;
        EXPECT_EQ(contents(name), "abc");
    }
}

TEST_F(PosixFileSystem, RenameReplacesAndRemoveDeletesOnlyWhatIsThere) {
    FileSystem& files = systemFileSystem();
    put("from", "new");
    put("to", "old");
    EXPECT_TRUE(files.rename(path("from"), path("to")));
    EXPECT_EQ(contents("to"), "new");
    EXPECT_EQ(listing(), std::vector<std::string>{"to"});
    // The source is gone after the first rename, so this one must fail and leave "to" in place for
    // the remove below.
    EXPECT_FALSE(files.rename(path("from"), path("to")));
    EXPECT_TRUE(files.remove(path("to")));
    EXPECT_FALSE(files.remove(path("to")));
    EXPECT_TRUE(listing().empty());
}

// ---- what a save keeps and refuses -------------------------------------------

// The real file system, noting the name of every file a save creates.
class CreationLog final : public FileSystem {
  public:
    // Names are noted before the real call, so attempts that fail are listed too; an empty list
    // shows that a save was refused before it tried to make anything.
    std::vector<std::u16string> created;

    bool isRegularFile(const std::u16string& p) override { return real().isRegularFile(p); }
    std::optional<std::string> readAll(const std::u16string& p) override { return real().readAll(p); }
    std::unique_ptr<WritableFile> createNew(const std::u16string& p) override {
        created.push_back(p);
        return real().createNew(p);
    }
    // The interface has its own version of this call, as of saveTarget and nameLimit:
    // FlakyFileSystem does without all three. They have to be passed on here, or the tests would
    // exercise those versions instead of the system's.
    std::unique_ptr<WritableFile> createReplacement(const std::u16string& p, const std::u16string& model) override {
        created.push_back(p);
        return real().createReplacement(p, model);
    }
    bool rename(const std::u16string& from, const std::u16string& to) override { return real().rename(from, to); }
    bool remove(const std::u16string& p) override { return real().remove(p); }
    SaveTarget saveTarget(const std::u16string& p) override { return real().saveTarget(p); }
    std::size_t nameLimit(const std::u16string& p) override { return real().nameLimit(p); }

  private:
    // Asks for the system's object directly. Through fileSystem() the calls would come back to
    // this log while it is installed, without end.
    static FileSystem& real() { return systemFileSystem(); }
};

// Saves in a real folder while the log records what gets created. The log is installed after the
// folder exists and taken out before the folder is removed.
class SaveKeeps : public RealFolder {
  protected:
    void SetUp() override {
        RealFolder::SetUp();
        setFileSystem(&log);
    }
    void TearDown() override {
        setFileSystem(nullptr);
        RealFolder::TearDown();
    }
    // Uses lstat, so a link is described itself and not followed. A function that returns a value
    // can't use a fatal assertion, so on failure it records the error and returns an all-zero
    // structure.
    struct stat statOf(const fs::path& p) const {
        struct stat info {};
        EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
        return info;
    }
    CreationLog log;
};

TEST_F(SaveKeeps, TheOldFilesModeWhateverTheUmask) {
    const mode_t modes[] = {0600, 0644, 0755, 0664, 0400, 0750};
    for (const mode_t umaskNow : {mode_t{077}, mode_t{022}, mode_t{0}}) {
        for (const mode_t mode : modes) {
            put("f", "old");
            ASSERT_EQ(::chmod((folder / "f").c_str(), mode), 0);
            // Covers just the save and is undone before the assertions. With umask 077 a file made
            // plainly would end as 0600, so an old mode of 0664 can survive only if it is set
            // explicitly.
            const mode_t previous = ::umask(umaskNow);
            const bool saved = replaceFile(path("f"), "new");
            ::umask(previous);
            ASSERT_TRUE(saved);
            EXPECT_EQ(contents("f"), "new");
            EXPECT_EQ(statOf(folder / "f").st_mode & 07777, mode) << std::oct << mode << " umask " << umaskNow;
        }
    }
    // A file that was not there gets the default, as createNew makes it.
    const mode_t previous = ::umask(027);
    // With no old file to copy from, 0666 less the umask 027 gives the 0640 expected below.
    ASSERT_TRUE(replaceFile(path("fresh"), "new"));
    ::umask(previous);
    EXPECT_EQ(statOf(folder / "fresh").st_mode & 07777, mode_t{0640});
}

// Set-user-id and set-group-id survive the save, also as root, whose change
// of owner clears them as anyone's does, so the mode must come after it.
TEST_F(SaveKeeps, TheSetIdBits) {
    for (const mode_t mode : {mode_t{04755}, mode_t{02750}, mode_t{06711}}) {
        put("f", "old");
        // Set-group-id sticks only for a group the process is in: the file's
        // group is made the process's own first.
        ASSERT_EQ(::chown((folder / "f").c_str(), static_cast<uid_t>(-1), ::getegid()), 0);
        // The mode is set after the chown, which may clear the set-id bits.
        ASSERT_EQ(::chmod((folder / "f").c_str(), mode), 0);
        // Checks the setup by itself, so that a system that refuses the bits is not mistaken for a
        // save that lost them.
        ASSERT_EQ(statOf(folder / "f").st_mode & 07777, mode) << std::oct << mode << ": the setup did not take";
        ASSERT_TRUE(replaceFile(path("f"), "new"));
        EXPECT_EQ(contents("f"), "new");
        EXPECT_EQ(statOf(folder / "f").st_mode & 07777, mode) << std::oct << mode;
    }
}

// Until it carries the old file's access, the new file is open to its owner
// only: made 0600, whatever the old file's mode and the umask.
class CreationModes final : public detail::PosixCallWatcher {
  public:
    std::vector<mode_t> modes;
    // Installs itself and keeps the watcher it displaced; the destructor puts that one back.
    // Watchers therefore have to end in the reverse order of their creation, as scoped objects do.
    CreationModes() : replaced_(detail::watchPosixCalls(this)) {}
    ~CreationModes() { detail::watchPosixCalls(replaced_); }
    // A copy would run the destructor's restore a second time, so copying is ruled out.
    CreationModes(const CreationModes&) = delete;
    CreationModes& operator=(const CreationModes&) = delete;
    void synced(const char*) noexcept override {}
    void renamed(const char*, const char*) noexcept override {}
    // Reads the mode through the open descriptor at the moment of creation, before the save can
    // change it. If fstat fails, 07777 is stored, which can't pass for the expected 0600.
    void created(const char*, int fd) noexcept override {
        struct stat info {};
        modes.push_back(::fstat(fd, &info) == 0 ? info.st_mode & 07777 : mode_t{07777});
    }

  private:
    detail::PosixCallWatcher* replaced_;
};

TEST_F(SaveKeeps, TheNewFileIsPrivateUntilItTakesTheOldFilesMode) {
    put("f", "old");
    // The widest case on purpose: with mode 0666 and no umask, nothing but the save itself can
    // narrow the new file to 0600.
    ASSERT_EQ(::chmod((folder / "f").c_str(), 0666), 0);
    const mode_t previous = ::umask(0);
    std::vector<mode_t> modes;
    bool saved = false;
    {
        // The inner block ends the watch as soon as the save is done; the modes are copied out
        // first because they die with the watcher.
        CreationModes watch;
        saved = replaceFile(path("f"), "new");
        modes = watch.modes;
    }
    ::umask(previous);
    ASSERT_TRUE(saved);
    // A list of one entry also shows that the save made a single file.
    EXPECT_EQ(modes, std::vector<mode_t>{0600});
    EXPECT_EQ(statOf(folder / "f").st_mode & 07777, mode_t{0666});
}

TEST_F(SaveKeeps, TheOldFilesOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    put("theirs", "old");
    // The ids need no account behind them, since chown takes plain numbers. Owner first, then
    // mode, as a change of owner can clear mode bits.
    ASSERT_EQ(::chown((folder / "theirs").c_str(), 4321, 8765), 0);
    ASSERT_EQ(::chmod((folder / "theirs").c_str(), 0640), 0);
    ASSERT_TRUE(replaceFile(path("theirs"), "new"));
    const struct stat info = statOf(folder / "theirs");
    EXPECT_EQ(info.st_uid, uid_t{4321});
    EXPECT_EQ(info.st_gid, gid_t{8765});
    EXPECT_EQ(info.st_mode & 07777, mode_t{0640});
    EXPECT_EQ(contents("theirs"), "new");
}

TEST_F(SaveKeeps, SymbolicLinksAndWritesTheirFinalTarget) {
    fs::create_directory(folder / "real");
    fs::create_directory(folder / "links");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it names
        std::string saved;                                       // the name saved to
        std::string target;                                      // the file that must change
        bool targetExists;
    };
    const std::string absolute = (folder / "real" / "data.txt").string();
    const Case cases[] = {
        {"relative link", {{"links/l1", "../real/data.txt"}}, "links/l1", "real/data.txt", true},
        {"absolute link", {{"links/l1", absolute}}, "links/l1", "real/data.txt", true},
        {"chain of links",
         {{"links/l1", "l2"}, {"links/l2", "../real/l3"}, {"real/l3", absolute}},
         "links/l1",
         "real/data.txt",
         true},
        {"dangling link makes the file it names", {{"links/l1", "../real/new.txt"}}, "links/l1", "real/new.txt", false},
    };
    // Both folders are rebuilt for each case, as the cases reuse names such as links/l1 and must
    // not see each other's files.
    for (const Case& c : cases) {
        fs::remove_all(folder / "real");
        fs::remove_all(folder / "links");
        fs::create_directory(folder / "real");
        fs::create_directory(folder / "links");
        if (c.targetExists) put(c.target, "old");
        // The link's text is stored as given, and a relative one is resolved from the link's own
        // folder: links/l1 with "../real/data.txt" leads to real/data.txt.
        for (const auto& [name, names] : c.links) fs::create_symlink(names, folder / name);
        log.created.clear();

        // In the chain, links/l1 leads to links/l2, that to real/l3, and that by an absolute path
        // to real/data.txt. Stopping one step early would replace a link with a regular file,
        // which the checks below would show.
        ASSERT_TRUE(replaceFile(path(c.saved), "new")) << c.what;
        EXPECT_EQ(contents(c.target), "new") << c.what;
        for (const auto& [name, names] : c.links) {
            EXPECT_TRUE(fs::is_symlink(folder / name)) << c.what << ": " << name;
            EXPECT_EQ(fs::read_symlink(folder / name), fs::path(names)) << c.what;
        }
        ASSERT_EQ(log.created.size(), 1u) << c.what;
        // Compares the folders themselves and not their spelling, since a path resolved through
        // links may still contain "..". Being in the target's folder also keeps the final rename
        // within one directory.
        EXPECT_TRUE(
            fs::equivalent(fs::path(utf8FromUtf16(log.created[0])).parent_path(), (folder / c.target).parent_path()))
            << c.what << ": the new file is made beside the final target";
        std::size_t files = 0;
        // symlink_status does not follow links, so they aren't counted as the files they name. One
        // regular file must remain, the target; a scratch file left behind would make it two.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files += entry.symlink_status().type() == fs::file_type::regular;
        EXPECT_EQ(files, 1u) << c.what;
    }
}

// Pins a choice kept on purpose, so it passed before the save learnt links:
// replacing in one step wins over the hard link, whose other name keeps the
// old content.
TEST_F(SaveKeeps, AtomicReplacementOverAHardLinksSharedContent) {
    put("one", "old");
    // Both names share one file at first. The save moves a new file onto "one", so "two" is left
    // as the only name of the old one.
    fs::create_hard_link(folder / "one", folder / "two");
    ASSERT_TRUE(replaceFile(path("one"), "new"));
    EXPECT_EQ(contents("one"), "new");
    EXPECT_EQ(contents("two"), "old");
    EXPECT_EQ(listing(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(SaveKeeps, NothingOfATargetThatIsNoRegularFile) {
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "dir");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = (folder / "sock").string();
    // Strictly less, which leaves room for the closing zero; sun_path is short, so a long
    // temporary folder could exceed it. The structure starts zeroed, so the copy needs no
    // terminator of its own.
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    std::copy(sockPath.begin(), sockPath.end(), address.sun_path);
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Device nodes of their own, so that a save that went wrong could only
    // ever replace these and never the system's.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make device nodes";
    ASSERT_EQ(::mknod((folder / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((folder / "full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)), 0);
    fs::create_symlink("null", folder / "to-null");
    // Two links that name each other, so resolving either one has to end in an error instead of
    // running forever.
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    struct Case {
        const char* what;
        fs::path target;
        fs::file_type kind;
    };
    const Case cases[] = {
        {"the null device", folder / "null", fs::file_type::character},
        {"the full device", folder / "full", fs::file_type::character},
        {"FIFO", folder / "fifo", fs::file_type::fifo},
        {"socket", folder / "sock", fs::file_type::socket},
        {"folder", folder / "dir", fs::file_type::directory},
        {"link to a device", folder / "to-null", fs::file_type::character},
        {"loop of links", folder / "loop-a", fs::file_type::symlink},
    };
    const std::vector<std::string> before = listing();
    for (const Case& c : cases) {
        log.created.clear();
        EXPECT_FALSE(replaceFile(utf16FromUtf8(c.target.string()), "new")) << c.what;
        // The refusal must come before a scratch file is made, not from a rename that fails later.
        EXPECT_TRUE(log.created.empty()) << c.what;
        std::error_code ec;
        // The kind is read after the save to show that the target was not swapped for a regular
        // file. For the loop, following the links would just give an error, so the link itself is
        // examined; the link to a device is followed and must still reach a device.
        EXPECT_EQ(c.kind == fs::file_type::symlink ? fs::symlink_status(c.target, ec).type()
                                                   : fs::status(c.target, ec).type(),
                  c.kind)
            << c.what;
    }
    ::close(sock);
    EXPECT_EQ(listing(), before);
}

TEST_F(SaveKeeps, AnyNameUpToTheFoldersLimit) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    // Keeps the subtractions below from wrapping around, as the sizes are unsigned.
    ASSERT_GT(limit, 30);
    const auto max = static_cast<std::size_t>(limit);
    std::string twoByte;  // U+00E9, two bytes each
    while (twoByte.size() + 2 <= max) twoByte += "\xC3\xA9";
    std::string fourByte;  // U+1F600, a surrogate pair in UTF-16
    while (fourByte.size() + 4 <= max) fourByte += "\xF0\x9F\x98\x80";
    // With a limit of 255 bytes the loop stops at 252; dropping one character gives 248, and "abc"
    // makes 251.
    fourByte.resize(fourByte.size() - 4);
    fourByte += "abc";  // one byte short of a whole character at the limit
    const std::string names[] = {std::string(max - 26, 'a'),
                                 std::string(max - 25, 'b'),
                                 std::string(max - 1, 'c'),
                                 std::string(max, 'd'),
                                 twoByte,
                                 fourByte};
    for (const std::string& name : names) {
        // The first pass creates the file and the second replaces it, as the scratch name has to
        // fit in both cases.
        for (const bool existing : {false, true}) {
            if (existing) put(name, "old");
            log.created.clear();
            ASSERT_TRUE(replaceFile(path(name), "new")) << name.size() << " bytes";
            EXPECT_EQ(contents(name), "new");
            EXPECT_EQ(listing(), std::vector<std::string>{name});
            ASSERT_EQ(log.created.size(), 1u);
            const std::string scratch = fs::path(utf8FromUtf16(log.created[0])).filename().string();
            // The usual scratch form adds at least 11 bytes to the name: a dot, ".tnl-", one
            // character or more, and ".tmp". For a name at the limit, the save therefore has to
            // shorten the part it takes from the target.
            EXPECT_LE(scratch.size(), max);
            EXPECT_EQ(scratch.front(), '.');
            // Whole characters only: the name reads back as the same UTF-16.
            EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(scratch)), scratch);
            // Cleared so that the listing of the next round can be compared with a single name.
            fs::remove(folder / name);
        }
    }
}

// The fsync and rename calls of the real file system, in order, for as long
// as it lives.
class CallLog final : public detail::PosixCallWatcher {
  public:
    struct Call {
        std::string name, path, to;
        // Lets a whole list of calls be compared at once, order included.
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;

    CallLog() : replaced_(detail::watchPosixCalls(this)) {}
    ~CallLog() { detail::watchPosixCalls(replaced_); }
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;

    // An fsync has one path, so `to` stays empty, and the expected entries must leave it empty
    // too.
    void synced(const char* path) noexcept override { calls.push_back({"fsync", path, ""}); }
    void renamed(const char* from, const char* to) noexcept override { calls.push_back({"rename", from, to}); }

  private:
    detail::PosixCallWatcher* replaced_;
};

// The new file's data reaches the device before its name replaces the old
// file, and the folder's entries after: a crash in between leaves either the
// whole old file or the whole new one.
TEST_F(PosixFileSystem, SaveSyncsTheNewFileBeforeRenamingItOverTheTarget) {
    put("t.txt", "old");
    const std::string target = (folder / "t.txt").string();
    // Made after the old file is in place and limited to this test, so it sees the calls of the
    // one save.
    CallLog log;
    ASSERT_TRUE(replaceFile(path("t.txt"), "new"));
    // Fatal, because the next line reads the second entry.
    ASSERT_EQ(log.calls.size(), 3u);
    const std::string scratch = log.calls[1].path;
    EXPECT_NE(scratch, target);
    EXPECT_EQ(fs::path(scratch).parent_path(), folder);
    // The scratch name isn't known beforehand, so it is taken from the rename. That the first
    // fsync names the same file is what the comparison then proves.
    const std::vector<CallLog::Call> expected = {
        {"fsync", scratch, ""}, {"rename", scratch, target}, {"fsync", folder.string(), ""}};
    EXPECT_EQ(log.calls, expected);
    EXPECT_EQ(contents("t.txt"), "new");
}

TEST_F(PosixFileSystem, ReadsOnlyRegularFilesUpToTheirSizeAtOpen) {
    FileSystem& files = systemFileSystem();
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Without O_NONBLOCK the open of a FIFO without a writer never returns.
    EXPECT_EQ(files.readAll(path("fifo")), std::nullopt);
    // Both ways of reading have to turn the FIFO down without waiting for a writer.
    EXPECT_EQ(files.readUpTo(path("fifo"), '\0'), std::nullopt);
    EXPECT_EQ(files.readAll(u"/dev/zero"), std::nullopt);
    // A file of the /proc kind says it is empty and then gives bytes without
    // end: what the size said is what is read.
    EXPECT_EQ(files.readAll(u"/proc/self/status"), std::optional<std::string>(""));

    // Ten bytes with zeros at positions 4 and 9; the length is given because a C string would end
    // at the first.
    const std::string bytes("text\0more\0", 10);
    put("zero", bytes);
    // The stop byte is part of the result: four letters and the zero make 5. If the byte doesn't
    // occur, as with '#' next, the whole file comes back.
    EXPECT_EQ(files.readUpTo(path("zero"), '\0'), std::optional<std::string>(std::string("text\0", 5)));
    EXPECT_EQ(files.readUpTo(path("zero"), '#'), std::optional<std::string>(bytes));
    // The first zero byte past the first piece of a read.
    const std::string big = std::string(3u << 20, 'z') + '\0' + "tail";
    put("big", big);
    // The shift binds tighter than the bar, so this is 3145728 with the lowest bit set, 3145729:
    // all the z's and the zero byte, but none of "tail".
    EXPECT_EQ(files.readUpTo(path("big"), '\0'), std::optional<std::string>(big.substr(0, 3u << 20 | 1)));
    EXPECT_EQ(files.readAll(path("big")), std::optional<std::string>(big));
}

#endif  // _WIN32

#ifdef _WIN32

// ---- the real file system on Windows ------------------------------------------

class WindowsFolder : public ::testing::Test {
  protected:
    fs::path folder;

    void SetUp() override {
        folder = fs::temp_directory_path() / ("tnl-fs-" + std::to_string(std::random_device{}()));
        // create_directories returns true just when it made something, so a random name that is
        // already taken fails here instead of sharing a folder.
        ASSERT_TRUE(fs::create_directories(folder));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::vector<std::string> listing(const fs::path& where) const {
        const std::set<std::string> names = test::namesIn(where);
        return {names.begin(), names.end()};
    }
    std::vector<std::string> listing() const { return listing(folder); }
};

using WindowsFileSystem = WindowsFolder;

TEST_F(WindowsFileSystem, NamesWin32WouldShortenAreRefusedEverywhere) {
    const std::u16string victim = (folder / "victim.txt").u16string();
    ASSERT_TRUE(replaceFile(victim, "old"));
    fs::create_directory(folder / "sub");
    // Win32 drops dots and spaces at the end of a name, so these would silently reach victim.txt
    // or the folder "sub". The last two have the ending on a folder in the middle of the path.
    const std::u16string cases[] = {victim + u".", victim + u" ", victim + u". .",
                                    (folder / "sub.").u16string() + u"\\inside.txt",
                                    (folder / "sub ").u16string() + u"\\inside.txt"};
    FileSystem& files = systemFileSystem();
    for (const std::u16string& name : cases) {
        const std::string shown = utf8FromUtf16(name);
        EXPECT_FALSE(replaceFile(name, "new")) << shown;
        EXPECT_FALSE(files.isRegularFile(name)) << shown;
        EXPECT_EQ(files.readAll(name), std::nullopt) << shown;
    }
    EXPECT_EQ(files.readAll(victim), std::optional<std::string>("old"));
    // Shows that no refused name made an entry of its own, in a shortened form or otherwise.
    EXPECT_EQ(listing(), (std::vector<std::string>{"sub", "victim.txt"}));
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
}

// Wine does not enforce the 260-character limit, so under Wine this passes
// with or without the long form; it proves the long form on Windows itself.
TEST_F(WindowsFileSystem, APathNearTheLimitSavesThroughTheLongForm) {
    // A folder deep enough that the target's full path is 259 characters,
    // the most the plain form takes; the new file beside it is longer.
    fs::path deep = folder;
    while (deep.native().size() < 200) deep /= std::string(20, 'd');
    ASSERT_TRUE(fs::create_directories(deep));
    // MAX_PATH counts the closing zero, so 259 characters remain, less the folder and one
    // separator. A folder of 210 characters gives 260 - 1 - 210 - 1 = 48, and 210 + 1 + 48 is 259.
    const std::size_t room = MAX_PATH - 1 - deep.native().size() - 1;
    const fs::path target = deep / std::string(room, 'n');
    ASSERT_EQ(target.native().size(), std::size_t{MAX_PATH - 1});
    // The first round creates the file and the second replaces it; each must leave a single file
    // in the folder.
    for (const char* bytes : {"first", "second"}) {
        ASSERT_TRUE(replaceFile(target.u16string(), bytes)) << bytes;
        EXPECT_EQ(systemFileSystem().readAll(target.u16string()), std::optional<std::string>(bytes));
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(deep)) entries += entry.is_regular_file();
        EXPECT_EQ(entries, 1u);
    }
}

TEST_F(WindowsFileSystem, ReplacingKeepsTheOldFilesAttributes) {
    const std::u16string target = (folder / "kept.txt").u16string();
    ASSERT_TRUE(replaceFile(target, "old"));
    const DWORD marked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    // Set on the old file, so the new one can have the hidden mark just by taking it over.
    ASSERT_TRUE(SetFileAttributesW(win32::wide(target), marked));
    ASSERT_TRUE(replaceFile(target, "new"));
    const DWORD attributes = GetFileAttributesW(win32::wide(target));
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(systemFileSystem().readAll(target), std::optional<std::string>("new"));
    EXPECT_EQ(listing(), std::vector<std::string>{"kept.txt"});
}

// Relative names of every shape replace an existing file as absolute ones do.
TEST_F(WindowsFileSystem, RelativeNamesReplaceAnExistingFile) {
    fs::create_directory(folder / "sub");
    const fs::path here = fs::current_path();
    // Changes the folder of the whole process. The checks in the loop are non-fatal, so the way
    // back below is reached even when one fails, and TearDown does not have to remove the current
    // folder.
    fs::current_path(folder);
    // The first two differ in case and name one file, so six names end as five files: two in the
    // folder and three in "sub".
    const std::u16string names[] = {u"victim.txt",      u"VICTIM.TXT",    u"sub/v.txt",
                                    u"sub//double.txt", u"sub\\back.txt", u".\\dot.txt"};
    for (const std::u16string& name : names) {
        SCOPED_TRACE(utf8FromUtf16(name));
        EXPECT_TRUE(replaceFile(name, "first"));
        EXPECT_TRUE(replaceFile(name, "second")) << utf8FromUtf16(lastFileFailure().message());
        EXPECT_EQ(systemFileSystem().readAll(name), std::optional<std::string>("second"));
    }
    fs::current_path(here);
    // Names compare without case, as the file system does.
    const auto lowered = [](std::vector<std::string> found) {
        for (std::string& name : found)
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        // Sorted after the change of case, since capitals come first in byte order: "VICTIM.TXT"
        // would stand before "dot.txt", but "victim.txt" stands after it.
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_EQ(lowered(listing()), (std::vector<std::string>{"dot.txt", "sub", "victim.txt"}));
    EXPECT_EQ(lowered(listing(folder / "sub")), (std::vector<std::string>{"back.txt", "double.txt", "v.txt"}));
}

// A target another program holds open without delete sharing cannot be
// replaced: refused before anything is made, so no temporary file is left.
TEST_F(WindowsFileSystem, ATargetHeldWithoutDeleteSharingIsRefusedCleanly) {
    const std::u16string target = (folder / "held.txt").u16string();
    ASSERT_TRUE(replaceFile(target, "old"));
    // Reading and writing are shared but deletion is not, and replacing a file by a rename over it
    // needs that share.
    const HANDLE held = CreateFileW(win32::wide(target), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Repeated so that scratch files piling up from refused saves would show in the listing below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(replaceFile(target, "new"));
        EXPECT_EQ(lastFileFailure().step, FileFailure::Step::target);
        EXPECT_EQ(lastFileFailure().systemCode, static_cast<int>(ERROR_SHARING_VIOLATION));
    }
    CloseHandle(held);
    EXPECT_EQ(systemFileSystem().readAll(target), std::optional<std::string>("old"));
    EXPECT_EQ(listing(), std::vector<std::string>{"held.txt"});
    // The same save succeeds once the handle is closed, so the refusals came from the handle and
    // not from the name.
    EXPECT_TRUE(replaceFile(target, "new"));
}

// "name:stream" names a stream inside a file, which no save or load may reach.
TEST_F(WindowsFileSystem, AlternateStreamsAreRefused) {
    const std::u16string victim = (folder / "victim.txt").u16string();
    ASSERT_TRUE(replaceFile(victim, "old"));
    // "::$DATA" is another spelling of the file's own content, so a save through it would hit
    // victim.txt itself. The last name uses the long-path prefix, whose colon must not be mistaken
    // for that of a stream, nor hide one.
    for (const std::u16string& name :
         {victim + u":hidden", victim + u":hidden:$DATA", victim + u"::$DATA", u"\\\\?\\" + victim + u":hidden"}) {
        SCOPED_TRACE(utf8FromUtf16(name));
        EXPECT_FALSE(replaceFile(name, "new"));
        EXPECT_EQ(lastFileFailure().step, FileFailure::Step::target);
        EXPECT_FALSE(systemFileSystem().isRegularFile(name));
        EXPECT_EQ(systemFileSystem().readAll(name), std::nullopt);
    }
    EXPECT_EQ(systemFileSystem().readAll(victim), std::optional<std::string>("old"));
    EXPECT_EQ(listing(), std::vector<std::string>{"victim.txt"});
}

TEST_F(WindowsFileSystem, DevicesAreNeitherReadNorReplaced) {
    FileSystem& files = systemFileSystem();
    // NUL names a device from any folder, so a save that accepted it would lose the bytes and
    // still look successful.
    EXPECT_FALSE(replaceFile(u"NUL", "new"));
    EXPECT_EQ(files.readAll(u"NUL"), std::nullopt);
    EXPECT_FALSE(replaceFile(folder.u16string(), "new"));
    EXPECT_TRUE(listing().empty());
}

#endif  // _WIN32

TEST(FileSystemSeam, NullRestoresTheSystemFileSystem) {
    FlakyFileSystem flaky;
    // Compared by address: the installed object itself must come back, and null has to mean the
    // system's one and not none at all. The reset also comes before `flaky` is destroyed.
    setFileSystem(&flaky);
    EXPECT_EQ(&fileSystem(), &flaky);
    setFileSystem(nullptr);
    EXPECT_EQ(&fileSystem(), &systemFileSystem());
}

}  // namespace
}  // namespace tnl
