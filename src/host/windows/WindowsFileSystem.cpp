// The real file system on Windows, through the wide Win32 calls. Existence is
// read from the file's attributes, so a path is tested exactly as given: no
// wildcard matches, and a folder is never taken for a file.
#include <algorithm>
#include <string>

#include <tarnel/host/FileSystem.h>
#include "host/windows/Win32.h"

namespace tnl {

namespace {

// The path for a wide call, or nullptr when it cannot name a file (empty, or
// holding a NUL that would cut it short).
const wchar_t* widePath(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return nullptr;
    return win32::wide(path);
}

// ReadFile and WriteFile take 32-bit sizes; larger requests go in pieces.
constexpr std::size_t kMaxPiece = 1u << 30;

class WindowsFile final : public WritableFile {
public:
    explicit WindowsFile(HANDLE handle) noexcept : handle_(handle) {}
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
            if (!WriteFile(handle_, data + done, piece, &written, nullptr) || written == 0) break;
            done += written;
        }
        return done;
    }

    bool flush() override { return handle_ != INVALID_HANDLE_VALUE && FlushFileBuffers(handle_) != 0; }

    bool close() override {
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != 0;
    }

private:
    HANDLE handle_;
};

class WindowsFileSystem final : public FileSystem {
public:
    bool isRegularFile(const std::u16string& path) override {
        const wchar_t* name = widePath(path);
        if (name == nullptr) return false;
        const DWORD attributes = GetFileAttributesW(name);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    std::optional<std::string> readAll(const std::u16string& path) override {
        const wchar_t* name = widePath(path);
        if (name == nullptr) return std::nullopt;
        const HANDLE handle = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
        std::string bytes;
        LARGE_INTEGER size{};
        if (GetFileSizeEx(handle, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
        char buffer[1 << 16];
        while (true) {
            DWORD got = 0;
            if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
                CloseHandle(handle);
                return std::nullopt;
            }
            if (got == 0) break;
            bytes.append(buffer, got);
        }
        CloseHandle(handle);
        return bytes;
    }

    std::unique_ptr<WritableFile> createNew(const std::u16string& path) override {
        const wchar_t* name = widePath(path);
        if (name == nullptr) return nullptr;
        const HANDLE handle =
            CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<WindowsFile>(handle);
    }

    bool rename(const std::u16string& from, const std::u16string& to) override {
        const wchar_t* source = widePath(from);
        const wchar_t* target = widePath(to);
        return source != nullptr && target != nullptr &&
               MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }

    bool remove(const std::u16string& path) override {
        const wchar_t* name = widePath(path);
        return name != nullptr && DeleteFileW(name) != 0;
    }
};

}  // namespace

FileSystem& systemFileSystem() {
    static WindowsFileSystem instance;
    return instance;
}

}  // namespace tnl
