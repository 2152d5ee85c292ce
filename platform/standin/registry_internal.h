// What other stand-in families need of the registry (SetupDiOpenDevRegKey opens a device's
// driver key as an HKEY).
#pragma once

#include <string>

#include "platform/standin/types.h"

namespace standin {

// Opens an existing key by its full path ("HKLM\\SYSTEM\\..."). Returns ERROR_SUCCESS and the new
// handle, or ERROR_FILE_NOT_FOUND when no such key exists.
LONG OpenKeyByPath(const std::string& fullPath, REGSAM access, HKEY* key);

}  // namespace standin
