#include "link/package.h"

#include <cstring>

#include "link/checksum.h"
#include "link/command_layout.h"

namespace {
constexpr std::uint32_t kFlagsOffset = 0;
constexpr std::uint32_t kSequenceOffset = 1;
constexpr std::uint32_t kPartCountOffset = 5;
constexpr std::uint32_t kPartIndexOffset = 6;
constexpr std::uint32_t kChecksumOffset = 7;
constexpr std::uint32_t kCommandOffset = 11;
constexpr std::uint32_t kSubcodeOffset = 12;
}  // namespace

CBasePackage::CBasePackage() {
    if (!buffer_.Grow(kInitialCapacity)) growStep_ = kLargeGrowStep;
}

bool CBasePackage::Reset(std::uint32_t capacity) {
    buffer_.Free();
    buffer_.Grow(capacity);
    growStep_ = kLargeGrowStep;
    return true;
}

std::uint32_t CBasePackage::ReadLe(std::uint32_t offset, std::uint32_t width) const {
    const std::uint8_t* data = buffer_.Data();
    if (!data || std::uint64_t{offset} + width > buffer_.Capacity()) return 0;
    std::uint32_t value = 0;
    for (std::uint32_t i = width; i-- > 0;) value = (value << 8) | data[offset + i];
    return value;
}

void CBasePackage::WriteLe(std::uint32_t offset, std::uint32_t width, std::uint32_t value) {
    std::uint8_t* data = buffer_.Data();
    if (!data || std::uint64_t{offset} + width > buffer_.Capacity()) return;
    for (std::uint32_t i = 0; i < width; ++i)
        data[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint8_t CBasePackage::GetFlags() const {
    return static_cast<std::uint8_t>(ReadLe(kFlagsOffset, 1));
}
std::uint32_t CBasePackage::GetSequence() const {
    return ReadLe(kSequenceOffset, 4);
}
std::uint8_t CBasePackage::GetPartCount() const {
    return static_cast<std::uint8_t>(ReadLe(kPartCountOffset, 1));
}
std::uint8_t CBasePackage::GetPartIndex() const {
    return static_cast<std::uint8_t>(ReadLe(kPartIndexOffset, 1));
}
std::uint32_t CBasePackage::GetChecksum() const {
    return ReadLe(kChecksumOffset, 4);
}
void CBasePackage::SetFlags(std::uint8_t value) {
    WriteLe(kFlagsOffset, 1, value);
}
void CBasePackage::SetSequence(std::uint32_t value) {
    WriteLe(kSequenceOffset, 4, value);
}
void CBasePackage::SetPartCount(std::uint8_t value) {
    WriteLe(kPartCountOffset, 1, value);
}
void CBasePackage::SetPartIndex(std::uint8_t value) {
    WriteLe(kPartIndexOffset, 1, value);
}
void CBasePackage::SetChecksum(std::uint32_t value) {
    WriteLe(kChecksumOffset, 4, value);
}

void CBasePackage::Seal(bool on) {
    if (on) {
        const std::uint32_t length = Length();
        const std::uint8_t* body = At(kHeaderSize);
        SetChecksum(length > kHeaderSize && body ? BodyChecksum(body, length - kHeaderSize)
                                                 : BodyChecksum(nullptr, 0));
        SetFlags(GetFlags() | kSealedFlag);
    } else {
        SetChecksum(0);
        SetFlags(GetFlags() & static_cast<std::uint8_t>(~kSealedFlag));
    }
}

std::uint8_t CBasePackage::GetCommand() const {
    return static_cast<std::uint8_t>(ReadLe(kCommandOffset, 1));
}
std::uint8_t CBasePackage::GetSubcode() const {
    return static_cast<std::uint8_t>(ReadLe(kSubcodeOffset, 1));
}
void CBasePackage::SetCommand(std::uint8_t value) {
    WriteLe(kCommandOffset, 1, value);
}
void CBasePackage::SetSubcode(std::uint8_t value) {
    WriteLe(kSubcodeOffset, 1, value);
}

bool CBasePackage::SetLength(std::uint32_t n) {
    if (buffer_.Capacity() < n && !buffer_.Grow(n)) return false;
    buffer_.SetLength(n);
    return true;
}

std::uint32_t CBasePackage::Append(const void* data, std::uint32_t count) {
    if (count == 0) return 0;
    const std::uint32_t length = buffer_.Length();
    if (buffer_.Capacity() - length < count) {
        const std::uint64_t wanted = std::uint64_t{buffer_.Capacity()} + growStep_ + count;
        if (wanted > UINT32_MAX - 1 || !buffer_.Grow(static_cast<std::uint32_t>(wanted))) return 0;
    }
    if (!buffer_.Data() || buffer_.Capacity() - length < count) return 0;
    std::memcpy(buffer_.Data() + length, data, count);
    buffer_.SetLength(length + count);
    return count;
}

std::uint8_t* CBasePackage::At(std::int64_t offset) {
    if (!buffer_.Data() || offset < 0 || offset >= buffer_.Capacity()) return nullptr;
    return buffer_.Data() + offset;
}

const std::uint8_t* CBasePackage::At(std::int64_t offset) const {
    if (!buffer_.Data() || offset < 0 || offset >= buffer_.Capacity()) return nullptr;
    return buffer_.Data() + offset;
}

bool CBasePackage::SameSequence(const CBasePackage* other) const {
    return other && other->GetSequence() == GetSequence();
}

bool CBasePackage::IsRequest() const {
    const CommandLayout* row = FindLayout(GetCommand());
    return row && row->flaggedRequest;
}
