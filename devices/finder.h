// The device finder: owner of the enumerated entries, the USB source and one cached class set
// per category; and the interface object that sets it up and tears it down.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "devices/class_set.h"
#include "devices/device_entry.h"
#include "devices/usb_enumerator.h"

// Stateless provider of the enumeration pass (enumeration.cpp).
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
    // CPCDeviceInterface::ReleaseFinder first.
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

class CPCDeviceInterface {
public:
    CPCDeviceInterface() = default;
    CPCDeviceInterface(const CPCDeviceInterface&) = delete;
    CPCDeviceInterface& operator=(const CPCDeviceInterface&) = delete;
    // Waits for the wizard watcher, then releases the finder.
    virtual ~CPCDeviceInterface();

    // Rescans the hardware and sets up a new finder; false at once when one exists.
    bool CreateFinder();
    // Deletes the finder with its entries, sets and USB source; no-op without one.
    void ReleaseFinder();
    CPCDeviceFinder* Finder() { return finder_.get(); }

    // Re-enumerates the device tree while a watcher closes the new-hardware wizard (rescan.cpp).
    void RescanHardware();
    // Blocks until the current watcher (if any) has ended.
    void WaitForWatcher();

    std::atomic<BYTE> stopFlag{0};
    std::atomic<BYTE> finishedFlag{1};

private:
    std::thread watcher_;
    std::unique_ptr<CPCDeviceFinder> finder_;
};

// The watcher thread's body (rescan.cpp).
void CloseNewHardwareWizard(CPCDeviceInterface* owner);
