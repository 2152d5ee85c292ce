// Category selection: each category's routine takes its entries out of the finder's list.
#pragma once

#include <memory>
#include <string>

#include "devices/class_set.h"
#include "devices/device_entry.h"

class CPCDeviceFinder;

// Builds the class set of a category (0..13 or 254) from the finder's device list.
std::unique_ptr<CPCDeviceClassSet> SelectCategory(int category, CPCDeviceFinder& finder);

// Removes and returns the first entry stamped `category` (holding `token` when given).
std::unique_ptr<DeviceEntry> TakeDevice(const char* token, BYTE category, DeviceList& list);
bool ParsePciInstanceId(const std::string& instanceId, PciIdentity& identity);
bool ParseHdaudioInstanceId(const std::string& instanceId, PciIdentity& identity);

// What property code 64 answers: the entry's numbers in one 16-byte block. The class code is
// base class * 0x10000 + subclass * 0x100 + programming interface.
struct IdentityBlock {
    WORD vendorId;
    WORD deviceId;
    WORD subsystemVendorId;
    WORD subsystemId;
    DWORD classCode;
    BYTE revision;
};
static_assert(sizeof(IdentityBlock) == 16);

// Property code 64: the entry's 16-byte identity block.
bool ReadIdentityBlock(const DeviceEntry& entry, void* buffer, const DWORD* length,
                       DWORD* required);
