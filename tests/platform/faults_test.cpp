// Per-call fault injection: the planned call of a function fails with the planned error and
// reports the planned size; the calls before and after it answer as usual; the machine tallies
// every call by function.
#include <gtest/gtest.h>

#include "platform/machine/current.h"
#include "platform/win32.h"

namespace {

constexpr const char* kKey = "HKLM\\SOFTWARE\\Vendor";

sim::Machine MachineWithValue() {
    sim::Machine m;
    m.registry[kKey]["Name"] = sim::RegistryValue::String("abc");
    return m;
}

// One query of the value into a roomy buffer: its status and the size it reported.
std::pair<LONG, DWORD> QueryName(HKEY key) {
    BYTE data[64] = {};
    DWORD size = sizeof data;
    const LONG status = RegQueryValueExA(key, "Name", nullptr, nullptr, data, &size);
    return {status, size};
}

TEST(Faults, OnlyThePlannedCallFailsAndEveryCallIsCounted) {
    sim::Machine m = MachineWithValue();
    m.faults = {{"RegQueryValueExA", 2, ERROR_ACCESS_DENIED, 77u},
                {"RegQueryValueExA", 3, 0, 1u},
                {"RegOpenKeyExA", 2, ERROR_FILE_NOT_FOUND, std::nullopt}};
    sim::ScopedMachine machine(m);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", 0, KEY_READ, &again),
              ERROR_FILE_NOT_FOUND);

    const std::pair<LONG, DWORD> expected[] = {
        {ERROR_SUCCESS, 4},         // as usual
        {ERROR_ACCESS_DENIED, 77},  // fails, reporting the planned size
        {ERROR_SUCCESS, 1},         // answers, but reports a short size
        {ERROR_SUCCESS, 4},         // as usual again
    };
    for (const auto& e : expected) EXPECT_EQ(QueryName(key), e);
    RegCloseKey(key);

    const sim::CallTally calls = machine.Snapshot().calls;
    EXPECT_EQ(calls.counts.at("RegOpenKeyExA"), 2u);
    EXPECT_EQ(calls.counts.at("RegQueryValueExA"), 4u);
}

TEST(Faults, BoolFunctionsSetTheLastErrorAndHandleFunctionsAnswerTheInvalidHandle) {
    sim::Machine m;
    m.faults = {{"GlobalMemoryStatusEx", 1, ERROR_NOT_ENOUGH_MEMORY, std::nullopt},
                {"CreateFileA", 1, ERROR_ACCESS_DENIED, std::nullopt}};
    sim::ScopedMachine machine(m);
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(CreateFileA("\\\\.\\PhysicalDrive0", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
