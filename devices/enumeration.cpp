#include "devices/enumeration.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "devices/installed_driver.h"
#include "devices/scoped_handles.h"
#include "support/text.h"

static_assert(sizeof(void*) != 4 || sizeof(SP_DEVINFO_DATA) == 28);

namespace {

using support::EqualsNoCase;
using support::StartsWithNoCase;

constexpr DWORD kPropertyBuffer = 8192;
// Property buffers carry two spare bytes so that a multi-string can always be closed.
constexpr DWORD kSpareBytes = 2;
constexpr std::size_t kMaxLookupIdChars = 511;
constexpr std::size_t kProviderChars = 255;
constexpr DWORD kPresentAllClasses = DIGCF_PRESENT | DIGCF_ALLCLASSES;

constexpr char kSmbusClassPrefix[] = "PCI\\CC_0C05";
constexpr char kSubsysMarker[] = "&SUBSYS_";
// What may follow a wanted hardware ID inside a longer listed one for the two to match: the end
// of one of the ID's parts. The selection's instance-ID token set (kInstanceIdTokenEnds) has '/'
// as well; each lookup keeps the set its answers are known by, so the two are not merged.
constexpr std::string_view kHardwareIdPartEnds = "&-#_\\";

// --- the class table -------------------------------------------------------------------------

constexpr GUID kClassDisplay{
    0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassNet{
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassHdc{
    0x4D36E96A, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassScsiAdapter{
    0x4D36E97B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassSystem{
    0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassUsb{
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kClassHid{
    0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};
constexpr GUID kClassMouse{
    0x4D36E96F, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassImage{
    0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kClassBiometric{
    0x53D29EF7, 0x377C, 0x4D14, {0x86, 0x4B, 0xEB, 0x3A, 0x85, 0x76, 0x93, 0x59}};
constexpr GUID kClassBluetooth{
    0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};
constexpr GUID kClassMedia{
    0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassMonitor{
    0x4D36E96E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassModem{
    0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassPrinter{
    0x4D36E979, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassKeyboard{
    0x4D36E96B, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kClassSoftNetBus{
    0x1A3E09BE, 0x1E45, 0x494B, {0x91, 0x74, 0xD7, 0x38, 0x5B, 0x45, 0xBB, 0xF5}};
constexpr GUID kClassUnknown{
    0x4D36E97E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// How many ID strings of a kind an entry carries.
constexpr int kAllIds = 0;
constexpr int kFirstTwoIds = 2;
constexpr int kNoIds = -1;

enum class FurtherStep : BYTE { kNone, kSystemFilter, kSoundExtraId };
enum class DriverStep : BYTE { kNone, kClassKeyFirst, kDriverListFirst };

struct ClassRow {
    std::array<const GUID*, 3> classes;  // null-padded
    BYTE category;
    int hardwareIds;
    int compatibleIds;
    FurtherStep further;
    DriverStep driver;
};

// A device whose class name cannot be read, whatever its class GUID.
constexpr ClassRow kNoClassNameRow{{},           kCategoryUnknown,   kAllIds,
                                   kFirstTwoIds, FurtherStep::kNone, DriverStep::kClassKeyFirst};

// Tried in order; the first row listing the device's class GUID wins.
constexpr std::array<ClassRow, 15> kClassRows{{
    {{&kClassDisplay},
     kCategoryDisplay,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassNet},
     kCategoryNetwork,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassHdc, &kClassScsiAdapter},
     kCategoryHdc,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassSystem},
     kCategorySystem,
     kAllIds,
     kAllIds,
     FurtherStep::kSystemFilter,
     DriverStep::kClassKeyFirst},
    {{&kClassUsb, &kClassHid, &kClassMouse},
     kCategoryUsb,
     kFirstTwoIds,
     kNoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassImage},
     kCategoryImaging,
     kAllIds,
     kNoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassBiometric},
     kCategoryFingerprint,
     kAllIds,
     kNoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassBluetooth},
     kCategoryBluetooth,
     kAllIds,
     kNoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassMedia},
     kCategorySound,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kSoundExtraId,
     DriverStep::kClassKeyFirst},
    {{&kClassMonitor},
     kCategoryMonitor,
     kAllIds,
     kNoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassModem},
     kCategoryModem,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassPrinter},
     kCategoryPrinter,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kClassKeyFirst},
    {{&kClassKeyboard},
     kCategoryKeyboardUnknown,
     kAllIds,
     kAllIds,
     FurtherStep::kNone,
     DriverStep::kNone},
    {{&kClassSoftNetBus},
     kCategorySoftNetBus,
     kAllIds,
     kFirstTwoIds,
     FurtherStep::kNone,
     DriverStep::kDriverListFirst},
    {{&kClassUnknown}, kCategoryUnknown, kAllIds, kAllIds, FurtherStep::kNone, DriverStep::kNone},
}};

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

const ClassRow* FindClassRow(const GUID& classGuid) {
    for (const ClassRow& row : kClassRows)
        for (const GUID* candidate : row.classes)
            if (candidate != nullptr && SameGuid(*candidate, classGuid)) return &row;
    return nullptr;
}

// --- property reads ----------------------------------------------------------------------------

// Reads a device property into `buffer`, growing it as long as the platform asks for more room
// for a multi-string. `size` is the size the platform reported for the data.
bool ReadPropertyBytes(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property,
                       std::vector<BYTE>& buffer, DWORD& size) {
    DWORD capacity = kPropertyBuffer;
    buffer.assign(capacity + kSpareBytes, 0);
    for (;;) {
        DWORD type = 0;
        size = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, element, property, &type, buffer.data(),
                                              capacity, &size)) {
            size = std::min(size, capacity);
            return true;
        }
        // A single string never gets a second try; a required size that does not grow would
        // only repeat the same answer.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || type != REG_MULTI_SZ || size <= capacity)
            return false;
        capacity = size;
        buffer.assign(capacity + kSpareBytes, 0);
    }
}

std::string TextOf(const std::vector<BYTE>& buffer) {
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    return std::string(text, strnlen(text, buffer.size()));
}

// --- building one entry ------------------------------------------------------------------------

// System devices are wanted only as SMBus controllers, which say so in a later ID string.
bool PassesSystemFilter(const std::vector<std::string>& ids) {
    for (std::size_t i = ids.size(); i-- > 1;)
        if (StartsWithNoCase(ids[i], kSmbusClassPrefix)) return true;
    return false;
}

void FillFromClassKeyValues(const ClassKeyValues& values, DeviceEntry& entry,
                            DriverInfoBlock& block) {
    block = DriverInfoBlock{};
    entry.description = values.description;
    const std::size_t providerChars = std::min(values.provider.size(), kProviderChars);
    std::memcpy(block.driver.ProviderName, values.provider.data(), providerChars);
    block.driver.ProviderName[providerChars] = '\0';
    block.driver.DriverVersion = ParseDriverVersion(values.version);
    ParseDriverDate(values.date, block.driver.DriverDate);
}

// The class key's values, when the device has a driver key and its class key yields a date and a
// version.
bool ReadFromClassKey(const std::optional<std::string>& driverKey, DeviceEntry& entry,
                      DriverInfoBlock& block) {
    ClassKeyValues values;
    if (!driverKey || !ReadClassKeyValues(*driverKey, values)) return false;
    FillFromClassKeyValues(values, entry, block);
    return true;
}

// Without a driver key there is no driver information at all; with one, the class key and the
// driver list are tried in the row's order.
void AttachDriverInfo(HDEVINFO set, SP_DEVINFO_DATA* element, DriverStep order,
                      const std::optional<std::string>& driverKey, DeviceEntry& entry) {
    auto block = std::make_unique<DriverInfoBlock>();
    bool found = false;
    if (order == DriverStep::kDriverListFirst) {
        found =
            FindInstalledDriver(set, element, *block) || ReadFromClassKey(driverKey, entry, *block);
    } else if (driverKey) {
        found =
            ReadFromClassKey(driverKey, entry, *block) || FindInstalledDriver(set, element, *block);
    }
    if (found) entry.driverInfo = std::move(block);
}

void ReadMatchingDeviceId(const std::optional<std::string>& driverKey, DeviceEntry& entry) {
    // Without a driver key the path names the class root, which holds no such value.
    ReadRegistryString(MakeClassKeyPath(driverKey.value_or("")), "MatchingDeviceId",
                       entry.matchingDeviceId);
}

std::optional<std::string> ReadDriverKey(HDEVINFO set, SP_DEVINFO_DATA* element) {
    std::string driverKey;
    if (!ReadStringProperty(set, element, SPDRP_DRIVER, driverKey)) return std::nullopt;
    return driverKey;
}

// The entry for one device, or null when the system filter drops it.
std::unique_ptr<DeviceEntry> BuildEntry(HDEVINFO set, SP_DEVINFO_DATA* element, const ClassRow& row,
                                        std::string className) {
    auto entry = std::make_unique<DeviceEntry>();
    entry->className = std::move(className);
    entry->category = row.category;
    entry->classGuid = element->ClassGuid;
    ReadStringProperty(set, element, SPDRP_DEVICEDESC, entry->description);
    ReadInstanceId(set, element, entry->instanceId);
    ReadMultiStringProperty(set, element, SPDRP_HARDWAREID, entry->idList, row.hardwareIds);
    if (row.compatibleIds != kNoIds)
        ReadMultiStringProperty(set, element, SPDRP_COMPATIBLEIDS, entry->idList,
                                row.compatibleIds);

    if (row.further == FurtherStep::kSystemFilter && !PassesSystemFilter(entry->idList))
        return nullptr;
    if (row.further == FurtherStep::kSoundExtraId) AddSubsysTrimmedId(entry->idList);

    if (row.driver != DriverStep::kNone) {
        // Both steps name the same key; the device's driver key is read once for them.
        const std::optional<std::string> driverKey = ReadDriverKey(set, element);
        AttachDriverInfo(set, element, row.driver, driverKey, *entry);
        ReadMatchingDeviceId(driverKey, *entry);
    }
    return entry;
}

// Walks the present devices for the first that lists `id`; false also when a hardware-ID read
// fails for another reason than a missing list or a short buffer.
bool FindDeviceListingId(HDEVINFO set, std::string_view id, SP_DEVINFO_DATA& found) {
    found = SP_DEVINFO_DATA{};
    found.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &found); ++index) {
        DWORD size = 0;
        if (SetupDiGetDeviceRegistryPropertyA(set, &found, SPDRP_HARDWAREID, nullptr, nullptr, 0,
                                              &size))
            continue;  // an empty list names nothing
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_DATA) continue;
        if (error != ERROR_INSUFFICIENT_BUFFER) return false;

        std::vector<char> strings(static_cast<std::size_t>(size) * 2, '\0');
        if (!SetupDiGetDeviceRegistryPropertyA(set, &found, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<BYTE*>(strings.data()), size,
                                               &size))
            return false;
        size = std::min<DWORD>(size, static_cast<DWORD>(strings.size()));
        for (std::size_t offset = 0; offset < size;) {
            const std::string_view text(strings.data() + offset,
                                        strnlen(strings.data() + offset, size - offset));
            if (text.empty()) break;
            if (StartsWithNoCase(text, id) &&
                (text.size() == id.size() ||
                 kHardwareIdPartEnds.find(text[id.size()]) != std::string_view::npos))
                return true;
            offset += text.size() + 1;
        }
    }
    return false;
}

}  // namespace

