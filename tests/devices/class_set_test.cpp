#include "devices/class_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_interface.h"
#include "platform/machine/current.h"
#include "support/log.h"
#include "tests/fixtures/machine.h"

namespace {

constexpr BYTE kUntouched = 0xCD;

std::unique_ptr<DriverInfoBlock> MakeDriver() {
    auto block = std::make_unique<DriverInfoBlock>();
    block->driver.DriverVersion = 0x0006000100001DB0ull;  // 6.1.0.7600
    block->driver.DriverDate.dwLowDateTime = 0x11223344;
    block->driver.DriverDate.dwHighDateTime = 0x01C99D00;
    std::strcpy(block->driver.ProviderName, "Provider Inc");
    std::strcpy(block->driver.MfgName, "Maker");
    std::strcpy(block->driver.Description, "Driver Description");
    return block;
}

std::unique_ptr<DeviceEntry> MakeEntry(bool withDriver) {
    auto e = std::make_unique<DeviceEntry>();
    e->instanceId = "PCI\\VEN_10DE&DEV_0DE1\\4&1234&0&0008";
    e->description = "abcdefghijklmnopqrstuvwxyz0123";  // 30 characters
    e->idList = {"A", "BC"};
    e->className = "Display";
    e->matchingDeviceId = "pci\\ven_10de&dev_0de1";
    e->classGuid =
        GUID{0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    if (withDriver) e->driverInfo = MakeDriver();
    return e;
}

struct ClassSetTest : ::testing::Test {
    CPCDeviceClassSet set;
    std::array<BYTE, 64> buffer{};
    void SetUp() override { buffer.fill(kUntouched); }
    bool Untouched() const {
        for (BYTE b : buffer)
            if (b != kUntouched) return false;
        return true;
    }
};

TEST_F(ClassSetTest, TextIsCutToTheBufferAndReportsItsLengthWithoutOne) {
    set.AddDevice(MakeEntry(true));
    struct Case {
        DWORD length;
        std::string expected;
    };
    for (const Case& c :
         {Case{16, "abcdefghijklmno"}, Case{31, "abcdefghijklmnopqrstuvwxyz0123"}, Case{1, ""}}) {
        SCOPED_TRACE(c.length);
        buffer.fill(kUntouched);
        DWORD length = c.length;
        ASSERT_TRUE(set.GetProperty(0, kPropDescription, buffer.data(), &length, nullptr));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), c.expected);
        EXPECT_EQ(buffer[c.expected.size() + 1], kUntouched);
        EXPECT_EQ(length, c.length);
    }
    DWORD required = 0;
    EXPECT_FALSE(set.GetProperty(0, kPropDescription, nullptr, nullptr, &required));
    EXPECT_EQ(required, 30u);
}

TEST_F(ClassSetTest, ZeroLengthBufferWritesNothingAndFails) {
    set.AddDevice(MakeEntry(true));
    for (int code : {kPropDescription, kPropInstanceId, kPropClassName, kPropMatchingDeviceId,
                     kPropDriverProvider, kPropIdList}) {
        SCOPED_TRACE(code);
        DWORD length = 0;
        // Pointing into the middle shows a write before the buffer as well as one into it.
        EXPECT_FALSE(set.GetProperty(0, code, buffer.data() + 32, &length, nullptr));
        EXPECT_TRUE(Untouched());
    }
    EXPECT_FALSE(set.CopyText(buffer.data() + 32, 0, "text", nullptr));
    EXPECT_TRUE(Untouched());
}

