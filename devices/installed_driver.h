// The installed driver of a device: read from its class key in the registry or from the driver
// list the platform builds for it, and the date and version texts of the class key turned into
// the platform's values.
#pragma once

#include <string>

#include "devices/device_entry.h"
#include "platform/win32.h"

// The driver texts of a class key; a value that was not read is left empty.
struct ClassKeyValues {
    std::string description;  // "DriverDesc"
    std::string date;         // "DriverDate"
    std::string version;      // "DriverVersion"
    std::string provider;     // "ProviderName"
};

// A REG_SZ value of a key under HKEY_LOCAL_MACHINE. A missing key or value, or a value of
// another type, gives false and leaves `out` as it was.
bool ReadRegistryString(const std::string& keyPath, const char* valueName, std::string& out);

// The class key of a driver key ("{guid}\\0000"), relative to HKEY_LOCAL_MACHINE.
std::string MakeClassKeyPath(const std::string& driverKey);

// Reads the four driver texts of the driver key's class key. True exactly when both the date and
// the version were read.
bool ReadClassKeyValues(const std::string& driverKey, ClassKeyValues& out);

// Fills both records of `block` from the device's driver list.
bool FindInstalledDriver(HDEVINFO set, SP_DEVINFO_DATA* element, DriverInfoBlock& block);

// Builds the element's driver list and selects the installed driver into `out`. When the
// platform refuses the installed-driver flag, the driver is found by hand among the drivers of
// the INF named in the device's driver key.
bool SelectInstalledDriver(HDEVINFO set, SP_DEVINFO_DATA* element, SP_DRVINFO_DATA_V2_A& out);

// "a.b.c.d" -> four 16-bit parts, the first one most significant.
DWORDLONG ParseDriverVersion(const std::string& text);

// "m-d-yyyy" (and the year-first shapes "yyyy-mm-dd", "yyyy-m-d", "yyyy-m-dd", "yyyy-mm-d") ->
// midnight of that day. `out` is zero whenever the result is false.
bool ParseDriverDate(const std::string& text, FILETIME& out);
