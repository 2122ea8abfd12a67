// HashSeed: drawn from the system's random source, mixed with the clock and
// an address of the process, so that a random source that fails still leaves
// a seed no one outside can know ahead of time (see HashSeed.h).
#include "collection/HashSeed.h"

#include <atomic>
#include <chrono>
#include <random>

namespace tnl::detail {

namespace {

// A bijective mixer: every input bit reaches every output bit.
constexpr std::uint64_t mix(std::uint64_t x) noexcept {
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

std::uint64_t drawSeed() noexcept {
    std::uint64_t seed = 0;
    try {
        std::random_device source;
        seed = (std::uint64_t{source()} << 32) ^ source();
    } catch (...) {
        // No random source: the clock and the address below still differ
        // from process to process.
    }
    static const int here = 0;
    seed ^= mix(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    seed ^= mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here)));
    return mix(seed);
}

std::atomic<std::uint64_t>& seedCell() noexcept {
    static std::atomic<std::uint64_t> seed{drawSeed()};
    return seed;
}

std::atomic<std::uint64_t> freshCount{0};

}  // namespace

std::uint64_t processHashSeed() noexcept {
    return seedCell().load(std::memory_order_relaxed);
}

std::uint64_t freshHashSeed() noexcept {
    return mix(processHashSeed() ^ mix(freshCount.fetch_add(1, std::memory_order_relaxed) + 1));
}

void fixProcessHashSeedForTests(std::uint64_t seed) noexcept {
    seedCell().store(seed, std::memory_order_relaxed);
    freshCount.store(0, std::memory_order_relaxed);
}

}  // namespace tnl::detail
