#include "platform/machine/machine.h"

#include <algorithm>
#include <cctype>

namespace sim {

namespace {

bool SameLetterNoCase(char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SameLetterNoCase);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

RegistryValue RegistryValue::String(const std::string& text, std::uint32_t type) {
    RegistryValue v;
    v.type = type;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

RegistryValue RegistryValue::Dword(std::uint32_t value) {
    RegistryValue v;
    v.type = 4;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return v;
}

RegistryValue RegistryValue::MultiString(const std::vector<std::string>& strings) {
    RegistryValue v;
    v.type = 7;
    for (const auto& s : strings) {
        v.data.insert(v.data.end(), s.begin(), s.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

RegistryValue RegistryValue::Binary(std::vector<std::uint8_t> bytes) {
    RegistryValue v;
    v.type = 3;
    v.data = std::move(bytes);
    return v;
}

bool UsbPort::operator==(const UsbPort& o) const {
    return connected == o.connected && lowSpeed == o.lowSpeed &&
           extendedRefused == o.extendedRefused && device == o.device && hub == o.hub;
}

bool UsbHub::operator==(const UsbHub& o) const {
    return name == o.name && ports == o.ports && fails == o.fails;
}

bool Machine::operator==(const Machine& o) const {
    // The run-time record is not part of what a description says about the machine.
    return os == o.os && cpu == o.cpu && memory == o.memory && volumes == o.volumes &&
           freeSpace == o.freeSpace && currentVolume == o.currentVolume &&
           libraries == o.libraries && registry == o.registry && files == o.files &&
           devices == o.devices && drives == o.drives && usbControllers == o.usbControllers &&
           windows == o.windows && hosts == o.hosts && faults == o.faults;
}

void Machine::AssignWindowHandles() {
    for (const auto& w : windows) nextWindowHandle = std::max(nextWindowHandle, w.handle + 1);
    for (auto& w : windows)
        if (w.handle == 0) w.handle = nextWindowHandle++;
}

}  // namespace sim
