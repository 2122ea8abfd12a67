// Dump fields written byte by byte, for tests that hand-make dumps (a fault
// at an exact offset, a record the library would never write): little-endian
// integers and a text field with its 16-bit length in front.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tnl::test {

inline std::string u16le(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string u32le(std::uint32_t v) {
    return u16le(static_cast<std::uint16_t>(v)) + u16le(static_cast<std::uint16_t>(v >> 16));
}
inline std::string u64le(std::uint64_t v) {
    return u32le(static_cast<std::uint32_t>(v)) + u32le(static_cast<std::uint32_t>(v >> 32));
}
// A key or a String's data: its byte count, then the bytes.
inline std::string text(std::string_view s) {
    return u16le(static_cast<std::uint16_t>(s.size())) + std::string(s);
}

}  // namespace tnl::test
