// The one way the value layer reports a value of the wrong kind: error 13,
// source "Variant", naming what was expected and the type name found.
// Internal to src/value/Variant.cpp and src/value/VariantText.cpp; never installed.
#pragma once

#include <string_view>

namespace tnl {

class Variant;

namespace detail {
[[noreturn]] void raiseWrongKind(std::u16string_view expected, const Variant& found);
}  // namespace detail

}  // namespace tnl
