// FileSystem: every file operation the library performs, behind one small
// seam so that a test can make any single step fail. Paths are UTF-16 (UTF-8
// on POSIX, wide Win32 calls on Windows).
//
// replaceFile() is the only way the library writes a file: it writes a new
// file in the target's folder, flushes, closes and checks every step, then
// moves it over the target in one step (rename on POSIX, MoveFileExW with
// replace and write-through on Windows). A failed save leaves the old file
// byte for byte as it was and no stray file behind.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tnl {

// A file open for writing, made by FileSystem::createNew.
class WritableFile {
public:
    virtual ~WritableFile() = default;
    // Writes up to `size` bytes; returns how many were written (fewer on failure).
    virtual std::size_t write(const char* data, std::size_t size) = 0;
    // Pushes written bytes to the storage device.
    virtual bool flush() = 0;
    virtual bool close() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // True for a regular file (hidden or read-only included), never a folder.
    virtual bool isRegularFile(const std::u16string& path) = 0;
    // The whole file, or nullopt when it cannot be read.
    virtual std::optional<std::string> readAll(const std::u16string& path) = 0;
    // Creates a file that must not exist yet, or returns nullptr.
    virtual std::unique_ptr<WritableFile> createNew(const std::u16string& path) = 0;
    // Moves `from` over `to` in one step, replacing `to` when it exists.
    virtual bool rename(const std::u16string& from, const std::u16string& to) = 0;
    virtual bool remove(const std::u16string& path) = 0;
};

// The file system the library uses: the real one unless a test installed another.
FileSystem& fileSystem();
// Installs `fs` (nullptr restores the real one); the caller keeps ownership.
void setFileSystem(FileSystem* fs) noexcept;
// The real file system of this system.
FileSystem& systemFileSystem();

// Replaces the file at `path` with `bytes` safely (see the file comment).
// Returns false, with the old file untouched, when any step fails.
bool replaceFile(const std::u16string& path, std::string_view bytes);

}  // namespace tnl