TEST_F(ClassSetTest, IdListKeepsRoomForTheEndMarker) {
    set.AddDevice(MakeEntry(false));
    struct Case {
        DWORD length;
        std::vector<BYTE> expected;
    };
    for (const Case& c : {Case{7, {'A', 0, 'B', 'C', 0, 0}}, Case{6, {'A', 0, 0}}, Case{3, {0}}}) {
        SCOPED_TRACE(c.length);
        buffer.fill(kUntouched);
        DWORD length = c.length;
        ASSERT_TRUE(set.GetProperty(0, kPropIdList, buffer.data(), &length, nullptr));
        EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + c.expected.size()),
                  c.expected);
        EXPECT_EQ(buffer[c.expected.size()], kUntouched);
    }
    // The required size is added to the caller's counter, not stored over it.
    DWORD counter = 0;
    EXPECT_FALSE(set.GetProperty(0, kPropIdList, nullptr, nullptr, &counter));
    EXPECT_EQ(counter, 6u);
    EXPECT_FALSE(set.GetProperty(0, kPropIdList, nullptr, nullptr, &counter));
    EXPECT_EQ(counter, 12u);
}

TEST_F(ClassSetTest, EmptyIdListIsASingleNul) {
    auto e = MakeEntry(false);
    e->idList.clear();
    set.AddDevice(std::move(e));
    DWORD length = 16;
    ASSERT_TRUE(set.GetProperty(0, kPropIdList, buffer.data(), &length, nullptr));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], kUntouched);
    DWORD counter = 0;
    set.GetProperty(0, kPropIdList, nullptr, nullptr, &counter);
    EXPECT_EQ(counter, 1u);
}

TEST_F(ClassSetTest, RequiredSizesWithoutABuffer) {
    set.AddDevice(MakeEntry(true));
    struct Case {
        int code;
        DWORD required;
    };
    for (const Case& c :
         {Case{kPropInstanceId, 35}, Case{kPropClassName, 7}, Case{kPropClassGuid, 16},
          Case{kPropItemList, 0}, Case{kPropDriverVersion, 8}, Case{kPropDriverDate, 8},
          Case{kPropDriverProvider, 12}, Case{kPropDriverManufacturer, 5},
          Case{kPropDriverDescription, 18}, Case{kPropMatchingDeviceId, 21},
          Case{kPropHasDriverInfo, 1}, Case{kPropIdentity, 16}}) {
        SCOPED_TRACE(c.code);
        DWORD required = 0xFFFF;
        EXPECT_FALSE(set.GetProperty(0, c.code, nullptr, nullptr, &required));
        EXPECT_EQ(required, c.required);
    }
}

TEST_F(ClassSetTest, DriverPropertiesWithAndWithoutDriverInformation) {
    set.AddDevice(MakeEntry(true));
    set.AddDevice(MakeEntry(false));

    DWORD length = 8;
    ASSERT_TRUE(set.GetProperty(0, kPropDriverVersion, buffer.data(), &length, nullptr));
    ULONGLONG version = 0;
    std::memcpy(&version, buffer.data(), 8);
    EXPECT_EQ(version, 0x0006000100001DB0ull);
    ASSERT_TRUE(set.GetProperty(0, kPropDriverDate, buffer.data(), &length, nullptr));
    FILETIME date{};
    std::memcpy(&date, buffer.data(), 8);
    EXPECT_EQ(date.dwHighDateTime, 0x01C99D00u);
    length = 64;
    ASSERT_TRUE(set.GetProperty(0, kPropDriverProvider, buffer.data(), &length, nullptr));
    EXPECT_STREQ(reinterpret_cast<char*>(buffer.data()), "Provider Inc");
    buffer.fill(kUntouched);
    length = 4;
    ASSERT_TRUE(set.GetProperty(0, kPropHasDriverInfo, buffer.data(), &length, nullptr));
    EXPECT_EQ((std::vector<BYTE>(buffer.begin(), buffer.begin() + 5)),
              (std::vector<BYTE>{1, 1, 1, 1, kUntouched}));

    // Without driver information the texts fail and report no size; the values succeed untouched.
    buffer.fill(kUntouched);
    for (int code : {kPropDriverProvider, kPropDriverManufacturer, kPropDriverDescription}) {
        SCOPED_TRACE(code);
        DWORD required = 77;
        length = 64;
        EXPECT_FALSE(set.GetProperty(1, code, buffer.data(), &length, &required));
        EXPECT_FALSE(set.GetProperty(1, code, nullptr, nullptr, &required));
        EXPECT_EQ(required, 77u);
    }
    for (int code : {kPropDriverVersion, kPropDriverDate}) {
        length = 8;
        EXPECT_TRUE(set.GetProperty(1, code, buffer.data(), &length, nullptr));
    }
    EXPECT_TRUE(Untouched());
    length = 3;
    ASSERT_TRUE(set.GetProperty(1, kPropHasDriverInfo, buffer.data(), &length, nullptr));
    EXPECT_EQ((std::vector<BYTE>(buffer.begin(), buffer.begin() + 4)),
              (std::vector<BYTE>{0, 0, 0, kUntouched}));
}

