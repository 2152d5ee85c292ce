// The numbers that identify a device to the driver service: parsed from PCI and HD-audio instance
// IDs or taken from a USB device descriptor, and read as one block through property code 64.
#pragma once

#include <string>

#include "devices/device_entry.h"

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
