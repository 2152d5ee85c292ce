#include <intrin.h>

#include "platform/processor_id.h"

namespace cpu {

IdentificationResult Identify(std::uint32_t leaf) {
    int registers[4] = {};
    __cpuid(registers, static_cast<int>(leaf));
    return {static_cast<std::uint32_t>(registers[0]), static_cast<std::uint32_t>(registers[1]),
            static_cast<std::uint32_t>(registers[2]), static_cast<std::uint32_t>(registers[3])};
}

}  // namespace cpu
