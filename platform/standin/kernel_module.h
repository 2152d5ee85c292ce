// The kernel family's module loader beyond the platform's own functions: what the program links
// in as a loadable module, and what the component runtime and tests build on (the export table
// behind GetProcAddress, a linked module's type library).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/types.h"

namespace standin {

struct TypeLibData;

// Makes a component server that is linked into the program loadable as the module `path`
// ("C:\\...\\name.dll"): LoadLibraryA finds it by its file name, GetProcAddress answers
// `exports`, GetModuleFileNameA gives `path`, LoadTypeLib gives `typeLib`. Linking a second time
// under the same file name returns the first handle.
HMODULE LinkModule(const std::string& path, std::vector<std::pair<std::string, FARPROC>> exports,
                   std::shared_ptr<const TypeLibData> typeLib);

// The type library of the linked module whose file name `path` ends in, or null.
std::shared_ptr<const TypeLibData> LinkedTypeLib(const std::string& path);

// Gives a stand-in body to an export that a simulated machine may list under `dll`
// (machine.libraries). GetProcAddress answers it only while the current machine lists it.
void RegisterExport(const std::string& dll, const std::string& name, FARPROC function);

// Turns any function pointer into the FARPROC that GetProcAddress hands out.
template <class F>
FARPROC ToFarProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace standin
