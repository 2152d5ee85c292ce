// Fuzzes the machine description loader. A description that loads writes back to one that loads
// as the same machine and writes the same again; one that does not load names what is wrong and
// leaves the machine as it was.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/machine/machine_json_read.h"
#include "platform/machine/machine_json_write.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json description =
        nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (description.is_discarded()) return 0;

    sim::Machine machine;
    std::string error;
    if (!sim::LoadMachine(description, machine, error)) {
        CHECK(!error.empty());
        CHECK(machine == sim::Machine{});
        return 0;
    }
    CHECK(error.empty());
    const nlohmann::json written = sim::WriteMachine(machine);
    sim::Machine again;
    CHECK(sim::LoadMachine(written, again, error));
    CHECK(again == machine);
    CHECK(sim::WriteMachine(again) == written);
    return 0;
}
