// Tests of the file layer: replaceFile against the real file system (new
// file, replaced file, no stray file, safe failure where no file can be made)
// and against an in-memory double that fails one step at a time, plus the
// POSIX file system's own operations.
#include <tarnel/host/FileSystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <tarnel/value/Unicode.h>

namespace tnl {
namespace {

namespace fs = std::filesystem;

// ---- replaceFile on an in-memory double -------------------------------------

enum class Step { Create, Write, Flush, Close, Rename };

// Files in a map; the `failOn`-th use of the `failing` step fails. A failing
// write may still have written part of its bytes, as a real one can.
class FlakyFileSystem final : public FileSystem {
public:
    std::map<std::u16string, std::string> files;
    std::optional<Step> failing;
    int failOn = 1;
    bool partialWrite = false;
    int clashes = 0;  // creates that find their name taken by someone else's file
    std::vector<std::u16string> created;
    int writes = 0;

    bool fails(Step step) { return failing == step && ++seen_[static_cast<int>(step)] == failOn; }

    bool isRegularFile(const std::u16string& path) override { return files.count(path) != 0; }
    std::optional<std::string> readAll(const std::u16string& path) override {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override;
    bool rename(const std::u16string& from, const std::u16string& to) override {
        if (fails(Step::Rename)) return false;
        const auto found = files.find(from);
        if (found == files.end()) return false;
        std::string bytes = std::move(found->second);
        files.erase(found);
        files[to] = std::move(bytes);
        return true;
    }
    bool remove(const std::u16string& path) override { return files.erase(path) != 0; }

private:
    int seen_[5] = {};
};

class MemoryFile final : public WritableFile {
public:
    MemoryFile(FlakyFileSystem& owner, std::u16string path) : owner_(owner), path_(std::move(path)) {}

    std::size_t write(const char* data, std::size_t size) override {
        ++owner_.writes;
        if (!open_) return 0;
        const std::size_t done = owner_.fails(Step::Write) ? (owner_.partialWrite ? size / 2 : 0) : size;
        owner_.files[path_].append(data, done);
        return done;
    }
    bool flush() override { return open_ && !owner_.fails(Step::Flush); }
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

std::unique_ptr<WritableFile> FlakyFileSystem::createNew(const std::u16string& path) {
    if (fails(Step::Create)) return nullptr;
    if (clashes > 0) {
        --clashes;
        files[path] = "someone else's";
        return nullptr;
    }
    if (files.count(path) != 0) return nullptr;
    files[path] = "";
    created.push_back(path);
    return std::make_unique<MemoryFile>(*this, path);
}

class ReplaceFileSteps : public ::testing::Test {
protected:
    const std::u16string target = u"/data/report.txt";
    const std::string oldBytes = "old bytes\r\nstay as they are";
    // Large enough to go out in more than one write.
    const std::string newBytes = std::string(5u << 19, 'n') + "end";

    void SetUp() override {
        double_.files[target] = oldBytes;
        setFileSystem(&double_);
    }
    void TearDown() override { setFileSystem(nullptr); }

