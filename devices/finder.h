// The device finder: owner of the enumerated entries, the USB source and one cached class set
// per category.
#pragma once

#include <array>
#include <memory>

#include "devices/class_set.h"
#include "devices/device_entry.h"
#include "devices/usb_enumerator.h"

// Stateless provider of the enumeration pass.
class CPCDevInfoWinGetter {
public:
    virtual ~CPCDevInfoWinGetter() = default;
    bool EnumerateDevices(DeviceList& list) const;
};

class CPCDeviceFinder {
public:
    static constexpr int kCacheSlots = 15;

    CPCDeviceFinder() = default;
    CPCDeviceFinder(const CPCDeviceFinder&) = delete;
    CPCDeviceFinder& operator=(const CPCDeviceFinder&) = delete;
    // Releases the USB source's snapshot and deletes it; entries and sets are released by
    // the device interface's ReleaseFinder first.
    virtual ~CPCDeviceFinder();

    bool CreateSources();
    void LoadDevices();
    // The category's class set, built once by its selection routine; null for an unknown category.
    CPCDeviceClassSet* GetClassSet(int category);

    CUSBHDEnumerater* UsbSource() { return usb_.get(); }
    DeviceList& Devices() { return devices_; }

    // Deletes the entries left in the list and every cached set (owner-side teardown).
    void ReleaseContents();

    // Cache slot of a category number (0..13 -> 0..13, 254 -> 14); -1 when not a category.
    static int SlotOf(int category);

private:
    std::unique_ptr<CUSBHDEnumerater> usb_;
    std::array<std::unique_ptr<CPCDeviceClassSet>, kCacheSlots> sets_;
    CPCDevInfoWinGetter getter_;
    DeviceList devices_;
};
