/// \file
/// FileFailure: why the last save, load or dump check failed. Each thread has
/// its own record: every save (toTextFile, toDumpFile, replaceFile), every
/// load (fromTextFile, fromDumpFile) and every checkDumpFile sets it when it
/// fails and clears it when it succeeds, so a thread reads the outcome of its
/// own last call whatever other threads do meanwhile. Reading it costs
/// nothing; a failure costs the making of its texts.
#pragma once

#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// What failed, where and why.
struct TARNEL_EXPORT FileFailure {
    /// The step that failed.
    enum class Step {
        none,     ///< the last operation succeeded
        open,     ///< the file to read could not be opened (missing, no right, not a regular file)
        read,     ///< reading it failed
        format,   ///< its content is not the format (a load), or the content cannot be put into the format (a save)
        encode,   ///< the code page: one that is not supported, or a refused save that would replace characters
        target,   ///< the file to write is refused (a folder, a device, a loop of links, a name the system cannot hold)
        create,   ///< the new file beside the target could not be made (no such folder, no right to write)
        write,    ///< writing the new file failed (a full disk, say)
        flush,    ///< pushing it to the device failed
        close,    ///< closing it failed
        replace,  ///< moving it over the target failed
    };
    Step step = Step::none;  ///< which step failed; none: the last operation succeeded
    int systemCode = 0;      ///< errno on POSIX, GetLastError() on Windows; 0 when the failure is the library's own
    std::u16string reason;   ///< the system's error text, or the library's own ("would replace 3 characters ...")
    std::u16string path;     ///< the file it concerns
    explicit operator bool() const noexcept { return step != Step::none; }  ///< whether a step failed
    /// One line: what failed, on which file, and why; empty when nothing failed.
    std::u16string message() const;
};

/// The outcome of the last save, load or dump check this thread made through
/// the library. When std::bad_alloc left such a call, the record names the
/// step the call was in, with no reason.
TARNEL_EXPORT const FileFailure& lastFileFailure() noexcept;

/// The name of a step, as message() writes it ("write", "replace", ...).
TARNEL_EXPORT std::u16string_view stepName(FileFailure::Step step) noexcept;

}  // namespace tnl
