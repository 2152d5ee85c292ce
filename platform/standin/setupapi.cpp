/*
 * Emulates the SetupDi calls over the simulated machine. SetupDiGetClassDevsA copies the matching
 * devices, or USB host controller interfaces, into a DeviceInfoSet and registers it as a handle.
 * Each later call looks the set up, takes its mutex, and finds elements through the caller's
 * SP_DEVINFO_DATA, whose Reserved holds the position plus one and whose DevInst must match. Driver
 * lists are built per element by SetupDiBuildDriverInfoList from the device's records, filtered by
 * the element's install parameters, and are then enumerated and detailed through SP_DRVINFO_DATA
 * in the same way. Calls that return a BOOL set the last error on success as well as on failure.
 */
#include "platform/standin/setupapi.h"

#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine/current.h"
#include "platform/standin/devnode.h"
#include "platform/standin/faults.h"
#include "platform/standin/handles.h"
#include "platform/standin/kernel.h"

namespace {

using standin::devnode::NodeProperty;

// The node property an SPDRP_ code names; nullopt for the properties no device holds here.
std::optional<NodeProperty> PropertyOfSpdrp(DWORD code) {
    // Codes below SPDRP_MAXIMUM_PROPERTY that are not listed give nullopt. The property call
    // reports those as ERROR_INVALID_DATA rather than ERROR_INVALID_REG_PROPERTY.
    switch (code) {
        case SPDRP_DEVICEDESC:
            return NodeProperty::kDescription;
        case SPDRP_HARDWAREID:
            return NodeProperty::kHardwareIds;
        case SPDRP_COMPATIBLEIDS:
            return NodeProperty::kCompatibleIds;
        case SPDRP_CLASS:
            return NodeProperty::kClassName;
        case SPDRP_CLASSGUID:
            return NodeProperty::kClassGuid;
        case SPDRP_DRIVER:
            return NodeProperty::kDriverKey;
        case SPDRP_MFG:
            return NodeProperty::kManufacturer;
        default:
            return std::nullopt;
    }
}

using sim::EqualNoCase;
using sim::StartsWithNoCase;

// One device of a set, copied when the set was opened: later changes of the machine do not
// reach an open set, as on the platform.
struct Element {
    // A copy of the machine's device, so later changes to the machine do not reach an open set.
    sim::Device device;
    // Derived from the device's position in the machine's list, so the same device gets the same
    // DevInst in every set. ElementOf compares it to catch records that name another element.
    DWORD devInst = 0;
    GUID classGuid{};
    // Per-element install parameters. DriversFor reads them at build time, so they must be set
    // before SetupDiBuildDriverInfoList is called.
    SP_DEVINSTALL_PARAMS_A params{};
    // Stays nullopt until that list is built and again after it is destroyed. Enumeration then
    // reports no items, and DriverOf refuses records that name the list.
    std::optional<std::vector<sim::DriverRecord>> classDrivers;
    std::optional<std::vector<sim::DriverRecord>> compatDrivers;

