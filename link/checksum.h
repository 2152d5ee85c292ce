// The body checksum and the body mask of sealed packets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kMaskTableSize = 1024;

// CRC-32 (reflected polynomial 0xEDB88320) whose register starts at 0x000000FF and is not
// inverted at the end. Null with count 0 is allowed.
std::uint32_t BodyChecksum(const std::uint8_t* bytes, std::size_t count);

// The 1024-byte mask both peers share.
const std::array<std::uint8_t, kMaskTableSize>& MaskTable();

// XORs body byte i with mask byte i mod 1024; applying it twice restores the body.
void MaskBody(std::uint8_t* body, std::size_t count);
