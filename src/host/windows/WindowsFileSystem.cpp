// The real file system on Windows, through the wide Win32 calls. Every call
// takes its path through win32Path: a path one of whose parts ends in a dot
// or a space is refused, since Win32 would strip those and name another file
// (saving "victim.txt." would overwrite "victim.txt"); refusing keeps one
// path naming one file for save, load and the existence test alike, where the
// "\\?\" form would make files that most programs cannot open or delete. A
// path too long for the plain form goes in its "\\?\" form. Reads and save
// targets are opened once and accepted only when the handle is a disk file
// that is no folder. A ':' after the drive names an alternate data stream of
// a file, never a file of its own, and is refused likewise. ReplaceFileW is
// given full paths, since it fails on some relative ones, and is called only
// once the target is known to be deletable: where another program holds it
// open without delete sharing, ReplaceFileW would fail after making a
// temporary file of its own that it then leaves behind. Each failing call notes GetLastError() for
// lastFileFailure.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include <tarnel/host/FileSystem.h>
#include "host/FileFailureNote.h"
#include "host/ReadInPieces.h"
#include "host/windows/Win32.h"

namespace tnl {

namespace {

// ReadFile and WriteFile take 32-bit sizes; larger requests go in pieces.
constexpr std::size_t kMaxPiece = 1u << 30;

constexpr const char16_t* kNotRegular = u"it is no regular file (a folder or a device)";

// Notes GetLastError(), as it is right after a failed call, and returns `result`.
template <class T>
T failedWithLastError(T result, FileFailure::Step during = FileFailure::Step::none) noexcept {
    detail::noteSystemFailure(static_cast<int>(GetLastError()), nullptr, during);
    return result;
}

bool isSeparator(char16_t c) noexcept {
    return c == u'\\' || c == u'/';
}

// Whether some part of `path` ends in a dot or a space ("." and ".." aside,
// and the "\\?\" of a path that already has that form).
bool hasStrippedEnding(std::u16string_view path) noexcept {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::u16string_view part = path.substr(start, end - start);
        if (!part.empty() && part != u"." && part != u".." && (part.back() == u'.' || part.back() == u' ')) return true;
        start = end + 1;
    }
    return false;
}

// Whether `path` holds a ':' other than the one after a drive letter (and the
// "\\?\" of the long form).
bool namesAStream(std::u16string_view path) noexcept {
    if (path.starts_with(u"\\\\?\\")) path.remove_prefix(4);
    const bool drive = path.size() >= 2 && path[1] == u':' &&
                       ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
    if (drive) path.remove_prefix(2);
    return path.find(u':') != std::u16string_view::npos;
}

// The path for a wide call, or nullopt when it cannot name exactly one file
// (empty, holding a NUL that would cut it short, or a part that Win32 would
// shorten). A path that the plain form cannot hold comes back absolute in
// the "\\?\" form, which takes it as it is.
std::optional<std::u16string> win32Path(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) {
        detail::noteSystemFailure(0, u"the path is empty or holds a NUL");
        return std::nullopt;
    }
    if (namesAStream(path)) {
        detail::noteSystemFailure(0, u"a ':' after the drive names an alternate data stream, not a file");
        return std::nullopt;
    }
    constexpr std::u16string_view kLong = u"\\\\?\\";
    if (path.starts_with(kLong)) return path;
    if (hasStrippedEnding(path)) {
        detail::noteSystemFailure(0, u"a part of the path ends in a dot or a space, which Win32 would drop");
        return std::nullopt;
    }
    if (path.size() < MAX_PATH - 1) return path;
    const DWORD size = GetFullPathNameW(win32::wide(path), 0, nullptr, nullptr);
    if (size == 0) return failedWithLastError(std::nullopt);
    std::u16string full(size, u'\0');
    const DWORD length = GetFullPathNameW(win32::wide(path), size, win32::wide(full.data()), nullptr);
    if (length == 0 || length >= size) return std::nullopt;
    full.resize(length);
    if (full.size() < MAX_PATH - 1) return full;
    if (full.starts_with(u"\\\\")) return std::u16string(kLong) + u"UNC\\" + full.substr(2);
    return std::u16string(kLong) + full;
}

// The absolute form of a path win32Path gave, for the calls that do not take
// every relative form; the long form is absolute already.
std::optional<std::u16string> fullPath(const std::u16string& path) {
    if (path.starts_with(u"\\\\?\\")) return path;
    const DWORD size = GetFullPathNameW(win32::wide(path), 0, nullptr, nullptr);
    if (size == 0) return failedWithLastError(std::nullopt);
    std::u16string full(size, u'\0');
    const DWORD length = GetFullPathNameW(win32::wide(path), size, win32::wide(full.data()), nullptr);
    if (length == 0 || length >= size) return failedWithLastError(std::nullopt);
    full.resize(length);
    return full;
}

class Handle {
  public:
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    ~Handle() {
        if (valid()) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const noexcept { return handle_; }

  private:
    HANDLE handle_;
};

// Whether an open handle is a disk file that is no folder.
bool isDiskFile(HANDLE handle) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

class WindowsFile final : public WritableFile {
  public:
    WindowsFile(std::u16string path, HANDLE handle) noexcept : path_(std::move(path)), handle_(handle) {}
    ~WindowsFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    WindowsFile(const WindowsFile&) = delete;
    WindowsFile& operator=(const WindowsFile&) = delete;

    std::size_t write(const char* data, std::size_t size) override {
        std::size_t done = 0;
        while (done < size && handle_ != INVALID_HANDLE_VALUE) {
            const DWORD piece = static_cast<DWORD>(std::min(size - done, kMaxPiece));
            DWORD written = 0;
            if (!WriteFile(handle_, data + done, piece, &written, nullptr)) return failedWithLastError(done);
            if (written == 0) break;
            done += written;
        }
        return done;
    }

