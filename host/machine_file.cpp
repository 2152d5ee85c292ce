#include <filesystem>
#include <iostream>

#include "host/host.h"
#include "platform/machine/current.h"
#include "platform/machine/machine_json_read.h"

namespace host {

std::string ShippedFile(const std::string& relative) {
#ifdef VORORO_SOURCE_DIR
    const std::filesystem::path inSource = std::filesystem::path(VORORO_SOURCE_DIR) / relative;
    std::error_code ignored;
    if (std::filesystem::exists(inSource, ignored)) return inSource.string();
#endif
    return relative;
}

bool InstallMachineFile(const std::string& path) {
    sim::Machine machine;
    std::string error;
    if (!sim::LoadMachineFile(path, machine, error)) {
        // The error starts with the path.
        std::cerr << "vororo: cannot load the machine " << error << "\n";
        return false;
    }
    sim::InstallMachine(std::move(machine));
    return true;
}

}  // namespace host
