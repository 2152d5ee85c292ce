#include "platform/standin/devnode.h"

#include <cstdint>

namespace standin::devnode {

namespace {

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegMultiSz = 7;

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = FoldAscii(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

PropertyValue StringValue(const std::string& text) {
    PropertyValue v{kRegSz, {}};
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

std::optional<PropertyValue> MultiStringValue(const std::vector<std::string>& strings) {
    if (strings.empty()) return std::nullopt;
    PropertyValue v{kRegMultiSz, {}};
    for (const std::string& s : strings) {
        v.data.insert(v.data.end(), s.begin(), s.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

std::optional<PropertyValue> OptionalString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return StringValue(*text);
}

}  // namespace

std::optional<std::size_t> IndexOf(const sim::Machine& machine, DWORD devInst) {
    if (devInst < 2) return std::nullopt;
    std::size_t index = devInst - 2;
    if (index >= machine.devices.size()) return std::nullopt;
    return index;
}

std::optional<std::size_t> FindByInstanceId(const sim::Machine& machine, std::string_view id) {
    for (std::size_t i = 0; i < machine.devices.size(); ++i)
        if (sim::EqualNoCase(machine.devices[i].instanceId, id)) return i;
    return std::nullopt;
}

std::optional<GUID> ParseGuid(std::string_view text) {
    GUID guid{};
    if (text.empty()) return guid;
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::string_view body = text.substr(1, 36);
    if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')
        return std::nullopt;
    auto d1 = ParseHex(body.substr(0, 8));
    auto d2 = ParseHex(body.substr(9, 4));
    auto d3 = ParseHex(body.substr(14, 4));
    auto d4 = ParseHex(body.substr(19, 4));
    auto d5 = ParseHex(body.substr(24, 12));
    if (!d1 || !d2 || !d3 || !d4 || !d5) return std::nullopt;
    guid.Data1 = static_cast<DWORD>(*d1);
    guid.Data2 = static_cast<WORD>(*d2);
    guid.Data3 = static_cast<WORD>(*d3);
    guid.Data4[0] = static_cast<BYTE>(*d4 >> 8);
    guid.Data4[1] = static_cast<BYTE>(*d4);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<BYTE>(*d5 >> (8 * (5 - i)));
    return guid;
}

std::optional<PropertyValue> ReadProperty(const sim::Device& device, NodeProperty property) {
    switch (property) {
        case NodeProperty::kDescription:
            return OptionalString(device.description);
        case NodeProperty::kHardwareIds:
            return device.hardwareIds ? MultiStringValue(*device.hardwareIds) : std::nullopt;
        case NodeProperty::kCompatibleIds:
            return device.compatibleIds ? MultiStringValue(*device.compatibleIds) : std::nullopt;
        case NodeProperty::kClassName:
            return OptionalString(device.className);
        case NodeProperty::kClassGuid:
            if (device.classGuid.empty()) return std::nullopt;
            return StringValue(device.classGuid);
        case NodeProperty::kDriverKey:
            return OptionalString(device.driverKey);
        case NodeProperty::kManufacturer:
            return OptionalString(device.manufacturer);
    }
    return std::nullopt;
}

}  // namespace standin::devnode
