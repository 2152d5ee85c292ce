// Every command code of the driver-service protocol in one table: which codes are requests and
// which answer them, where the service serves a request, how long a body is when it is built and
// how much of a received body a parser needs and keeps. The builders, the parsers, the pairing
// rule, the package's request test and the service all read this table, so a new command is a
// new row here plus the typed builder or parser that fills its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "link/ports.h"

namespace command {
inline constexpr std::uint8_t kOfferQuery = 0;
inline constexpr std::uint8_t kOfferList = 1;
inline constexpr std::uint8_t kEvaluationRequest = 20;
inline constexpr std::uint8_t kEvaluationAnswer = 21;
inline constexpr std::uint8_t kIdentifierLookup = 26;
inline constexpr std::uint8_t kIdentifierAnswer = 27;
}  // namespace command

// How a body is laid out. Lengths and offsets count from body byte 0, the command byte.
enum class BodyShape : std::uint8_t {
    kNone,         // not built, or not parsed
    kFixed,        // `head` bytes; a parser needs at least that many and keeps `head` of them
    kHeadAndData,  // `head` bytes, then as many data bytes as the 16-bit value at `countAt` says
    kCounted,      // `head` bytes, then as many `unit`-byte records as the byte at `countAt` says
    kRange,        // from `head` up to `unit` bytes, kept whole
    kOfferList,    // `head` bytes with the entry count at `countAt`, then the offer entries
};

struct BodyLayout {
    BodyShape shape = BodyShape::kNone;
    std::uint16_t head = 0;     // the fixed length, or the part before the data or records
    std::uint16_t countAt = 0;  // where the length or count field sits, if the shape has one
    std::uint16_t unit = 0;     // the record size (kCounted) or the longest body (kRange)
};

namespace layout {
inline constexpr BodyLayout kNone{};
constexpr BodyLayout Fixed(std::uint16_t length) {
    return {BodyShape::kFixed, length, 0, 0};
}
constexpr BodyLayout HeadAndData(std::uint16_t head, std::uint16_t lengthAt) {
    return {BodyShape::kHeadAndData, head, lengthAt, 0};
}
constexpr BodyLayout Counted(std::uint16_t head, std::uint16_t countAt, std::uint16_t record) {
    return {BodyShape::kCounted, head, countAt, record};
}
constexpr BodyLayout Range(std::uint16_t shortest, std::uint16_t longest) {
    return {BodyShape::kRange, shortest, 0, longest};
}
constexpr BodyLayout OfferEntries(std::uint16_t head, std::uint16_t countAt) {
    return {BodyShape::kOfferList, head, countAt, 0};
}
}  // namespace layout

enum class Role : std::uint8_t {
    kRequest,  // sent to the service and answered with the partner code
    kAnswer,   // the answer to the partner code
    kOneWay,   // neither awaits an answer nor answers anything
};

struct CommandLayout {
    std::uint8_t code = 0;
    Role role = Role::kOneWay;
    std::uint8_t partner = 0;  // the code this one pairs with; requests and answers only
    // What CBasePackage::IsRequest answers. Only the first four requests (0, 2, 4, 6) count:
    // 20, 22 and 26 pair with their answers like requests but are not counted there.
    bool flaggedRequest = false;
    std::uint16_t port = 0;             // the service port that answers this request; 0: none
    bool builderClearsSubcode = false;  // the builder writes subcode 0 over the caller's
    BodyLayout built;                   // what BuildRequest accepts
    BodyLayout parsed;                  // what ParseResponse needs and keeps
};

namespace layout {
constexpr CommandLayout Request(std::uint8_t code, std::uint8_t answer, bool flagged,
                                std::uint16_t port, BodyLayout built, BodyLayout parsed) {
    return {code, Role::kRequest, answer, flagged, port, false, built, parsed};
}
constexpr CommandLayout Answer(std::uint8_t code, std::uint8_t request, BodyLayout built,
                               BodyLayout parsed) {
    return {code, Role::kAnswer, request, false, 0, false, built, parsed};
}
constexpr CommandLayout OneWay(std::uint8_t code, BodyLayout built, BodyLayout parsed) {
    return {code, Role::kOneWay, 0, false, 0, false, built, parsed};
}
constexpr CommandLayout ClearingSubcode(CommandLayout row) {
    row.builderClearsSubcode = true;
    return row;
}
}  // namespace layout

