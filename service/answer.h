// What the driver service answers to one datagram, independent of sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/catalog.h"

// Why a datagram went unanswered, for the operator's counters.
enum class DropReason {
    kShort,       // shorter than the packet header
    kLong,        // longer than a datagram may be
    kChecksum,    // sealed body whose checksum does not match
    kNoBody,      // a header alone
    kNotServed,   // a command the port does not serve
    kParts,       // a request in several parts
    kBadBody,     // a body that does not parse
    kTooLarge,    // an answer that does not fit in a datagram
    kSendFailed,  // the answer could not be sent
};
inline constexpr std::size_t kDropReasons = 9;
const char* DropReasonName(DropReason reason);

// The kinds of request answered.
enum class AnswerKind { kLookup, kEvaluation, kOffer };
inline constexpr std::size_t kAnswerKinds = 3;
const char* AnswerKindName(AnswerKind kind);
// The kind of request with command `command`; a command the service does not answer counts as
// an offer query, the one answered on the other port.
AnswerKind AnswerKindOf(std::uint8_t command);

// The wire bytes answering a datagram that arrived on `localPort` (4000: lookups and
// evaluations, 5000: offer queries). Empty, with `reason` set, for a datagram to drop: too short
// or too long, a checksum that does not match, a command the port does not serve, a body that
// does not parse. A sealed datagram is unmasked in place.
std::vector<std::uint8_t> AnswerDatagram(std::uint8_t* bytes, std::size_t count,
                                         const char* sourceHost, std::uint16_t sourcePort,
                                         std::uint16_t localPort, const Catalog& catalog, bool seal,
                                         std::string* reason, DropReason* why = nullptr);
