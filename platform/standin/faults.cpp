#include "platform/standin/faults.h"

#include <atomic>
#include <string_view>

#include "platform/machine/current.h"

namespace standin {

namespace {

// Threads are numbered in the order of their first recorded call.
std::uint64_t ThreadNumber() {
    static std::atomic<std::uint64_t> next{1};
    thread_local const std::uint64_t number = next++;
    return number;
}

}  // namespace

std::optional<sim::Fault> PlannedFault(const char* function) {
    const std::string_view name(function);
    return sim::WithMachine([&](sim::Machine& m) -> std::optional<sim::Fault> {
        auto counted = m.calls.counts.find(name);
        if (counted == m.calls.counts.end())
            counted = m.calls.counts.emplace(std::string(name), 0).first;
        const std::uint32_t call = ++counted->second;
        if (m.calls.keepOrder) m.calls.order.push_back({std::string(name), ThreadNumber()});
        for (const sim::Fault& fault : m.faults)
            if (fault.call == call && fault.function == name) return fault;
        return std::nullopt;
    });
}

}  // namespace standin
