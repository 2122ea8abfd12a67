// PosixCallWatch: lets a test see, in order, the calls by which the POSIX file
// system makes and replaces a file: each create (with the new descriptor,
// before the file takes a model's access), each write with its bytes, each
// fsync, each rename and each removal, told after it succeeded, with native
// paths. Internal to the library and its tests; never installed. Costs one
// atomic load per such call when nothing watches.
#pragma once

#include <cstddef>

namespace tnl::detail {

class PosixCallWatcher {
  public:
    // `path` is the file whose data was synced (a folder after a rename).
    virtual void synced(const char* path) noexcept = 0;
    virtual void renamed(const char* from, const char* to) noexcept = 0;
    // The file was made, open as `fd`, with the mode it was created with.
    virtual void created(const char* path, int fd) noexcept { static_cast<void>(path), static_cast<void>(fd); }
    // `size` bytes were written at the end of what the file held.
    virtual void wrote(const char* path, const char* data, std::size_t size) noexcept {
        static_cast<void>(path), static_cast<void>(data), static_cast<void>(size);
    }
    virtual void removed(const char* path) noexcept { static_cast<void>(path); }

  protected:
    ~PosixCallWatcher() = default;
};

// Puts `watcher` in place for the whole process (nullptr: none) and returns
// the one it replaces.
PosixCallWatcher* watchPosixCalls(PosixCallWatcher* watcher) noexcept;

}  // namespace tnl::detail
