// The Windows version from which the console understands colour sequences
// (virtual-terminal processing): 10.0 build 10586 and later. A pure rule, so
// that it is tested on every host.
#pragma once

#include <cstdint>

namespace tmbr {

constexpr bool windowsVersionShowsColour(uint32_t major, uint32_t minor, uint32_t build) {
  if (major != 10) return major > 10;
  return minor > 0 || build >= 10586;
}

}  // namespace tmbr
