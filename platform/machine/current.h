// The process's current simulated machine. The stand-in reads and changes it only through
// WithMachine, which holds the machine's lock for the duration of the call.
#pragma once

#include <mutex>
#include <utility>

#include "platform/machine/machine.h"

namespace sim {

// The lock every stand-in family takes around its reads and changes of the machine. Recursive,
// because one stand-in function may call another (SendMessageA closing a window, for one).
std::recursive_mutex& MachineLock();
// The current machine; an empty one until a machine is installed. Hold MachineLock() while using it.
Machine& CurrentMachineUnlocked();

template <class F>
decltype(auto) WithMachine(F&& f) {
    std::lock_guard<std::recursive_mutex> guard(MachineLock());
    return std::forward<F>(f)(CurrentMachineUnlocked());
}

// Makes `machine` the current one for the life of the process (the host's use).
void InstallMachine(Machine machine);

// Makes a machine the current one for one scope (a test's use), restoring the previous one after.
class ScopedMachine {
public:
    explicit ScopedMachine(Machine machine);
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    // A copy of the machine as it is now (it may have changed through the stand-in).
    Machine Snapshot() const;

private:
    Machine previous_;
};

}  // namespace sim
