#include "devices/class_set.h"

#include <cstring>

#include "devices/enumeration.h"
#include "devices/identity.h"
#include "support/text.h"

namespace {

bool Fail(DWORD* required, DWORD size) {
    if (required) *required = size;
    return false;
}

const SP_DRVINFO_DATA_V2_A* DriverOf(const DeviceEntry& e) {
    return e.driverInfo ? &e.driverInfo->driver : nullptr;
}

// Driver texts exist only with driver information; without it nothing is reported, not even a size.
// The platform's fixed text fields need not hold a NUL, so their length is bounded.
bool CopyDriverText(CPCDeviceClassSet& set, const DeviceEntry& e, const char* field,
                    size_t capacity, void* buffer, DWORD* length, DWORD* required) {
    if (!DriverOf(e)) return false;
    return set.CopyText(buffer, length ? *length : 0, std::string(field, strnlen(field, capacity)),
                        required);
}

// The 8-byte driver values succeed whether or not there is anything to copy; `value` is null for
// an entry without driver information.
bool CopyDriverValue(const void* value, void* buffer, const DWORD* length, DWORD* required) {
    if (!buffer) return Fail(required, 8);
    if (value && length && *length >= 8) std::memcpy(buffer, value, 8);
    return true;
}

}  // namespace

CPCDeviceClassSet::CPCDeviceClassSet() : list_(std::make_unique<CPCDeviceList>()) {}

CPCDeviceClassSet::~CPCDeviceClassSet() {
    Clear();
}

bool CPCDeviceClassSet::AddDevice(std::unique_ptr<DeviceEntry> entry) {
    list_->entries.push_back(std::move(entry));
    return true;
}

bool CPCDeviceClassSet::FindByInstanceId(const char* text, DeviceEntry** entry) {
    if (!text) return false;
    for (auto& e : list_->entries) {
        if (e && support::EqualsNoCase(e->instanceId, text)) {
            if (entry) *entry = e.get();
            return true;
        }
    }
    return false;
}

bool CPCDeviceClassSet::GetDevice(int index, DeviceEntry** entry) {
    if (index < 0 || index >= GetCount()) return false;
    if (entry) *entry = list_->entries[static_cast<size_t>(index)].get();
    return true;
}

bool CPCDeviceClassSet::GetProperty(int index, int code, void* buffer, DWORD* length,
                                    DWORD* required) {
    DeviceEntry* e = nullptr;
    if (!GetDevice(index, &e) || !e) return false;
    switch (code) {
        case kPropDescription:
            return GetDescription(e, buffer, length, required);
        case kPropInstanceId:
            return GetInstanceId(e, buffer, length, required);
        case kPropIdList:
            return GetIdList(e, buffer, length, required);
        case kPropClassName:
            return GetClassName(e, buffer, length, required);
        case kPropClassGuid:
            return GetClassGuid(e, buffer, length, required);
        case kPropItemList:
            return GetItemList(e, buffer, length, required);
        case kPropProblemCode:
            return GetProblemCode(e, buffer, length, required);
        case kPropDriverVersion:
            return GetDriverVersion(e, buffer, length, required);
        case kPropDriverDate:
            return GetDriverDate(e, buffer, length, required);
        case kPropDriverProvider:
            return GetDriverProvider(e, buffer, length, required);
        case kPropDriverManufacturer:
            return GetDriverManufacturer(e, buffer, length, required);
        case kPropDriverDescription:
            return GetDriverDescription(e, buffer, length, required);
        case kPropMatchingDeviceId:
            return GetMatchingDeviceId(e, buffer, length, required);
        case kPropHasDriverInfo:
            return GetHasDriverInfo(e, buffer, length, required);
        case kPropIdentity:
            return GetIdentity(e, buffer, length, required);
        default:
            return false;
    }
}

void CPCDeviceClassSet::Clear() {
    list_->entries.clear();
}

int CPCDeviceClassSet::GetCount() const {
    return static_cast<int>(list_->entries.size());
}

bool CPCDeviceClassSet::GetDescription(DeviceEntry* e, void* buffer, DWORD* length,
                                       DWORD* required) {
    return CopyText(buffer, length ? *length : 0, e->description, required);
}

bool CPCDeviceClassSet::GetInstanceId(DeviceEntry* e, void* buffer, DWORD* length,
                                      DWORD* required) {
    return CopyText(buffer, length ? *length : 0, e->instanceId, required);
}

// Writes the leading strings that fit, each NUL-terminated, and a final empty string. A string is
// taken only while more than its length + 2 bytes remain, so the end marker always has room.
bool CPCDeviceClassSet::GetIdList(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required) {
    if (!buffer) {
        if (!required) return false;
        DWORD sum = 1;
        for (const auto& id : e->idList) sum += static_cast<DWORD>(id.size()) + 1;
        *required += sum;
        return false;
    }
    DWORD remaining = length ? *length : 0;
    if (remaining == 0) return false;
    char* out = static_cast<char*>(buffer);
    for (const auto& id : e->idList) {
        const DWORD size = static_cast<DWORD>(id.size());
        if (remaining <= size + 2) break;
        std::memcpy(out, id.data(), size);
        out[size] = '\0';
        out += size + 1;
        remaining -= size + 1;
    }
    *out = '\0';
    return true;
}

