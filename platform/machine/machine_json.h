// The JSON description of a simulated machine (docs/machine-format.md): a reader that refuses
// anything it does not understand and names where, and a writer whose output reads back equal.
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

// The description of `machine`, leaving out every key that holds its default. The run-time record
// (launched processes, window handles) is not part of it.
nlohmann::json WriteMachine(const Machine& machine);

// Writes WriteMachine(machine) to a file, indented. On failure returns false with an error naming
// the file.
bool WriteMachineFile(const std::string& path, const Machine& machine, std::string& error);

}  // namespace sim
