#include "platform/machine/current.h"

namespace sim {

namespace {
Machine& Storage() {
    static Machine machine;
    return machine;
}
}  // namespace

std::recursive_mutex& MachineLock() {
    static std::recursive_mutex lock;
    return lock;
}

Machine& CurrentMachineUnlocked() { return Storage(); }

void InstallMachine(Machine machine) {
    machine.AssignWindowHandles();
    WithMachine([&](Machine& m) { m = std::move(machine); });
}

ScopedMachine::ScopedMachine(Machine machine) {
    machine.AssignWindowHandles();
    WithMachine([&](Machine& m) {
        previous_ = std::move(m);
        m = std::move(machine);
    });
}

ScopedMachine::~ScopedMachine() {
    WithMachine([&](Machine& m) { m = std::move(previous_); });
}

Machine ScopedMachine::Snapshot() const {
    return WithMachine([](Machine& m) { return m; });
}

}  // namespace sim
