// Command bodies of the driver-service protocol: builders, bounded parsers, the receive rules
// for datagrams and the rule that pairs an answer with its request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "link/command_layout.h"
#include "link/package.h"

// --- Request bodies the control sends and the service reads ---

// Code 0: which driver the service offers for one of its identifiers.
struct OfferQuery {
    std::uint32_t serviceId = 0;
    std::uint16_t osCode = 0;
    std::uint16_t language = 0;
    std::uint8_t subcode = 2;
    std::uint8_t tail = 3;
};

// Code 20: a verdict on one identifier for an operating-system code.
struct EvaluationRequest {
    std::uint16_t osCode = 0;
    std::uint32_t serviceId = 0;
};

// Code 26: one hardware-identifier string.
struct IdentifierLookup {
    std::string hardwareId;
};

// --- Answer bodies the service sends and the control reads ---

// One entry of an offer list (code 1): the fixed part, the extension (zero when absent) and the
// trailing data that follows the extension. Field offsets: offer_entry in link/command_layout.h.
struct OfferEntry {
    std::array<std::uint8_t, kOfferEntryFixedSize> fixed{};
    std::array<std::uint8_t, kOfferEntryExtensionSize> extension{};
    std::string trailing;

    bool HasExtension() const { return fixed[offer_entry::kExtensionFlagAt] != 0; }
    // Four 16-bit parts, most significant first.
    std::uint64_t Version() const;
    // YYYYMMDD as a decimal number.
    std::uint32_t Date() const;
    std::int32_t Size() const;
    // The trailing length the extension announces.
    std::uint16_t TrailingLength() const;

    // An entry with the three fields the control reads. Given a trailing text (a URL, say), even
    // an empty one, the extension is on and carries it (cut at 65535 bytes); without, it is off.
    static OfferEntry Make(std::uint64_t version, std::uint32_t date, std::int32_t size,
                           std::optional<std::string_view> trailing = std::nullopt);
};

struct OfferList {
    std::vector<OfferEntry> entries;
};

// Code 21.
struct EvaluationAnswer {
    std::uint8_t verdict = 0;  // 1 = yes
};

// Code 27: the service's identifier (0 or less: unknown) and its name for the device.
struct IdentifierAnswer {
    std::int32_t serviceId = 0;
    std::string name;
};

// Bodies the control neither sends nor reads, kept byte for byte.
struct RawBody {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> bytes;
};
// Codes 2, 26 and 27: a fixed head and the data whose length the head declares.
struct HeadAndData {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> data;
};
// Code 23: a list of 16-bit values.
struct ValueList {
    std::vector<std::uint16_t> values;
};
using ParsedBody = std::variant<RawBody, HeadAndData, ValueList, OfferList>;

// --- Building ---

// A package holding the header and `body` for any code the protocol builds; null for a code it
// does not build, a body whose length does not match the code's built layout, a packet over 1500
// bytes or a failed allocation. Byte 0 of the body becomes `code` (and byte 1 zero where the
// code's row says the builder clears the subcode). Flags, checksum and sequence are 0, part
// count 1, part index 0.
std::unique_ptr<CBasePackage> BuildRequest(std::uint8_t code, std::span<const std::uint8_t> body);

std::unique_ptr<CBasePackage> BuildOfferQuery(const OfferQuery& query);
std::unique_ptr<CBasePackage> BuildEvaluationRequest(const EvaluationRequest& request);
std::unique_ptr<CBasePackage> BuildIdentifierLookup(std::string_view hardwareId);

// Answers; the caller sets the request's sequence (and seals, if it wants).
std::unique_ptr<CBasePackage> BuildOfferList(const std::vector<OfferEntry>& entries);
std::unique_ptr<CBasePackage> BuildEvaluationAnswer(std::uint8_t verdict);
std::unique_ptr<CBasePackage> BuildIdentifierAnswer(std::int32_t serviceId, std::string_view name);

// --- Parsing (every read checked against the package's length) ---

// By the package's command; nothing for codes the protocol does not parse or short bodies.
std::optional<ParsedBody> ParseResponse(const CBasePackage& package);

// The offer list: at least 4 body bytes; entries are read while announced and complete. An entry
// whose trailing data runs past the datagram is kept without it and ends the list.
std::optional<OfferList> ParseOfferList(const CBasePackage& package);
std::optional<EvaluationAnswer> ParseEvaluationAnswer(const CBasePackage& package);
std::optional<IdentifierAnswer> ParseIdentifierAnswer(const CBasePackage& package);
std::optional<OfferQuery> ParseOfferQuery(const CBasePackage& package);
std::optional<EvaluationRequest> ParseEvaluationRequest(const CBasePackage& package);
std::optional<IdentifierLookup> ParseIdentifierLookup(const CBasePackage& package);

// --- Datagrams ---

// The bytes to put on the wire: the package itself, or, when it is sealed, a copy in `scratch`
// with its body masked. Empty when the package is larger than a datagram or has no buffer.
std::span<const std::uint8_t> WireBytes(const CBasePackage& package,
                                        std::array<std::uint8_t, kMaxDatagram>& scratch);

// Receive rules: drops datagrams shorter than the header or longer than 1500 bytes; unmasks a
// sealed body in place and drops it when a non-zero checksum does not match. The survivor
// becomes a package whose endpoint is the source.
std::unique_ptr<CBasePackage> AcceptDatagram(std::uint8_t* bytes, std::size_t count,
                                             const char* sourceHost, std::uint16_t sourcePort);

// The answer command that pairs with a request command; nothing for a code without partner.
std::optional<std::uint8_t> PartnerCommand(std::uint8_t requestCommand);
// Same sequence and the partner command.
bool Pairs(const CBasePackage& request, const CBasePackage& response);
