// libFuzzer target: fromTextFile on arbitrary bytes. The checks live in
// FuzzEntries.cpp, shared with the replay test.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tnl::fuzz::textLoad({data, size});
    return 0;
}