// Codes 2 to 8, 10 and 22 to 24 are neither sent nor expected by the control or the service; they
// are built and parsed byte for byte so that a peer speaking them is understood.
inline constexpr CommandLayout kCommandLayouts[] = {
    // clang-format off
    //              code answer flagged port         built                         parsed
    layout::Request(0,   1,     true,   kOfferPort,  layout::Fixed(11),            layout::Fixed(11)),
    layout::Answer (1,   0,                          layout::Fixed(8),             layout::OfferEntries(4, 3)),
    layout::Request(2,   3,     true,   0,           layout::HeadAndData(34, 32),  layout::HeadAndData(34, 32)),
    layout::Answer (3,   2,                          layout::Fixed(1),             layout::Fixed(1)),
    layout::Request(4,   5,     true,   0,           layout::Fixed(14),            layout::Fixed(14)),
    layout::Answer (5,   4,                          layout::Fixed(1),             layout::Fixed(1)),
    layout::Request(6,   7,     true,   0,           layout::Fixed(8),             layout::kNone),
    layout::Answer (7,   6,                          layout::kNone,                layout::Range(35, 39)),
    layout::OneWay (8,                               layout::Counted(11, 10, 4),   layout::kNone),
    layout::OneWay (10,                              layout::Fixed(25),            layout::Fixed(25)),
    layout::Request(20,  21,    false,  kLookupPort, layout::Fixed(8),             layout::Fixed(8)),
    layout::Answer (21,  20,                         layout::Fixed(3),             layout::Fixed(3)),
    layout::ClearingSubcode(
    layout::Request(22,  23,    false,  0,           layout::Fixed(10),            layout::kNone)),
    layout::Answer (23,  22,                         layout::kNone,                layout::Counted(3, 2, 2)),
    layout::ClearingSubcode(
    layout::OneWay (24,                              layout::Fixed(22),            layout::kNone)),
    layout::Request(26,  27,    false,  kLookupPort, layout::HeadAndData(4, 2),    layout::HeadAndData(4, 2)),
    layout::Answer (27,  26,                         layout::HeadAndData(8, 6),    layout::HeadAndData(8, 6)),
    // clang-format on
};

// The index of the row of `code`; -1 for a code the protocol does not know.
constexpr int RowOf(std::uint8_t code) {
    for (int i = 0; i < static_cast<int>(std::size(kCommandLayouts)); ++i)
        if (kCommandLayouts[i].code == code) return i;
    return -1;
}

// The row of `code`; null for a code the protocol does not know.
constexpr const CommandLayout* FindLayout(std::uint8_t code) {
    const int row = RowOf(code);
    return row < 0 ? nullptr : &kCommandLayouts[row];
}

// The fields of one offer-list entry: a fixed part and, when its extension flag is set, an
// extension whose last two bytes give the length of the trailing data (a URL, say) after it.
// Multi-byte fields are little-endian, like the rest of the protocol.
namespace offer_entry {
inline constexpr std::size_t kFixedSize = 47;
inline constexpr std::size_t kExtensionSize = 50;
inline constexpr std::size_t kVersionAt = 8;          // 64-bit: four 16-bit parts, major first
inline constexpr std::size_t kDateAt = 16;            // 32-bit decimal YYYYMMDD
inline constexpr std::size_t kSizeAt = 36;            // signed 32-bit
inline constexpr std::size_t kExtensionFlagAt = 46;   // non-zero: the extension follows
inline constexpr std::size_t kTrailingLengthAt = 48;  // 16-bit, counted within the extension
}  // namespace offer_entry

inline constexpr std::size_t kOfferEntryFixedSize = offer_entry::kFixedSize;
inline constexpr std::size_t kOfferEntryExtensionSize = offer_entry::kExtensionSize;

// --- The table's own rules, checked where it is written ---

namespace layout {
constexpr bool FieldFits(const BodyLayout& body) {
    switch (body.shape) {
        case BodyShape::kHeadAndData:
            return body.countAt + 2 <= body.head;
        case BodyShape::kCounted:
        case BodyShape::kOfferList:
            return body.countAt + 1 <= body.head;
        case BodyShape::kRange:
            return body.head <= body.unit;
        default:
            return true;
    }
}

// Written with indexes: pointer comparisons are not constant expressions under every sanitizer.
constexpr bool TableIsSound() {
    for (int i = 0; i < static_cast<int>(std::size(kCommandLayouts)); ++i) {
        const CommandLayout& row = kCommandLayouts[i];
        if (RowOf(row.code) != i) return false;  // one row per code
        if (!FieldFits(row.built) || !FieldFits(row.parsed)) return false;
        // Builders take bodies as bytes; an offer list has its own builder.
        if (row.built.shape == BodyShape::kOfferList) return false;
        // Parsed records become a list of 16-bit values.
        if (row.parsed.shape == BodyShape::kCounted && row.parsed.unit != 2) return false;
        if (row.flaggedRequest && row.role != Role::kRequest) return false;
        if (row.port != 0 && row.role != Role::kRequest) return false;
        if (row.role == Role::kOneWay) continue;
        // A request and its answer name each other, with opposite roles.
        const int partnerRow = RowOf(row.partner);
        if (partnerRow < 0) return false;
        const CommandLayout& partner = kCommandLayouts[partnerRow];
        if (partner.partner != row.code || partner.role == row.role ||
            partner.role == Role::kOneWay)
            return false;
    }
    return true;
}
}  // namespace layout

static_assert(layout::TableIsSound());
static_assert(offer_entry::kTrailingLengthAt + 2 == offer_entry::kExtensionSize,
              "the trailing length closes the extension");
static_assert(offer_entry::kExtensionFlagAt + 1 == offer_entry::kFixedSize,
              "the extension flag closes the fixed part");