TEST_F(ClassSetTest, ClassGuidNeedsSixteenBytesAndConsumesThem) {
    set.AddDevice(MakeEntry(false));
    DWORD length = 15;
    DWORD required = 0;
    EXPECT_FALSE(set.GetProperty(0, kPropClassGuid, buffer.data(), &length, &required));
    EXPECT_EQ(required, 16u);
    EXPECT_TRUE(Untouched());
    length = 20;
    ASSERT_TRUE(set.GetProperty(0, kPropClassGuid, buffer.data(), &length, &required));
    EXPECT_EQ(length, 4u);
    GUID guid{};
    std::memcpy(&guid, buffer.data(), sizeof guid);
    EXPECT_EQ(guid.Data1, 0x4D36E968u);
}

TEST_F(ClassSetTest, BadIndexesAndUnknownCodesAreRefused) {
    set.AddDevice(MakeEntry(true));
    set.AddDevice(nullptr);
    struct Case {
        int index;
        int code;
    };
    for (const Case& c : {Case{-1, kPropDescription}, Case{2, kPropDescription},
                          Case{1, kPropDescription}, Case{0, 5}, Case{0, 63}, Case{0, 65}}) {
        SCOPED_TRACE(testing::Message() << c.index << "/" << c.code);
        DWORD length = 64;
        DWORD required = 77;
        EXPECT_FALSE(set.GetProperty(c.index, c.code, buffer.data(), &length, &required));
        EXPECT_TRUE(Untouched());
        EXPECT_EQ(required, 77u);
    }
}

TEST_F(ClassSetTest, FindByInstanceIdIgnoresCaseAndSkipsEmptySlots) {
    set.AddDevice(nullptr);
    set.AddDevice(MakeEntry(false));
    DeviceEntry* found = nullptr;
    ASSERT_TRUE(set.FindByInstanceId("pci\\ven_10de&dev_0de1\\4&1234&0&0008", &found));
    EXPECT_EQ(found->className, "Display");
    EXPECT_FALSE(set.FindByInstanceId("PCI\\VEN_10DE", &found));
    set.Clear();
    EXPECT_EQ(set.GetCount(), 0);
}

