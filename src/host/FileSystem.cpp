// The file-system seam and the one safe way to write a file. replaceFile is
// built only on the FileSystem interface, so every step it takes (finding the
// target, create, each write, flush, close, rename) can be made to fail by a
// test double, and each failure must leave the target as it was with no new
// file beside it, std::bad_alloc included.
#include <tarnel/host/FileSystem.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <random>
#include <string_view>

#include "host/FileFailureNote.h"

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

constexpr std::u16string_view kScratchMark = u".tnl-";
constexpr std::u16string_view kScratchEnd = u".tmp";
constexpr std::size_t kTagDigits = 16;

constexpr bool isHighSurrogate(char16_t c) noexcept {
    return c >= 0xD800 && c < 0xDC00;
}
constexpr bool isLowSurrogate(char16_t c) noexcept {
    return c >= 0xDC00 && c < 0xE000;
}

// The length of `text` in the units of the system's file names.
std::size_t nativeLength(std::u16string_view text) noexcept {
#ifdef _WIN32
    return text.size();
#else
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
#endif
}

// The longest start of `name` no longer than `limit` native units, never
// ending between the two halves of a surrogate pair.
std::u16string_view fittingStart(std::u16string_view name, std::size_t limit) noexcept {
    while (!name.empty() && nativeLength(name) > limit) {
        name.remove_suffix(1);
        if (!name.empty() && isHighSurrogate(name.back())) name.remove_suffix(1);
    }
    return name;
}

// "." + name + ".tnl-" + 16 hexadecimal digits + ".tmp" in the target's
// folder: hidden on POSIX, and not a name a user file is likely to carry. The
// part taken from the target's name is cut short where the whole would pass
// the folder's name limit; the random tag keeps the shortened names apart.
std::u16string scratchNameFor(std::u16string_view path, std::uint64_t tag, std::size_t nameLimit) {
    const std::size_t separator = lastSeparator(path);
    const std::size_t nameStart = separator == std::u16string_view::npos ? 0 : separator + 1;
    const std::size_t added = 1 + kScratchMark.size() + kTagDigits + kScratchEnd.size();
    const std::size_t room = nameLimit > added ? nameLimit - added : 0;
    std::u16string scratch(path.substr(0, nameStart));
    scratch += u'.';
    scratch += fittingStart(path.substr(nameStart), room);
    scratch += kScratchMark;
    for (int shift = 60; shift >= 0; shift -= 4) scratch += u"0123456789abcdef"[(tag >> shift) & 0xFu];
    scratch += kScratchEnd;
    return scratch;
}

// Removes the new file unless the save has moved it over the target. Runs on
// every way out of a save, std::bad_alloc included, and allocates only when
// the file cannot remove itself.
class ScratchRemoval {
  public:
    ScratchRemoval(FileSystem& fs, const std::u16string& scratch, WritableFile& file) noexcept
        : fs_(fs), scratch_(scratch), file_(file) {}
    ~ScratchRemoval() {
        if (!armed_ || file_.discard()) return;
        try {
            fs_.remove(scratch_);
        } catch (const std::bad_alloc&) {
            // Out of memory even for the name, during the unwinding of another
            // failure: a destructor cannot report it, and the save has failed.
        }
    }
    ScratchRemoval(const ScratchRemoval&) = delete;
    ScratchRemoval& operator=(const ScratchRemoval&) = delete;
    void disarm() noexcept { armed_ = false; }

  private:
    FileSystem& fs_;
    const std::u16string& scratch_;
    WritableFile& file_;
    bool armed_ = true;
};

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

void setFileSystem(FileSystem* fs) noexcept {
    installedFileSystem.store(fs, std::memory_order_release);
}

bool replaceFile(const std::u16string& path, std::string_view bytes) {
    using Step = FileFailure::Step;
    detail::beginFileOperation(path, Step::target);
    const std::size_t separator = lastSeparator(path);
    if (path.empty() || separator + 1 == path.size()) {
        detail::failFileStep(Step::target, u"the path names no file");
        return false;
    }

    FileSystem& fs = fileSystem();
    const SaveTarget target = fs.saveTarget(path);
    if (target.kind == SaveTarget::Kind::refused) {
        detail::failFileStep(Step::target, u"the target is no regular file a save may replace");
        return false;
    }
    const std::size_t nameLimit = fs.nameLimit(target.path);
    std::u16string scratch;
    std::unique_ptr<WritableFile> file;
    // A failed create is retried under a new name only when the old name was
    // taken; any other failure (no such folder, no right to write) is final.
    for (int attempt = 0; attempt < kNameAttempts && file == nullptr; ++attempt) {
        scratch = scratchNameFor(target.path, randomTag(), nameLimit);
        detail::enterFileStep(Step::create);
        file = target.kind == SaveTarget::Kind::regular ? fs.createReplacement(scratch, target.path)
                                                        : fs.createNew(scratch);
        if (file != nullptr) break;
        detail::failFileStep(Step::create, u"the new file beside the target could not be made");
        if (!fs.isRegularFile(scratch)) return false;
    }
    if (file == nullptr) return false;

    ScratchRemoval removal(fs, scratch, *file);
    detail::enterFileStep(Step::write);
    if (!writeAll(*file, bytes)) {
        detail::failFileStep(Step::write, u"fewer bytes were written than the file holds");
        file->close();
        return false;
    }
    detail::enterFileStep(Step::flush);
    if (!file->flush()) {
        detail::failFileStep(Step::flush, u"the written bytes could not be pushed to the device");
        file->close();
        return false;
    }
    detail::enterFileStep(Step::close);
    if (!file->close()) {
        detail::failFileStep(Step::close, u"closing the new file failed");
        return false;
    }
    detail::enterFileStep(Step::replace);
    if (!fs.rename(scratch, target.path)) {
        detail::failFileStep(Step::replace, u"the new file could not be moved over the target");
        return false;
    }
    removal.disarm();
    detail::fileOperationSucceeded();
    return true;
}

}  // namespace tnl
