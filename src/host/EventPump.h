// How often a long call (a load, a comparison of two instances) hands the
// host its chance to handle pending events (Host::pumpEvents): once every
// this many items, often enough that a window stays responsive and rarely
// enough that the pump costs little next to the items themselves.
#pragma once

#include <cstddef>

namespace tnl::detail {

inline constexpr std::size_t kPumpInterval = 256;

}  // namespace tnl::detail
