#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/current.h"
#include "platform/win32.h"
#include "tests/fixtures/machine.h"

namespace {

constexpr const char* kWizardTitle = "找到新的硬件向导";

sim::Device Node(std::string id, std::string parent = sim::kRootInstanceId) {
    sim::Device d = fixtures::Node(std::move(id), fixtures::setup_class::kDisplay);
    d.parent = std::move(parent);
    return d;
}

// A small tree; the child of the bridge is listed before the bridge on purpose.
//   root
//   +- PCI\BRIDGE
//   |  +- PCI\CHILD_A
//   |  +- PCI\CHILD_B
//   +- ACPI\PNP0303
sim::Machine TreeMachine() {
    sim::Machine m;
    m.devices.push_back(Node("PCI\\CHILD_A", "PCI\\BRIDGE"));
    m.devices.push_back(Node("PCI\\BRIDGE"));
    sim::Device gone = Node("PCI\\GONE", "PCI\\BRIDGE");
    gone.present = false;
    m.devices.push_back(gone);
    m.devices.push_back(Node("ACPI\\PNP0303"));
    m.devices.push_back(Node("pci\\child_b", "pci\\bridge"));
    return m;
}

DEVINST Locate(const char* id, ULONG flags = CM_LOCATE_DEVNODE_NORMAL) {
    DEVINST node = 0;
    std::string text = id ? id : "";
    EXPECT_EQ(CM_Locate_DevNodeA(&node, id ? text.data() : nullptr, flags), CR_SUCCESS) << text;
    return node;
}

std::string DeviceId(DEVINST node) {
    char buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDA(node, buffer, sizeof buffer, 0) != CR_SUCCESS) return "<error>";
    return buffer;
}

// Depth-first pre-order from the root, as a tree walker visits the nodes.
std::vector<std::string> WalkFromRoot() {
    std::vector<std::string> order;
    DEVINST node = Locate(nullptr);
    for (;;) {
        order.push_back(DeviceId(node));
        DEVINST next = 0;
        if (CM_Get_Child(&next, node, 0) == CR_SUCCESS) {
            node = next;
            continue;
        }
        while (CM_Get_Sibling(&next, node, 0) != CR_SUCCESS) {
            if (CM_Get_Parent(&next, node, 0) != CR_SUCCESS) return order;
            node = next;
        }
        node = next;
    }
}

TEST(ConfigManagerLocate, FindsRootAndPresentDevicesByIdInAnyCase) {
    sim::ScopedMachine machine(TreeMachine());
    DEVINST root = Locate(nullptr);
    EXPECT_EQ(Locate(""), root);
    EXPECT_EQ(Locate("htree\\root\\0"), root);
    EXPECT_EQ(DeviceId(root), "HTREE\\ROOT\\0");

    DEVINST bridge = Locate("pci\\Bridge");
    EXPECT_NE(bridge, root);
    EXPECT_EQ(DeviceId(bridge), "PCI\\BRIDGE");
}

TEST(ConfigManagerLocate, AbsentAndUnknownDevicesAreNotFound) {
    sim::Machine m = TreeMachine();
    sim::Device pending = Node("USB\\LATER");
    pending.appearsOnRescan = true;
    m.devices.push_back(pending);
    sim::ScopedMachine machine(std::move(m));

    struct Case {
        const char* id;
        ULONG flags;
        CONFIGRET expected;
    } cases[] = {
        {"PCI\\NOSUCH", CM_LOCATE_DEVNODE_NORMAL, CR_NO_SUCH_DEVNODE},
        {"PCI\\GONE", CM_LOCATE_DEVNODE_NORMAL, CR_NO_SUCH_DEVNODE},
        {"PCI\\GONE", CM_LOCATE_DEVNODE_PHANTOM, CR_SUCCESS},
        {"USB\\LATER", CM_LOCATE_DEVNODE_NORMAL, CR_NO_SUCH_DEVNODE},
        {"USB\\LATER", CM_LOCATE_DEVNODE_PHANTOM, CR_NO_SUCH_DEVNODE},
        {"PCI\\BRIDGE", 0x100, CR_INVALID_FLAG},
    };
    for (const Case& c : cases) {
        std::string id = c.id;
        DEVINST node = 0;
        EXPECT_EQ(CM_Locate_DevNodeA(&node, id.data(), c.flags), c.expected) << c.id;
        EXPECT_EQ(CM_Locate_DevNode_ExA(&node, id.data(), c.flags, nullptr), c.expected) << c.id;
    }
    EXPECT_EQ(CM_Locate_DevNodeA(nullptr, nullptr, 0), CR_INVALID_POINTER);
}

