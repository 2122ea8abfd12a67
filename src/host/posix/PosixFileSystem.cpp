// The real file system on POSIX: plain system calls on UTF-8 paths. A path
// that cannot name a file here (empty, or holding a NUL) fails every
// operation instead of naming a shorter path.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tarnel/host/FileSystem.h>
#include <tarnel/value/Unicode.h>

namespace tnl {

namespace {

std::optional<std::string> nativePath(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return std::nullopt;
    return utf8FromUtf16(path);
}

class PosixFile final : public WritableFile {
public:
    explicit PosixFile(int fd) noexcept : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::size_t write(const char* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size && fd_ >= 0) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

    bool flush() override {
        if (fd_ < 0) return false;
        int result;
        do {
            result = ::fsync(fd_);
        } while (result != 0 && errno == EINTR);
        return result == 0;
    }

    bool close() override {
        if (fd_ < 0) return false;
        // The descriptor is gone after close() even when it reports EINTR, so
        // it is never closed twice.
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes a finished rename durable: the folder's own entry list must reach the
// device too. Best effort, since the rename itself has already happened.
void syncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

class PosixFileSystem final : public FileSystem {
public:
    bool isRegularFile(const std::u16string& path) override {
        const auto native = nativePath(path);
        struct stat info {};
        return native && ::stat(native->c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    std::optional<std::string> readAll(const std::u16string& path) override {
        const auto native = nativePath(path);
        if (!native) return std::nullopt;
        const int fd = openRetrying(native->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::string bytes;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[1 << 16];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return bytes;
    }

    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        const auto native = nativePath(path);
        if (!native) return nullptr;
        const int fd = openRetrying(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixFile>(fd);
    }

    bool rename(const std::u16string& from, const std::u16string& to) override {
        const auto source = nativePath(from);
        const auto target = nativePath(to);
        if (!source || !target || ::rename(source->c_str(), target->c_str()) != 0) return false;
        syncFolderOf(*target);
        return true;
    }

    bool remove(const std::u16string& path) override {
        const auto native = nativePath(path);
        return native && ::unlink(native->c_str()) == 0;
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static PosixFileSystem instance;
    return instance;
}

}  // namespace tnl
