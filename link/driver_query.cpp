#include "link/driver_query.h"

#include <mutex>

#include "link/command_action.h"
#include "link/os_code.h"
#include "link/protocol.h"
#include "link/resolve.h"
#include "link/runtime.h"
#include "link/sockets.h"
#include "platform/net.h"
#include "support/log.h"
#include "support/text.h"

// A copy of the first entry of an offer list.
struct DriverOffer {
    OfferEntry entry;
};

namespace {

enum ExchangeResult : int { kOk = 0, kMissing = -1, kNoAnswer = -2, kUnparsable = -3 };

// One request in mode 0x20 to `to`; the answer package on success.
int Exchange(const ServiceLink* link, std::unique_ptr<CBasePackage> request,
             const CCommunicationAddr& to, std::unique_ptr<CBasePackage>* answer) {
    if (!link || !link->Runtime() || !link->Runtime()->Action() || !request) return kMissing;
    request->SetSequence(NextSequence());
    request->SetPartIndex(0);
    request->SetPartCount(1);
    request->SetAddress(to);
    RequestContext context(std::move(request));
    if (!link->Runtime()->Action()->OnRequest(&context, mode::kOneShotExchange) ||
        context.answers.empty())
        return kNoAnswer;
    *answer = std::move(context.answers.front());
    return kOk;
}

template <class Parsed, class Parser>
int ExchangeAndParse(const ServiceLink* link, std::unique_ptr<CBasePackage> request,
                     const CCommunicationAddr& to, Parser parse, Parsed* out) {
    std::unique_ptr<CBasePackage> answer;
    const int result = Exchange(link, std::move(request), to, &answer);
    if (result != kOk) return result;
    auto parsed = parse(*answer);
    if (!parsed) return kUnparsable;
    *out = std::move(*parsed);
    return kOk;
}

int ExchangeOffer(const ServiceLink* link, std::unique_ptr<CBasePackage> request, OfferList* list) {
    return ExchangeAndParse(link, std::move(request),
                            link ? link->OfferEndpoint() : CCommunicationAddr{}, ParseOfferList,
                            list);
}

int ExchangeLookup(const ServiceLink* link, std::unique_ptr<CBasePackage> request,
                   IdentifierAnswer* answer) {
    return ExchangeAndParse(link, std::move(request),
                            link ? link->LookupEndpoint() : CCommunicationAddr{},
                            ParseIdentifierAnswer, answer);
}

int ExchangeEvaluate(const ServiceLink* link, std::unique_ptr<CBasePackage> request,
                     EvaluationAnswer* answer) {
    return ExchangeAndParse(link, std::move(request),
                            link ? link->LookupEndpoint() : CCommunicationAddr{},
                            ParseEvaluationAnswer, answer);
}

void SetEndpoint(CCommunicationAddr& endpoint, const char* hostName, std::uint16_t port) {
    std::string dotted;
    endpoint.SetHost(ResolveHost(hostName, &dotted) ? dotted.c_str() : "");
    endpoint.SetPort(port);
    endpoint.SetTypeB(4);
}

std::uint16_t OsCodeToSend(std::int32_t osCode) {
    if (osCode != 0) return static_cast<std::uint16_t>(osCode);
    if (const std::uint16_t known = ProcessOsCode()) return known;
    return DetectOsCode();
}

}  // namespace

bool ResolveHost(const char* name, std::string* dotted) {
    const auto address = net::LookupIPv4(name);
    if (!address || !dotted) return false;
    *dotted = DottedText(address->data());
    return true;
}

ServiceLink::ServiceLink() : runtime_(AcquireLinkRuntime()) {
    networkReady_ = runtime_->Initialise();
    SetEndpoint(lookup_, kLookupHostName, kLookupPort);
    SetEndpoint(offer_, kOfferHostName, kOfferPort);
}

ServiceLink::~ServiceLink() = default;

// The census worker fills a record while the page's thread may read it, so the fields that a
// refresh replaces are read and written under the record's own mutex.
struct DriverQuery::Impl {
    ServiceLink* link = nullptr;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<DriverOffer>> offers;  // at most one: the newest answer
    std::int32_t state = kNotQueried;
    std::vector<std::uint32_t> identifiers;
    std::string serviceName;
};

