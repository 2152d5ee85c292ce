// The identification read of the system disk, run by every census.
#pragma once

#include <array>
#include <cstdint>

using SystemDiskBlock = std::array<std::uint8_t, 512>;

// Fills `block` with the ATA identification data of the first physical drive that answers;
// leaves it unchanged and returns false otherwise.
bool ReadSystemDiskIdentify(SystemDiskBlock& block);
