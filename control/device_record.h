// What the census keeps per device and the scripting getters read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/driver_query.h"
#include "platform/win32.h"

struct DeviceRecord {
    BYTE category = 254;
    std::uint32_t problemCode = 0;
    std::string description;
    std::string localVersion;
    std::string localDate;
    // Caches the query getters refill on every call.
    std::string queryVersion;
    std::string queryDate;
    std::int64_t querySize = 0;
    // Null when the device's ID list could not be read.
    std::unique_ptr<DriverQuery> query;
};

using DeviceRecordList = std::vector<std::unique_ptr<DeviceRecord>>;
