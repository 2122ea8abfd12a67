// The real file system on POSIX: plain system calls on the paths of
// FileName.h (UTF-8, with each byte that is no UTF-8 carried as a lone
// surrogate), so that every name the system holds is reached exactly. A path
// that cannot name a file here (empty, holding a NUL, or a lone surrogate no
// byte stands for) fails every operation instead of naming another file.
// Each failing system call notes its errno for lastFileFailure. Reads open once, without
// blocking, and read only what fstat of that descriptor calls a regular file;
// saves follow symbolic links and copy mode and owner onto the new file.
// Each create, write, fsync, rename and removal a save makes is told to the
// watcher of PosixCallWatch.h, so that a test can see the order the calls
// came in.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tarnel/host/FileName.h>
#include <tarnel/host/FileSystem.h>
#include "host/FileFailureNote.h"
#include "host/ReadInPieces.h"
#include "host/posix/PosixCallWatch.h"

namespace tnl {

namespace {

std::atomic<detail::PosixCallWatcher*> callWatcher{nullptr};

void noteSynced(const char* path) noexcept {
    if (detail::PosixCallWatcher* w = callWatcher.load(std::memory_order_acquire)) w->synced(path);
}

void noteRemoved(const char* path) noexcept {
    if (detail::PosixCallWatcher* w = callWatcher.load(std::memory_order_acquire)) w->removed(path);
}

// As the kernel's own bound on links followed in one look-up.
constexpr int kMaxLinkHops = 40;
std::optional<std::string> nativePath(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        detail::noteSystemFailure(0, u"the path is empty or holds a NUL");
        return std::nullopt;
    }
    if (!fileNameFitsSystem(path)) {
        detail::noteSystemFailure(0, u"the path holds a lone surrogate that no file name here stands for");
        return std::nullopt;
    }
    return fileNameToSystem(path);
}

// Notes errno, as it is right after a failed call, and returns `result`.
template <class T>
T failedWithErrno(T result) noexcept {
    detail::noteSystemFailure(errno);
    return result;
}

constexpr const char16_t* kNotRegular = u"it is no regular file (a folder, a device, a FIFO or a socket)";

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The folder part of a native path, "." for a bare name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

class Descriptor {
  public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

class PosixFile final : public WritableFile {
  public:
    // The name is taken before the file is made, so that nothing allocates
    // between the create and the object that owns the descriptor.
    explicit PosixFile(std::string path) : path_(std::move(path)) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    const char* path() const noexcept { return path_.c_str(); }
    void own(int fd) noexcept { fd_ = fd; }
    int descriptor() const noexcept { return fd_; }

    std::size_t write(const char* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size && fd_ >= 0) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failedWithErrno(done);
            if (n == 0) break;
            if (detail::PosixCallWatcher* w = callWatcher.load(std::memory_order_acquire))
                w->wrote(path_.c_str(), data + done, static_cast<std::size_t>(n));
            done += static_cast<std::size_t>(n);
        }
        startWriteback(done);
        return done;
    }

    bool flush() override {
        if (fd_ < 0) return false;
        int result;
        do {
            result = ::fsync(fd_);
        } while (result != 0 && errno == EINTR);
        if (result != 0) return failedWithErrno(false);
        noteSynced(path_.c_str());
        return true;
    }

    bool close() override {
        if (fd_ < 0) return false;
        // The descriptor is gone after close() even when it reports EINTR, so
        // it is never closed twice.
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 || failedWithErrno(false);
    }

    bool discard() noexcept override {
        if (fd_ >= 0) close();
        if (::unlink(path_.c_str()) != 0) return errno == ENOENT;
        noteRemoved(path_.c_str());
        return true;
    }

