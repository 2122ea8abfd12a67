// Checks: small pieces the unit tests share. errorOf tells which error a call
// raised, so that a table of cases can hold the expected number, and raisedBy
// what it said (number, source, description); show turns
// UTF-16 text into UTF-8, which GoogleTest prints readably in a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <tarnel/value/RaisedError.h>
#include <tarnel/value/Unicode.h>

namespace tnl::test {

// The number of the RaisedError that `f` throws, or 0 when it throws none.
inline std::int32_t errorOf(const std::function<void()>& f) {
    try {
        f();
        return 0;
    } catch (const RaisedError& e) {
        return e.number();
    }
}

// What the RaisedError that `f` throws says; number 0 when it throws none.
struct Raised {
    std::int32_t number = 0;
    std::u16string source;
    std::u16string description;
};
inline Raised raisedBy(const std::function<void()>& f) {
    try {
        f();
    } catch (const RaisedError& e) {
        return {e.number(), e.source(), e.description()};
    }
    return {};
}

inline std::string show(std::u16string_view text) {
    return utf8FromUtf16(text);
}

}  // namespace tnl::test
