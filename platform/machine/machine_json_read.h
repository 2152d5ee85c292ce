// The reader of a simulated machine's JSON description (docs/machine-format.md): it refuses
// anything it does not understand and names where.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/machine/machine.h"

namespace sim {

// Builds a machine from a description. On a bad description returns false, sets `error` to
// "<key path>: <what is wrong>" (for example "devices[3].hardwareIds[1]: expected a string") and
// leaves `out` as it was.
bool LoadMachine(const nlohmann::json& description, Machine& out, std::string& error);

// As LoadMachine, reading the description from a file. Every error starts with the file's path,
// including a missing file and text that is not JSON.
bool LoadMachineFile(const std::string& path, Machine& out, std::string& error);

}  // namespace sim
