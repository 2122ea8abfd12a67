/// \file
/// SharedTarnel: what a Python tarnel.Tarnel is made of, a tnl::Tarnel with a
/// reader/writer lock of its own. The library lets any number of threads make
/// const calls on one instance at once and needs exclusive access for every
/// other call; Python threads race freely, and the long calls run with the GIL
/// released, so every call takes this lock, shared for const calls and
/// exclusive otherwise. A lock is never waited for with the GIL held (see
/// ReadLock and WriteLock), so a thread waiting for an instance never stops
/// the others.
///
/// A SharedTarnel is itself the Object that another instance holds as a value,
/// so the value read back is the very Python object stored (identity kept).
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <pybind11/pybind11.h>

#include <tarnel/Tarnel.h>

namespace tarnel_python {

class SharedTarnel final : public tnl::Object {
  public:
    std::u16string typeName() const override { return u"Tarnel"; }

    tnl::Tarnel tarnel;
    mutable std::shared_mutex lock;
};

/// Takes `lock` (shared or exclusive, as `Guard` does), waiting without the GIL
/// when it is not free at once. Call with the GIL held.
template <class Guard>
void acquireWithoutBlockingPython(Guard& guard) {
    if (guard.try_lock()) return;
    pybind11::gil_scoped_release noGil;
    guard.lock();
}

/// A shared hold on one instance, for a const call made with the GIL held.
class ReadLock {
  public:
    explicit ReadLock(const SharedTarnel& t) : guard_(t.lock, std::defer_lock) { acquireWithoutBlockingPython(guard_); }

  private:
    std::shared_lock<std::shared_mutex> guard_;
};

/// An exclusive hold on one instance, for a changing call made with the GIL held.
class WriteLock {
  public:
    explicit WriteLock(const SharedTarnel& t) : guard_(t.lock, std::defer_lock) {
        acquireWithoutBlockingPython(guard_);
    }

  private:
    std::unique_lock<std::shared_mutex> guard_;
};

/// Shared holds on two instances (one hold when they are the same), taken in
/// address order so that two threads reading the same pair never wait on each
/// other in a cycle. For calls made without the GIL.
class PairReadLock {
  public:
    PairReadLock(const SharedTarnel& a, const SharedTarnel& b)
        : first_(std::less<>{}(&a, &b) ? a.lock : b.lock, std::defer_lock),
          second_(std::less<>{}(&a, &b) ? b.lock : a.lock, std::defer_lock) {
        first_.lock();
        if (&a != &b) second_.lock();
    }

  private:
    std::shared_lock<std::shared_mutex> first_;
    std::shared_lock<std::shared_mutex> second_;
};

}  // namespace tarnel_python
