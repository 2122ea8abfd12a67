// The version a program can test: the macros of <tarnel/version.h> (as the
// chief header brings them), the library's versionString() and the version
// the project declares must all name the same release.
#include <gtest/gtest.h>

#include <string>

#include <tarnel/Tarnel.h>

namespace {

TEST(Version, LibraryHeadersAndProjectAgree) {
    const std::string fromMacros = std::to_string(TARNEL_VERSION_MAJOR) + "." + std::to_string(TARNEL_VERSION_MINOR) +
                                   "." + std::to_string(TARNEL_VERSION_PATCH);
    EXPECT_EQ(tnl::versionString(), fromMacros);
    EXPECT_EQ(tnl::versionString(), TARNEL_PROJECT_VERSION);
}

TEST(Version, OneNumberOrdersReleases) {
    static_assert(TARNEL_VERSION_MINOR < 100 && TARNEL_VERSION_PATCH < 100, "TARNEL_VERSION keeps two digits each");
    EXPECT_EQ(TARNEL_VERSION, TARNEL_VERSION_MAJOR * 10000 + TARNEL_VERSION_MINOR * 100 + TARNEL_VERSION_PATCH);
    // a later release compares greater whichever part grows
    EXPECT_LT(TARNEL_VERSION, (TARNEL_VERSION_MAJOR + 1) * 10000);
    EXPECT_LT(TARNEL_VERSION, TARNEL_VERSION_MAJOR * 10000 + (TARNEL_VERSION_MINOR + 1) * 100);
}

}  // namespace
