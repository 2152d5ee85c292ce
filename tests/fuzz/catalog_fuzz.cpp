// Fuzzes the driver service's catalog loader and its indexes. A catalog that loads finds each
// device by its service identifier and by each of its hardware IDs in any letter case, and
// answers each device's offers and verdicts for their own codes; one that does not load names
// what is wrong.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/catalog.h"
#include "support/text.h"
#include "tests/fuzz/check.h"

namespace {

bool HoldsId(const CatalogDevice& device, std::string_view id) {
    for (const std::string& own : device.hardwareIds)
        if (support::EqualsNoCase(own, id)) return true;
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text) c = support::ToLowerAscii(c);
    return text;
}

// The verdict a device's list gives for an operating-system code: the first one for it.
std::uint8_t FirstVerdict(const CatalogDevice& device, std::uint16_t os) {
    for (const CatalogVerdict& verdict : device.verdicts)
        if (verdict.os == os) return verdict.verdict;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto catalog = Catalog::FromJson(text, &error);
    if (!catalog) {
        CHECK(!error.empty());
        return 0;
    }
    for (const CatalogDevice& device : catalog->Devices()) {
        CHECK(device.serviceId > 0);
        CHECK(device.name.size() <= kMaxCatalogNameBytes);
        CHECK(catalog->FindByServiceId(static_cast<std::uint32_t>(device.serviceId)) == &device);
        for (const std::string& id : device.hardwareIds) {
            for (const std::string& spelling : {id, support::ToUpperAscii(id), Lower(id)}) {
                const CatalogDevice* found = catalog->FindByHardwareId(spelling);
                CHECK(found != nullptr);
                CHECK(HoldsId(*found, id));
            }
        }
        const auto serviceId = static_cast<std::uint32_t>(device.serviceId);
        for (const CatalogOffer& offer : device.offers) {
            CHECK(!offer.url || offer.url->size() <= kMaxCatalogUrlBytes);
            if (!offer.os) continue;
            const CatalogOffer* answered = catalog->OfferFor(serviceId, *offer.os);
            CHECK(answered != nullptr && answered->os == offer.os);
        }
        for (const CatalogVerdict& verdict : device.verdicts)
            CHECK(catalog->VerdictFor(serviceId, verdict.os) == FirstVerdict(device, verdict.os));
    }
    return 0;
}
