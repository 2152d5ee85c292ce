// Fuzzes the readers of hardware and instance identifiers: PCI and HD-audio instance IDs, the
// "&CC_" class code of an ID list and the token match that takes USB devices. Letter case never
// changes a result, numbers come only from hexadecimal digits where the shapes place them, and a
// token is found only where it stands in the instance ID.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/identity.h"
#include "devices/selection.h"
#include "support/text.h"
#include "tests/fuzz/check.h"

namespace {

bool SameIdentity(const PciIdentity& a, const PciIdentity& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

template <class Parse>
void CheckInstanceParser(const std::string& id, Parse parse, const char* prefix) {
    PciIdentity asGiven{}, upper{};
    const bool parsed = parse(id, asGiven);
    CHECK(parsed == parse(support::ToUpperAscii(id), upper));
    if (!parsed) return;
    CHECK(SameIdentity(asGiven, upper));
    CHECK(support::ToUpperAscii(id).rfind(prefix, 0) == 0);
}

// The class code an identity block carries is three bytes: base class, subclass, interface.
void CheckIdentityBlock(const std::vector<std::string>& ids) {
    DeviceEntry entry;
    entry.identityKind = kIdentityPci;
    entry.pci = PciIdentity{};
    entry.idList = ids;
    IdentityBlock block{};
    const DWORD length = sizeof block;
    CHECK(ReadIdentityBlock(entry, &block, &length, nullptr));
    CHECK(block.classCode <= 0xFFFFFF);
    CHECK(block.vendorId == 0 && block.deviceId == 0);
}

// A token taken from a one-entry list stands in the instance ID, in some letter case.
void CheckTokenMatch(const std::string& token, const std::string& instanceId) {
    DeviceList list;
    list.push_back(std::make_unique<DeviceEntry>());
    list.back()->category = 3;
    list.back()->instanceId = instanceId;
    const auto taken = TakeDevice(token.c_str(), 3, list);
    if (!taken) {
        CHECK(list.size() == 1);
        // A whole instance ID always holds itself as a token.
        CHECK(token.empty() || token.size() != std::strlen(token.c_str()) ||
              !support::EqualsNoCase(token, instanceId));
        return;
    }
    CHECK(list.empty());
    const std::string haystack = support::ToUpperAscii(instanceId);
    CHECK(haystack.find(support::ToUpperAscii(std::string(token.c_str()))) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckInstanceParser(text, ParsePciInstanceId, "PCI\\");
    CheckInstanceParser(text, ParseHdaudioInstanceId, "HDAUDIO\\");
    const std::vector<std::string> lines = Lines(text);
    CheckIdentityBlock(lines);
    if (lines.size() >= 2) CheckTokenMatch(lines[0], lines[1]);
    return 0;
}
