/// \file
/// Host: the facilities of the operating system that the library and the
/// self-test use, behind one small interface: process facts (the executable's
/// folder, the command-line text, environment variables), the clock, the modal
/// message box, the event pump and the path separator. Each system has a real
/// implementation (Windows: Win32; POSIX: standard output and /proc); tests use
/// RecordingHost, and quietHost() keeps the system's facilities but shows no
/// message box. Code page conversion lives in CodePage.h, files in FileSystem.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tarnel/export.h>

namespace tnl {

/// Message box style codes (the Win32 MB_* values the library uses).
enum MessageBoxStyle : std::int32_t {
    mbOk = 0,
    mbIconError = 16,
    mbIconInformation = 64,
};

/// What the library asks of the system it runs on: the seam where a test or
/// an embedding program puts its own (setHost, ScopedHost).
///
/// \par Example
/// A host that keeps the message boxes the library would show:
/// \snippet Seams.cpp host
/// installed for a scope with ScopedHost:
/// \snippet Seams.cpp scopedhost
class TARNEL_EXPORT Host {
  public:
    virtual ~Host() = default;

    /// The folder that holds the running executable, without a trailing separator.
    virtual std::u16string executableFolder() = 0;
    /// The command-line text after the program's own name.
    virtual std::u16string commandLineArguments() = 0;
    /// The variable's value, or nullopt when it is not set.
    virtual std::optional<std::u16string> environmentVariable(std::u16string_view name) = 0;
    /// The current local date and time as an OLE date.
    virtual double now() = 0;
    /// Shows a modal box and returns when it is closed. An empty title means the
    /// platform's default title.
    virtual void messageBox(std::u16string_view text, std::int32_t style, std::u16string_view title) = 0;
    /// Lets the host handle pending user-interface messages.
    virtual void pumpEvents() = 0;
    /// "\" on Windows, "/" elsewhere.
    virtual char16_t pathSeparator() const = 0;

  protected:
    Host() = default;
};

/// The host the library uses. Until setHost is called it is the real host of
/// this system, built without command-line arguments.
TARNEL_EXPORT Host& host();
/// Makes `h` the process's host (nullptr restores the real one). The caller
/// keeps ownership and must keep `h` alive while it is installed.
TARNEL_EXPORT void setHost(Host* h) noexcept;

/// The real host of this system. `argc`/`argv` give the command-line text on
/// POSIX; Windows reads its own command line.
TARNEL_EXPORT std::unique_ptr<Host> makeSystemHost(int argc = 0, char** argv = nullptr);

/// The host of this system with its message boxes silenced: messageBox
/// returns at once and shows nothing (on POSIX nothing reaches standard
/// output or standard error, on Windows no modal box waits for a click), and
/// pumpEvents does nothing; every other facility is the system host's. The
/// library writes to the terminal only through message boxes (the warning of
/// fromTextFile about a binary file), so `tnl::setHost(&tnl::quietHost());`
/// keeps it off the terminal for the whole process. Made on first use and
/// never destroyed.
TARNEL_EXPORT Host& quietHost();

/// Installs a host for the lifetime of a scope.
class TARNEL_EXPORT ScopedHost {
  public:
    /// Installs `h`, which must outlive the scope; the destructor puts back the host before it.
    explicit ScopedHost(Host& h) noexcept : previous_(&host()) { setHost(&h); }
    ~ScopedHost() { setHost(previous_); }
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

  private:
    Host* previous_;
};

}  // namespace tnl
