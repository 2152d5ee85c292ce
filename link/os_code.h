// The operating-system and language codes sent with offer queries.
#pragma once

#include <cstdint>

// The code for a Windows version; `wow64` when a 32-bit process runs under 64-bit emulation.
std::uint16_t OsCodeFor(std::uint32_t major, std::uint32_t minor, std::uint32_t productType,
                        bool wow64);

// Resets the process-wide code, detects the running system and stores its code (0 when the
// version query fails).
std::uint16_t DetectOsCode();
// The stored code; 0 until detected.
std::uint16_t ProcessOsCode();

// 9 for a user language whose primary part is English, 2052 for any other.
std::uint16_t LanguageCode();
