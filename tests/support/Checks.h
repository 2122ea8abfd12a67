// Checks: small pieces the unit tests share. errorOf tells which error a call
// raised, so that a table of cases can hold the expected number; show turns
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

inline std::string show(std::u16string_view text) {
    return utf8FromUtf16(text);
}

}  // namespace tnl::test
