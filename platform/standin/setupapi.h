// Win32 stand-in family: device-installation functions (device sets, device properties, install
// parameters, driver lists, device interfaces). Declarations follow the public documentation;
// structure layouts are the natural ones of a 64-bit build.
#pragma once

#include <string>

#include "platform/standin/types.h"

// Error codes of this family (the platform keeps some of them among the system-wide codes).
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif
// The setup-specific error codes below lie far above system-wide codes such as ERROR_INVALID_FLAGS
// (1004), so one GetLastError value cannot be read as both kinds.
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200L
#define ERROR_NO_DRIVER_SELECTED 0xE0000203L
// SetupDiOpenDevRegKey reports this code when the registry lookup of the driver key answers
// ERROR_FILE_NOT_FOUND, that is, when the device's driver key was never written.
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L
#define ERROR_INVALID_CLASS 0xE0000206L
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define ERROR_NO_DEVICE_SELECTED 0xE0000211L
#define ERROR_DEVINFO_NOT_REGISTERED 0xE0000208L
#define ERROR_NO_SUCH_INTERFACE_DEVICE 0xE0000217L

using HDEVINFO = PVOID;
using HSPFILEQ = PVOID;
using PSP_FILE_CALLBACK_A = UINT(CALLBACK*)(PVOID Context, UINT Notification, UINT_PTR Param1,
                                            UINT_PTR Param2);

// SetupDiGetClassDevs flags.
#define DIGCF_DEFAULT 0x00000001
// Each DIGCF flag is a single bit and they are OR'ed together; for example DIGCF_PRESENT |
// DIGCF_DEVICEINTERFACE gives 0x12.
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// Device registry properties (SetupDiGetDeviceRegistryProperty).
#define SPDRP_DEVICEDESC 0x00000000
// SPDRP values are indices, not bits, so one is passed per call: OR-ing SPDRP_CLASS (7) with
// SPDRP_DRIVER (9) gives 0x0F, which is a different property.
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_SERVICE 0x00000004
#define SPDRP_CLASS 0x00000007
#define SPDRP_CLASSGUID 0x00000008
#define SPDRP_DRIVER 0x00000009
#define SPDRP_CONFIGFLAGS 0x0000000A
#define SPDRP_MFG 0x0000000B
#define SPDRP_FRIENDLYNAME 0x0000000C
#define SPDRP_LOCATION_INFORMATION 0x0000000D
#define SPDRP_MAXIMUM_PROPERTY 0x00000025

// Install parameter flags.
#define DI_SHOWOEM 0x00000001L
#define DI_NEEDRESTART 0x00000080L
#define DI_NEEDREBOOT 0x00000100L
#define DI_ENUMSINGLEINF 0x00010000L
// The DI_FLAGSEX_ bits belong in FlagsEx, not Flags; their values overlap the DI_ bit positions,
// so putting one in the wrong field sets an unrelated flag.
#define DI_FLAGSEX_ALLOWEXCLUDEDDRVS 0x00000800L
#define DI_FLAGSEX_INSTALLEDDRIVER 0x04000000L

// Driver list kinds.
#define SPDIT_NODRIVER 0x00000000
// The same DriverType value selects the list in SetupDiBuildDriverInfoList, SetupDiEnumDriverInfoA
// and SetupDiDestroyDriverInfoList.
#define SPDIT_CLASSDRIVER 0x00000001
#define SPDIT_COMPATDRIVER 0x00000002

// SetupDiOpenDevRegKey scope and key kind.
#define DICS_FLAG_GLOBAL 0x00000001
// SetupDiOpenDevRegKey accepts GLOBAL and CONFIGSPECIFIC; CONFIGGENERAL, or any other Scope, fails
// with ERROR_INVALID_FLAGS.
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002
#define DICS_FLAG_CONFIGGENERAL 0x00000004
// SetupDiOpenDevRegKey opens only DIREG_DRV; DIREG_DEV and DIREG_BOTH fail with
// ERROR_INVALID_FLAGS.
#define DIREG_DEV 0x00000001
#define DIREG_DRV 0x00000002
#define DIREG_BOTH 0x00000004

// Device interface flags (SP_DEVICE_INTERFACE_DATA::Flags).
#define SPINT_ACTIVE 0x00000001
// The SPINT flags are separate bits, so a caller tests each with a mask, not with equality.
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

// On a 64-bit build this is 32 bytes: cbSize at 0, the 16-byte GUID at 4, DevInst at 20, then
// Reserved aligned to 24. The caller sets cbSize to sizeof before passing the struct in.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// This has the same layout and 32-byte size as SP_DEVINFO_DATA, with Flags in the place of
// DevInst.
struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