TEST(ConfigManagerTree, WalksPresentNodesDepthFirstWithChildrenInListOrder) {
    sim::ScopedMachine machine(TreeMachine());
    EXPECT_THAT(WalkFromRoot(),
                testing::ElementsAre("HTREE\\ROOT\\0", "PCI\\BRIDGE", "PCI\\CHILD_A",
                                     "pci\\child_b", "ACPI\\PNP0303"));

    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, Locate("PCI\\CHILD_B"), 0), CR_SUCCESS);
    EXPECT_EQ(parent, Locate("PCI\\BRIDGE"));
    EXPECT_EQ(CM_Get_Parent(&parent, Locate(nullptr), 0), CR_NO_SUCH_DEVNODE);
    DEVINST child = 0;
    EXPECT_EQ(CM_Get_Child(&child, Locate("ACPI\\PNP0303"), 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Get_Child(&child, 0x7777, 0), CR_INVALID_DEVNODE);
    EXPECT_EQ(CM_Get_Child(nullptr, Locate(nullptr), 0), CR_INVALID_POINTER);
}

TEST(ConfigManagerTree, PresentDeviceUnderAnAbsentParentHangsUnderTheRoot) {
    sim::Machine m;
    m.devices.push_back(Node("USB\\HUB_CHILD", "USB\\NOT_THERE"));
    sim::ScopedMachine machine(std::move(m));
    EXPECT_THAT(WalkFromRoot(), testing::ElementsAre("HTREE\\ROOT\\0", "USB\\HUB_CHILD"));
}

TEST(ConfigManagerStatus, ReportsStatusAndProblemOfTheNode) {
    sim::Machine m = TreeMachine();
    m.devices[0].status = DN_HAS_PROBLEM | DN_DISABLEABLE;
    m.devices[0].problem = CM_PROB_FAILED_INSTALL;
    sim::ScopedMachine machine(std::move(m));

    ULONG status = 0, problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate("PCI\\CHILD_A"), 0), CR_SUCCESS);
    EXPECT_EQ(status, static_cast<ULONG>(DN_HAS_PROBLEM | DN_DISABLEABLE));
    EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_FAILED_INSTALL));

    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate("PCI\\BRIDGE"), 0), CR_SUCCESS);
    EXPECT_EQ(status, 0x0180200Au);
    EXPECT_EQ(problem, 0u);

    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate(nullptr), 0), CR_SUCCESS);
    EXPECT_EQ(status & DN_HAS_PROBLEM, 0u);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0x7777, 0), CR_INVALID_DEVNODE);
}

TEST(ConfigManagerProperty, NegotiatesTheBufferAndReportsAbsentValues) {
    sim::Machine m = TreeMachine();
    m.devices[1].driverKey = "{4d36e968-e325-11ce-bfc1-08002be10318}\\0000";
    m.devices[1].description = "PCI bridge";
    m.devices[1].hardwareIds = std::vector<std::string>{"PCI\\A", "PCI\\B"};
    sim::ScopedMachine machine(std::move(m));
    DEVINST bridge = Locate("PCI\\BRIDGE");

    ULONG type = 0;
    ULONG length = 0;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_DRIVER, &type, nullptr, &length, 0),
              CR_BUFFER_SMALL);
    EXPECT_EQ(length, 44u);  // the key and its terminator

    char small[10] = {};
    length = sizeof small;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_DRIVER, &type, small, &length, 0),
              CR_BUFFER_SMALL);
    EXPECT_EQ(length, 44u);

    char buffer[200] = {};
    length = sizeof buffer;
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_DRIVER, &type, buffer, &length, 0),
              CR_SUCCESS);
    EXPECT_STREQ(buffer, "{4d36e968-e325-11ce-bfc1-08002be10318}\\0000");
    EXPECT_EQ(type, 1u);  // REG_SZ

    length = sizeof buffer;
    ASSERT_EQ(
        CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_HARDWAREID, &type, buffer, &length, 0),
        CR_SUCCESS);
    EXPECT_EQ(type, 7u);  // REG_MULTI_SZ
    EXPECT_EQ(std::string(buffer, length), std::string("PCI\\A\0PCI\\B\0\0", 13));

    length = sizeof buffer;
    ASSERT_EQ(
        CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_DEVICEDESC, &type, buffer, &length, 0),
        CR_SUCCESS);
    EXPECT_STREQ(buffer, "PCI bridge");

    length = sizeof buffer;
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(Locate("ACPI\\PNP0303"), CM_DRP_DRIVER, &type,
                                                buffer, &length, 0),
              CR_NO_SUCH_VALUE);
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyA(bridge, CM_DRP_DRIVER, &type, buffer, nullptr, 0),
              CR_INVALID_POINTER);
}