// Problem codes come from the live device node, so these cases run on a small machine.
TEST_F(ClassSetTest, ProblemCodeFromTheDeviceNode) {
    sim::Machine machine;
    sim::Device ok =
        fixtures::Node("PCI\\VEN_1111&DEV_0001\\3&1&0", fixtures::setup_class::kDisplay);
    ok.hardwareIds = std::vector<std::string>{"PCI\\VEN_1111&DEV_0001"};
    ok.problem = 28;  // reported only together with the has-problem bit
    sim::Device broken = ok;
    broken.instanceId = "PCI\\VEN_2222&DEV_0002\\3&1&8";
    broken.hardwareIds = std::vector<std::string>{"PCI\\VEN_2222&DEV_0002"};
    broken.status |= 0x400;
    machine.devices = {ok, broken};
    sim::ScopedMachine scoped(machine);

    struct Case {
        std::string instanceId;
        std::vector<std::string> ids;
        bool found;
        std::uint32_t problem;
    };
    const Case cases[] = {
        {ok.instanceId, {"PCI\\VEN_1111&DEV_0001"}, true, 0},
        {broken.instanceId, {"PCI\\VEN_2222&DEV_0002"}, true, 28},
        // No instance ID: the first hardware ID finds the node.
        {"", {"pci\\ven_2222&dev_0002"}, true, 28},
        // A device that has gone does not borrow the problem of an identical one still present.
        {"PCI\\VEN_2222&DEV_0002\\3&1&9", {"PCI\\VEN_2222&DEV_0002"}, false, 0},
        // Neither names a present device.
        {"", {"PCI\\VEN_3333&DEV_0003"}, false, 0},
        // Without any ID string there is nothing to look up.
        {broken.instanceId, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instanceId + " " + (c.ids.empty() ? "" : c.ids[0]));
        CPCDeviceClassSet one;
        auto e = std::make_unique<DeviceEntry>();
        e->instanceId = c.instanceId;
        e->idList = c.ids;
        one.AddDevice(std::move(e));
        std::uint32_t value = 0xFFFFFFFF;
        DWORD length = 4;
        DWORD required = 0;
        EXPECT_EQ(one.GetProperty(0, kPropProblemCode, &value, &length, &required), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.problem);
            length = 3;
            EXPECT_FALSE(one.GetProperty(0, kPropProblemCode, &value, &length, &required));
            EXPECT_EQ(required, 4u);
        } else {
            EXPECT_EQ(required, 0u);
        }
    }
}

}  // namespace

namespace {

// Reads whatever the log wrote to a temporary stream while it was attached.
class CapturedLog {
public:
    CapturedLog() : stream_(std::tmpfile()) { CBaseLog::Instance()->SetStream(stream_); }
    ~CapturedLog() {
        CBaseLog::Instance()->SetStream(nullptr);
        std::fclose(stream_);
    }
    std::string Text() const {
        std::fflush(stream_);
        std::rewind(stream_);
        std::string text;
        for (int c; (c = std::fgetc(stream_)) != EOF;) text.push_back(static_cast<char>(c));
        return text;
    }

private:
    FILE* stream_;
};

TEST(DeviceFinderTest, CategoriesAreBuiltOnceAndUnknownNumbersRefused) {
    sim::Machine machine;
    machine.os.ansiCodePage = 65001;  // the log lines below are spelled in UTF-8
    sim::Device display =
        fixtures::Node("PCI\\VEN_10DE&DEV_0DE1&SUBSYS_00000000&REV_A1\\4&1234&0&0008",
                       fixtures::setup_class::kDisplay);
    display.className = "Display";
    display.hardwareIds = std::vector<std::string>{"PCI\\VEN_10DE&DEV_0DE1"};
    machine.devices = {display};
    sim::ScopedMachine scoped(machine);

    CPCDeviceInterface owner(RescanTiming{0, 0});  // no wizard to wait for
    ASSERT_TRUE(owner.CreateFinder());
    CPCDeviceFinder* finder = owner.Finder();
    ASSERT_NE(finder, nullptr);
    // A finder exists: a second set-up changes nothing.
    EXPECT_FALSE(owner.CreateFinder());
    EXPECT_EQ(owner.Finder(), finder);

    for (int category : {-1, 14, 100, 253, 255}) EXPECT_EQ(finder->GetClassSet(category), nullptr);
    for (int category : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 254})
        EXPECT_NE(finder->GetClassSet(category), nullptr) << category;

    CapturedLog log;
    CPCDeviceClassSet* display0 = finder->GetClassSet(kCategoryDisplay);
    ASSERT_EQ(display0->GetCount(), 1);
    EXPECT_EQ(finder->GetClassSet(kCategoryDisplay), display0);
    EXPECT_EQ(log.Text(), "");

    owner.ReleaseFinder();
    EXPECT_EQ(owner.Finder(), nullptr);
    ASSERT_TRUE(owner.CreateFinder());
    EXPECT_EQ(owner.Finder()->GetClassSet(kCategoryDisplay)->GetCount(), 1);
    // A new finder builds its sets afresh, and says so.
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("显卡设备开始："));
}

}  // namespace
