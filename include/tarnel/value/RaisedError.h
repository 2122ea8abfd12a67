// RaisedError: the one error family of the library. Every failure that the
// collection or the value layer reports carries a host-style error number
// (5, 6, 9, 13, 457, ...), a source and a readable description. Each number
// is raised from one out-of-line helper below, so messages stay uniform.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tnl {

// The error numbers the library raises.
enum ErrorNumber : std::int32_t {
    errInvalidArgument = 5,     // invalid procedure call or argument (also: key not found)
    errOverflow = 6,            // a number does not fit the target type
    errSubscriptOutOfRange = 9, // a position or array index that holds no item
    errTypeMismatch = 13,       // a value of the wrong kind for the operation
    errOutOfStackSpace = 28,    // a value nested deeper than the library follows
    errDuplicateKey = 457,      // key already associated with an element of the collection
};

class RaisedError : public std::runtime_error {
public:
    RaisedError(std::int32_t number, std::u16string source, std::u16string description);

    std::int32_t number() const noexcept { return number_; }
    const std::u16string& source() const noexcept { return source_; }
    const std::u16string& description() const noexcept { return description_; }

private:
    std::int32_t number_;
    std::u16string source_;
    std::u16string description_;
};

// One helper per number. `detail` names what was expected and what was found;
// it is appended to the standard description of the number.
[[noreturn]] void raiseInvalidArgument(std::u16string_view source, std::u16string_view detail = {});
[[noreturn]] void raiseOverflow(std::u16string_view source, std::u16string_view detail = {});
[[noreturn]] void raiseSubscriptOutOfRange(std::u16string_view source, std::u16string_view detail = {});
[[noreturn]] void raiseTypeMismatch(std::u16string_view source, std::u16string_view detail = {});
[[noreturn]] void raiseOutOfStackSpace(std::u16string_view source, std::u16string_view detail = {});
[[noreturn]] void raiseDuplicateKey(std::u16string_view source, std::u16string_view detail = {});
// For numbers that carry a fixed description of the caller's own (Append's error 5).
[[noreturn]] void raiseError(std::int32_t number, std::u16string_view source, std::u16string_view description);

}  // namespace tnl
