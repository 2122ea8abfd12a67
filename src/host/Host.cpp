// The process-wide host pointer. Until a host is installed, host() answers
// with the real host of this system, made on first use and never destroyed,
// so that it outlives every static object that may still reach it.
#include <tarnel/host/Host.h>

#include <atomic>

namespace tnl {

namespace {

std::atomic<Host*> installedHost{nullptr};

Host& systemHost() {
    static Host* const h = makeSystemHost().release();
    return *h;
}

}  // namespace

Host& host() {
    Host* const h = installedHost.load(std::memory_order_acquire);
    return h != nullptr ? *h : systemHost();
}

void setHost(Host* h) noexcept {
    installedHost.store(h, std::memory_order_release);
}

}  // namespace tnl
