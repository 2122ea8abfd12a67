// readInPieces: the one read loop of both file systems. A file is read at
// most to the size it had when it was opened, in pieces, so that a file that
// grows meanwhile is read to that size only and a huge file whose first piece
// already holds the `stop` byte costs one piece of memory, not its size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

namespace tnl::detail {

inline constexpr std::size_t kReadPiece = std::size_t{1} << 20;

// Reads up to `size` bytes through `readPiece(char* into, std::size_t want)`,
// which returns how many bytes it read (0 at the end of the file) or nullopt
// on failure; stops after the first `stop` byte when one is given.
template <class ReadPiece>
std::optional<std::string> readInPieces(std::size_t size, std::optional<char> stop, ReadPiece&& readPiece) {
    std::string bytes;
    bytes.reserve(stop ? std::min(size, kReadPiece) : size);
    while (bytes.size() < size) {
        const std::size_t have = bytes.size();
        if (have >= kReadPiece && bytes.capacity() < size) bytes.reserve(size);
        const std::size_t want = std::min(size - have, kReadPiece);
        bytes.resize(have + want);
        const std::optional<std::size_t> got = readPiece(bytes.data() + have, want);
        if (!got) return std::nullopt;
        bytes.resize(have + *got);
        if (*got == 0) break;  // the file shrank since it was opened
        if (stop) {
            const void* found = std::memchr(bytes.data() + have, *stop, *got);
            if (found != nullptr) {
                bytes.resize(static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1);
                break;
            }
        }
    }
    return bytes;
}

}  // namespace tnl::detail
