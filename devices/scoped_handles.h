// Move-only owners for the platform handles the device code opens: device information sets and
// driver lists built on a device element (registry keys: support/scoped_reg_key.h).
#pragma once

#include <utility>

#include "platform/win32.h"
#include "support/scoped_reg_key.h"

// A device information set, destroyed with SetupDiDestroyDeviceInfoList (which also frees the
// driver lists built on its elements).
class ScopedDevInfo {
public:
    ScopedDevInfo() = default;
    explicit ScopedDevInfo(HDEVINFO set) : set_(set) {}
    ScopedDevInfo(ScopedDevInfo&& other) noexcept
        : set_(std::exchange(other.set_, INVALID_HANDLE_VALUE)) {}
    ScopedDevInfo& operator=(ScopedDevInfo&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.set_, INVALID_HANDLE_VALUE));
        return *this;
    }
    ScopedDevInfo(const ScopedDevInfo&) = delete;
    ScopedDevInfo& operator=(const ScopedDevInfo&) = delete;
    ~ScopedDevInfo() { Reset(); }

    bool IsValid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }
    HDEVINFO Get() const { return set_; }
    void Reset(HDEVINFO set = INVALID_HANDLE_VALUE) {
        if (IsValid()) SetupDiDestroyDeviceInfoList(set_);
        set_ = set;
    }

private:
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
};

// A driver list built on one device element; destroyed unless Keep() hands it over to the
// device set, which then frees it with the set.
class ScopedDriverInfoList {
public:
    ScopedDriverInfoList(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD driverType)
        : set_(set), element_(element), driverType_(driverType) {}
    ScopedDriverInfoList(const ScopedDriverInfoList&) = delete;
    ScopedDriverInfoList& operator=(const ScopedDriverInfoList&) = delete;
    ~ScopedDriverInfoList() {
        if (element_ != nullptr) SetupDiDestroyDriverInfoList(set_, element_, driverType_);
    }

    void Keep() { element_ = nullptr; }

private:
    HDEVINFO set_;
    SP_DEVINFO_DATA* element_;
    DWORD driverType_;
};
