/*
 * Parses PCI and HD-audio instance IDs into vendor, device and subsystem numbers read at fixed
 * character offsets, and builds the 16-byte identity block from whichever source an entry carries:
 * its USB device descriptor bytes or its parsed PCI identity. For PCI entries the class code comes
 * from the first hardware ID ending in "&CC_" plus six hex digits, and only otherwise from the
 * identity's own class fields. ReadIdentityBlock answers a null buffer with the size it needs.
 */
#include "devices/identity.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "support/text.h"

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for anything else; the -1 is what stops
// HexPrefix and rejects a class-code ID.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = support::ToUpperAscii(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the longest hexadecimal prefix of `digits` characters from `at`.
unsigned HexPrefix(const std::string& text, std::size_t at, std::size_t digits) {
    // Stops at the first non-hex character or at the end of the text, so "1G00" read for four
    // digits gives 1, and a range past the end gives 0.
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits && i < text.size(); ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

// At most four digits are read, so the value always fits a WORD; a short or broken field gives a
// smaller number rather than an error.
WORD Hex4(const std::string& text, std::size_t at) {
    return static_cast<WORD>(HexPrefix(text, at, 4));
}

DWORD ClassCode(unsigned base, unsigned sub, unsigned progIf) {
    // For storage controllers (base class 01) the programming interface only tells the mode the
    // controller runs in (legacy or native IDE, for one), which says nothing about the driver.
    if (base == 0x01) return 0x010000 + sub * 0x100;
    // For example, base 0x03, subclass 0x00 and interface 0x00 give 0x030000, while storage base
    // 0x01, subclass 0x06 and interface 0x01 give 0x010600.
    return base * 0x10000 + sub * 0x100 + progIf;
}

// The class code of the first ID string ending in "&CC_ccsspp".
std::optional<DWORD> ClassCodeFromIds(const std::vector<std::string>& ids) {
    static const std::string kMarker = "&CC_";
    for (const auto& id : ids) {
        std::size_t at = id.find(kMarker);
        // Exactly six characters must follow the marker, so "...&CC_0300" is skipped and
        // "...&CC_030000" is read.
        if (at == std::string::npos || id.size() - at != kMarker.size() + 6) continue;
        std::size_t digits = at + kMarker.size();
        bool allHex = std::all_of(id.begin() + static_cast<std::ptrdiff_t>(digits), id.end(),
                                  [](char c) { return HexDigit(c) >= 0; });
        if (!allHex) continue;
        // The digits go through ClassCode, so an ID's storage class also loses its programming
        // interface.
        return ClassCode(HexPrefix(id, digits, 2), HexPrefix(id, digits + 2, 2),
                         HexPrefix(id, digits + 4, 2));
    }
    return std::nullopt;
}

}  // namespace

bool ParsePciInstanceId(const std::string& instanceId, PciIdentity& identity) {
    // Upper-casing lets the prefix test and the hex letters work whatever case the platform
    // reported.
    const std::string id = support::ToUpperAscii(instanceId);
    // 37 characters cover "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv": vendor at 8, device at 17,
    // subsystem ID at 29 and subsystem vendor at 33. Only the prefix is checked, not the field
    // names.
    if (id.rfind("PCI\\", 0) != 0 || id.size() < 37) return false;
    identity = PciIdentity{};
    identity.vendorId = Hex4(id, 8);
    identity.deviceId = Hex4(id, 17);
    identity.subsystemId = Hex4(id, 29);
    identity.subsystemVendorId = Hex4(id, 33);
    return true;
}

bool ParseHdaudioInstanceId(const std::string& instanceId, PciIdentity& identity) {
    std::string id = support::ToUpperAscii(instanceId);
    if (id.rfind("HDAUDIO\\", 0) != 0) return false;
    std::size_t vendor = id.find("&VEN_");
    // Cutting the ID at "&VEN_" puts the vendor at 5, the device at 14 and "SUBSYS_" digits at 26,
    // whatever function part came first. Without "&VEN_", the offsets are read from the ID as it
    // stands.
    if (vendor != std::string::npos && vendor > 0) id.erase(0, vendor);
    if (id.size() < 34) return false;
    identity = PciIdentity{};
    identity.vendorId = Hex4(id, 5);
    identity.deviceId = Hex4(id, 14);
    // Here the subsystem vendor comes first in the SUBSYS digits, the reverse of the PCI layout.
    identity.subsystemVendorId = Hex4(id, 26);
    identity.subsystemId = Hex4(id, 30);
    return true;
}

bool ReadIdentityBlock(const DeviceEntry& entry, void* buffer, const DWORD* length,
                       DWORD* required) {
    if (buffer == nullptr) {
        if (required != nullptr) *required = sizeof(IdentityBlock);
        return false;
    }
    const bool fits = length != nullptr && *length >= sizeof(IdentityBlock);
    IdentityBlock block{};
    switch (entry.identityKind) {
        case kIdentityUsb: {
            if (!entry.usbDescriptor) return true;
            USB_DEVICE_DESCRIPTOR d;
            // The descriptor is copied out of the stored byte array instead of being read in
            // place.
            std::memcpy(&d, entry.usbDescriptor->data(), sizeof(d));
            block.vendorId = d.idVendor;
            block.deviceId = d.idProduct;
            // Same layout as the PCI class code, e.g. class 0x09, subclass 0 and protocol 2 give
            // 0x090002, but without the storage rule.
            block.classCode = static_cast<DWORD>(d.bDeviceClass) * 0x10000 +
                              d.bDeviceSubClass * 0x100 + d.bDeviceProtocol;
            break;
        }
        case kIdentityPci: {
            if (!entry.pci) return true;
            const PciIdentity& pci = *entry.pci;
            block.vendorId = pci.vendorId;
            block.deviceId = pci.deviceId;
            block.subsystemVendorId = pci.subsystemVendorId;
            block.subsystemId = pci.subsystemId;
            block.revision = pci.revision;
            block.classCode =
                ClassCodeFromIds(entry.idList)
                    .value_or(ClassCode(pci.baseClass, pci.subclass, pci.programmingInterface));
            break;
        }
        default:
            return false;
    }
    // The block is copied only when the caller's length holds all 16 bytes.
    if (fits) std::memcpy(buffer, &block, sizeof(block));
    return true;
}
