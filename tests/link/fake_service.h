// A scripted driver service on one loopback address: the lookup and evaluation port (4000) and
// the offer port (5000), each a FakePeer answering through the link's own builders.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>

#include "fake_peer.h"
#include "link/ports.h"
#include "link/protocol.h"
#include "link/resolve.h"
#include "platform/machine/current.h"

namespace testing_link {

// The bytes a peer sends for `answer` in reply to `request`: the request's sequence, sealed or not.
inline Bytes AnswerTo(const CBasePackage& request, CBasePackage& answer, bool seal = false) {
    answer.SetSequence(request.GetSequence());
    answer.Seal(seal);
    std::array<std::uint8_t, kMaxDatagram> scratch;
    const auto wire = WireBytes(answer, scratch);
    return Bytes(wire.begin(), wire.end());
}

inline std::unique_ptr<CBasePackage> AsPackage(Bytes bytes) {
    return AcceptDatagram(bytes.data(), bytes.size(), "127.0.0.1", 1);
}

using PackageResponder = std::function<std::vector<Reply>(const CBasePackage& request)>;

inline FakePeer::Responder Wrap(PackageResponder responder) {
    return [responder](const Bytes& bytes) -> std::vector<Reply> {
        auto request = AsPackage(bytes);
        if (!request) return {};
        return responder(*request);
    };
}

// Known hardware IDs get identifier and name; others identifier 0. Evaluations answer `verdict`.
inline PackageResponder LookupService(std::map<std::string, std::pair<int, std::string>> known,
                                      std::uint8_t verdict = 0) {
    return [known, verdict](const CBasePackage& request) -> std::vector<Reply> {
        if (auto lookup = ParseIdentifierLookup(request)) {
            auto found = known.find(lookup->hardwareId);
            auto answer = found == known.end()
                              ? BuildIdentifierAnswer(0, "")
                              : BuildIdentifierAnswer(found->second.first, found->second.second);
            return {{AnswerTo(request, *answer)}};
        }
        if (ParseEvaluationRequest(request)) {
            auto answer = BuildEvaluationAnswer(verdict);
            return {{AnswerTo(request, *answer)}};
        }
        return {};
    };
}

// Offers per service identifier; unknown identifiers get an empty list.
inline PackageResponder OfferService(std::map<std::uint32_t, OfferEntry> offers) {
    return [offers](const CBasePackage& request) -> std::vector<Reply> {
        auto query = ParseOfferQuery(request);
        if (!query) return {};
        std::vector<OfferEntry> entries;
        if (auto found = offers.find(query->serviceId); found != offers.end())
            entries.push_back(found->second);
        auto answer = BuildOfferList(entries);
        return {{AnswerTo(request, *answer)}};
    };
}

// Both ports on a loopback address no other fake holds.
struct FakeService {
    FakeService(PackageResponder lookup, PackageResponder offer)
        : host(BindOnFreeLoopback([&](const std::string& address) {
              lookupPeer = std::make_unique<FakePeer>(address, kLookupPort, Wrap(lookup));
              offerPeer = std::make_unique<FakePeer>(address, kOfferPort, Wrap(offer));
              return true;
          })) {}

    // Declared first: the constructor binds the peers while it finds the address.
    std::unique_ptr<FakePeer> lookupPeer;
    std::unique_ptr<FakePeer> offerPeer;
    std::string host;
};

// Points both service host names at `host` in the current simulated machine.
inline void MapServiceHosts(const std::string& host) {
    sim::WithMachine([&](sim::Machine& machine) {
        machine.hosts[kLookupHostName] = host;
        machine.hosts[kOfferHostName] = host;
    });
}

}  // namespace testing_link
