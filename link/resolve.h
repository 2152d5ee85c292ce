// The driver service's host names and their resolution.
#pragma once

#include <cstdint>
#include <string>

#include "link/ports.h"

inline constexpr const char* kLookupHostName = "lookup.drivers.internal";
inline constexpr const char* kOfferHostName = "offers.drivers.internal";

// Writes the first IPv4 address of `name` as "%d.%d.%d.%d". False, and `dotted` untouched, when
// the lookup fails.
bool ResolveHost(const char* name, std::string* dotted);
