// The device nodes under the configuration manager and the device-installation family: how
// nodes are numbered, which nodes exist, and how a node's registry properties read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/standin/types.h"

namespace standin::devnode {

// The root node is 1; machine.devices[i] is node i + 2, for as long as the device list stays as
// it is (the stand-in never reorders it).
inline constexpr DWORD kRootDevInst = 1;
inline DWORD DevInstOf(std::size_t index) {
    return static_cast<DWORD>(index + 2);
}
// The device index of a node; nullopt for the root and for numbers that name no device.
std::optional<std::size_t> IndexOf(const sim::Machine& machine, DWORD devInst);

// A device the platform has enumerated and that is attached now.
inline bool IsPresent(const sim::Device& d) {
    return d.present && !d.appearsOnRescan;
}
// A device the platform knows at all: devices that only a rescan will bring in are unknown.
inline bool IsKnown(const sim::Device& d) {
    return !d.appearsOnRescan;
}

// The index of the device with this instance ID (any letter case), or nullopt.
std::optional<std::size_t> FindByInstanceId(const sim::Machine& machine, std::string_view id);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (any letter case); an empty text is GUID_NULL.
std::optional<GUID> ParseGuid(std::string_view text);

struct PropertyValue {
    DWORD type = 0;          // REG_SZ (1) or REG_MULTI_SZ (7)
    std::vector<BYTE> data;  // with its terminating NUL(s)
};
// The registry properties a node answers, named apart from the two families' numberings
// (CM_DRP_ and SPDRP_), which each map their own codes onto these.
enum class NodeProperty {
    kDescription,
    kHardwareIds,
    kCompatibleIds,
    kClassName,
    kClassGuid,
    kDriverKey,
    kManufacturer,
};
// A device registry property; nullopt when the device has no such value.
std::optional<PropertyValue> ReadProperty(const sim::Device& device, NodeProperty property);

}  // namespace standin::devnode
