// The owner of one registry key, closed with RegCloseKey.
#pragma once

#include <utility>

#include "platform/win32.h"

// A registry key, closed with RegCloseKey. Empty for null and for the INVALID_HANDLE_VALUE
// that SetupDiOpenDevRegKey answers on failure.
class ScopedRegKey {
public:
    ScopedRegKey() = default;
    explicit ScopedRegKey(HKEY key) : key_(key) {}
    ScopedRegKey(ScopedRegKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    ScopedRegKey& operator=(ScopedRegKey&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    ScopedRegKey(const ScopedRegKey&) = delete;
    ScopedRegKey& operator=(const ScopedRegKey&) = delete;
    ~ScopedRegKey() { Reset(); }

    bool IsValid() const { return key_ != nullptr && key_ != InvalidKey(); }
    HKEY Get() const { return key_; }
    void Reset(HKEY key = nullptr) {
        if (IsValid()) RegCloseKey(key_);
        key_ = key;
    }

private:
    static HKEY InvalidKey() { return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE); }
    HKEY key_ = nullptr;
};
