// The driver service's host names and their resolution.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* kLookupHostName = "lookup.drivers.internal";
inline constexpr std::uint16_t kLookupPort = 4000;
inline constexpr const char* kOfferHostName = "offers.drivers.internal";
inline constexpr std::uint16_t kOfferPort = 5000;

// Writes the first IPv4 address of `name` as "%d.%d.%d.%d". False, and `dotted` untouched, when
// the lookup fails.
bool ResolveHost(const char* name, std::string* dotted);
