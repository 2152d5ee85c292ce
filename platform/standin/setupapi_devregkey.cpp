#include <string>

#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"
#include "platform/standin/registry.h"
#include "platform/standin/setupapi.h"

namespace {

HKEY FailKey(DWORD error) {
    SetLastError(error);
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

}  // namespace

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 DWORD Scope, DWORD HwProfile, DWORD KeyType, REGSAM samDesired) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return static_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    (void)HwProfile;
    if (Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC)
        return FailKey(ERROR_INVALID_FLAGS);
    // Only the driver key is kept by the machine; hardware keys are not offered.
    if (KeyType != DIREG_DRV) return FailKey(ERROR_INVALID_FLAGS);
    std::string driverKey;
    DWORD error = ERROR_SUCCESS;
    if (!standin::setupapi::DriverKeyOf(DeviceInfoSet, DeviceInfoData, driverKey, error))
        return FailKey(error);
    HKEY key = nullptr;
    LONG result = standin::OpenKeyByPath(
        "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\" + driverKey, samDesired, &key);
    // A device whose driver key was never written has no key to open.
    if (result == ERROR_FILE_NOT_FOUND) return FailKey(ERROR_KEY_DOES_NOT_EXIST);
    if (result != ERROR_SUCCESS) return FailKey(static_cast<DWORD>(result));
    SetLastError(ERROR_SUCCESS);
    return key;
}
