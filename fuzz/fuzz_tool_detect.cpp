// libFuzzer target: the tool's format detection, and the dump and text
// readers it leads to, on arbitrary bytes, with the reference check of
// ToolFuzzEntries.cpp.
#include <cstddef>
#include <cstdint>

#include "fuzz/ToolFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnel_tool::fuzz::detect({data, size});
    return 0;
}
