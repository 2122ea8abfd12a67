// PosixCallWatch: lets a test see, in order, the calls by which the POSIX file
// system makes a save durable: each fsync and each rename, told after it
// succeeded, with native paths. Internal to the library and its tests; never
// installed. Costs one atomic load per such call when nothing watches.
#pragma once

namespace tnl::detail {

class PosixCallWatcher {
  public:
    // `path` is the file whose data was synced (a folder after a rename).
    virtual void synced(const char* path) noexcept = 0;
    virtual void renamed(const char* from, const char* to) noexcept = 0;

  protected:
    ~PosixCallWatcher() = default;
};

// Puts `watcher` in place for the whole process (nullptr: none) and returns
// the one it replaces.
PosixCallWatcher* watchPosixCalls(PosixCallWatcher* watcher) noexcept;

}  // namespace tnl::detail