  private:
    std::string path_;
    int fd_ = -1;
    // Asks the system to start writing the bytes just written to the device
    // and returns at once, so that the device works while the save writes its
    // next piece and the flush waits for the last pieces only. Advice: a
    // failure here is the flush's to report.
    void startWriteback(std::size_t bytes) noexcept {
#if defined(__linux__)
        if (fd_ >= 0 && bytes > 0)
            static_cast<void>(
                ::sync_file_range(fd_, static_cast<off_t>(written_), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE));
#endif
        written_ += bytes;
    }
    std::uint64_t written_ = 0;
};

// Gives the new file the model's owner and group, then its mode (in that
// order, since a change of owner clears the set-user and set-group bits).
// A process that may not give the file away keeps what it may: the group
// when it belongs to it, and the mode in any case.
bool takeAccessOf(int fd, const struct stat& model) {
    if (::fchown(fd, model.st_uid, model.st_gid) != 0) {
        if (errno != EPERM) return false;
        if (::fchown(fd, static_cast<uid_t>(-1), model.st_gid) != 0 && errno != EPERM) return false;
    }
    // A file system without POSIX modes (FAT, say) may refuse the change; the
    // file then stays private to its owner, which gives nothing away.
    return ::fchmod(fd, model.st_mode & 07777) == 0 || errno == EPERM || errno == ENOTSUP;
}

// Reads the regular file at `path`, at most the size it had when opened,
// stopping after the first `stop` when one is given.
std::optional<std::string> readRegular(const std::u16string& path, std::optional<char> stop) {
    const auto native = nativePath(path);
    if (!native) return std::nullopt;
    // O_NONBLOCK: should the name have become a FIFO since it was tested, the
    // open must not wait for a writer; fstat then tells what was opened.
    const Descriptor fd(openRetrying(native->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        detail::noteSystemFailure(errno, nullptr, FileFailure::Step::open);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failedWithErrno(std::nullopt);
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
        detail::noteSystemFailure(S_ISDIR(info.st_mode) ? EISDIR : 0, kNotRegular, FileFailure::Step::open);
        return std::nullopt;
    }
    return detail::readInPieces(static_cast<std::size_t>(info.st_size), stop,
                                [&fd](char* into, std::size_t want) -> std::optional<std::size_t> {
                                    while (true) {
                                        const ssize_t n = ::read(fd.get(), into, want);
                                        if (n >= 0) return static_cast<std::size_t>(n);
                                        if (errno != EINTR) return failedWithErrno(std::nullopt);
                                    }
                                });
}

// The content of the link at `link`, or nullopt.
std::optional<std::string> linkContent(const std::string& link, std::size_t sizeHint) {
    std::string content(std::max<std::size_t>(sizeHint, 64) + 1, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), content.data(), content.size());
        if (n < 0) return failedWithErrno(std::nullopt);
        if (static_cast<std::size_t>(n) < content.size()) {
            content.resize(static_cast<std::size_t>(n));
            return content;
        }
        content.resize(content.size() * 2);
    }
}

class PosixFileSystem final : public FileSystem {
  public:
    bool isRegularFile(const std::u16string& path) override {
        const auto native = nativePath(path);
        struct stat info {};
        if (!native) return false;
        if (::stat(native->c_str(), &info) != 0) return failedWithErrno(false);
        if (S_ISREG(info.st_mode)) return true;
        detail::noteSystemFailure(S_ISDIR(info.st_mode) ? EISDIR : 0, kNotRegular);
        return false;
    }

    std::optional<std::string> readAll(const std::u16string& path) override { return readRegular(path, std::nullopt); }

    std::optional<std::string> readUpTo(const std::u16string& path, char stop) override {
        return readRegular(path, stop);
    }

    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override { return create(path, nullptr); }

    std::unique_ptr<WritableFile> createReplacement(const std::u16string& path, const std::u16string& model) override {
        const auto native = nativePath(model);
        struct stat info {};
        if (!native || ::stat(native->c_str(), &info) != 0) return create(path, nullptr);
        return create(path, &info);
    }

