/// \file
/// FileSystem: every file operation the library performs, behind one small
/// seam so that a test can make any single step fail. Paths are UTF-16 (UTF-8
/// on POSIX, wide Win32 calls on Windows).
///
/// replaceFile() is the only way the library writes a file: it writes a new
/// file in the target's folder, flushes, closes and checks every step, then
/// moves it over the target in one step (rename on POSIX; ReplaceFileW onto an
/// existing file and MoveFileExW with write-through onto a new one on
/// Windows). A failed save leaves the old file byte for byte as it was and no
/// stray file behind. What a save keeps and refuses:
/// - Links: a symbolic link (or a chain of them, relative or absolute) is
///   followed; the link stays and its final target gets the new content, with
///   the new file written in that target's folder. A dangling link creates the
///   file it names, as an editor saving through it would. A hard link cannot
///   keep both the link and the one-step replacement: the replacement wins, so
///   the saved name holds the new content and every other name of the old
///   file keeps the old content.
/// - Permissions: the new file takes the old file's mode, and its owner and
///   group where the process may set them (a process that may not give a file
///   away still keeps the mode), before it replaces the old one; on Windows
///   ReplaceFileW keeps the attributes and the security of the old file. A new
///   target gets the default permissions (0666 less the umask on POSIX).
/// - Other kinds of file: a target that exists and is no regular file (a
///   device, a FIFO, a socket, a folder) is refused: false, nothing touched.
/// - Names: the new file's hidden name is shortened from the target's name as
///   needed to fit the folder's name limit, so any legal target name can be
///   saved. On POSIX names are bytes, carried through UTF-16 by FileName.h, so
///   a name that is no UTF-8 is reached exactly. On Windows a long path is
///   passed in its "\\?\" form, relative names are made absolute for the
///   replacement, and a path with a part that ends in a dot or a space, or
///   with a ':' after the drive (an alternate data stream), is refused (by
///   save, load and existence test alike), since Win32 would quietly take it
///   for another file or for a part of one.
/// - Files in use (Windows): a target another program holds open without
///   delete sharing cannot be replaced; the save is refused before it makes
///   anything.
/// - Allocation failure: std::bad_alloc reaches the caller of replaceFile with
///   the target as it was, the new file removed and no descriptor left open;
///   replaceFile returns true exactly when the target holds the new content.
///
/// Loading opens the file once, without blocking, and reads it only when that
/// open found a regular file (a disk file on Windows), never more than the
/// size it had when opened.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// A file open for writing, made by FileSystem::createNew.
class TARNEL_EXPORT WritableFile {
  public:
    virtual ~WritableFile() = default;
    /// Writes up to `size` bytes; returns how many were written (fewer on failure).
    virtual std::size_t write(const char* data, std::size_t size) = 0;
    /// Pushes written bytes to the storage device.
    virtual bool flush() = 0;
    /// Closes the file; false when that fails (written bytes may then be lost).
    virtual bool close() = 0;
    /// Removes the file under the name it was made with, without allocating,
    /// so that it also works while memory runs out. False when this file cannot
    /// do that; the caller then removes it by name.
    virtual bool discard() noexcept { return false; }
};

/// What a save would write to: the final path (links followed), and whether a
/// file is there already.
struct TARNEL_EXPORT SaveTarget {
    /// No file there yet, a regular file to replace, or a target a save must not write.
    enum class Kind { missing, regular, refused };
    Kind kind = Kind::refused;  ///< refused until the target is known
    std::u16string path;        ///< the final path, links followed
};

/// The file operations the savers and loaders use: the seam where a test or an
/// embedding program puts its own file system (setFileSystem).
///
/// \par Example
/// A file system on which every save fails, to see how a program meets that:
/// \snippet Seams.cpp filesystem
/// \snippet Seams.cpp failedsave
class TARNEL_EXPORT FileSystem {
  public:
    virtual ~FileSystem() = default;

    /// True for a regular file (hidden or read-only included), never a folder.
    virtual bool isRegularFile(const std::u16string& path) = 0;
    /// The whole file, or nullopt when it cannot be read.
    virtual std::optional<std::string> readAll(const std::u16string& path) = 0;
    /// The file's bytes up to and including the first `stop`, or the whole file
    /// when it holds none; nullopt when it cannot be read.
    virtual std::optional<std::string> readUpTo(const std::u16string& path, char stop) {
        std::optional<std::string> bytes = readAll(path);
        if (bytes) {
            const std::size_t at = bytes->find(stop);
            if (at != std::string::npos) bytes->resize(at + 1);
        }
        return bytes;
    }
    /// Creates a file that must not exist yet, or returns nullptr.
    virtual std::unique_ptr<WritableFile> createNew(const std::u16string& path) = 0;
    /// As createNew, for a file that is to replace `model`: it takes the
    /// model's permissions and owner where the system keeps them with the file.
    virtual std::unique_ptr<WritableFile> createReplacement(const std::u16string& path, const std::u16string& model) {
        static_cast<void>(model);
        return createNew(path);
    }
    /// Moves `from` over `to` in one step, replacing `to` when it exists.
    virtual bool rename(const std::u16string& from, const std::u16string& to) = 0;
    /// Removes the file at `path`; false when it cannot.
    virtual bool remove(const std::u16string& path) = 0;
    /// Where a save of `path` goes (see the file comment on links and on
    /// files that are refused).
    virtual SaveTarget saveTarget(const std::u16string& path) {
        return {isRegularFile(path) ? SaveTarget::Kind::regular : SaveTarget::Kind::missing, path};
    }
    /// The longest file name the folder of `path` takes, in the units of the
    /// system's names (UTF-8 bytes on POSIX, UTF-16 units on Windows).
    virtual std::size_t nameLimit(const std::u16string& path) {
        static_cast<void>(path);
        return 255;
    }
};

/// The file system the library uses: the real one unless a test installed another.
TARNEL_EXPORT FileSystem& fileSystem();
/// Installs `fs` (nullptr restores the real one); the caller keeps ownership.
TARNEL_EXPORT void setFileSystem(FileSystem* fs) noexcept;
/// The real file system of this system.
TARNEL_EXPORT FileSystem& systemFileSystem();

/// Replaces the file at `path` with `bytes` safely (see the file comment).
/// Returns false, with the old file untouched, when any step fails; lets
/// std::bad_alloc through, with the old file untouched as well. Records the
/// outcome in lastFileFailure() (FileFailure.h): the step that failed (target,
/// create, write, flush, close, replace), the system's code and text as the
/// file system noted them, and `path`; cleared on success.
TARNEL_EXPORT bool replaceFile(const std::u16string& path, std::string_view bytes);

}  // namespace tnl
