#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "control/driver_text.h"
#include "devices/device_interface.h"
#include "host/host.h"
#include "host/table.h"
#include "support/text.h"

namespace host {
namespace {

// The order in which the diagnostics view asks for the categories: the census's five first.
constexpr int kInventoryOrder[] = {0, 1, 2, 3, 8, 4, 5, 6, 7, 9, 10, 11, 12, 13, 254};
constexpr DWORD kTextBufferSize = 1024;
constexpr DWORD kIdentitySize = 16;

struct Identity {
    std::uint16_t vendor, device, subsystemVendor, subsystem;
    std::uint32_t classCode;
    std::uint8_t revision;
};

struct Driver {
    std::string version, date, provider;
};

struct InventoryRow {
    std::string instanceId;
    std::string description;
    std::vector<std::string> ids;
    std::optional<Identity> identity;
    std::optional<Driver> driver;
};

std::string ReadText(CPCDeviceClassSet& set, int index, int code) {
    std::array<char, kTextBufferSize> buffer{};
    DWORD length = kTextBufferSize;
    if (!set.GetProperty(index, code, buffer.data(), &length, nullptr)) return {};
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

std::vector<std::string> ReadIds(CPCDeviceClassSet& set, int index) {
    std::array<char, kTextBufferSize> buffer{};
    DWORD length = kTextBufferSize;
    if (!set.GetProperty(index, kPropIdList, buffer.data(), &length, nullptr)) return {};
    return support::SplitMultiString(buffer.data(), buffer.size());
}

template <class T>
T Field(const std::uint8_t* bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

std::optional<Identity> ReadIdentity(CPCDeviceClassSet& set, int index) {
    std::array<std::uint8_t, kIdentitySize> block{};
    DWORD length = kIdentitySize;
    if (!set.GetProperty(index, kPropIdentity, block.data(), &length, nullptr)) return {};
    return Identity{Field<std::uint16_t>(block.data(), 0), Field<std::uint16_t>(block.data(), 2),
                    Field<std::uint16_t>(block.data(), 4), Field<std::uint16_t>(block.data(), 6),
                    Field<std::uint32_t>(block.data(), 8), block[12]};
}

std::optional<Driver> ReadDriver(CPCDeviceClassSet& set, int index) {
    BYTE hasDriver = 0;
    DWORD length = 1;
    if (!set.GetProperty(index, kPropHasDriverInfo, &hasDriver, &length, nullptr) || !hasDriver)
        return {};
    Driver driver;
    ULONGLONG version = 0;
    length = sizeof version;
    if (set.GetProperty(index, kPropDriverVersion, &version, &length, nullptr))
        driver.version = FormatDriverVersion(version);
    FILETIME date{};
    length = sizeof date;
    if (set.GetProperty(index, kPropDriverDate, &date, &length, nullptr))
        driver.date = FormatDriverDate(date);
    driver.provider = ReadText(set, index, kPropDriverProvider);
    return driver;
}

std::vector<InventoryRow> ReadCategory(CPCDeviceFinder& finder, int category) {
    std::vector<InventoryRow> rows;
    CPCDeviceClassSet* set = finder.GetClassSet(category);
    if (!set) return rows;
    for (int i = 0; i < set->GetCount(); ++i) {
        rows.push_back({ReadText(*set, i, kPropInstanceId), ReadText(*set, i, kPropDescription),
                        ReadIds(*set, i), ReadIdentity(*set, i), ReadDriver(*set, i)});
    }
    return rows;
}

nlohmann::ordered_json ToJson(const InventoryRow& row) {
    nlohmann::ordered_json device;
    device["instanceId"] = row.instanceId;
    device["description"] = row.description;
    device["ids"] = row.ids;
    if (row.identity) {
        const Identity& id = *row.identity;
        device["identity"] = {{"vendor", id.vendor},
                              {"device", id.device},
                              {"subsystemVendor", id.subsystemVendor},
                              {"subsystem", id.subsystem},
                              {"classCode", id.classCode},
                              {"revision", id.revision}};
    } else {
        device["identity"] = nullptr;
    }
    if (row.driver) {
        device["driver"] = {{"version", row.driver->version},
                            {"date", row.driver->date},
                            {"provider", row.driver->provider}};
    } else {
        device["driver"] = nullptr;
    }
    return device;
}

void AddTableRow(Table& table, int category, const InventoryRow& row) {
    std::string identity;
    if (row.identity) {
        const Identity& id = *row.identity;
        identity = Hex(id.vendor, 4) + ":" + Hex(id.device, 4) + " " + Hex(id.subsystemVendor, 4) +
                   ":" + Hex(id.subsystem, 4) + " cc " + Hex(id.classCode, 6) + " rev " +
                   Hex(id.revision, 2);
    }
    std::string driver;
    if (row.driver)
        driver = row.driver->version + " " + row.driver->date + " " + row.driver->provider;
    table.AddRow({std::to_string(category), row.instanceId, row.description,
                  row.ids.empty() ? "" : row.ids.front(), identity, driver});
}

}  // namespace

int RunInventory(const ViewOptions& options) {
    if (!InstallMachineFile(options.machine)) return kExitUsage;
    CPCDeviceInterface deviceInterface;
    if (!deviceInterface.CreateFinder()) {
        std::cerr << "vororo: the device finder could not be set up\n";
        return kExitOther;
    }
    CPCDeviceFinder& finder = *deviceInterface.Finder();

    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    Report report({"category", "instance ID", "description", "first ID", "identity", "driver"});
    for (int category : kInventoryOrder) {
        const auto rows = ReadCategory(finder, category);
        nlohmann::ordered_json devices = nlohmann::ordered_json::array();
        for (const InventoryRow& row : rows) {
            devices.push_back(ToJson(row));
            AddTableRow(report.table, category, row);
        }
        categories.push_back({{"category", category}, {"devices", std::move(devices)}});
    }
    report.json["categories"] = std::move(categories);
    report.Print(options.format, std::cout);
    return kExitFinished;
}

}  // namespace host
