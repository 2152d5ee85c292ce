// The device interface: rescans the hardware (closing the new-hardware wizard the rescan may
// open), then sets up the device finder and tears it down.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "devices/finder.h"
#include "platform/win32.h"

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

    // Re-enumerates the device tree while a watcher closes the new-hardware wizard.
    void RescanHardware();
    // Blocks until the current watcher (if any) has ended.
    void WaitForWatcher();

    std::atomic<BYTE> stopFlag{0};
    std::atomic<BYTE> finishedFlag{1};

private:
    std::thread watcher_;
    std::unique_ptr<CPCDeviceFinder> finder_;
};

// The watcher thread's body: closes every new-hardware wizard window until the stop flag is set.
void CloseNewHardwareWizard(CPCDeviceInterface* owner);
