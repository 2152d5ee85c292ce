// The owner of one kernel handle (event, file, device), closed with CloseHandle.
#pragma once

#include "platform/win32.h"

// Empty for null and for INVALID_HANDLE_VALUE: CreateEventA fails with the one, CreateFileA with
// the other.
class KernelHandle {
public:
    explicit KernelHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~KernelHandle() { Reset(); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    // Closes the handle held so far and holds `handle` instead.
    void Reset(HANDLE handle = nullptr) {
        if (IsValid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};
