// TestSeed: the seed of a randomised test, printed so that a failure can be
// replayed. TARNEL_TEST_SEED, when set to a number, gives the seed; otherwise
// it is drawn afresh. Either way the test's output names it.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace tnl::test {

inline std::uint32_t replayableSeed() {
    std::uint32_t seed = 0;
    const char* given = std::getenv("TARNEL_TEST_SEED");
    const std::string_view text = given != nullptr ? std::string_view(given) : std::string_view();
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seed);
    const bool fromEnvironment = !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
    if (!fromEnvironment) seed = std::random_device{}();
    std::printf("seed %lu%s; TARNEL_TEST_SEED=%lu replays it\n", static_cast<unsigned long>(seed),
                fromEnvironment ? " (from TARNEL_TEST_SEED)" : "", static_cast<unsigned long>(seed));
    std::fflush(stdout);
    testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

}  // namespace tnl::test
