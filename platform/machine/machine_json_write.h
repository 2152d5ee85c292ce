// The writer of a simulated machine's JSON description (docs/machine-format.md): its output
// reads back equal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/machine/machine.h"

namespace sim {

// The description of `machine`, leaving out every key that holds its default. The run-time record
// (launched processes, window handles) is not part of it.
nlohmann::json WriteMachine(const Machine& machine);

// Writes WriteMachine(machine) to a file, indented. On failure returns false with an error naming
// the file.
bool WriteMachineFile(const std::string& path, const Machine& machine, std::string& error);

}  // namespace sim
