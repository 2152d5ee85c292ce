// What other stand-in families need of the file family (CreateProcessA looks for the program it
// starts among the machine's files).
#pragma once

#include "platform/machine/machine.h"
#include "platform/standin/types.h"

namespace standin {

// The attributes GetFileAttributesA reports for `path` on `m`, or INVALID_FILE_ATTRIBUTES with
// the platform's error code for the path in `error`.
DWORD PathAttributes(const sim::Machine& m, LPCSTR path, DWORD& error);

}  // namespace standin
