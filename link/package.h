// One protocol packet: an 11-byte header and a command body in a growable buffer, with the
// endpoint it goes to or came from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/address.h"
#include "link/buffer.h"

// Header layout (little-endian) and limits shared by the packet code, the sockets and the service.
inline constexpr std::uint32_t kHeaderSize = 11;
inline constexpr std::uint32_t kMaxDatagram = 1500;
inline constexpr std::uint32_t kMaxBody = kMaxDatagram - kHeaderSize;
inline constexpr std::uint8_t kSealedFlag = 4;

class CBasePackage {
public:
    static constexpr std::uint32_t kInitialCapacity = kMaxDatagram;
    static constexpr std::uint32_t kGrowStep = 1024;
    static constexpr std::uint32_t kLargeGrowStep = 16384;

    CBasePackage();
    CBasePackage(const CBasePackage&) = delete;
    CBasePackage& operator=(const CBasePackage&) = delete;
    virtual ~CBasePackage() = default;

    virtual bool Reset(std::uint32_t capacity);

    virtual std::uint8_t GetFlags() const;
    virtual std::uint32_t GetSequence() const;
    virtual std::uint8_t GetPartCount() const;
    virtual std::uint8_t GetPartIndex() const;
    virtual std::uint32_t GetChecksum() const;
    virtual void SetFlags(std::uint8_t value);
    virtual void SetSequence(std::uint32_t value);
    virtual void SetPartCount(std::uint8_t value);
    virtual void SetPartIndex(std::uint8_t value);
    virtual void SetChecksum(std::uint32_t value);
    // On: checksum over the body and the sealed flag; off: both cleared.
    virtual void Seal(bool on);

    virtual std::uint8_t GetCommand() const;
    virtual std::uint8_t GetSubcode() const;
    virtual void SetCommand(std::uint8_t value);
    virtual void SetSubcode(std::uint8_t value);

    // Grows the buffer to exactly n bytes when it is smaller; bytes are not cleared. False (and
    // nothing changed) when the growth fails.
    virtual bool SetLength(std::uint32_t n);
    // Copies `count` bytes at the end, growing by growStep + count when short of room. Returns
    // the number of bytes written: `count`, or 0 when no room could be made.
    virtual std::uint32_t Append(const void* data, std::uint32_t count);
    // Byte `offset` of the buffer, or null outside [0, capacity).
    virtual std::uint8_t* At(std::int64_t offset);
    virtual const std::uint8_t* At(std::int64_t offset) const;
    virtual std::uint32_t Length() const { return buffer_.Length(); }
    virtual std::uint32_t Capacity() const { return buffer_.Capacity(); }

    virtual void SetAddress(const CCommunicationAddr& address) { address_.CopyFrom(address); }
    virtual const CCommunicationAddr& Address() const { return address_; }

    virtual bool SameSequence(const CBasePackage* other) const;
    // Commands 0, 2, 4 and 6 are requests (the flagged rows of the command table).
    virtual bool IsRequest() const;

    std::uint32_t GrowStep() const { return growStep_; }

private:
    // Reads and writes of a field that does not lie inside the buffer do nothing / give 0.
    std::uint32_t ReadLe(std::uint32_t offset, std::uint32_t width) const;
    void WriteLe(std::uint32_t offset, std::uint32_t width, std::uint32_t value);

    buffer_t buffer_;
    std::uint32_t growStep_ = kGrowStep;
    CCommunicationAddr address_;
};
