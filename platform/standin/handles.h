// Kernel-style handles of the stand-in. Every object a HANDLE names (event, thread, file, process)
// lives in one process-wide table, so CloseHandle works the same for all of them.
#pragma once

#include <memory>

#include "platform/standin/types.h"

namespace standin {

struct HandleObject {
    virtual ~HandleObject() = default;
};

// Stores the object and returns its new handle (never null, never INVALID_HANDLE_VALUE).
HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, or null when the handle is unknown or of another kind.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; false when it was unknown. The object lives on while others hold it.
bool ReleaseHandle(HANDLE handle);

}  // namespace standin
