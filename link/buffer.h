// The growable byte block behind a packet.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

class buffer_t {
public:
    buffer_t() = default;
    buffer_t(const buffer_t&) = delete;
    buffer_t& operator=(const buffer_t&) = delete;
    virtual ~buffer_t() { delete[] data_; }

    std::uint8_t* Data() { return data_; }
    const std::uint8_t* Data() const { return data_; }
    std::uint32_t Length() const { return length_; }
    std::uint32_t Capacity() const { return capacity_; }
    void SetLength(std::uint32_t n) { length_ = n; }

    // Reallocates to exactly `capacity` bytes, keeping what fits. On allocation failure the
    // buffer is left as it was and false is returned. One spare byte lets readers terminate text.
    bool Grow(std::uint32_t capacity) {
        auto* block = new (std::nothrow) std::uint8_t[std::size_t{capacity} + 1]();
        if (!block) return false;
        if (length_ > capacity) length_ = capacity;
        if (data_ && length_) std::memcpy(block, data_, length_);
        delete[] data_;
        data_ = block;
        capacity_ = capacity;
        return true;
    }

    void Free() {
        delete[] data_;
        data_ = nullptr;
        length_ = 0;
        capacity_ = 0;
    }

private:
    std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    std::uint32_t capacity_ = 0;
};
