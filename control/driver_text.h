// How the census shows an installed driver's date and version.
#pragma once

#include <string>

#include "platform/win32.h"

// Year, month and day without leading zeros ("2009-3-5"); dates before 1980 show as "1980-1-1".
std::string FormatDriverDate(const FILETIME& time);
// The four 16-bit parts, most significant first ("6.1.0.7600").
std::string FormatDriverVersion(ULONGLONG version);
