// What the machine description's reader and writer agree on: the registry value types a
// description names, the device descriptor's fields, the identify block, and how the JSON
// library's messages read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::json_fields {

inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

struct DescriptorField {
    const char* name;
    std::size_t offset;
    std::size_t size;  // 1 or 2 bytes, little-endian
};

// The standard USB device descriptor, field by field.
inline constexpr std::array<DescriptorField, 14> kDescriptorFields{{
    {"bLength", 0, 1},
    {"bDescriptorType", 1, 1},
    {"bcdUSB", 2, 2},
    {"bDeviceClass", 4, 1},
    {"bDeviceSubClass", 5, 1},
    {"bDeviceProtocol", 6, 1},
    {"bMaxPacketSize0", 7, 1},
    {"idVendor", 8, 2},
    {"idProduct", 10, 2},
    {"bcdDevice", 12, 2},
    {"iManufacturer", 14, 1},
    {"iProduct", 15, 1},
    {"iSerialNumber", 16, 1},
    {"bNumConfigurations", 17, 1},
}};

inline constexpr std::uint8_t kDeviceDescriptorLength = 18;
inline constexpr std::uint8_t kDeviceDescriptorType = 1;

// A drive's answer to the identify command: 256 little-endian words.
using IdentifyBlock = std::array<std::uint8_t, 512>;

inline std::string WithoutLibraryPrefix(const std::string& what) {
    // nlohmann's messages start with "[json.exception.parse_error.101] ".
    const auto end = what.find("] ");
    return what.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? what.substr(end + 2)
                                                                              : what;
}

}  // namespace sim::json_fields
