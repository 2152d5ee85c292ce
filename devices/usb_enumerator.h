// The USB source: a snapshot of the USB tree (host controllers, hubs, ports) taken through the
// hub drivers, reporting the device descriptor of every connected device.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

class CPCHDEnumerater {
public:
    virtual ~CPCHDEnumerater() = default;
    virtual bool TakeSnapshot() = 0;
    virtual int GetNodeCount() = 0;
    // Copies the 18-byte device descriptor of a connected-device node; false otherwise.
    virtual bool GetDeviceDescriptor(int index, BYTE* descriptor) = 0;
    virtual void ReleaseSnapshot() = 0;
};

struct UsbEnumState;

class CUSBHDEnumerater : public CPCHDEnumerater {
public:
    CUSBHDEnumerater();
    ~CUSBHDEnumerater() override;  // does not drop the snapshot: the owner calls ReleaseSnapshot
    bool TakeSnapshot() override;
    int GetNodeCount() override;
    bool GetDeviceDescriptor(int index, BYTE* descriptor) override;
    void ReleaseSnapshot() override;

    // The snapshot, for diagnostics (the host's usb command); null before the first snapshot.
    const UsbEnumState* State() const { return state_.get(); }

private:
    std::unique_ptr<UsbEnumState> state_;
};

// Constructs the enumerator and takes its first snapshot; null when that fails.
std::unique_ptr<CUSBHDEnumerater> NewUsbEnumerator();

// True when the device has string descriptors worth fetching besides the manufacturer's: a
// product or serial-number string, or a configuration or interface string in the
// configuration descriptor block (`configuration` is the whole request block).
bool HasStringIndexes(const USB_DEVICE_DESCRIPTOR& device, const std::vector<BYTE>& configuration);

enum class DevNodeText { InstanceId, Description };
// Looks through the device tree for the node whose driver key is `driverKey` and returns its
// instance ID or description; nullopt when there is none or the read fails.
std::optional<std::string> FindDevNodeByDriverKey(const std::string& driverKey, DevNodeText wanted);
