// PositionError: the one wording of an error for a position outside a
// collection's items, shared by the base collection and Tarnel so that both
// say it alike. Internal to the library, never installed.
#pragma once

#include <cstdint>
#include <string>

namespace tnl::detail {

// "expected a position from 1 to `count`, found `position`".
std::u16string positionRangeText(std::int32_t position, std::int32_t count);

}  // namespace tnl::detail
