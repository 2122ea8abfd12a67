// libFuzzer target: the tool's JSON Lines reader on arbitrary bytes, with the
// reference check of ToolFuzzEntries.cpp.
#include <cstddef>
#include <cstdint>

#include "fuzz/ToolFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnel_tool::fuzz::jsonLines({data, size});
    return 0;
}
