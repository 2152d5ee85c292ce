// Per-call fault injection: every stand-in function that can fail asks here first, by its own
// name, whether the current machine plans a failure for this call. A test plans faults in the
// machine it installs (sim::Machine::faults, the "faults" key of a description) and reads the
// calls made from the machine's tally.
#pragma once

#include <optional>

#include "platform/machine/machine.h"
#include "platform/standin/kernel.h"
#include "platform/standin/types.h"

namespace standin {

// Counts this call of `function` and returns the fault planned for it, if any.
std::optional<sim::Fault> PlannedFault(const char* function);

// The answer of a function that fails with FALSE and a last error; the fault's size, if any, goes
// to `size`.
template <class Size = DWORD>
BOOL FailCall(const sim::Fault& fault, Size* size = nullptr) {
    if (size != nullptr && fault.size) *size = static_cast<Size>(*fault.size);
    SetLastError(fault.error);
    return 0;
}

// A fault that only changes the size a successful call reports.
inline bool ChangesSizeOnly(const std::optional<sim::Fault>& fault) {
    return fault && fault->error == 0 && fault->size;
}

// Reports the fault's size through `size` after a call that answered as usual.
template <class Size>
void ReportFaultSize(const std::optional<sim::Fault>& fault, Size* size) {
    if (ChangesSizeOnly(fault) && size != nullptr) *size = static_cast<Size>(*fault->size);
}

}  // namespace standin
