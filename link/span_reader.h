// Bounded little-endian reads over untrusted bytes: every read checks what remains and a failed
// read consumes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

class SpanReader {
public:
    SpanReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Remaining() const { return size_ - offset_; }
    std::size_t Offset() const { return offset_; }

    bool ReadU8(std::uint8_t& out) { return ReadLe(out); }
    bool ReadU16(std::uint16_t& out) { return ReadLe(out); }
    bool ReadU32(std::uint32_t& out) { return ReadLe(out); }
    bool ReadU64(std::uint64_t& out) { return ReadLe(out); }
    bool ReadI32(std::int32_t& out) {
        std::uint32_t raw = 0;
        if (!ReadLe(raw)) return false;
        out = static_cast<std::int32_t>(raw);
        return true;
    }
    // Points `out` at the next `count` bytes and moves past them.
    bool ReadBytes(std::size_t count, const std::uint8_t*& out) {
        if (Remaining() < count) return false;
        out = data_ + offset_;
        offset_ += count;
        return true;
    }
    bool Skip(std::size_t count) {
        const std::uint8_t* ignored = nullptr;
        return ReadBytes(count, ignored);
    }

private:
    template <class T>
    bool ReadLe(T& out) {
        if (Remaining() < sizeof(T)) return false;
        T value = 0;
        for (std::size_t i = sizeof(T); i-- > 0;)
            value = static_cast<T>((value << 8) | data_[offset_ + i]);
        out = value;
        offset_ += sizeof(T);
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};
