// The device interface: rescans the hardware (closing the new-hardware wizard the rescan may
// open), then sets up the device finder and tears it down.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "devices/finder.h"
#include "platform/win32.h"

// The pauses of a rescan. The defaults are the product's: the re-enumeration may open the wizard a
// little after it returns, and the watcher looks for it every millisecond until then. Tests that
// watch for no wizard set both to zero.
struct RescanTiming {
    DWORD settleDelayMs = 10;  // after the re-enumeration, before the watcher is told to stop
    DWORD pollIntervalMs = 1;  // between two looks for the wizard
};

class CPCDeviceInterface {
public:
    explicit CPCDeviceInterface(RescanTiming timing = {}) : timing_(timing) {}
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
    const RescanTiming& Timing() const { return timing_; }

    std::atomic<BYTE> stopFlag{0};
    std::atomic<BYTE> finishedFlag{1};

private:
    const RescanTiming timing_;
    std::thread watcher_;
    std::unique_ptr<CPCDeviceFinder> finder_;
};

// The watcher thread's body: closes every new-hardware wizard window until the stop flag is set.
void CloseNewHardwareWizard(CPCDeviceInterface* owner);
