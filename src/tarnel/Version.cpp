// The version the library was built as, from the numbers of the version
// header it was compiled with, so that a program can tell which build it runs
// with when that is not the one its own headers describe.
#include <tarnel/version.h>

namespace tnl {

namespace {
#define TARNEL_TEXT(x) #x
#define TARNEL_NUMBER_TEXT(x) TARNEL_TEXT(x)
constexpr char kVersion[] = TARNEL_NUMBER_TEXT(TARNEL_VERSION_MAJOR) "." TARNEL_NUMBER_TEXT(
    TARNEL_VERSION_MINOR) "." TARNEL_NUMBER_TEXT(TARNEL_VERSION_PATCH);
#undef TARNEL_NUMBER_TEXT
#undef TARNEL_TEXT
}  // namespace

std::string_view versionString() noexcept {
    return kVersion;
}

}  // namespace tnl
