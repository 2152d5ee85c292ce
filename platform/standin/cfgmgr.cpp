#include "platform/standin/cfgmgr.h"

#include <algorithm>
#include <cstring>

#include "platform/machine/current.h"
#include "platform/standin/cfgmgr_internal.h"
#include "platform/standin/faults.h"
#include "platform/standin/setupapi.h"

namespace standin::devnode {

namespace {

constexpr DWORD kRegSz = 1;
constexpr DWORD kRegMultiSz = 7;

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = FoldAscii(c);
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> ParseHex(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

PropertyValue StringValue(const std::string& text) {
    PropertyValue v{kRegSz, {}};
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

std::optional<PropertyValue> MultiStringValue(const std::vector<std::string>& strings) {
    if (strings.empty()) return std::nullopt;
    PropertyValue v{kRegMultiSz, {}};
    for (const std::string& s : strings) {
        v.data.insert(v.data.end(), s.begin(), s.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

std::optional<PropertyValue> OptionalString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return StringValue(*text);
}

}  // namespace

std::optional<std::size_t> IndexOf(const sim::Machine& machine, DWORD devInst) {
    if (devInst < 2) return std::nullopt;
    std::size_t index = devInst - 2;
    if (index >= machine.devices.size()) return std::nullopt;
    return index;
}

std::optional<std::size_t> FindByInstanceId(const sim::Machine& machine, std::string_view id) {
    for (std::size_t i = 0; i < machine.devices.size(); ++i)
        if (sim::EqualNoCase(machine.devices[i].instanceId, id)) return i;
    return std::nullopt;
}

std::optional<GUID> ParseGuid(std::string_view text) {
    GUID guid{};
    if (text.empty()) return guid;
    // {8-4-4-4-12}
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::string_view body = text.substr(1, 36);
    if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')
        return std::nullopt;
    auto d1 = ParseHex(body.substr(0, 8));
    auto d2 = ParseHex(body.substr(9, 4));
    auto d3 = ParseHex(body.substr(14, 4));
    auto d4 = ParseHex(body.substr(19, 4));
    auto d5 = ParseHex(body.substr(24, 12));
    if (!d1 || !d2 || !d3 || !d4 || !d5) return std::nullopt;
    guid.Data1 = static_cast<DWORD>(*d1);
    guid.Data2 = static_cast<WORD>(*d2);
    guid.Data3 = static_cast<WORD>(*d3);
    guid.Data4[0] = static_cast<BYTE>(*d4 >> 8);
    guid.Data4[1] = static_cast<BYTE>(*d4);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<BYTE>(*d5 >> (8 * (5 - i)));
    return guid;
}

std::optional<PropertyValue> ReadProperty(const sim::Device& device, DWORD spdrp) {
    switch (spdrp) {
        case SPDRP_DEVICEDESC:
            return OptionalString(device.description);
        case SPDRP_HARDWAREID:
            return device.hardwareIds ? MultiStringValue(*device.hardwareIds) : std::nullopt;
        case SPDRP_COMPATIBLEIDS:
            return device.compatibleIds ? MultiStringValue(*device.compatibleIds) : std::nullopt;
        case SPDRP_CLASS:
            return OptionalString(device.className);
        case SPDRP_CLASSGUID:
            if (device.classGuid.empty()) return std::nullopt;
            return StringValue(device.classGuid);
        case SPDRP_DRIVER:
            return OptionalString(device.driverKey);
        case SPDRP_MFG:
            return OptionalString(device.manufacturer);
        default:
            return std::nullopt;
    }
}

}  // namespace standin::devnode

namespace {

using namespace standin::devnode;

constexpr ULONG kRootStatus = DN_DRIVER_LOADED | DN_STARTED | DN_NT_ENUMERATOR | DN_NT_DRIVER;

// The live device tree: present devices under their parents, children in device-list order.
// A device whose parent is not present hangs under the root, so that every present device can
// be reached from it. Rebuilt only when the devices' identities, parents or presence change.
class DeviceTree {
public:
    static DeviceTree& For(const sim::Machine& machine) {
        static DeviceTree tree;
        if (!tree.Matches(machine)) tree.Build(machine);
        return tree;
    }

    // Node numbers; 0 means none.
    DWORD Parent(DWORD node) const { return At(node).parent; }
    DWORD FirstChild(DWORD node) const { return At(node).firstChild; }
    DWORD NextSibling(DWORD node) const { return At(node).nextSibling; }
    // True for the root and for present devices.
    bool Contains(DWORD node) const {
        return node == kRootDevInst ||
               (node >= 2 && node - 2 < keys_.size() && keys_[node - 2].live);
    }

private:
    struct Key {
        std::string instanceId;
        std::string parent;
        bool live = false;
    };
    struct Links {
        DWORD parent = 0;
        DWORD firstChild = 0;
        DWORD lastChild = 0;
        DWORD nextSibling = 0;
    };

    const Links& At(DWORD node) const {
        static const Links none;
        return node < links_.size() ? links_[node] : none;
    }

    bool Matches(const sim::Machine& machine) const {
        if (!built_ || keys_.size() != machine.devices.size()) return false;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            const sim::Device& d = machine.devices[i];
            if (keys_[i].live != IsPresent(d) || keys_[i].instanceId != d.instanceId ||
                keys_[i].parent != d.parent)
                return false;
        }
        return true;
    }

    void Build(const sim::Machine& machine) {
        keys_.clear();
        for (const sim::Device& d : machine.devices)
            keys_.push_back({d.instanceId, d.parent, IsPresent(d)});
        links_.assign(machine.devices.size() + 2, Links{});
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (!keys_[i].live) continue;
            DWORD node = DevInstOf(i);
            DWORD parent = kRootDevInst;
            auto p = FindByInstanceId(machine, keys_[i].parent);
            if (p && *p != i && keys_[*p].live) parent = DevInstOf(*p);
            Link(parent, node);
        }
        built_ = true;
    }

    void Link(DWORD parent, DWORD child) {
        links_[child].parent = parent;
        if (links_[parent].lastChild == 0)
            links_[parent].firstChild = child;
        else
            links_[links_[parent].lastChild].nextSibling = child;
        links_[parent].lastChild = child;
    }

    bool built_ = false;
    std::vector<Key> keys_;
    std::vector<Links> links_;  // by node number
};

using Step = DWORD (DeviceTree::*)(DWORD) const;

CONFIGRET Walk(PDEVINST result, DEVINST from, ULONG flags, Step step) {
    if (result == nullptr) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        const DeviceTree& tree = DeviceTree::For(m);
        if (!tree.Contains(from)) return CR_INVALID_DEVNODE;
        DWORD next = (tree.*step)(from);
        if (next == 0) return CR_NO_SUCH_DEVNODE;
        *result = next;
        return CR_SUCCESS;
    });
}

// Locating by ID finds the root, present devices and, with the phantom flag, devices that are
// known but not attached.
CONFIGRET Locate(PDEVINST result, const char* id, ULONG flags) {
    if (result == nullptr) return CR_INVALID_POINTER;
    if ((flags & ~CM_LOCATE_DEVNODE_BITS) != 0) return CR_INVALID_FLAG;
    *result = 0;
    if (id == nullptr || *id == '\0' || sim::EqualNoCase(id, sim::kRootInstanceId)) {
        *result = kRootDevInst;
        return CR_SUCCESS;
    }
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        auto index = FindByInstanceId(m, id);
        if (!index) return CR_NO_SUCH_DEVNODE;
        const sim::Device& d = m.devices[*index];
        bool found = (flags & CM_LOCATE_DEVNODE_PHANTOM) ? IsKnown(d) : IsPresent(d);
        if (!found) return CR_NO_SUCH_DEVNODE;
        *result = DevInstOf(*index);
        return CR_SUCCESS;
    });
}

