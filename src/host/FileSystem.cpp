// The file-system seam and the one safe way to write a file. replaceFile is
// built only on the FileSystem interface, so every step it takes (create,
// each write, flush, close, rename) can be made to fail by a test double, and
// each failure must leave the target as it was with no new file beside it.
#include <tarnel/host/FileSystem.h>

#include <algorithm>
#include <atomic>
#include <random>

namespace tnl {

namespace {

std::atomic<FileSystem*> installedFileSystem{nullptr};

// Writes go out in pieces of this size, so a huge save never asks the system
// for one write larger than it accepts in one call.
constexpr std::size_t kWritePiece = 1u << 20;
constexpr int kNameAttempts = 8;

std::size_t lastSeparator(std::u16string_view path) noexcept {
#ifdef _WIN32
    return path.find_last_of(u"\\/");
#else
    return path.rfind(u'/');
#endif
}

// "." + name + ".tnl-" + 16 hexadecimal digits + ".tmp" in the target's
// folder: hidden on POSIX, and not a name a user file is likely to carry.
std::u16string scratchNameFor(std::u16string_view path, std::uint64_t tag) {
    const std::size_t separator = lastSeparator(path);
    const std::size_t nameStart = separator == std::u16string_view::npos ? 0 : separator + 1;
    std::u16string scratch(path.substr(0, nameStart));
    scratch += u'.';
    scratch += path.substr(nameStart);
    scratch += u".tnl-";
    for (int shift = 60; shift >= 0; shift -= 4) scratch += u"0123456789abcdef"[(tag >> shift) & 0xFu];
    scratch += u".tmp";
    return scratch;
}

// Drawn afresh from the system's entropy for every file. A seeded engine would
// hand every process forked after a save the same sequence of names; the files
// that killed saves leave behind would then take those names one by one until
// no save in such a process could find a free one.
std::uint64_t randomTag() {
    std::random_device entropy;
    return (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
}

bool writeAll(WritableFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), kWritePiece);
        if (file.write(bytes.data(), piece) != piece) return false;
        bytes.remove_prefix(piece);
    }
    return true;
}

}  // namespace

FileSystem& fileSystem() {
    FileSystem* const fs = installedFileSystem.load(std::memory_order_acquire);
    return fs != nullptr ? *fs : systemFileSystem();
}

void setFileSystem(FileSystem* fs) noexcept { installedFileSystem.store(fs, std::memory_order_release); }

bool replaceFile(const std::u16string& path, std::string_view bytes) {
    const std::size_t separator = lastSeparator(path);
    if (path.empty() || separator + 1 == path.size()) return false;  // no file name

    FileSystem& fs = fileSystem();
    std::u16string scratch;
    std::unique_ptr<WritableFile> file;
    // A failed create is retried under a new name only when the old name was
    // taken; any other failure (no such folder, no right to write) is final.
    for (int attempt = 0; attempt < kNameAttempts && file == nullptr; ++attempt) {
        scratch = scratchNameFor(path, randomTag());
        file = fs.createNew(scratch);
        if (file == nullptr && !fs.isRegularFile(scratch)) return false;
    }
    if (file == nullptr) return false;

    bool written = writeAll(*file, bytes);
    written = written && file->flush();
    written = file->close() && written;
    file.reset();
    if (written && fs.rename(scratch, path)) return true;
    fs.remove(scratch);
    return false;
}

}  // namespace tnl
