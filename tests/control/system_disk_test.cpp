#include "sysfacts/system_disk.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine/current.h"

namespace {

// Identification data whose first word names the drive it came from.
std::array<std::uint8_t, 512> IdentifyOf(std::uint32_t index) {
    std::array<std::uint8_t, 512> data{};
    data[0] = static_cast<std::uint8_t>(0x40 + index);
    data[2 * 83 + 1] = 0x04;  // word 83 bit 10: 48-bit addressing
    data[2 * 100] = 0x30;
    data[2 * 100 + 1] = 0x60;
    return data;
}

sim::Drive SmartDrive(std::uint32_t index) {
    sim::Drive d;
    d.index = index;
    d.smart = true;
    d.identify = IdentifyOf(index);
    return d;
}

TEST(SystemDiskIdentify, FirstDriveThatAnswersSmartFillsTheBlock) {
    sim::Drive plain;  // present but without SMART
    plain.index = 0;
    sim::Drive atapi = SmartDrive(2);
    atapi.packet = true;
    sim::Drive broken = SmartDrive(1);
    broken.identifyFails = true;

    struct Case {
        const char* name;
        std::uint32_t platformId;
        std::vector<sim::Drive> drives;
        bool ok;
        std::uint8_t firstByte;  // 0xEE: the block stays as it was
    } cases[] = {
        {"first drive", 2, {SmartDrive(0), SmartDrive(1)}, true, 0x40},
        {"odd drive after one without SMART", 2, {plain, SmartDrive(1)}, true, 0x41},
        {"packet device asked with the packet command", 2, {atapi}, true, 0x42},
        {"failed identification ends the search", 2, {broken, SmartDrive(3)}, false, 0xEE},
        {"only drives past the fourth", 2, {SmartDrive(4)}, false, 0xEE},
        {"no drives", 2, {}, false, 0xEE},
        {"outside the NT family", 1, {SmartDrive(0)}, false, 0xEE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        m.os.platformId = c.platformId;
        m.drives = c.drives;
        sim::ScopedMachine machine{m};
        SystemDiskBlock block;
        block.fill(0xEE);
        EXPECT_EQ(ReadSystemDiskIdentify(block), c.ok);
        EXPECT_EQ(block[0], c.firstByte);
        if (c.ok) {
            EXPECT_EQ(block[2 * 100 + 1], 0x60);
            EXPECT_EQ(block[511], 0);
        }
    }
}

}  // namespace