// sizeof is 8, although the fields cover only 5 bytes: DevicePath starts at offset 4 and runs past
// the struct into a buffer sized from RequiredSize. cbSize still holds sizeof of this head, not
// the size of the buffer.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_A = SP_DEVICE_INTERFACE_DETAIL_DATA_A*;

// 320 bytes on a 64-bit build: the pointers start at 16, Reserved ends at 60, and DriverPath fills
// 60 to 320. To change one flag, read the struct with the Get call, OR in the bit and write the
// whole struct back with the Set call, so the other fields keep their values.
struct SP_DEVINSTALL_PARAMS_A {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PSP_FILE_CALLBACK_A InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    HSPFILEQ FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    CHAR DriverPath[MAX_PATH];
};
using PSP_DEVINSTALL_PARAMS_A = SP_DEVINSTALL_PARAMS_A*;

// V1 is V2 without its last two fields: 784 bytes against 800 on a 64-bit build. cbSize tells the
// two apart, and SP_DRVINFO_DATA_A names V2.
struct SP_DRVINFO_DATA_V1_A {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    CHAR Description[LINE_LEN];
    CHAR MfgName[LINE_LEN];
    CHAR ProviderName[LINE_LEN];
};
using PSP_DRVINFO_DATA_V1_A = SP_DRVINFO_DATA_V1_A*;

struct SP_DRVINFO_DATA_V2_A {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    CHAR Description[LINE_LEN];
    CHAR MfgName[LINE_LEN];
    CHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    DWORDLONG DriverVersion;
};
using PSP_DRVINFO_DATA_V2_A = SP_DRVINFO_DATA_V2_A*;
using SP_DRVINFO_DATA_A = SP_DRVINFO_DATA_V2_A;
using PSP_DRVINFO_DATA_A = SP_DRVINFO_DATA_A*;

// HardwareID begins a text area that extends past the struct. CompatIDsOffset and CompatIDsLength
// locate the compatible IDs within that area, and the whole buffer size goes in
// DriverInfoDetailDataSize.
struct SP_DRVINFO_DETAIL_DATA_A {
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    CHAR SectionName[LINE_LEN];
    CHAR InfFileName[MAX_PATH];
    CHAR DrvDescription[LINE_LEN];
    CHAR HardwareID[1];
};
using PSP_DRVINFO_DETAIL_DATA_A = SP_DRVINFO_DETAIL_DATA_A*;

// The USB host controller device interface class.
inline constexpr GUID GUID_DEVINTERFACE_USB_HOST_CONTROLLER = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};

// The returned set is later passed to SetupDiDestroyDeviceInfoList. With DIGCF_DEVICEINTERFACE,
// ClassGuid names an interface class rather than a setup class.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// Callers step MemberIndex from 0 until the call returns FALSE with ERROR_NO_MORE_ITEMS.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData);
// Callers first learn the size: a call with a null buffer and a size of 0 fails with
// ERROR_INSUFFICIENT_BUFFER and fills RequiredSize, and a second call then reads into a buffer of
// that size.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize);
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                        PDWORD RequiredSize);

BOOL WINAPI SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
BOOL WINAPI SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams);
// The list must be built before SetupDiEnumDriverInfoA can walk it and destroyed afterwards with
// the same DriverType.
BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD DriverType);
BOOL WINAPI SetupDiEnumDriverInfoA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   DWORD DriverType, DWORD MemberIndex,
                                   PSP_DRVINFO_DATA_A DriverInfoData);
BOOL WINAPI SetupDiGetDriverInfoDetailA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSP_DRVINFO_DATA_A DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_A DriverInfoDetailData,
                                        DWORD DriverInfoDetailDataSize, PDWORD RequiredSize);
BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                         DWORD DriverType);
// On failure this returns INVALID_HANDLE_VALUE cast to HKEY, not nullptr, with the reason in
// GetLastError, so callers compare against that value.
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 DWORD Scope, DWORD HwProfile, DWORD KeyType, REGSAM samDesired);

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// This uses the same two-call size pattern as the property query. DeviceInfoData may be null; when
// it is given, it receives the element that owns the interface.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);

namespace standin::setupapi {

// The driver key of the set's element ("{class guid}\\0000"). On failure returns false with the
// error the platform reports for the call (bad handle, bad element, no driver key).
// SetupDiOpenDevRegKey lives in a file of its own so that the registry is linked only where
// device keys are opened.
bool DriverKeyOf(HDEVINFO set, PSP_DEVINFO_DATA element, std::string& driverKey, DWORD& error);

}  // namespace standin::setupapi
