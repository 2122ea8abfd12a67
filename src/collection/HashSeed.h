// HashSeed: the process's secret for hashing keys that come from outside.
// Every hash table over such keys takes its seed from here, so that no key
// set can be computed ahead of time to crowd one of its slots, and a table
// whose probe runs grow long anyway can start again under a fresh seed. The
// seed is drawn once per process, the first time it is asked for.
#pragma once

#include <cstdint>

namespace tnl::detail {

// The seed new tables hash under.
std::uint64_t processHashSeed() noexcept;
// A seed no table of this process has been given yet, for a table that must
// be hashed again.
std::uint64_t freshHashSeed() noexcept;
// Tests only: fixes the seed that new tables take (and the sequence of fresh
// ones after it), so that a test can craft keys against a known seed.
void fixProcessHashSeedForTests(std::uint64_t seed) noexcept;

}  // namespace tnl::detail
