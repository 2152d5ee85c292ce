#include "control/driver_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kTextBufferSize = 1024;
// The zero file time converts to 1601; such dates, and any before 1980, show as the floor.
constexpr const char* kDateFloorPrefix = "1980-1";
constexpr const char* kDateFloor = "1980-1-1";

}  // namespace

std::string FormatDriverDate(const FILETIME& time) {
    SYSTEMTIME date{};
    FileTimeToSystemTime(&time, &date);
    char text[kTextBufferSize];
    std::snprintf(text, sizeof text, "%d-%d-%d", static_cast<int>(date.wYear),
                  static_cast<int>(date.wMonth), static_cast<int>(date.wDay));
    // Only the first six characters are compared, so "1980-10-7" is not below "1980-1".
    if (std::strncmp(text, kDateFloorPrefix, std::strlen(kDateFloorPrefix)) < 0) return kDateFloor;
    return text;
}

std::string FormatDriverVersion(ULONGLONG version) {
    char text[kTextBufferSize];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>((version >> 48) & 0xFFFF),
                  static_cast<int>((version >> 32) & 0xFFFF),
                  static_cast<int>((version >> 16) & 0xFFFF), static_cast<int>(version & 0xFFFF));
    return text;
}
