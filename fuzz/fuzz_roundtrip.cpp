// libFuzzer target: whatever loads as a dump or a text file is saved in both
// formats and loaded again. The checks live in FuzzEntries.cpp, shared with
// the replay test.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tnl::fuzz::roundTrip({data, size});
    return 0;
}
