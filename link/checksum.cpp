#include "link/checksum.h"

#include <cstring>

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing-by-8: table k advances a byte that lies k positions ahead of the register's low byte.
constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
        tables[0][i] = value;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t previous = tables[k - 1][i];
            tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
        }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

// xorshift32 from a fixed seed; the low byte of each step is one mask byte.
constexpr std::array<std::uint8_t, kMaskTableSize> MakeMaskTable() {
    std::array<std::uint8_t, kMaskTableSize> table{};
    std::uint32_t x = 0x9E3779B9u;
    for (auto& byte : table) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<std::uint8_t>(x & 0xFF);
    }
    return table;
}

constexpr std::array<std::uint8_t, kMaskTableSize> kMask = MakeMaskTable();

std::uint32_t LoadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

}  // namespace

std::uint32_t BodyChecksum(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0x000000FFu;
    while (count >= 8) {
        const std::uint32_t low = crc ^ LoadLe32(bytes);
        const std::uint32_t high = LoadLe32(bytes + 4);
        crc = kCrc[7][low & 0xFF] ^ kCrc[6][(low >> 8) & 0xFF] ^ kCrc[5][(low >> 16) & 0xFF] ^
              kCrc[4][low >> 24] ^ kCrc[3][high & 0xFF] ^ kCrc[2][(high >> 8) & 0xFF] ^
              kCrc[1][(high >> 16) & 0xFF] ^ kCrc[0][high >> 24];
        bytes += 8;
        count -= 8;
    }
    while (count--) crc = (crc >> 8) ^ kCrc[0][(crc ^ *bytes++) & 0xFF];
    return crc;
}

const std::array<std::uint8_t, kMaskTableSize>& MaskTable() {
    return kMask;
}

void MaskBody(std::uint8_t* body, std::size_t count) {
    for (std::size_t start = 0; start < count; start += kMaskTableSize) {
        const std::size_t run = count - start < kMaskTableSize ? count - start : kMaskTableSize;
        std::uint8_t* chunk = body + start;
        std::size_t i = 0;
        // Word-wise XOR; memcpy keeps it free of alignment and aliasing assumptions.
        for (; i + 8 <= run; i += 8) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, chunk + i, 8);
            std::memcpy(&b, kMask.data() + i, 8);
            a ^= b;
            std::memcpy(chunk + i, &a, 8);
        }
        for (; i < run; ++i) chunk[i] ^= kMask[i];
    }
}