// The node's device when it names one the platform knows.
const sim::Device* KnownDevice(const sim::Machine& m, DEVINST node) {
    auto index = IndexOf(m, node);
    if (!index || !IsKnown(m.devices[*index])) return nullptr;
    return &m.devices[*index];
}

bool IsValidNode(const sim::Machine& m, DEVINST node) {
    return node == kRootDevInst || KnownDevice(m, node) != nullptr;
}

bool IsDescendantOrSelf(const sim::Machine& m, std::size_t index, DEVINST ancestor) {
    if (ancestor == kRootDevInst) return true;
    // The parent chain of a device list is short; the bound guards against cycles.
    for (std::size_t hops = 0; hops <= m.devices.size(); ++hops) {
        if (DevInstOf(index) == ancestor) return true;
        auto parent = FindByInstanceId(m, m.devices[index].parent);
        if (!parent) return false;
        index = *parent;
    }
    return false;
}

// Brings in the devices below `node` that only a rescan finds, opening the new-hardware wizard
// for those that ask for it.
void BringInPendingDevices(sim::Machine& m, DEVINST node) {
    bool wizardOpened = false;
    for (std::size_t i = 0; i < m.devices.size(); ++i) {
        sim::Device& d = m.devices[i];
        if (!d.appearsOnRescan || !IsDescendantOrSelf(m, i, node)) continue;
        d.appearsOnRescan = false;
        if (d.wizardOnRescan) {
            d.wizardOnRescan = false;
            m.windows.push_back({"#32770", "找到新的硬件向导", 0});
            wizardOpened = true;
        }
    }
    if (wizardOpened) m.AssignWindowHandles();
}

}  // namespace

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    return Locate(pdnDevInst, pDeviceID, ulFlags);
}

CONFIGRET WINAPI CM_Locate_DevNode_ExA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags,
                                       HMACHINE hMachine) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    if (hMachine != nullptr) return CR_INVALID_MACHINENAME;
    return Locate(pdnDevInst, pDeviceID, ulFlags);
}

CONFIGRET WINAPI CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    return Walk(pdnDevInst, dnDevInst, ulFlags, &DeviceTree::FirstChild);
}

CONFIGRET WINAPI CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    return Walk(pdnDevInst, dnDevInst, ulFlags, &DeviceTree::NextSibling);
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    return Walk(pdnDevInst, dnDevInst, ulFlags, &DeviceTree::Parent);
}

CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst,
                                       ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        if (dnDevInst == kRootDevInst) {
            *pulStatus = kRootStatus;
            *pulProblemNumber = 0;
            return CR_SUCCESS;
        }
        const sim::Device* d = KnownDevice(m, dnDevInst);
        if (d == nullptr) return CR_INVALID_DEVNODE;
        // A node that is not attached has no status to report.
        if (!IsPresent(*d)) return CR_NO_SUCH_DEVINST;
        *pulStatus = d->status;
        *pulProblemNumber = d->problem;
        return CR_SUCCESS;
    });
}

static CONFIGRET AnswerCM_Get_DevNode_Registry_PropertyA(DEVINST dnDevInst, ULONG ulProperty,
                                                         PULONG pulRegDataType, PVOID Buffer,
                                                         PULONG pulLength, ULONG ulFlags) {
    if (pulLength == nullptr || (Buffer == nullptr && *pulLength != 0)) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    if (ulProperty < CM_DRP_MIN || ulProperty > CM_DRP_MAX) return CR_INVALID_PROPERTY;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        if (!IsValidNode(m, dnDevInst)) return CR_INVALID_DEVNODE;
        const sim::Device* d = KnownDevice(m, dnDevInst);
        std::optional<PropertyValue> value;
        if (d != nullptr) value = ReadProperty(*d, ulProperty - 1);
        if (!value) {
            *pulLength = 0;
            return CR_NO_SUCH_VALUE;
        }
        if (pulRegDataType != nullptr) *pulRegDataType = value->type;
        ULONG needed = static_cast<ULONG>(value->data.size());
        if (*pulLength < needed) {
            *pulLength = needed;
            return CR_BUFFER_SMALL;
        }
        std::memcpy(Buffer, value->data.data(), needed);
        *pulLength = needed;
        return CR_SUCCESS;
    });
}

// A planned fault fails the call, or changes only the size a usual answer reports.
CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST dnDevInst, ULONG ulProperty,
                                                   PULONG pulRegDataType, PVOID Buffer,
                                                   PULONG pulLength, ULONG ulFlags) {
    const auto fault = standin::PlannedFault(__func__);
    if (fault && !standin::ChangesSizeOnly(fault)) {
        if (pulLength != nullptr && fault->size) *pulLength = *fault->size;
        return static_cast<CONFIGRET>(fault->error);
    }
    const CONFIGRET answer = AnswerCM_Get_DevNode_Registry_PropertyA(
        dnDevInst, ulProperty, pulRegDataType, Buffer, pulLength, ulFlags);
    standin::ReportFaultSize(fault, pulLength);
    return answer;
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    if (Buffer == nullptr) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        if (!IsValidNode(m, dnDevInst)) return CR_INVALID_DEVNODE;
        const sim::Device* d = KnownDevice(m, dnDevInst);
        std::string id = d ? d->instanceId : std::string(sim::kRootInstanceId);
        // As much of the ID as fits; the terminator only when there is room for it. An ID that
        // fills the buffer exactly is a success without a terminator.
        std::size_t copied = std::min<std::size_t>(id.size(), BufferLen);
        std::memcpy(Buffer, id.data(), copied);
        if (copied < BufferLen) Buffer[copied] = '\0';
        return copied < id.size() ? CR_BUFFER_SMALL : CR_SUCCESS;
    });
}

CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags) {
    if (auto fault = standin::PlannedFault(__func__)) {
        if (pulLen != nullptr && fault->size) *pulLen = *fault->size;
        return static_cast<CONFIGRET>(fault->error);
    }
    if (pulLen == nullptr) return CR_INVALID_POINTER;
    if (ulFlags != 0) return CR_INVALID_FLAG;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        *pulLen = 0;
        if (!IsValidNode(m, dnDevInst)) return CR_INVALID_DEVNODE;
        const sim::Device* d = KnownDevice(m, dnDevInst);
        *pulLen = static_cast<ULONG>(d ? d->instanceId.size() : std::strlen(sim::kRootInstanceId));
        return CR_SUCCESS;
    });
}

CONFIGRET WINAPI CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
    return CM_Reenumerate_DevNode_Ex(dnDevInst, ulFlags, nullptr);
}

CONFIGRET WINAPI CM_Reenumerate_DevNode_Ex(DEVINST dnDevInst, ULONG ulFlags, HMACHINE hMachine) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<CONFIGRET>(fault->error);
    }
    if (hMachine != nullptr) return CR_INVALID_MACHINENAME;
    if ((ulFlags & ~CM_REENUMERATE_BITS) != 0) return CR_INVALID_FLAG;
    return sim::WithMachine([&](sim::Machine& m) -> CONFIGRET {
        if (dnDevInst != kRootDevInst) {
            const sim::Device* d = KnownDevice(m, dnDevInst);
            if (d == nullptr) return CR_INVALID_DEVNODE;
            if (!IsPresent(*d)) return CR_NO_SUCH_DEVINST;
        }
        BringInPendingDevices(m, dnDevInst);
        return CR_SUCCESS;
    });
}