bool CPCDeviceClassSet::GetClassName(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required) {
    return CopyText(buffer, length ? *length : 0, e->className, required);
}

bool CPCDeviceClassSet::GetClassGuid(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required) {
    constexpr DWORD kSize = sizeof(GUID);
    if (!buffer || !length || *length < kSize) return Fail(required, kSize);
    std::memcpy(buffer, &e->classGuid, kSize);
    *length -= kSize;
    return true;
}

bool CPCDeviceClassSet::GetItemList(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required) {
    constexpr DWORD kItem = 12;
    if (!buffer) return Fail(required, kItem * static_cast<DWORD>(e->itemList.size()));
    BYTE* out = static_cast<BYTE*>(buffer);
    for (const auto& item : e->itemList) {
        if (!length || *length < kItem) break;
        std::memcpy(out, item.data(), kItem);
        out += kItem;
        *length -= kItem;
    }
    return true;
}

bool CPCDeviceClassSet::GetDriverDate(DeviceEntry* e, void* buffer, DWORD* length,
                                      DWORD* required) {
    const auto* driver = DriverOf(*e);
    return CopyDriverValue(driver ? &driver->DriverDate : nullptr, buffer, length, required);
}

bool CPCDeviceClassSet::GetDriverVersion(DeviceEntry* e, void* buffer, DWORD* length,
                                         DWORD* required) {
    const auto* driver = DriverOf(*e);
    return CopyDriverValue(driver ? &driver->DriverVersion : nullptr, buffer, length, required);
}

bool CPCDeviceClassSet::GetDriverProvider(DeviceEntry* e, void* buffer, DWORD* length,
                                          DWORD* required) {
    const auto* driver = DriverOf(*e);
    return CopyDriverText(*this, *e, driver ? driver->ProviderName : nullptr,
                          sizeof(driver->ProviderName), buffer, length, required);
}

bool CPCDeviceClassSet::GetDriverManufacturer(DeviceEntry* e, void* buffer, DWORD* length,
                                              DWORD* required) {
    const auto* driver = DriverOf(*e);
    return CopyDriverText(*this, *e, driver ? driver->MfgName : nullptr, sizeof(driver->MfgName),
                          buffer, length, required);
}

bool CPCDeviceClassSet::GetDriverDescription(DeviceEntry* e, void* buffer, DWORD* length,
                                             DWORD* required) {
    const auto* driver = DriverOf(*e);
    return CopyDriverText(*this, *e, driver ? driver->Description : nullptr,
                          sizeof(driver->Description), buffer, length, required);
}

bool CPCDeviceClassSet::GetMatchingDeviceId(DeviceEntry* e, void* buffer, DWORD* length,
                                            DWORD* required) {
    return CopyText(buffer, length ? *length : 0, e->matchingDeviceId, required);
}

bool CPCDeviceClassSet::GetHasDriverInfo(DeviceEntry* e, void* buffer, DWORD* length,
                                         DWORD* required) {
    if (!buffer) return Fail(required, 1);
    if (length) std::memset(buffer, e->driverInfo ? 1 : 0, *length);
    return true;
}

bool CPCDeviceClassSet::GetIdentity(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required) {
    return ReadIdentityBlock(*e, buffer, length, required);
}

// The instance ID names the device node directly; the walk over present devices by the first
// hardware ID is kept for entries without one. An entry whose own node is gone reports nothing:
// the walk would answer for another device with the same hardware ID.
bool CPCDeviceClassSet::GetProblemCode(DeviceEntry* e, void* buffer, DWORD* length,
                                       DWORD* required) {
    if (e->idList.empty()) return false;
    ULONG status = 0;
    ULONG problem = 0;
    const bool found = e->instanceId.empty()
                           ? LookupDeviceStatus(e->idList.front(), e->classGuid, &status, &problem)
                           : LookupDeviceStatusByInstanceId(e->instanceId, &status, &problem);
    if (!found) return false;
    const std::uint32_t value = (status & DN_HAS_PROBLEM) ? problem : 0;
    if (!buffer || !length || *length < sizeof(value)) return Fail(required, sizeof(value));
    std::memcpy(buffer, &value, sizeof(value));
    return true;
}

// Copies at most length - 1 characters and a NUL. A zero-length buffer has no room even for the
// NUL, so nothing is written and the copy fails.
bool CPCDeviceClassSet::CopyText(void* buffer, DWORD length, const std::string& text,
                                 DWORD* required) {
    const DWORD n = static_cast<DWORD>(text.size());
    if (!buffer) return Fail(required, n);
    if (length == 0) return false;
    const DWORD count = n < length - 1 ? n : length - 1;
    std::memcpy(buffer, text.data(), count);
    static_cast<char*>(buffer)[count] = '\0';
    return true;
}
