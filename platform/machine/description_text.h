// What the JSON descriptions of this project share: the key paths their errors name, and the
// version and date texts they hold. Machine descriptions and the driver service's catalog speak
// the same language, so a fault reads the same in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// "devices[3]" and "devices[3].hardwareIds": the path of an element and of an object member.
std::string KeyPathElement(const std::string& path, std::size_t index);
std::string KeyPathMember(const std::string& path, std::string_view key);
// "devices[3].hardwareIds[1]: expected a string"; the root is named "(top level)".
std::string KeyPathError(const std::string& path, const std::string& what);

// "a.b.c.d": four decimal fields of one to five digits, each at most 65535, packed into 64 bits
// with the first field most significant.
std::optional<std::uint64_t> ParseVersionText(std::string_view text);

struct DateText {
    unsigned year;
    unsigned month;
    unsigned day;
};
// "YYYY-MM-DD" naming a day of the calendar (year 1 to 9999).
std::optional<DateText> ParseDateText(std::string_view text);

// Reads a whole description file. A directory, a missing or unreadable file and a read error are
// each an error that starts with the path; nothing throws.
bool ReadDescriptionFile(const std::string& path, std::string& text, std::string& error);

// The text with every control byte written as \xNN, so that an error quoting file contents stays
// on one line.
std::string OneLine(std::string_view text);

}  // namespace sim
