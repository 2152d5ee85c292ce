#include <array>
#include <cstdint>
#include <cstdio>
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

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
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
    Table table({"node", "class", "subclass", "protocol", "vendor", "product"});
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
            table.AddRow({std::to_string(i), Hex(d->deviceClass, 2), Hex(d->deviceSubClass, 2),
                          Hex(d->deviceProtocol, 2), Hex(d->vendor, 4), Hex(d->product, 4)});
        } else {
            node["descriptor"] = nullptr;
            table.AddRow({std::to_string(i), "-"});
        }
        nodes.push_back(std::move(node));
    }
    source->ReleaseSnapshot();

    if (options.format == Format::kJson) {
        nlohmann::ordered_json out;
        out["nodes"] = std::move(nodes);
        std::cout << out.dump(2) << "\n";
    } else {
        table.Print(std::cout);
    }
    return kExitFinished;
}

}  // namespace host
