// The kernel family's module loader: which libraries and exports a machine offers, and component
// servers linked into the program.
#include "platform/standin/kernel_module.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/current.h"
#include "platform/standin/faults.h"
#include "platform/standin/fileio.h"
#include "platform/standin/kernel.h"
#include "platform/standin/ole.h"

namespace {
// Module handles look like image bases: the executable at 0x400000, kernel32 at a fixed base, and
// every other DLL at the next free 64 KiB slot.
const HMODULE kExecutableModule = reinterpret_cast<HMODULE>(std::uintptr_t{0x00400000});
const HMODULE kKernel32Module = reinterpret_cast<HMODULE>(std::uintptr_t{0x76000000});
constexpr const char* kKernel32 = "kernel32.dll";

struct LoadedModule {
    std::string name;
    int references = 0;
};

// The set-up library's version query: the machine lists the version and revision it reports.
// An export listed without them answers as a query that failed.
INT WINAPI DirectXSetupGetVersion(DWORD* version, DWORD* revision) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return 0;
    }
    const std::vector<std::uint32_t> values = sim::WithMachine([](sim::Machine& m) {
        auto lib = m.libraries.find("dsetup.dll");
        if (lib == m.libraries.end()) return std::vector<std::uint32_t>{};
        auto fn = lib->second.find("DirectXSetupGetVersion");
        return fn == lib->second.end() ? std::vector<std::uint32_t>{} : fn->second;
    });
    if (values.size() < 2) return 0;
    if (version != nullptr) *version = values[0];
    if (revision != nullptr) *revision = values[1];
    return 1;
}

// A component server linked into the program: always on disk, loaded for the program's life.
struct LinkedModule {
    std::string path;
    HMODULE handle = nullptr;
    std::map<std::string, FARPROC> exports;
    std::shared_ptr<const standin::TypeLibData> typeLib;
};

struct ModuleTable {
    std::mutex lock;
    std::map<HMODULE, LoadedModule> loaded;
    std::map<std::string, LinkedModule, sim::NoCaseLess> linked;  // by file name
    std::map<std::string, std::map<std::string, FARPROC>, sim::NoCaseLess> exports{
        {"kernel32.dll", {{"GetDiskFreeSpaceExA", standin::ToFarProc(&GetDiskFreeSpaceExA)}}},
        {"dsetup.dll", {{"DirectXSetupGetVersion", standin::ToFarProc(&DirectXSetupGetVersion)}}},
    };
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

bool IsLinked(const std::string& name) {
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.linked.count(name) > 0;
}

bool MachineListsLibrary(const std::string& name) {
    if (IsLinked(name)) return true;
    return sim::WithMachine([&](sim::Machine& m) { return m.libraries.count(name) > 0; });
}

bool MachineListsExport(const std::string& dll, const std::string& name) {
    if (IsLinked(dll)) return true;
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
    if (auto linked = t.linked.find(dll); linked != t.linked.end()) {
        auto fn = linked->second.exports.find(name);
        return fn == linked->second.exports.end() ? nullptr : fn->second;
    }
    auto lib = t.exports.find(dll);
    if (lib == t.exports.end()) return nullptr;
    auto fn = lib->second.find(name);  // export names are case-sensitive
    return fn == lib->second.end() ? nullptr : fn->second;
}

}  // namespace

namespace standin {

HMODULE LinkModule(const std::string& path, std::vector<std::pair<std::string, FARPROC>> exports,
                   std::shared_ptr<const TypeLibData> typeLib) {
    const std::string name = ModuleFileName(path);
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    if (auto it = t.linked.find(name); it != t.linked.end()) return it->second.handle;
    LinkedModule module{path, reinterpret_cast<HMODULE>(t.nextBase), {}, std::move(typeLib)};
    t.nextBase += 0x10000;
    for (auto& [export_name, function] : exports) module.exports[export_name] = function;
    // One reference for the program that links it: FreeLibrary never unloads it.
    t.loaded[module.handle] = LoadedModule{name, 1};
    HMODULE handle = module.handle;
    t.linked.emplace(name, std::move(module));
    return handle;
}

std::shared_ptr<const TypeLibData> LinkedTypeLib(const std::string& path) {
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.linked.find(ModuleFileName(path));
    return it == t.linked.end() ? nullptr : it->second.typeLib;
}

void RegisterExport(const std::string& dll, const std::string& name, FARPROC function) {
    ModuleTable& t = Modules();
    std::lock_guard<std::mutex> guard(t.lock);
    t.exports[dll][name] = function;
}

}  // namespace standin

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return nullptr;
    }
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
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return nullptr;
    }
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
    const bool linked = t.linked.count(it->second.name) > 0;
    if (it->second.references > 1 || !linked) --it->second.references;
    if (it->second.references == 0) t.loaded.erase(it);
    return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    std::string path;
    if (module == nullptr || module == kExecutableModule) {
        path = "C:\\Program Files\\vororo\\vororo.exe";
    } else if (module == kKernel32Module) {
        path = "C:\\Windows\\system32\\kernel32.dll";
    } else {
        ModuleTable& t = Modules();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.loaded.find(module);
        if (it == t.loaded.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        auto linked = t.linked.find(it->second.name);
        path = linked != t.linked.end() ? linked->second.path
                                        : "C:\\Windows\\system32\\" + it->second.name;
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path that does not fit is cut to the room and still terminated.
    if (path.size() + 1 > size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return nullptr;
    }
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