    FlakyFileSystem& files() { return double_; }

private:
    FlakyFileSystem double_;
};

TEST_F(ReplaceFileSteps, WritesBesideTheTargetAndMovesItOver) {
    ASSERT_EQ(&fileSystem(), &files());
    ASSERT_TRUE(replaceFile(target, newBytes));
    EXPECT_EQ(files().files, (std::map<std::u16string, std::string>{{target, newBytes}}));
    ASSERT_EQ(files().created.size(), 1u);
    const std::u16string& scratch = files().created[0];
    const std::u16string prefix = u"/data/.report.txt.tnl-";
    EXPECT_EQ(scratch.substr(0, prefix.size()), prefix);
    EXPECT_GT(scratch.size(), prefix.size() + 4);
    EXPECT_EQ(scratch.substr(scratch.size() - 4), u".tmp");
    EXPECT_GE(files().writes, 2);
}

TEST_F(ReplaceFileSteps, AnyFailingStepLeavesTheOldFileAndNoOtherFile) {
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
    std::vector<Case> cases = {{Step::Create, 1, false}, {Step::Flush, 1, false},
                               {Step::Close, 1, false},  {Step::Rename, 1, false}};
    for (int w = 1; w <= writesNeeded; ++w) {
        cases.push_back({Step::Write, w, false});
        cases.push_back({Step::Write, w, true});
    }
    for (const Case& c : cases) {
        FlakyFileSystem flaky;
        flaky.files[target] = oldBytes;
        flaky.failing = c.step;
        flaky.failOn = c.occurrence;
        flaky.partialWrite = c.partial;
        setFileSystem(&flaky);
        const bool replaced = replaceFile(target, newBytes);
        setFileSystem(&files());
        const auto what = ::testing::Message() << "step " << static_cast<int>(c.step) << " use " << c.occurrence
                                               << (c.partial ? " partial" : "");
        EXPECT_FALSE(replaced) << what;
        EXPECT_EQ(flaky.files, (std::map<std::u16string, std::string>{{target, oldBytes}})) << what;
    }
}

TEST_F(ReplaceFileSteps, TakesAnotherNameWhenTheFirstIsTaken) {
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
    files().clashes = 1000;
    EXPECT_FALSE(replaceFile(target, "new"));
    EXPECT_EQ(files().files.at(target), oldBytes);
    EXPECT_TRUE(files().created.empty());
}

TEST_F(ReplaceFileSteps, APathWithoutAFolderIsInTheCurrentFolder) {
    files().files.clear();
    ASSERT_TRUE(replaceFile(u"plain.txt", "x"));
    ASSERT_EQ(files().created.size(), 1u);
    EXPECT_EQ(files().created[0].substr(0, 15), u".plain.txt.tnl-");
    EXPECT_EQ(files().files, (std::map<std::u16string, std::string>{{u"plain.txt", "x"}}));
}

TEST_F(ReplaceFileSteps, RefusesAPathThatNamesNoFile) {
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
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

    std::u16string path(const std::string& name) const { return utf16FromUtf8((folder / name).string()); }

    std::vector<std::string> listing(const fs::path& where) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> listing() const { return listing(folder); }

    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

using ReplaceFileOnDisk = RealFolder;

TEST_F(ReplaceFileOnDisk, CreatesTheFileWithExactlyTheBytes) {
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
    void SetUp() override {
        RealFolder::SetUp();
        previous_ = fs::current_path();
        fs::current_path(folder);
    }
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
    const Case cases[] = {
        {path("a.txt"), true},
        {path(".hidden"), true},
        {path("link"), true},
        {path("dir"), false},
        {path("missing"), false},
        {u"", false},
        {path("a.txt/"), false},
        {path("*.txt"), false},
        {path("a.tx?"), false},
        {path("a.txt") + u'\0' + u"more", false},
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
    const Case cases[] = {{022, 0644}, {077, 0600}, {0, 0666}};
    for (const Case& c : cases) {
        const mode_t previous = ::umask(c.umask);
        const std::string name = "made-" + std::to_string(c.mode);
        auto file = files.createNew(path(name));
        ::umask(previous);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->write("abc", 3), 3u);
        EXPECT_TRUE(file->flush());
        EXPECT_TRUE(file->close());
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
    EXPECT_FALSE(files.rename(path("from"), path("to")));
    EXPECT_TRUE(files.remove(path("to")));
    EXPECT_FALSE(files.remove(path("to")));
    EXPECT_TRUE(listing().empty());
}

#endif  // _WIN32

TEST(FileSystemSeam, NullRestoresTheSystemFileSystem) {
    FlakyFileSystem flaky;
    setFileSystem(&flaky);
    EXPECT_EQ(&fileSystem(), &flaky);
    setFileSystem(nullptr);
    EXPECT_EQ(&fileSystem(), &systemFileSystem());
}

}  // namespace
}  // namespace tnl
