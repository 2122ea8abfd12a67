// libFuzzer target: arbitrary text as a Variant, read as a number and as
// text. The checks live in FuzzEntries.cpp, shared with the replay test.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tnl::fuzz::variantText({data, size});
    return 0;
}