    // Any type other than the two SPDIT_ values gives null, which callers report as
    // ERROR_INVALID_PARAMETER.
    std::optional<std::vector<sim::DriverRecord>>* DriverList(DWORD type) {
        if (type == SPDIT_CLASSDRIVER) return &classDrivers;
        if (type == SPDIT_COMPATDRIVER) return &compatDrivers;
        return nullptr;
    }
};

struct Interface {
    GUID interfaceClass{};
    std::string devicePath;
    // Stays nullopt when no known device has the controller's driver key. Filtering by device then
    // skips the interface.
    std::optional<std::size_t> element;  // the set's element of the interface's device
};

// The mutex guards the elements, the interfaces and both kinds of parameters. Element pointers
// from ElementOf are only valid while it is held.
struct DeviceInfoSet : standin::HandleObject {
    std::mutex lock;
    std::vector<Element> elements;
    std::vector<Interface> interfaces;
    // Parameters used when a call names no element.
    SP_DEVINSTALL_PARAMS_A globalParams{};
};

// Returns FALSE so a caller can write return Fail(code) in one step.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The platform's answer for variable-length data: the size needed always, the data only when the
// caller's room holds all of it.
BOOL CopyOut(const void* data, DWORD needed, void* buffer, DWORD room, PDWORD required) {
    // Example: with needed 12 and room 8, *required becomes 12 and nothing is copied. Room 0 with
    // a null buffer therefore works as a size query.
    if (required != nullptr) *required = needed;
    if (room < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (needed != 0) std::memcpy(buffer, data, needed);
    return Succeed();
}

// The returned shared_ptr keeps the set alive for the length of the call.
std::shared_ptr<DeviceInfoSet> SetOf(HDEVINFO handle) {
    return standin::LookupHandleAs<DeviceInfoSet>(handle);
}

SP_DEVINSTALL_PARAMS_A FreshInstallParams() {
    SP_DEVINSTALL_PARAMS_A params{};
    // Only cbSize is filled in, so a record read back from the set passes the size check when it
    // is set again.
    params.cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    return params;
}

template <std::size_t N>
void CopyText(CHAR (&dest)[N], const std::string& text) {
    // Truncates to N-1 characters and always terminates. Example: with N=4, "abcdef" becomes
    // "abc".
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// ---- Opening sets ----

Element MakeElement(const sim::Device& device, std::size_t index) {
    // The element position is assigned later by whoever appends the element. index here is the
    // position in the machine's list.
    Element e;
    e.device = device;
    e.devInst = standin::devnode::DevInstOf(index);
    e.classGuid = standin::devnode::ParseGuid(device.classGuid).value_or(GUID{});
    e.params = FreshInstallParams();
    return e;
}

// Filters are applied in order: known, present when DIGCF_PRESENT is set, class unless
// DIGCF_ALLCLASSES is set, then enumerator. The backslash appended to the enumerator means "USB"
// matches "USB\\..." but not "USBSTOR\\...". A null or empty enumerator does not filter.
bool BelongsToSet(const sim::Device& d, const GUID* classGuid, PCSTR enumerator, DWORD flags) {
    if (!standin::devnode::IsKnown(d)) return false;
    if ((flags & DIGCF_PRESENT) && !standin::devnode::IsPresent(d)) return false;
    if (!(flags & DIGCF_ALLCLASSES) &&
        !(standin::devnode::ParseGuid(d.classGuid).value_or(GUID{}) == *classGuid))
        return false;
    if (enumerator != nullptr && *enumerator != '\0' &&
        !StartsWithNoCase(d.instanceId, std::string(enumerator) + "\\"))
        return false;
    return true;
}

void AddDevices(DeviceInfoSet& set, const sim::Machine& m, const GUID* classGuid, PCSTR enumerator,
                DWORD flags) {
    // Devices keep the machine's order, so element positions follow it.
    for (std::size_t i = 0; i < m.devices.size(); ++i)
        if (BelongsToSet(m.devices[i], classGuid, enumerator, flags))
            set.elements.push_back(MakeElement(m.devices[i], i));
}

// The element for the device whose driver key is `driverKey`, added to the set when new.
std::optional<std::size_t> ElementByDriverKey(DeviceInfoSet& set, const sim::Machine& m,
                                              const std::string& driverKey) {
    // Existing elements are searched first, so two controllers with the same driver key share one
    // element.
    for (std::size_t i = 0; i < set.elements.size(); ++i) {
        const auto& key = set.elements[i].device.driverKey;
        if (key && EqualNoCase(*key, driverKey)) return i;
    }
    // Otherwise the first known device with that key is appended. It is not filtered by presence
    // or class.
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        const sim::Device& d = m.devices[i];
        if (standin::devnode::IsKnown(d) && d.driverKey && EqualNoCase(*d.driverKey, driverKey)) {
            set.elements.push_back(MakeElement(d, i));
            return set.elements.size() - 1;
        }
    }
    return std::nullopt;
}

// The machine offers one interface class: a USB host controller interface per controller.
void AddInterfaces(DeviceInfoSet& set, const sim::Machine& m, const GUID* interfaceClass,
                   DWORD flags) {
    // With DIGCF_ALLCLASSES the interface class pointer is never read, so it may be null.
    bool all = (flags & DIGCF_ALLCLASSES) != 0;
    if (!all && !(*interfaceClass == GUID_DEVINTERFACE_USB_HOST_CONTROLLER)) return;
    // Each controller yields one interface, in the machine's order, and interface positions follow
    // that order.
    for (const sim::UsbController& c : m.usbControllers) {
        Interface itf;
        itf.interfaceClass = GUID_DEVINTERFACE_USB_HOST_CONTROLLER;
        itf.devicePath = c.devicePath;
        itf.element = ElementByDriverKey(set, m, c.driverKey);
        set.interfaces.push_back(std::move(itf));
    }
}

// ---- Elements ----

// The element a caller's SP_DEVINFO_DATA names, or null with the last error set.
Element* ElementOf(DeviceInfoSet& set, const SP_DEVINFO_DATA* data) {
    // Errors come in this order: a null record gives ERROR_INVALID_PARAMETER, then a wrong cbSize
    // gives ERROR_INVALID_USER_BUFFER, then a bad slot gives ERROR_INVALID_PARAMETER.
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // Reserved carries the element's position (plus one), as the platform keeps its own
    // reference there.
    ULONG_PTR slot = data->Reserved;
    // Example: Reserved 3 in a set of 2 elements is refused. A DevInst that differs from the
    // element's is refused too.
    if (slot == 0 || slot > set.elements.size() ||
        set.elements[slot - 1].devInst != data->DevInst) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set.elements[slot - 1];
}

// cbSize is left as the caller set it. Reserved gets the position plus one, so zero never names an
// element.
void FillDevInfoData(const Element& e, std::size_t index, SP_DEVINFO_DATA* data) {
    data->ClassGuid = e.classGuid;
    data->DevInst = e.devInst;
    data->Reserved = index + 1;
}

// The element's driver list of `type`, or null with the last error set when there is no element
// or no such list.
std::optional<std::vector<sim::DriverRecord>>* DriverListOf(Element* e, DWORD type) {
    // ElementOf has already set the last error when e is null.
    if (e == nullptr) return nullptr;
    auto* list = e->DriverList(type);
    if (list == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
    return list;
}

// False with the last error set when the caller's install-parameter record is missing or of
// another size.
bool IsInstallParamsRecord(const SP_DEVINSTALL_PARAMS_A* params) {
    // Fail returns FALSE, which converts to false here.
    if (params == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) return Fail(ERROR_INVALID_USER_BUFFER);
    return true;
}

// ---- Driver records ----

// Midnight of the driver's day as a FILETIME; zero for a record without a date or one dated
// before the FILETIME epoch.
FILETIME DriverDate(const std::optional<support::DateText>& dated) {
    // Example: 1601-01-02 is 1 day after the epoch, which is 864000000000 ticks. That is 86400
    // seconds times 10,000,000 hundred-nanosecond units per second, split into the low and high
    // DWORDs. An impossible date such as February 30 fails ok() and gives zero.
    FILETIME ft{0, 0};
    if (!dated) return ft;
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(dated->year)}, month{dated->month},
                              day{dated->day}};
    constexpr year_month_day epoch{year{1601}, January, day{1}};
    if (!date.ok() || sys_days{date} < sys_days{epoch}) return ft;
    auto days = (sys_days{date} - sys_days{epoch}).count();
    std::uint64_t ticks = static_cast<std::uint64_t>(days) * 864000000000ull;
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

std::string FileNameOf(const std::string& path) {
    // Either kind of slash ends a directory part.
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare INF name stands for the file of that name in the INF directory.
bool SameInf(const std::string& driverPath, const std::string& infPath) {
    // Example: DriverPath "foo.inf" matches "...\\INF\\foo.inf". A DriverPath that contains a
    // separator must match the whole path.
    if (EqualNoCase(driverPath, infPath)) return true;
    bool bare = driverPath.find_first_of("\\/") == std::string::npos;
    return bare && !driverPath.empty() && EqualNoCase(driverPath, FileNameOf(infPath));
}

std::vector<sim::DriverRecord> DriversFor(const Element& e) {
    const sim::Device& d = e.device;
    // The installed-driver flag takes precedence over DI_ENUMSINGLEINF. An installed index that is
    // unset or out of range gives an empty list.
    if (e.params.FlagsEx & DI_FLAGSEX_INSTALLEDDRIVER) {
        if (d.installedDriver && *d.installedDriver < d.drivers.size())
            return {d.drivers[*d.installedDriver]};
        return {};
    }
    if (e.params.Flags & DI_ENUMSINGLEINF) {
        std::vector<sim::DriverRecord> list;
        for (const sim::DriverRecord& r : d.drivers)
            if (SameInf(e.params.DriverPath, r.infPath)) list.push_back(r);
        return list;
    }
    // With neither flag, every record is kept, in the device's order.
    return d.drivers;
}

bool IsDriverInfoSize(DWORD size) {
    // Both the V1 and V2 record sizes are accepted. FillDriverInfo writes the date and version
    // only for V2.
    return size == sizeof(SP_DRVINFO_DATA_V2_A) || size == sizeof(SP_DRVINFO_DATA_V1_A);
}

void FillDriverInfo(const sim::DriverRecord& r, DWORD type, std::size_t index,
                    SP_DRVINFO_DATA_A* out) {
    out->DriverType = type;
    // Position plus one, which DriverOf reads back to find the record.
    out->Reserved = index + 1;
    CopyText(out->Description, r.description);
    CopyText(out->MfgName, r.manufacturer);
    CopyText(out->ProviderName, r.provider);
    // The V1 record ends before the date and version.
    if (out->cbSize == sizeof(SP_DRVINFO_DATA_V2_A)) {
        out->DriverDate = DriverDate(r.date);
        out->DriverVersion = r.version.value_or(0);
    }
}

// The driver a caller's SP_DRVINFO_DATA names in the element's list, or null with the error.
const sim::DriverRecord* DriverOf(Element& e, const SP_DRVINFO_DATA_A* info) {
    if (info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsDriverInfoSize(info->cbSize)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    // The list is chosen by the record's own DriverType. It must still be built, and the slot must
    // fall inside it.
    auto* list = e.DriverList(info->DriverType);
    ULONG_PTR slot = info->Reserved;
    if (list == nullptr || !*list || slot == 0 || slot > (*list)->size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &(**list)[slot - 1];
}

// The ID list of a detail record: the device's first hardware ID and an empty list of
// compatible IDs, as a multi-string.
std::string DetailIdList(const sim::Device& d) {
    // Example: the hardware IDs {"ID1", "ID2"} give "ID1\0\0", five bytes. Without IDs the list is
    // just "\0\0". The second terminator stands for the empty compatible list.
    std::string ids;
    if (d.hardwareIds && !d.hardwareIds->empty()) ids = d.hardwareIds->front();
    ids.push_back('\0');
    ids.push_back('\0');
    return ids;
}

}  // namespace

namespace standin::setupapi {

// Reports the error through the out parameter. ElementOf's error is read back from the last error.
bool DriverKeyOf(HDEVINFO handle, PSP_DEVINFO_DATA data, std::string& driverKey, DWORD& error) {
    auto set = SetOf(handle);
    if (!set) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    std::lock_guard<std::mutex> guard(set->lock);
    Element* e = ElementOf(*set, data);
    if (e == nullptr) {
        error = GetLastError();
        return false;
    }
    if (!e->device.driverKey) {
        error = ERROR_KEY_DOES_NOT_EXIST;
        return false;
    }
    driverKey = *e->device.driverKey;
    return true;
}

}  // namespace standin::setupapi

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags) {
    // A planned fault returns INVALID_HANDLE_VALUE with its error and builds no set.
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return INVALID_HANDLE_VALUE;
    }
    (void)hwndParent;
    // The class GUID may be null only when DIGCF_ALLCLASSES is set, since BelongsToSet and
    // AddInterfaces read it otherwise.
    if (ClassGuid == nullptr && !(Flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_shared<DeviceInfoSet>();
    set->globalParams = FreshInstallParams();
    // The set is filled once, inside one WithMachine call. With DIGCF_DEVICEINTERFACE the
    // enumerator is ignored, and the elements are only the devices found behind controllers.
    sim::WithMachine([&](sim::Machine& m) {
        if (Flags & DIGCF_DEVICEINTERFACE)
            AddInterfaces(*set, m, ClassGuid, Flags);
        else
            AddDevices(*set, m, ClassGuid, Enumerator, Flags);
    });
    HDEVINFO handle = standin::RegisterHandle(std::move(set));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    // An unknown or already released handle fails. No planned fault applies here.
    if (!SetOf(DeviceInfoSet)) return Fail(ERROR_INVALID_HANDLE);
    standin::ReleaseHandle(DeviceInfoSet);
    return Succeed();
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    // The size is checked before the lock is taken. Example: in a set of 2, index 2 gives
    // ERROR_NO_MORE_ITEMS.
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> guard(set->lock);
    if (MemberIndex >= set->elements.size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillDevInfoData(set->elements[MemberIndex], MemberIndex, DeviceInfoData);
    return Succeed();
}

static BOOL AnswerSetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                                    PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                                    PDWORD PropertyRegDataType,
                                                    PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                    PDWORD RequiredSize) {
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    // A null buffer is allowed only with size 0, which makes the call a size query through
    // CopyOut.
    if (PropertyBuffer == nullptr && PropertyBufferSize != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(set->lock);
    Element* e = ElementOf(*set, DeviceInfoData);
    // ElementOf has already set the last error.
    if (e == nullptr) return FALSE;
    if (Property >= SPDRP_MAXIMUM_PROPERTY) return Fail(ERROR_INVALID_REG_PROPERTY);
    const auto property = PropertyOfSpdrp(Property);
    auto value = property ? standin::devnode::ReadProperty(e->device, *property) : std::nullopt;
    if (!value) return Fail(ERROR_INVALID_DATA);
    if (PropertyRegDataType != nullptr) *PropertyRegDataType = value->type;
    return CopyOut(value->data.data(), static_cast<DWORD>(value->data.size()), PropertyBuffer,
                   PropertyBufferSize, RequiredSize);
}

// A planned fault fails the call, or changes only the size a usual answer reports.
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              PDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                              DWORD PropertyBufferSize, PDWORD RequiredSize) {
    const auto fault = standin::PlannedFault(__func__);
    // Any other fault fails at once through FailCall, which also receives RequiredSize.
    if (fault && !standin::ChangesSizeOnly(fault)) return standin::FailCall(*fault, RequiredSize);
    const BOOL answer = AnswerSetupDiGetDeviceRegistryPropertyA(
        DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer,
        PropertyBufferSize, RequiredSize);
    // A size-only fault lets the real answer run, then hands RequiredSize to ReportFaultSize.
    standin::ReportFaultSize(fault, RequiredSize);
    return answer;
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize,
                                        PDWORD RequiredSize) {
    if (auto fault = standin::PlannedFault(__func__))
        return standin::FailCall(*fault, RequiredSize);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInstanceId == nullptr && DeviceInstanceIdSize != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(set->lock);
    Element* e = ElementOf(*set, DeviceInfoData);
    if (e == nullptr) return FALSE;
    const std::string& id = e->device.instanceId;
    // The size includes the terminator. Example: a 6-character ID needs 7.
    return CopyOut(id.c_str(), static_cast<DWORD>(id.size() + 1), DeviceInstanceId,
                   DeviceInstanceIdSize, RequiredSize);
}

// Where a set keeps the installation parameters a call names: the set's own without an element,
// else the element's; null (last error set) for an element the set does not hold.
SP_DEVINSTALL_PARAMS_A* InstallParamsOf(DeviceInfoSet& set, const SP_DEVINFO_DATA* data,
                                        Element** element) {
    *element = nullptr;
    // A null record selects the set's own parameters. *element then stays null, so callers can
    // tell which kind they got.
    if (data == nullptr) return &set.globalParams;
    *element = ElementOf(set, data);
    return *element ? &(*element)->params : nullptr;
}

BOOL WINAPI SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!IsInstallParamsRecord(DeviceInstallParams)) return FALSE;
    std::lock_guard<std::mutex> guard(set->lock);
    Element* element = nullptr;
    const SP_DEVINSTALL_PARAMS_A* stored = InstallParamsOf(*set, DeviceInfoData, &element);
    if (stored == nullptr) return FALSE;
    *DeviceInstallParams = *stored;
    return Succeed();
}

BOOL WINAPI SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!IsInstallParamsRecord(DeviceInstallParams)) return FALSE;
    std::lock_guard<std::mutex> guard(set->lock);
    Element* element = nullptr;
    SP_DEVINSTALL_PARAMS_A* stored = InstallParamsOf(*set, DeviceInfoData, &element);
    if (stored == nullptr) return FALSE;
    // Some platforms do not know the installed-driver flag and reject it.
    if (element != nullptr && (DeviceInstallParams->FlagsEx & DI_FLAGSEX_INSTALLEDDRIVER) &&
        element->device.refusesInstalledDriverFlag)
        return Fail(ERROR_INVALID_FLAGS);
    *stored = *DeviceInstallParams;
    // Forces a terminator, so SameInf always reads a terminated DriverPath.
    stored->DriverPath[MAX_PATH - 1] = '\0';
    return Succeed();
}

BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD DriverType) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(set->lock);
    // Only per-device lists are kept; the set-wide class list is not offered.
    Element* e = ElementOf(*set, DeviceInfoData);
    auto* list = DriverListOf(e, DriverType);
    if (list == nullptr) return FALSE;
    *list = DriversFor(*e);
    return Succeed();
}

BOOL WINAPI SetupDiEnumDriverInfoA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   DWORD DriverType, DWORD MemberIndex,
                                   PSP_DRVINFO_DATA_A DriverInfoData) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (DriverInfoData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!IsDriverInfoSize(DriverInfoData->cbSize)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> guard(set->lock);
    auto* list = DriverListOf(ElementOf(*set, DeviceInfoData), DriverType);
    if (list == nullptr) return FALSE;
    // A list that was never built, or was destroyed, reports ERROR_NO_MORE_ITEMS, the same as an
    // index past the end.
    if (!*list || MemberIndex >= (*list)->size()) return Fail(ERROR_NO_MORE_ITEMS);
    FillDriverInfo((**list)[MemberIndex], DriverType, MemberIndex, DriverInfoData);
    return Succeed();
}

BOOL WINAPI SetupDiGetDriverInfoDetailA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSP_DRVINFO_DATA_A DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_A DriverInfoDetailData,
                                        DWORD DriverInfoDetailDataSize, PDWORD RequiredSize) {
    if (auto fault = standin::PlannedFault(__func__))
        return standin::FailCall(*fault, RequiredSize);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (DriverInfoDetailData == nullptr && DriverInfoDetailDataSize != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    // A detail record shorter than the structure is refused, even when the caller only wants the
    // size.
    if (DriverInfoDetailData != nullptr &&
        (DriverInfoDetailData->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_A) ||
         DriverInfoDetailDataSize < sizeof(SP_DRVINFO_DETAIL_DATA_A)))
        return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> guard(set->lock);
    Element* e = ElementOf(*set, DeviceInfoData);
    if (e == nullptr) return FALSE;
    const sim::DriverRecord* driver = DriverOf(*e, DriverInfoData);
    if (driver == nullptr) return FALSE;

    constexpr std::size_t kIdsOffset = offsetof(SP_DRVINFO_DETAIL_DATA_A, HardwareID);
    std::string ids = DetailIdList(e->device);
    std::size_t needed = kIdsOffset + ids.size();
    // The structure already holds part of the ID array, so needed never drops below sizeof.
    if (needed < sizeof(SP_DRVINFO_DETAIL_DATA_A)) needed = sizeof(SP_DRVINFO_DETAIL_DATA_A);
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(needed);
    // A null buffer is a size query. It fails with ERROR_INSUFFICIENT_BUFFER after RequiredSize
    // has been set.
    if (DriverInfoDetailData == nullptr) return Fail(ERROR_INSUFFICIENT_BUFFER);

    // The fixed part always, then as much of the ID list as the buffer holds.
    SP_DRVINFO_DETAIL_DATA_A& out = *DriverInfoDetailData;
    out.InfDate = DriverDate(driver->date);
    std::size_t firstIdLength = std::strlen(ids.c_str());
    // Points just past the first ID's terminator, at the empty compatible list.
    out.CompatIDsOffset = static_cast<DWORD>(firstIdLength + 1);
    out.CompatIDsLength = 0;
    out.Reserved = 0;
    CopyText(out.SectionName, driver->section);
    CopyText(out.InfFileName, driver->infPath);
    CopyText(out.DrvDescription, driver->description);
    // No underflow, since the size was checked to be at least sizeof, which is at least
    // kIdsOffset.
    std::size_t room = DriverInfoDetailDataSize - kIdsOffset;
    std::size_t copied = ids.size() < room ? ids.size() : room;
    std::memcpy(reinterpret_cast<BYTE*>(DriverInfoDetailData) + kIdsOffset, ids.data(), copied);
    // The fixed part has already been written even when the ID list is cut short.
    if (copied < ids.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return Succeed();
}

BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                         DWORD DriverType) {
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(set->lock);
    auto* list = DriverListOf(ElementOf(*set, DeviceInfoData), DriverType);
    if (list == nullptr) return FALSE;
    // The list returns to its unbuilt state, so records enumerated from it are refused by DriverOf
    // afterwards.
    list->reset();
    return Succeed();
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr)
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> guard(set->lock);
    std::optional<std::size_t> onlyElement;
    if (DeviceInfoData != nullptr) {
        Element* e = ElementOf(*set, DeviceInfoData);
        if (e == nullptr) return FALSE;
        // The element's position, found by pointer difference within the vector.
        onlyElement = static_cast<std::size_t>(e - set->elements.data());
    }
    DWORD seen = 0;
    for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
        const Interface& itf = set->interfaces[i];
        if (!(itf.interfaceClass == *InterfaceClassGuid)) continue;
        // Interfaces with no element never match when a device is named.
        if (onlyElement && itf.element != onlyElement) continue;
        // MemberIndex counts only matching interfaces. Example: with [A on element 0, B on element
        // 1, C on element 0], filtered to element 0, index 1 gives C with Reserved 3.
        if (seen++ != MemberIndex) continue;
        DeviceInterfaceData->InterfaceClassGuid = itf.interfaceClass;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        DeviceInterfaceData->Reserved = i + 1;
        return Succeed();
    }
    return Fail(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
    if (auto fault = standin::PlannedFault(__func__))
        return standin::FailCall(*fault, RequiredSize);
    auto set = SetOf(DeviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (DeviceInterfaceData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceDetailData == nullptr && DeviceInterfaceDetailDataSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInterfaceDetailData != nullptr &&
        DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> guard(set->lock);
    ULONG_PTR slot = DeviceInterfaceData->Reserved;
    // The interface comes from Reserved as set by SetupDiEnumDeviceInterfaces, at position plus
    // one.
    if (slot == 0 || slot > set->interfaces.size()) return Fail(ERROR_INVALID_PARAMETER);
    const Interface& itf = set->interfaces[slot - 1];

    // The device element is reported even when the detail does not fit, as the platform does.
    if (DeviceInfoData != nullptr && itf.element)
        FillDevInfoData(set->elements[*itf.element], *itf.element, DeviceInfoData);
    constexpr std::size_t kPathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    // The fixed part up to DevicePath, plus the path and its terminator.
    DWORD needed = static_cast<DWORD>(kPathOffset + itf.devicePath.size() + 1);
    if (RequiredSize != nullptr) *RequiredSize = needed;
    if (DeviceInterfaceDetailData == nullptr || DeviceInterfaceDetailDataSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<BYTE*>(DeviceInterfaceDetailData) + kPathOffset,
                itf.devicePath.c_str(), itf.devicePath.size() + 1);
    return Succeed();
}
