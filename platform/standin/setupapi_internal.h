// What SetupDiOpenDevRegKey needs of a device set; kept apart so that the registry is linked
// only where device keys are opened.
#pragma once

#include <string>

#include "platform/standin/setupapi.h"

namespace standin::setupapi {

// The driver key of the set's element ("{class guid}\\0000"). On failure returns false with the
// error the platform reports for the call (bad handle, bad element, no driver key).
bool DriverKeyOf(HDEVINFO set, PSP_DEVINFO_DATA element, std::string& driverKey, DWORD& error);

}  // namespace standin::setupapi
