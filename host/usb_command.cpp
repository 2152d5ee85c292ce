#include <array>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "devices/usb_enumerator.h"
#include "host/host.h"
#include "host/table.h"

namespace host {
namespace {

constexpr size_t kDescriptorSize = 18;

struct Descriptor {
    unsigned deviceClass, deviceSubClass, deviceProtocol, vendor, product;
};

std::optional<Descriptor> ReadDescriptor(CUSBHDEnumerater& source, int index) {
    std::array<BYTE, kDescriptorSize> bytes{};
    if (!source.GetDeviceDescriptor(index, bytes.data())) return {};
    // Standard device descriptor: class triple at bytes 4-6, vendor and product little-endian.
    const auto word = [&](size_t at) {
        return static_cast<unsigned>(bytes[at] | bytes[at + 1] << 8);
    };
    return Descriptor{bytes[4], bytes[5], bytes[6], word(8), word(10)};
}

}  // namespace

int RunUsb(const ViewOptions& options) {
    if (!InstallMachineFile(options.machine)) return kExitUsage;
    std::unique_ptr<CUSBHDEnumerater> source = NewUsbEnumerator();
    if (!source) {
        std::cerr << "vororo: the USB source could not be set up\n";
        return kExitOther;
    }
    nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
    Report report({"node", "class", "subclass", "protocol", "vendor", "product"});
    const int count = source->GetNodeCount();
    for (int i = 0; i < count; ++i) {
        const auto d = ReadDescriptor(*source, i);
        nlohmann::ordered_json node;
        node["index"] = i;
        if (d) {
            node["descriptor"] = {{"bDeviceClass", d->deviceClass},
                                  {"bDeviceSubClass", d->deviceSubClass},
                                  {"bDeviceProtocol", d->deviceProtocol},
                                  {"idVendor", d->vendor},
                                  {"idProduct", d->product}};
            report.table.AddRow({std::to_string(i), Hex(d->deviceClass, 2),
                                 Hex(d->deviceSubClass, 2), Hex(d->deviceProtocol, 2),
                                 Hex(d->vendor, 4), Hex(d->product, 4)});
        } else {
            node["descriptor"] = nullptr;
            report.table.AddRow({std::to_string(i), "-"});
        }
        nodes.push_back(std::move(node));
    }
    source->ReleaseSnapshot();

    report.json["nodes"] = std::move(nodes);
    report.Print(options.format, std::cout);
    return kExitFinished;
}

}  // namespace host
