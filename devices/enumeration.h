// The enumeration pass over the platform's present devices, and the status lookup.
#pragma once

#include <string>
#include <vector>

#include "devices/device_entry.h"

bool EnumerateDevices(DeviceList& list);

// Node status and problem of the first present device listing the hardware ID.
bool LookupDeviceStatus(const std::string& hardwareId, const GUID& classGuid, ULONG* status,
                        ULONG* problem);
// Node status and problem of the device with this instance ID.
bool LookupDeviceStatusByInstanceId(const std::string& instanceId, ULONG* status, ULONG* problem);

bool ReadStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property, std::string& out);
bool ReadMultiStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property,
                             std::vector<std::string>& list, int limit);
// Appends the strings of a multi-string of `size` bytes (up to `limit` of them when it is
// positive); false when it holds none.
bool AppendStrings(const char* strings, std::size_t size, std::vector<std::string>& list,
                   int limit);
bool ReadInstanceId(HDEVINFO set, SP_DEVINFO_DATA* element, std::string& out);
void AddSubsysTrimmedId(std::vector<std::string>& list);
