// One present device as the enumeration found it, and the records attached to it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

// Category numbers stamped on entries and asked of the finder.
enum : BYTE {
    kCategoryDisplay = 0,
    kCategoryNetwork = 1,
    kCategorySound = 2,
    kCategorySystem = 3,
    kCategoryHdc = 4,
    kCategoryUsb = 5,
    kCategoryPrinter = 6,
    kCategoryModem = 7,
    kCategoryMonitor = 8,
    kCategoryImaging = 9,
    kCategoryBluetooth = 10,
    kCategoryFingerprint = 11,
    kCategorySoftNetBus = 12,
    kCategoryKeyboardUnknown = 13,
    kCategoryUnknown = 254,
};

// identityKind values.
enum : BYTE { kIdentityPci = 0, kIdentityUsb = 1, kIdentityNone = 254 };

struct PciIdentity {
    WORD deviceId = 0;
    WORD vendorId = 0;
    BYTE programmingInterface = 0;
    BYTE subclass = 0;
    BYTE baseClass = 0;
    BYTE revision = 0;
    WORD subsystemId = 0;
    WORD subsystemVendorId = 0;
};

using UsbDeviceDescriptorBytes = std::array<BYTE, 18>;

// The installed driver: the platform's detail record followed by its driver record, in the
// platform's 1-byte packing (1593 bytes on 32-bit Windows).
#pragma pack(push, 1)
struct DriverInfoBlock {
    SP_DRVINFO_DETAIL_DATA_A detail;
    SP_DRVINFO_DATA_V2_A driver;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 4 || sizeof(SP_DRVINFO_DETAIL_DATA_A) == 797);
static_assert(sizeof(void*) != 4 || sizeof(SP_DRVINFO_DATA_V2_A) == 796);
static_assert(sizeof(void*) != 4 || sizeof(DriverInfoBlock) == 1593);

struct DeviceEntry {
    BYTE category = kCategoryUnknown;
    BYTE identityKind = kIdentityNone;
    // The identity attached by the category's selection routine: which one is set follows
    // identityKind (kIdentityPci: pci, kIdentityUsb: usbDescriptor).
    std::optional<PciIdentity> pci;
    std::optional<UsbDeviceDescriptorBytes> usbDescriptor;
    std::string description;
    std::vector<std::string> idList;  // hardware IDs, then compatible IDs
    std::string matchingDeviceId;
    std::string instanceId;
    std::string className;
    GUID classGuid{};
    std::vector<std::array<BYTE, 12>> itemList;   // nothing fills it
    std::unique_ptr<DriverInfoBlock> driverInfo;  // null: no driver information
};

// The finder's list of entries not yet taken by a category. Null slots may occur and are skipped.
using DeviceList = std::vector<std::unique_ptr<DeviceEntry>>;
