#include "service/answer.h"

#include <array>
#include <memory>
#include <utility>

#include "link/command_layout.h"
#include "link/protocol.h"

namespace {

std::unique_ptr<CBasePackage> AnswerLookup(const CBasePackage& request, const Catalog& catalog) {
    auto lookup = ParseIdentifierLookup(request);
    if (!lookup) return nullptr;
    const CatalogDevice* device = catalog.FindByHardwareId(lookup->hardwareId);
    if (!device) return BuildIdentifierAnswer(0, {});
    return BuildIdentifierAnswer(device->serviceId, device->name);
}

std::unique_ptr<CBasePackage> AnswerEvaluation(const CBasePackage& request,
                                               const Catalog& catalog) {
    auto evaluation = ParseEvaluationRequest(request);
    if (!evaluation) return nullptr;
    return BuildEvaluationAnswer(catalog.VerdictFor(evaluation->serviceId, evaluation->osCode));
}

std::unique_ptr<CBasePackage> AnswerOfferQuery(const CBasePackage& request,
                                               const Catalog& catalog) {
    auto query = ParseOfferQuery(request);
    if (!query) return nullptr;
    std::vector<OfferEntry> entries;
    if (const CatalogOffer* offer = catalog.OfferFor(query->serviceId, query->osCode)) {
        // The URL travels as the extension's trailing data, so even an empty one has it.
        entries.push_back(OfferEntry::Make(offer->version, offer->date, offer->size, offer->url));
    }
    return BuildOfferList(entries);
}

// The requests the service answers; the command table says on which port each is served.
struct Served {
    std::uint8_t command;
    AnswerKind kind;
    std::unique_ptr<CBasePackage> (*answer)(const CBasePackage& request, const Catalog& catalog);
};
constexpr Served kServed[] = {
    {command::kIdentifierLookup, AnswerKind::kLookup, AnswerLookup},
    {command::kEvaluationRequest, AnswerKind::kEvaluation, AnswerEvaluation},
    {command::kOfferQuery, AnswerKind::kOffer, AnswerOfferQuery},
};

const Served* FindServed(std::uint8_t command) {
    for (const Served& served : kServed)
        if (served.command == command) return &served;
    return nullptr;
}

constexpr bool EveryServedRequestHasAPort() {
    for (const Served& served : kServed) {
        const int row = RowOf(served.command);
        if (row < 0 || kCommandLayouts[row].role != Role::kRequest ||
            kCommandLayouts[row].port == 0)
            return false;
    }
    return true;
}
static_assert(EveryServedRequestHasAPort());

// What answers `command` when it arrives on `localPort`; null when that port does not serve it.
const Served* ServedOn(std::uint16_t localPort, std::uint8_t command) {
    const Served* served = FindServed(command);
    if (!served || FindLayout(command)->port != localPort) return nullptr;
    return served;
}

std::string WhyRefused(std::size_t count, DropReason* why) {
    if (count < kHeaderSize) {
        *why = DropReason::kShort;
        return "shorter than the packet header";
    }
    if (count > kMaxDatagram) {
        *why = DropReason::kLong;
        return "longer than " + std::to_string(kMaxDatagram) + " bytes";
    }
    *why = DropReason::kChecksum;
    return "body checksum does not match";
}

}  // namespace

const char* DropReasonName(DropReason reason) {
    switch (reason) {
        case DropReason::kShort:
            return "short";
        case DropReason::kLong:
            return "long";
        case DropReason::kChecksum:
            return "checksum";
        case DropReason::kNoBody:
            return "no_body";
        case DropReason::kNotServed:
            return "not_served";
        case DropReason::kParts:
            return "parts";
        case DropReason::kBadBody:
            return "bad_body";
        case DropReason::kTooLarge:
            return "too_large";
        case DropReason::kSendFailed:
            return "send_failed";
    }
    return "unknown";
}

const char* AnswerKindName(AnswerKind kind) {
    switch (kind) {
        case AnswerKind::kLookup:
            return "lookup";
        case AnswerKind::kEvaluation:
            return "evaluation";
        case AnswerKind::kOffer:
            return "offer";
    }
    return "unknown";
}

AnswerKind AnswerKindOf(std::uint8_t command) {
    const Served* served = FindServed(command);
    return served ? served->kind : AnswerKind::kOffer;
}

std::vector<std::uint8_t> AnswerDatagram(std::uint8_t* bytes, std::size_t count,
                                         const char* sourceHost, std::uint16_t sourcePort,
                                         std::uint16_t localPort, const Catalog& catalog, bool seal,
                                         std::string* reason, DropReason* why) {
    DropReason ignored = DropReason::kBadBody;
    if (!why) why = &ignored;
    auto request = AcceptDatagram(bytes, count, sourceHost, sourcePort);
    if (!request) {
        *reason = WhyRefused(count, why);
        return {};
    }
    if (request->Length() <= kHeaderSize) {
        *why = DropReason::kNoBody;
        *reason = "a packet without a body";
        return {};
    }
    const std::uint8_t command = request->GetCommand();
    const Served* served = ServedOn(localPort, command);
    if (!served) {
        *why = DropReason::kNotServed;
        *reason = "command " + std::to_string(command) + " is not served on port " +
                  std::to_string(localPort);
        return {};
    }
    if (request->GetPartCount() > 1 || request->GetPartIndex() != 0) {
        *why = DropReason::kParts;
        *reason = "a request in several parts";
        return {};
    }
    auto answer = served->answer(*request, catalog);
    if (!answer) {
        *why = DropReason::kBadBody;
        *reason = "body of command " + std::to_string(command) + " does not parse";
        return {};
    }
    answer->SetSequence(request->GetSequence());
    answer->SetPartCount(1);
    answer->SetPartIndex(0);
    answer->Seal(seal);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    auto wire = WireBytes(*answer, scratch);
    if (wire.empty()) {
        *why = DropReason::kTooLarge;
        *reason = "the answer does not fit in a datagram";
        return {};
    }
    return {wire.begin(), wire.end()};
}
