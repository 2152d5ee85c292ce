#include "service/answer.h"

#include <array>
#include <memory>
#include <utility>

#include "link/protocol.h"
#include "service/server.h"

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
        OfferEntry entry =
            OfferEntry::Make(offer->version, offer->date, offer->size, offer->url.value_or(""));
        // The URL travels as the extension's trailing data, so even an empty one has it.
        if (offer->url) entry.fixed[46] = 1;
        entries.push_back(std::move(entry));
    }
    return BuildOfferList(entries);
}

bool Serves(std::uint16_t localPort, std::uint8_t command) {
    if (localPort == DriverService::kLookupPort) {
        return command == command::kIdentifierLookup || command == command::kEvaluationRequest;
    }
    return localPort == DriverService::kOfferPort && command == command::kOfferQuery;
}

std::string WhyRefused(std::size_t count) {
    if (count < kHeaderSize) return "shorter than the packet header";
    if (count > kMaxDatagram) return "longer than " + std::to_string(kMaxDatagram) + " bytes";
    return "body checksum does not match";
}

}  // namespace

std::vector<std::uint8_t> AnswerDatagram(std::uint8_t* bytes, std::size_t count,
                                         const char* sourceHost, std::uint16_t sourcePort,
                                         std::uint16_t localPort, const Catalog& catalog, bool seal,
                                         std::string* reason) {
    auto request = AcceptDatagram(bytes, count, sourceHost, sourcePort);
    if (!request) {
        *reason = WhyRefused(count);
        return {};
    }
    if (request->Length() <= kHeaderSize) {
        *reason = "a packet without a body";
        return {};
    }
    const std::uint8_t command = request->GetCommand();
    if (!Serves(localPort, command)) {
        *reason = "command " + std::to_string(command) + " is not served on port " +
                  std::to_string(localPort);
        return {};
    }
    if (request->GetPartCount() > 1 || request->GetPartIndex() != 0) {
        *reason = "a request in several parts";
        return {};
    }
    std::unique_ptr<CBasePackage> answer;
    switch (command) {
        case command::kIdentifierLookup:
            answer = AnswerLookup(*request, catalog);
            break;
        case command::kEvaluationRequest:
            answer = AnswerEvaluation(*request, catalog);
            break;
        default:
            answer = AnswerOfferQuery(*request, catalog);
            break;
    }
    if (!answer) {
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
        *reason = "the answer does not fit in a datagram";
        return {};
    }
    return {wire.begin(), wire.end()};
}