DriverQuery::~DriverQuery() = default;

DriverQuery* DriverQuery::Create(std::unique_ptr<DriverQuery>& slot,
                                 const std::vector<std::string>& hardwareIds, ServiceLink* link) {
    if (!slot) {
        slot.reset(new DriverQuery());
        slot->impl_ = std::make_unique<Impl>();
    }
    slot->impl_->link = link;
    slot->LookupIdentifiers(hardwareIds);
    return slot.get();
}

void DriverQuery::LookupIdentifiers(const std::vector<std::string>& hardwareIds) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->identifiers.clear();
    }
    for (const std::string& hardwareId : hardwareIds) {
        std::uint32_t identifier = 0;
        std::string name;
        const int result = LookupOne(hardwareId, &identifier, &name);
        if (result == -2) break;
        if (result != 1) continue;
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->identifiers.push_back(identifier);
        if (impl_->serviceName.empty()) impl_->serviceName = name;
    }
}

int DriverQuery::LookupOne(const std::string& hardwareId, std::uint32_t* identifier,
                           std::string* name) {
    IdentifierAnswer answer;
    if (ExchangeLookup(impl_->link, BuildIdentifierLookup(hardwareId), &answer) != 0) return -2;
    if (answer.serviceId <= 0) return -1;
    if (identifier) *identifier = static_cast<std::uint32_t>(answer.serviceId);
    if (name) *name = answer.name;
    return 1;
}

bool DriverQuery::QueryOffer(std::int32_t osCode) {
    const auto identifiers = Identifiers();
    for (const std::uint32_t identifier : identifiers) {
        const int result = QueryOne(osCode, identifier);
        if (result == 1) {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            impl_->state = kOffered;
            return true;
        }
        if (result == -1) continue;
        // The service was not reached: what the page saw last stays.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->state = kCommFailure;
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->offers.clear();
    impl_->state = kNoOffer;
    return false;
}

int DriverQuery::QueryOne(std::int32_t osCode, std::uint32_t identifier) {
    OfferQuery query;
    query.serviceId = identifier;
    query.osCode = OsCodeToSend(osCode);
    query.language = LanguageCode();
    OfferList list;
    const int result = ExchangeOffer(impl_->link, BuildOfferQuery(query), &list);
    if (result == -3)
        CBaseLog::Instance()->Print("%s", support::AnsiText(u"\u5206\u6790\u5931\u8D25\n").c_str());
    if (result != 0) return -2;
    if (list.entries.empty()) return -1;
    auto offer = std::make_unique<DriverOffer>();
    offer->entry = std::move(list.entries.front());
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->offers.clear();
    impl_->offers.push_back(std::move(offer));
    return 1;
}

std::int32_t DriverQuery::Evaluate(std::int32_t osCode) {
    const auto identifiers = Identifiers();
    if (identifiers.empty()) return 0;
    for (const std::uint32_t identifier : identifiers) {
        EvaluationRequest request;
        request.osCode = static_cast<std::uint16_t>(osCode & 0xFFFF);
        request.serviceId = identifier;
        EvaluationAnswer answer;
        if (ExchangeEvaluate(impl_->link, BuildEvaluationRequest(request), &answer) != 0) return -2;
        if (answer.verdict == 1) return 1;
    }
    return -1;
}

std::int32_t DriverQuery::State() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state;
}

std::vector<std::uint32_t> DriverQuery::Identifiers() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->identifiers;
}

std::string DriverQuery::ServiceName() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->serviceName;
}

bool DriverQuery::HasOffer() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->offers.empty();
}

std::string DriverQuery::OfferedVersionText() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->offers.empty()) return {};
    return support::FormatVersion(impl_->offers.front()->entry.Version());
}

std::string DriverQuery::OfferedDateText() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->offers.empty()) return {};
    const auto value = static_cast<std::int64_t>(impl_->offers.front()->entry.Date());
    const std::int64_t year = value / 10000;
    const std::int64_t month = value / 100 - year * 100;
    const std::int64_t day = value % 100;
    return support::FormatDate(static_cast<int>(year), static_cast<int>(month),
                               static_cast<int>(day));
}

std::int64_t DriverQuery::OfferedSize() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->offers.empty()) return -1;
    return impl_->offers.front()->entry.Size();
}
