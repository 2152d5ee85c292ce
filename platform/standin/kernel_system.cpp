#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/machine/current.h"
#include "platform/standin/kernel.h"
#include "platform/standin/kernel_internal.h"

namespace {

// The build number a release of each version would report; the machine description has none.
DWORD BuildNumberOf(DWORD major, DWORD minor) {
    struct Release {
        DWORD major, minor, build;
    };
    static constexpr Release kReleases[] = {{5, 0, 2195}, {5, 1, 2600},  {5, 2, 3790},
                                            {6, 0, 6002}, {6, 1, 7601},  {6, 2, 9200},
                                            {6, 3, 9600}, {10, 0, 19045}};
    for (const Release& r : kReleases)
        if (r.major == major && r.minor == minor) return r.build;
    return 0;
}

// Module handles look like image bases: the executable at 0x400000, kernel32 at a fixed base, and
// every other DLL at the next free 64 KiB slot.
const HMODULE kExecutableModule = reinterpret_cast<HMODULE>(std::uintptr_t{0x00400000});
const HMODULE kKernel32Module = reinterpret_cast<HMODULE>(std::uintptr_t{0x76000000});
constexpr const char* kKernel32 = "kernel32.dll";

struct LoadedModule {
    std::string name;
    int references = 0;
};

struct ModuleTable {
    std::mutex lock;
    std::map<HMODULE, LoadedModule> loaded;
    std::map<std::string, std::map<std::string, FARPROC>, sim::NoCaseLess> exports;
    std::uintptr_t nextBase = 0x10000000;
};

ModuleTable& Modules() {
    static ModuleTable table;
    return table;
}

// "C:\\dir\\DSETUP" -> "DSETUP.dll": the loader matches on the file name and supplies ".dll"
// when no extension is given (a trailing dot means "no extension").
std::string ModuleFileName(const std::string& path) {
    std::string name = path.substr(path.find_last_of("\\/") + 1);
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    else if (name.find('.') == std::string::npos)
        name += ".dll";
    return name;
}

bool MachineListsLibrary(const std::string& name) {
    return sim::WithMachine([&](sim::Machine& m) { return m.libraries.count(name) > 0; });
}

bool MachineListsExport(const std::string& dll, const std::string& name) {
    return sim::WithMachine([&](sim::Machine& m) {
        auto lib = m.libraries.find(dll);
        return lib != m.libraries.end() && lib->second.count(name) > 0;
    });
}

// The module's file name, or empty when the handle names no loaded module.
std::string NameOfModule(HMODULE module) {
    if (module == kKernel32Module) return kKernel32;
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.loaded.find(module);
    return it == t.loaded.end() ? std::string() : it->second.name;
}

FARPROC RegisteredExport(const std::string& dll, const std::string& name) {
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    auto lib = t.exports.find(dll);
    if (lib == t.exports.end()) return nullptr;
    auto fn = lib->second.find(name);  // export names are case-sensitive
    return fn == lib->second.end() ? nullptr : fn->second;
}

}  // namespace

namespace standin {

void RegisterExport(const std::string& dll, const std::string& name, FARPROC function) {
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    t.exports[dll][name] = function;
}

}  // namespace standin

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
    DWORD processors = sim::WithMachine([](sim::Machine& m) { return m.cpu.processors; });
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x00010000});
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x7FFEFFFF});
    info->dwActiveProcessorMask =
        processors >= 32 ? DWORD_PTR{0xFFFFFFFF} : (DWORD_PTR{1} << processors) - 1;
    info->dwNumberOfProcessors = processors;
    info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    sim::OsInfo os = sim::WithMachine([](sim::Machine& m) { return m.os; });
    std::memset(info, 0, size);
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = os.major;
    info->dwMinorVersion = os.minor;
    info->dwBuildNumber = BuildNumberOf(os.major, os.minor);
    info->dwPlatformId = os.platformId;
    if (size == sizeof(OSVERSIONINFOEXA))
        reinterpret_cast<LPOSVERSIONINFOEXA>(info)->wProductType =
            static_cast<BYTE>(os.productType);
    return TRUE;
}

LANGID WINAPI GetUserDefaultLangID() {
    return sim::WithMachine([](sim::Machine& m) { return m.os.userLanguage; });
}

BOOL WINAPI IsWow64Process(HANDLE process, PBOOL wow64Process) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *wow64Process = sim::WithMachine([](sim::Machine& m) { return m.os.wow64; }) ? TRUE : FALSE;
    return TRUE;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (moduleName == nullptr) return kExecutableModule;
    std::string name = ModuleFileName(moduleName);
    if (sim::EqualNoCase(name, kKernel32)) return kKernel32Module;
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    for (const auto& [handle, module] : t.loaded)
        if (sim::EqualNoCase(module.name, name)) return handle;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = ModuleFileName(fileName);
    if (sim::EqualNoCase(name, kKernel32)) return kKernel32Module;
    if (!MachineListsLibrary(name)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& [handle, module] : t.loaded) {
        if (sim::EqualNoCase(module.name, name)) {
            ++module.references;
            return handle;
        }
    }
    HMODULE handle = reinterpret_cast<HMODULE>(t.nextBase);
    t.nextBase += 0x10000;
    t.loaded[handle] = LoadedModule{name, 1};
    return handle;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    if (module == kKernel32Module || module == kExecutableModule) return TRUE;
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.loaded.find(module);
    if (it == t.loaded.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second.references == 0) t.loaded.erase(it);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    std::string dll = NameOfModule(module);
    if (dll.empty() && module != kExecutableModule) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Lookups by ordinal pass a number in the pointer's low word; no stand-in export has one.
    if (procName == nullptr || reinterpret_cast<std::uintptr_t>(procName) <= 0xFFFF) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string name = procName;
    if (dll == kKernel32 && name == "IsWow64Process") return standin::ToFarProc(&IsWow64Process);
    if (!dll.empty() && MachineListsExport(dll, name)) {
        if (FARPROC function = RegisteredExport(dll, name)) return function;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}
