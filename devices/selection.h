// Category selection: each category's routine takes its entries out of the device list.
#pragma once

#include <memory>
#include <string>

#include "devices/class_set.h"
#include "devices/device_entry.h"
#include "devices/usb_enumerator.h"

// Builds the class set of a category (0..13 or 254) from the device list; the USB categories
// match the devices the USB source reports (none without a source).
std::unique_ptr<CPCDeviceClassSet> SelectCategory(int category, DeviceList& list,
                                                  CUSBHDEnumerater* usb);

// Removes and returns the first entry stamped `category` (holding `token` when given).
std::unique_ptr<DeviceEntry> TakeDevice(const char* token, BYTE category, DeviceList& list);
