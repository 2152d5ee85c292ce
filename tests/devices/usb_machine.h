// Small USB trees for the device tests: devices by vendor, product and class, plugged into the
// ports of a hub under one PCI host controller.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"
#include "tests/fixtures/machine.h"

namespace usb_machine {

inline const std::string kControllerKey = fixtures::DriverKey(fixtures::setup_class::kUsb, 0);
inline constexpr const char* kPciController =
    "PCI\\VEN_8086&DEV_1C2D&SUBSYS_04AD1028&REV_05\\3&1158&0&E8";

inline sim::UsbDevice Device(std::uint16_t vendor, std::uint16_t product,
                             std::uint8_t deviceClass = 0) {
    sim::UsbDevice d;
    d.descriptor = {18,
                    1,
                    0x00,
                    0x02,
                    deviceClass,
                    0,
                    0,
                    64,
                    static_cast<std::uint8_t>(vendor),
                    static_cast<std::uint8_t>(vendor >> 8),
                    static_cast<std::uint8_t>(product),
                    static_cast<std::uint8_t>(product >> 8),
                    0,
                    1,
                    0,
                    0,
                    0,
                    1};
    return d;
}

inline sim::UsbPort Plugged(sim::UsbDevice device) {
    sim::UsbPort port;
    port.connected = true;
    port.device = std::move(device);
    return port;
}

inline sim::UsbHub Hub(std::string name, std::vector<sim::UsbPort> ports) {
    sim::UsbHub hub;
    hub.name = std::move(name);
    hub.ports = std::move(ports);
    return hub;
}

inline sim::Machine MachineWithController(sim::UsbHub root,
                                          std::string instanceId = kPciController) {
    sim::Machine m;
    sim::Device controller;
    controller.instanceId = std::move(instanceId);
    controller.description = "USB Enhanced Host Controller";
    controller.driverKey = kControllerKey;
    m.devices.push_back(controller);
    m.usbControllers.push_back(
        {"\\\\?\\pci#ven_8086&dev_1c2d#3&1158&0&e8#{3abf6f2d-71c4-462a-8a92-1e6861e6af27}",
         kControllerKey, std::move(root)});
    return m;
}

}  // namespace usb_machine
