// The processor identification instruction, one implementation per platform
// (processor_id_win.cpp, processor_id_posix.cpp).
#pragma once

#include <cstdint>

namespace cpu {

struct IdentificationResult {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// Executes the identification instruction for `leaf` (sub-leaf 0). As on the hardware, a leaf
// beyond the highest one the processor reports answers undefined data, so callers check the
// highest leaf of its range first. On Linux the current simulated machine's `cpu` answers.
IdentificationResult Identify(std::uint32_t leaf);

}  // namespace cpu