TEST(ConfigManagerDeviceId, CopiesWhatFitsAndReportsShortBuffers) {
    sim::ScopedMachine machine(TreeMachine());
    DEVINST node = Locate("ACPI\\PNP0303");  // 12 characters

    ULONG size = 0;
    ASSERT_EQ(CM_Get_Device_ID_Size(&size, node, 0), CR_SUCCESS);
    EXPECT_EQ(size, 12u);

    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CM_Get_Device_IDA(node, buffer, 5, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(std::string(buffer, 6), "ACPI\\x");

    // Exactly the ID's length: the ID fits, its terminator does not.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CM_Get_Device_IDA(node, buffer, 12, 0), CR_SUCCESS);
    EXPECT_EQ(std::string(buffer, 13), "ACPI\\PNP0303x");

    EXPECT_EQ(CM_Get_Device_IDA(node, buffer, sizeof buffer, 0), CR_SUCCESS);
    EXPECT_STREQ(buffer, "ACPI\\PNP0303");
    EXPECT_EQ(CM_Get_Device_IDA(0x7777, buffer, sizeof buffer, 0), CR_INVALID_DEVNODE);
}

TEST(ConfigManagerReenumerate, RootRescanBringsInPendingDevicesAndOpensTheWizard) {
    sim::Machine m = TreeMachine();
    sim::Device quiet = Node("USB\\QUIET");
    quiet.appearsOnRescan = true;
    sim::Device loud = Node("USB\\LOUD", "PCI\\BRIDGE");
    loud.appearsOnRescan = true;
    loud.wizardOnRescan = true;
    m.devices.push_back(quiet);
    m.devices.push_back(loud);
    m.windows.push_back({"Shell_TrayWnd", "", 0});
    sim::ScopedMachine machine(std::move(m));

    HDEVINFO before =
        SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    DEVINST root = 0;
    ASSERT_EQ(CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr), CR_SUCCESS);
    ASSERT_EQ(CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr), CR_SUCCESS);

    EXPECT_THAT(WalkFromRoot(),
                testing::ElementsAre("HTREE\\ROOT\\0", "PCI\\BRIDGE", "PCI\\CHILD_A",
                                     "pci\\child_b", "USB\\LOUD", "ACPI\\PNP0303", "USB\\QUIET"));
    // A set opened before the rescan keeps what it held; a new one sees the new devices.
    auto count = [](HDEVINFO set) {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        DWORD n = 0;
        while (SetupDiEnumDeviceInfo(set, n, &data)) ++n;
        SetupDiDestroyDeviceInfoList(set);
        return n;
    };
    EXPECT_EQ(count(before), 4u);
    EXPECT_EQ(
        count(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES)),
        6u);

    sim::Machine after = machine.Snapshot();
    ASSERT_EQ(after.windows.size(), 2u);
    EXPECT_EQ(after.windows[1].className, "#32770");
    EXPECT_EQ(after.windows[1].title, kWizardTitle);
    EXPECT_NE(after.windows[1].handle, 0u);
    EXPECT_NE(after.windows[1].handle, after.windows[0].handle);
    for (const sim::Device& d : after.devices) {
        EXPECT_FALSE(d.appearsOnRescan) << d.instanceId;
        EXPECT_FALSE(d.wizardOnRescan) << d.instanceId;
    }

    // Nothing is pending any more: a second rescan opens no further wizard.
    ASSERT_EQ(CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr), CR_SUCCESS);
    EXPECT_EQ(machine.Snapshot().windows.size(), 2u);
}

TEST(ConfigManagerReenumerate, SubtreeRescanLeavesOtherBranchesPending) {
    sim::Machine m = TreeMachine();
    sim::Device underBridge = Node("PCI\\NEW", "PCI\\BRIDGE");
    underBridge.appearsOnRescan = true;
    sim::Device elsewhere = Node("ACPI\\NEW");
    elsewhere.appearsOnRescan = true;
    m.devices.push_back(underBridge);
    m.devices.push_back(elsewhere);
    sim::ScopedMachine machine(std::move(m));

    ASSERT_EQ(CM_Reenumerate_DevNode(Locate("PCI\\BRIDGE"), 0), CR_SUCCESS);
    DEVINST node = 0;
    std::string id = "PCI\\NEW";
    EXPECT_EQ(CM_Locate_DevNodeA(&node, id.data(), 0), CR_SUCCESS);
    id = "ACPI\\NEW";
    EXPECT_EQ(CM_Locate_DevNodeA(&node, id.data(), 0), CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(CM_Reenumerate_DevNode_Ex(0x7777, 0, nullptr), CR_INVALID_DEVNODE);
}

}  // namespace
