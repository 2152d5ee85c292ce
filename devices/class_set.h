// One category's devices, read by index and property code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/device_entry.h"

// Property codes a class set answers.
enum : int {
    // The codes are sparse: a value between the listed ones, such as 5, 6 or 32, matches no
    // enumerator here.
    kPropDescription = 0,
    kPropInstanceId = 1,
    kPropIdList = 2,
    kPropClassName = 3,
    kPropClassGuid = 4,
    kPropItemList = 7,
    kPropProblemCode = 8,
    kPropDriverVersion = 16,
    kPropDriverDate = 17,
    kPropDriverProvider = 18,
    kPropDriverManufacturer = 19,
    kPropDriverDescription = 20,
    kPropMatchingDeviceId = 21,
    kPropHasDriverInfo = 31,
    kPropIdentity = 64,
};

// Owns its entries through DeviceList's unique_ptr slots, so destroying the list destroys every
// entry it still holds; a slot can also be null.
class CPCDeviceList {
public:
    virtual ~CPCDeviceList() = default;
    DeviceList entries;
};

class CPCDeviceClassSet {
public:
    CPCDeviceClassSet();
    // With the copy constructor declared deleted, no move constructor is declared implicitly
    // either, so a class set can be neither copied nor moved.
    CPCDeviceClassSet(const CPCDeviceClassSet&) = delete;
    CPCDeviceClassSet& operator=(const CPCDeviceClassSet&) = delete;
    virtual ~CPCDeviceClassSet();

    // The entry is taken by value, so the caller must move it in and its own unique_ptr is empty
    // afterwards.
    virtual bool AddDevice(std::unique_ptr<DeviceEntry> entry);
    virtual bool FindByInstanceId(const char* text, DeviceEntry** entry);
    virtual bool GetDevice(int index, DeviceEntry** entry);
    // The per-entry getters below share this buffer, length and required triple, taking the entry
    // itself where this takes an index and a property code from the enum above.
    virtual bool GetProperty(int index, int code, void* buffer, DWORD* length, DWORD* required);
    virtual void Clear();
    virtual int GetCount() const;

    // These take the buffer length through a pointer, while CopyText takes it by value.
    virtual bool GetDescription(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetInstanceId(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetIdList(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetClassName(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetClassGuid(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetItemList(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetDriverDate(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetDriverVersion(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetDriverProvider(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetDriverManufacturer(DeviceEntry* e, void* buffer, DWORD* length,
                                       DWORD* required);
    virtual bool GetDriverDescription(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetMatchingDeviceId(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetHasDriverInfo(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetIdentity(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    virtual bool GetProblemCode(DeviceEntry* e, void* buffer, DWORD* length, DWORD* required);
    // Bounded copy of a text; see class_set.cpp.
    virtual bool CopyText(void* buffer, DWORD length, const std::string& text, DWORD* required);

private:
    // The set owns the list through this pointer, so the list and its entries are destroyed with
    // the set, after the destructor body has run.
    std::unique_ptr<CPCDeviceList> list_;
};