    bool flush() override {
        return handle_ != INVALID_HANDLE_VALUE && (FlushFileBuffers(handle_) != 0 || failedWithLastError(false));
    }

    bool close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != 0 || failedWithLastError(false);
    }

    const std::u16string& path() const noexcept { return path_; }
    void own(HANDLE handle) noexcept { handle_ = handle; }

    bool discard() noexcept override {
        if (handle_ != INVALID_HANDLE_VALUE) close();
        return DeleteFileW(win32::wide(path_)) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    }

  private:
    std::u16string path_;
    HANDLE handle_;
};

class WindowsFileSystem final : public FileSystem {
  public:
    bool isRegularFile(const std::u16string& path) override {
        const auto name = win32Path(path);
        if (!name) return false;
        const DWORD attributes = GetFileAttributesW(win32::wide(*name));
        if (attributes == INVALID_FILE_ATTRIBUTES) return failedWithLastError(false);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
        detail::noteSystemFailure(0, kNotRegular);
        return false;
    }

    std::optional<std::string> readAll(const std::u16string& path) override { return read(path, std::nullopt); }

    std::optional<std::string> readUpTo(const std::u16string& path, char stop) override { return read(path, stop); }

    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        return create(path, FILE_ATTRIBUTE_NORMAL);
    }

    // The new file is made with the model's attributes, which ReplaceFileW
    // is documented to carry over but not every implementation does; its
    // security comes over with ReplaceFileW.
    std::unique_ptr<WritableFile> createReplacement(const std::u16string& path, const std::u16string& model) override {
        const auto name = win32Path(model);
        const DWORD attributes = name ? GetFileAttributesW(win32::wide(*name)) : INVALID_FILE_ATTRIBUTES;
        constexpr DWORD kKept =
            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kKept) == 0)
            return create(path, FILE_ATTRIBUTE_NORMAL);
        return create(path, attributes & kKept);
    }

    bool rename(const std::u16string& from, const std::u16string& to) override {
        const auto sourceName = win32Path(from);
        const auto targetName = win32Path(to);
        if (!sourceName || !targetName) return false;
        const auto source = fullPath(*sourceName);
        const auto target = fullPath(*targetName);
        if (!source || !target) return false;
        // ReplaceFileW gives the new file the old one's attributes and
        // security; it needs a file to replace, so a new target is moved.
        if (ReplaceFileW(win32::wide(*target), win32::wide(*source), nullptr, 0, nullptr, nullptr)) return true;
        if (GetLastError() != ERROR_FILE_NOT_FOUND) return failedWithLastError(false);
        return MoveFileExW(win32::wide(*source), win32::wide(*target),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 ||
               failedWithLastError(false);
    }

    bool remove(const std::u16string& path) override {
        const auto name = win32Path(path);
        return name && (DeleteFileW(win32::wide(*name)) != 0 || failedWithLastError(false));
    }

    SaveTarget saveTarget(const std::u16string& path) override {
        const auto name = win32Path(path);
        if (!name) return {};
        const Handle handle(CreateFileW(win32::wide(*name), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!handle.valid()) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                return {SaveTarget::Kind::missing, path};
            }
            detail::noteSystemFailure(static_cast<int>(error));
            return {};
        }
        if (!isDiskFile(handle.get())) {
            detail::noteSystemFailure(0, kNotRegular);
            return {};
        }
        if (!deletable(*name)) return {};
        return {SaveTarget::Kind::regular, path};
    }

  private:
    // Whether the file could be deleted now, as replacing it deletes it: false
    // when another handle holds it without delete sharing. Other failures of
    // the probe (no right to delete, say) are left for the replacement to
    // meet and report.
    static bool deletable(const std::u16string& name) {
        const Handle probe(CreateFileW(win32::wide(name), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (probe.valid() || GetLastError() != ERROR_SHARING_VIOLATION) return true;
        detail::noteSystemFailure(static_cast<int>(ERROR_SHARING_VIOLATION));
        return false;
    }

    static std::unique_ptr<WritableFile> create(const std::u16string& path, DWORD attributes) {
        auto name = win32Path(path);
        if (!name) return nullptr;
        // The name goes into the file object before the file exists, so that
        // nothing allocates between the create and the object owning it.
        auto file = std::make_unique<WindowsFile>(std::move(*name), INVALID_HANDLE_VALUE);
        const HANDLE handle =
            CreateFileW(win32::wide(file->path()), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return failedWithLastError(nullptr);
        file->own(handle);
        return file;
    }

    static std::optional<std::string> read(const std::u16string& path, std::optional<char> stop) {
        const auto name = win32Path(path);
        if (!name) return std::nullopt;
        const Handle handle(CreateFileW(win32::wide(*name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.valid()) return failedWithLastError(std::nullopt, FileFailure::Step::open);
        if (!isDiskFile(handle.get())) {
            detail::noteSystemFailure(0, kNotRegular, FileFailure::Step::open);
            return std::nullopt;
        }
        LARGE_INTEGER length{};
        if (!GetFileSizeEx(handle.get(), &length) || length.QuadPart < 0) return failedWithLastError(std::nullopt);
        return detail::readInPieces(static_cast<std::size_t>(length.QuadPart), stop,
                                    [&handle](char* into, std::size_t want) -> std::optional<std::size_t> {
                                        DWORD got = 0;
                                        if (!ReadFile(handle.get(), into, static_cast<DWORD>(want), &got, nullptr))
                                            return failedWithLastError(std::nullopt);
                                        return std::size_t{got};
                                    });
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static WindowsFileSystem instance;
    return instance;
}

}  // namespace tnl