bool EnumerateDevices(DeviceList& list) {
    ScopedDevInfo set(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, kPresentAllClasses));
    if (!set.IsValid()) return false;

    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof(SP_DEVINFO_DATA);
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set.Get(), index, &element); ++index) {
        std::string className;
        const ClassRow* row = ReadStringProperty(set.Get(), &element, SPDRP_CLASS, className)
                                  ? FindClassRow(element.ClassGuid)
                                  : &kNoClassNameRow;
        if (row == nullptr) continue;
        if (auto entry = BuildEntry(set.Get(), &element, *row, std::move(className)))
            list.push_back(std::move(entry));
    }
    return true;
}

bool LookupDeviceStatus(const std::string& hardwareId, const GUID& classGuid, ULONG* status,
                        ULONG* problem) {
    if (hardwareId.empty() || hardwareId.size() > kMaxLookupIdChars) return false;
    // With all classes asked for, the class GUID does not narrow the set.
    ScopedDevInfo set(SetupDiGetClassDevsA(&classGuid, nullptr, nullptr, kPresentAllClasses));
    if (!set.IsValid()) return false;

    SP_DEVINFO_DATA element;
    if (!FindDeviceListingId(set.Get(), hardwareId, element)) return false;
    ULONG nodeStatus = 0;
    ULONG nodeProblem = 0;
    CM_Get_DevNode_Status(&nodeStatus, &nodeProblem, element.DevInst, 0);
    *status = nodeStatus;
    *problem = nodeProblem;
    return true;
}