    bool rename(const std::u16string& from, const std::u16string& to) override {
        const auto source = nativePath(from);
        const auto target = nativePath(to);
        if (!source || !target) return false;
        // Everything that allocates comes before the rename: once the target
        // is replaced, the save has succeeded and nothing may undo that.
        const std::string folder = folderOf(*target);
        if (::rename(source->c_str(), target->c_str()) != 0) return failedWithErrno(false);
        if (detail::PosixCallWatcher* w = callWatcher.load(std::memory_order_acquire))
            w->renamed(source->c_str(), target->c_str());
        syncFolder(folder.c_str());
        return true;
    }

    bool remove(const std::u16string& path) override {
        const auto native = nativePath(path);
        if (!native) return false;
        if (::unlink(native->c_str()) != 0) return failedWithErrno(false);
        noteRemoved(native->c_str());
        return true;
    }

    SaveTarget saveTarget(const std::u16string& path) override {
        const auto native = nativePath(path);
        if (!native) return {};
        std::string current = *native;
        for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
            struct stat info {};
            if (::lstat(current.c_str(), &info) != 0) {
                if (errno != ENOENT) return failedWithErrno(SaveTarget{});
                return targetAt(current, SaveTarget::Kind::missing);
            }
            if (S_ISREG(info.st_mode)) return targetAt(current, SaveTarget::Kind::regular);
            if (!S_ISLNK(info.st_mode)) {
                detail::noteSystemFailure(S_ISDIR(info.st_mode) ? EISDIR : 0, kNotRegular);
                return {};
            }
            std::optional<std::string> next = linkContent(current, static_cast<std::size_t>(info.st_size));
            if (!next) return {};
            if (next->empty()) {
                detail::noteSystemFailure(ENOENT, nullptr);
                return {};
            }
            if (next->front() != '/') {
                const std::size_t slash = current.rfind('/');
                if (slash != std::string::npos) next->insert(0, current, 0, slash + 1);
            }
            current = std::move(*next);
        }
        detail::noteSystemFailure(ELOOP);
        return {};  // a loop of links
    }

    std::size_t nameLimit(const std::u16string& path) override {
        const auto native = nativePath(path);
        if (!native) return NAME_MAX;
        const long limit = ::pathconf(folderOf(*native).c_str(), _PC_NAME_MAX);
        return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
    }

  private:
    // Makes a finished rename durable: the folder's own entry list must reach
    // the device too. Best effort, since the rename itself has already
    // happened; allocates nothing.
    static void syncFolder(const char* folder) noexcept {
        const int fd = openRetrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        if (::fsync(fd) == 0) noteSynced(folder);
        ::close(fd);
    }

    // A target at a native path; its UTF-16 form names the same bytes, since
    // fileNameFromSystem carries every byte that is no UTF-8.
    static SaveTarget targetAt(const std::string& native, SaveTarget::Kind kind) {
        return {kind, fileNameFromSystem(native)};
    }

    static std::unique_ptr<WritableFile> create(const std::u16string& path, const struct stat* model) {
        const auto native = nativePath(path);
        if (!native) return nullptr;
        auto file = std::make_unique<PosixFile>(*native);
        // Private until it carries the model's access, so no other user can
        // open it in between.
        const int fd = openRetrying(file->path(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, model ? 0600 : 0666);
        if (fd < 0) return failedWithErrno(nullptr);
        file->own(fd);
        if (detail::PosixCallWatcher* w = callWatcher.load(std::memory_order_acquire)) w->created(file->path(), fd);
        if (model != nullptr && !takeAccessOf(fd, *model)) {
            const int error = errno;
            file->discard();
            detail::noteSystemFailure(error);
            return nullptr;
        }
        return file;
    }
};

}  // namespace

detail::PosixCallWatcher* detail::watchPosixCalls(PosixCallWatcher* watcher) noexcept {
    return callWatcher.exchange(watcher, std::memory_order_acq_rel);
}

FileSystem& systemFileSystem() {
    static PosixFileSystem instance;
    return instance;
}

}  // namespace tnl
