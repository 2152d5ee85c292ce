#include "link/os_code.h"

#include <atomic>

#include "platform/win32.h"

namespace {

std::atomic<std::uint16_t> g_osCode{0};

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// Looked up at run time: systems before XP SP2 do not export it.
bool RunningUnderWow64() {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) return false;
    const FARPROC proc = GetProcAddress(kernel, "IsWow64Process");
    if (!proc) return false;
    // Through the generic function pointer type, which converts to any other without complaint.
    const auto isWow64 = reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void (*)()>(proc));
    BOOL wow64 = FALSE;
    if (!isWow64(GetCurrentProcess(), &wow64)) return false;
    return wow64 != FALSE;
}

}  // namespace

std::uint16_t OsCodeFor(std::uint32_t major, std::uint32_t minor, std::uint32_t productType,
                        bool wow64) {
    auto pick = [wow64](std::uint16_t native, std::uint16_t emulated) {
        return wow64 ? emulated : native;
    };
    if (major == 4) return (minor == 0 || minor == 10 || minor == 90) ? 1 : 0;
    if (major == 5) {
        if (minor == 0) return 2;
        if (minor == 1) return pick(4, 8);
        if (minor == 2) return pick(16, 32);
        return 0;
    }
    if (major == 6) {
        if (minor == 0) return productType == 3 ? pick(256, 512) : pick(64, 128);
        if (minor == 1) return pick(1024, 2048);
    }
    return 0;
}

std::uint16_t DetectOsCode() {
    g_osCode = 0;
    const bool wow64 = RunningUnderWow64();
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) return 0;
    const std::uint16_t code =
        OsCodeFor(info.dwMajorVersion, info.dwMinorVersion, info.wProductType, wow64);
    g_osCode = code;
    return code;
}

std::uint16_t ProcessOsCode() {
    return g_osCode;
}

std::uint16_t LanguageCode() {
    return (GetUserDefaultLangID() & 0x0F) == 9 ? 9 : 2052;
}