bool LookupDeviceStatusByInstanceId(const std::string& instanceId, ULONG* status, ULONG* problem) {
    // An empty ID would locate the root of the tree.
    if (instanceId.empty()) return false;
    std::string id = instanceId;
    DEVINST node = 0;
    if (CM_Locate_DevNodeA(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
    ULONG nodeStatus = 0;
    ULONG nodeProblem = 0;
    if (CM_Get_DevNode_Status(&nodeStatus, &nodeProblem, node, 0) != CR_SUCCESS) return false;
    *status = nodeStatus;
    *problem = nodeProblem;
    return true;
}

bool ReadStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property, std::string& out) {
    std::vector<BYTE> buffer;
    DWORD size = 0;
    if (!ReadPropertyBytes(set, element, property, buffer, size)) return false;
    out = TextOf(buffer);
    return true;
}

bool ReadMultiStringProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property,
                             std::vector<std::string>& list, int limit) {
    std::vector<BYTE> buffer;
    DWORD size = 0;
    if (!ReadPropertyBytes(set, element, property, buffer, size)) return false;
    return AppendStrings(reinterpret_cast<const char*>(buffer.data()), size, list, limit);
}

bool AppendStrings(const char* strings, std::size_t size, std::vector<std::string>& list,
                   int limit) {
    const std::vector<std::string> found = support::SplitMultiString(strings, size);
    if (found.empty()) return false;
    const std::size_t count =
        limit > 0 ? std::min(found.size(), static_cast<std::size_t>(limit)) : found.size();
    list.insert(list.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
}

bool ReadInstanceId(HDEVINFO set, SP_DEVINFO_DATA* element, std::string& out) {
    std::vector<BYTE> buffer(kPropertyBuffer + kSpareBytes, 0);
    if (!SetupDiGetDeviceInstanceIdA(set, element, reinterpret_cast<char*>(buffer.data()),
                                     kPropertyBuffer, nullptr))
        return false;
    out = TextOf(buffer);
    return true;
}

void AddSubsysTrimmedId(std::vector<std::string>& list) {
    if (list.empty()) return;
    const std::size_t marker = list.front().find(kSubsysMarker);
    if (marker == std::string::npos || marker == 0) return;
    std::string trimmed = list.front().substr(0, marker);
    const bool present = std::any_of(
        list.begin(), list.end(), [&](const std::string& id) { return EqualsNoCase(id, trimmed); });
    if (!present) list.push_back(std::move(trimmed));
}
