// What the driver service answers to one datagram, independent of sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/catalog.h"

// The wire bytes answering a datagram that arrived on `localPort` (4000: lookups and
// evaluations, 5000: offer queries). Empty, with `reason` set, for a datagram to drop: too short
// or too long, a checksum that does not match, a command the port does not serve, a body that
// does not parse. A sealed datagram is unmasked in place.
std::vector<std::uint8_t> AnswerDatagram(std::uint8_t* bytes, std::size_t count,
                                         const char* sourceHost, std::uint16_t sourcePort,
                                         std::uint16_t localPort, const Catalog& catalog, bool seal,
                                         std::string* reason);
