#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_interface.h"
#include "platform/machine/current.h"

namespace {

constexpr const char* kWizardClass = "#32770";
constexpr const char* kWizardTitle = "找到新的硬件向导";

std::vector<sim::Window> BystanderWindows() {
    return {{kWizardClass, "Found New Hardware Wizard", 0},
            {"Notepad", kWizardTitle, 0},
            {kWizardClass, "找到新的硬件", 0}};
}

std::vector<std::pair<std::string, std::string>> OpenWindows() {
    std::vector<std::pair<std::string, std::string>> open;
    sim::WithMachine([&](sim::Machine& m) {
        for (const auto& w : m.windows) open.emplace_back(w.className, w.title);
    });
    return open;
}

std::vector<std::pair<std::string, std::string>> Bystanders() {
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& w : BystanderWindows()) expected.emplace_back(w.className, w.title);
    return expected;
}

bool WizardOpen() {
    bool open = false;
    sim::WithMachine([&](sim::Machine& m) {
        for (const auto& w : m.windows)
            open = open || (w.className == kWizardClass && w.title == kWizardTitle);
    });
    return open;
}

// A Simplified Chinese system, whose ANSI code page spells the wizard's title.
sim::Machine ChineseMachine() {
    sim::Machine m;
    m.os.ansiCodePage = 936;
    return m;
}

// A device that only a rescan finds, and for which the platform opens its wizard.
sim::Device NewDevice(const std::string& instanceId) {
    sim::Device d;
    d.instanceId = instanceId;
    d.appearsOnRescan = true;
    d.wizardOnRescan = true;
    return d;
}

TEST(WizardWatcher, ClosesEveryWizardAndNothingElse) {
    sim::Machine m = ChineseMachine();
    m.windows = BystanderWindows();
    m.windows.insert(m.windows.begin() + 1, {kWizardClass, kWizardTitle, 0});
    m.windows.push_back({kWizardClass, kWizardTitle, 0});
    sim::ScopedMachine machine{m};

    CPCDeviceInterface owner;
    owner.stopFlag = 0;
    owner.finishedFlag = 0;
    std::thread watcher(CloseNewHardwareWizard, &owner);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WizardOpen() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(owner.finishedFlag.load(), 0);  // still watching until told to stop
    owner.stopFlag = 1;
    watcher.join();

    EXPECT_EQ(owner.finishedFlag.load(), 1);
    EXPECT_EQ(OpenWindows(), Bystanders());
}

TEST(WizardWatcher, NullOwnerEndsAtOnce) {
    CloseNewHardwareWizard(nullptr);
}

TEST(HardwareRescan, ClosesTheWizardsTheReenumerationOpens) {
    sim::Machine m = ChineseMachine();
    m.windows = BystanderWindows();
    m.devices.push_back(NewDevice("USB\\VID_0BDA&PID_8179\\00E04C0001"));
    m.devices.push_back(NewDevice("USB\\VID_0BDA&PID_5411\\6&1"));
    sim::ScopedMachine machine{m};

    CPCDeviceInterface owner;
    owner.RescanHardware();
    owner.WaitForWatcher();
    EXPECT_EQ(owner.finishedFlag.load(), 1);
    // The watcher has about 10 ms to see the wizards; on a starved machine a later rescan's
    // watcher closes what is left (re-enumeration does not open a wizard twice).
    for (int i = 0; i < 100 && WizardOpen(); ++i) {
        owner.RescanHardware();
        owner.WaitForWatcher();
    }
    EXPECT_EQ(OpenWindows(), Bystanders());
    for (const auto& d : machine.Snapshot().devices) EXPECT_FALSE(d.appearsOnRescan);
}

TEST(HardwareRescan, InterfaceCanBeReusedOrDestroyedRightAfter) {
    sim::Machine m = ChineseMachine();
    m.devices.push_back(NewDevice("USB\\VID_0BDA&PID_8179\\1"));
    sim::ScopedMachine machine{m};

    // Without pauses the watcher may still be starting when the rescan has already told it to
    // stop: the interface waits for it all the same.
    for (const RescanTiming timing : {RescanTiming{}, RescanTiming{0, 0}}) {
        auto owner = std::make_unique<CPCDeviceInterface>(timing);
        owner->RescanHardware();
        owner->RescanHardware();  // waits for the first watcher before resetting the flags
        EXPECT_EQ(owner->stopFlag.load(), 1);
        owner.reset();  // waits for the second one
    }
    for (const auto& d : machine.Snapshot().devices) EXPECT_FALSE(d.appearsOnRescan);
    CPCDeviceInterface idle;
    idle.WaitForWatcher();  // no watcher ever started
    EXPECT_EQ(idle.finishedFlag.load(), 1);
}

// The watcher's calls in order: each pass begins with FindWindowA and sends at most one
// WM_CLOSE, so two wizards open from the start are gone after the first two passes.
TEST(WizardWatcher, ClosesOneWizardPerPass) {
    sim::Machine m = ChineseMachine();
    m.windows = {{kWizardClass, kWizardTitle, 0}, {kWizardClass, kWizardTitle, 0}};
    m.calls.keepOrder = true;
    sim::ScopedMachine machine{m};

    CPCDeviceInterface owner;
    owner.stopFlag = 0;
    owner.finishedFlag = 0;
    std::thread watcher(CloseNewHardwareWizard, &owner);
    // Watched through the machine, not through FindWindowA, so that every FindWindowA call is
    // the watcher's.
    for (int i = 0; i < 30000 && !machine.Snapshot().windows.empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    owner.stopFlag = 1;
    watcher.join();

    std::vector<int> closedPerPass;
    for (const sim::CallRecord& call : machine.Snapshot().calls.order) {
        if (call.function == "FindWindowA") closedPerPass.push_back(0);
        if (call.function == "SendMessageA") {
            ASSERT_FALSE(closedPerPass.empty());
            ++closedPerPass.back();
        }
    }
    ASSERT_GE(closedPerPass.size(), 2u);
    EXPECT_EQ(closedPerPass[0], 1);
    EXPECT_EQ(closedPerPass[1], 1);
    for (std::size_t pass = 2; pass < closedPerPass.size(); ++pass)
        EXPECT_EQ(closedPerPass[pass], 0) << pass;
    EXPECT_TRUE(machine.Snapshot().windows.empty());
}

// With no wizard the watcher only polls; once stopped it looks at most once more.
TEST(WizardWatcher, EndsWithinOnePassOfTheStop) {
    sim::Machine m = ChineseMachine();
    m.windows = BystanderWindows();
    sim::ScopedMachine machine{m};
    const auto looks = [&machine] {
        const auto counts = machine.Snapshot().calls.counts;
        const auto found = counts.find("FindWindowA");
        return found == counts.end() ? 0u : found->second;
    };

    CPCDeviceInterface owner;
    owner.stopFlag = 0;
    owner.finishedFlag = 0;
    std::thread watcher(CloseNewHardwareWizard, &owner);
    for (int i = 0; i < 30000 && looks() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(looks(), 3u);
    EXPECT_EQ(owner.finishedFlag.load(), 0);
    const std::uint32_t atStop = (owner.stopFlag = 1, looks());
    watcher.join();
    EXPECT_LE(looks(), atStop + 1);
    EXPECT_EQ(owner.finishedFlag.load(), 1);
    EXPECT_EQ(OpenWindows(), Bystanders());
}

}  // namespace
