// The driver service's UDP ports: the control sends to them and the service listens on them.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t kLookupPort = 4000;  // identifier lookups (26) and evaluations (20)
inline constexpr std::uint16_t kOfferPort = 5000;   // offer queries (0)
