#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "link/address.h"
#include "link/checksum.h"
#include "link/package.h"

namespace {

std::uint32_t Checksum(const std::string& text) {
    return BodyChecksum(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Bytewise reference for the sliced implementation.
std::uint32_t ReferenceChecksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return crc;
}

TEST(BodyChecksum, KnownValues) {
    EXPECT_EQ(BodyChecksum(nullptr, 0), 0x000000FFu);
    EXPECT_EQ(Checksum("abc"), 0x74FDAC3Du);
}

TEST(BodyChecksum, AgreesWithBitwiseCrcAtEveryLengthAndAlignment) {
    std::vector<std::uint8_t> bytes(64);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x5A});
    for (std::size_t start = 0; start < 8; ++start)
        for (std::size_t n = 0; start + n <= bytes.size(); ++n) {
            std::vector<std::uint8_t> slice(bytes.begin() + start, bytes.begin() + start + n);
            ASSERT_EQ(BodyChecksum(bytes.data() + start, n), ReferenceChecksum(slice))
                << "start " << start << " length " << n;
        }
}

TEST(MaskTable, IsTheSharedXorshiftTable) {
    const auto& table = MaskTable();
    const std::uint8_t head[] = {0x19, 0x3e, 0x3a, 0xb5, 0x1f, 0x37, 0xd0, 0xbf};
    const std::uint8_t tail[] = {0x43, 0x2d, 0x8f, 0xdc};
    EXPECT_EQ(std::memcmp(table.data(), head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(table.data() + table.size() - sizeof tail, tail, sizeof tail), 0);
    EXPECT_EQ(BodyChecksum(table.data(), table.size()), 0x345FDE24u);
}

TEST(MaskBody, TwiceRestoresAndWrapsAt1024) {
    std::vector<std::uint8_t> body(1489);
    std::iota(body.begin(), body.end(), std::uint8_t{1});
    auto masked = body;
    MaskBody(masked.data(), masked.size());
    const auto& table = MaskTable();
    for (std::size_t i : {std::size_t{0}, std::size_t{7}, std::size_t{1023}, std::size_t{1024},
                          std::size_t{1025}, std::size_t{1488}})
        EXPECT_EQ(masked[i], body[i] ^ table[i % 1024]) << "byte " << i;
    MaskBody(masked.data(), masked.size());
    EXPECT_EQ(masked, body);
}

TEST(CommunicationAddr, DefaultsCopyAndEquality) {
    CCommunicationAddr a;
    EXPECT_STREQ(a.GetHost(), "10.0.0.1");
    EXPECT_EQ(a.GetPort(), 3330);
    a.SetHost("127.0.0.2");
    a.SetPort(4000);
    a.SetTypeB(4);
    CCommunicationAddr b;
    b.CopyFrom(a);
    EXPECT_EQ(b.GetTypeB(), 4);
    EXPECT_TRUE(b.Equals(a));
    b.SetTypeA(9);  // type bytes do not take part in equality
    EXPECT_TRUE(b.Equals(a));
    b.SetPort(4001);
    EXPECT_FALSE(b.Equals(a));
}

TEST(Package, NewPackageAndHeaderFields) {
    CBasePackage p;
    EXPECT_EQ(p.Capacity(), 1500u);
    EXPECT_EQ(p.Length(), 0u);
    EXPECT_EQ(p.GrowStep(), 1024u);
    EXPECT_TRUE(p.SetLength(11));
    EXPECT_EQ(p.Capacity(), 1500u);  // reserving the header does not reallocate
    p.SetFlags(0x41);
    p.SetSequence(0x11223344);
    p.SetPartCount(3);
    p.SetPartIndex(2);
    p.SetChecksum(0xA1B2C3D4);
    const std::uint8_t expected[] = {0x41, 0x44, 0x33, 0x22, 0x11, 3, 2, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(p.At(0), expected, sizeof expected), 0);
    EXPECT_EQ(p.GetSequence(), 0x11223344u);
    EXPECT_EQ(p.GetChecksum(), 0xA1B2C3D4u);
}

TEST(Package, AppendReturnsBytesWrittenAndGrows) {
    CBasePackage p;
    std::vector<std::uint8_t> data(1400, 0xAB);
    EXPECT_EQ(p.Append(data.data(), 1400), 1400u);
    EXPECT_EQ(p.Append(data.data(), 200), 200u);  // grows to 1500 + 1024 + 200
    EXPECT_EQ(p.Capacity(), 2724u);
    EXPECT_EQ(p.Length(), 1600u);
    EXPECT_EQ(*p.At(1599), 0xAB);

    CBasePackage huge;
    EXPECT_EQ(huge.Append(data.data(), 0xFFFFFFF0u), 0u);  // cannot be made room for
    EXPECT_EQ(huge.Length(), 0u);
}

TEST(Package, AtIsBoundedByCapacity) {
    CBasePackage p;
    EXPECT_NE(p.At(0), nullptr);
    EXPECT_NE(p.At(1499), nullptr);
    EXPECT_EQ(p.At(1500), nullptr);
    EXPECT_EQ(p.At(-1), nullptr);
}

TEST(Package, ResetToSmallBufferMakesHeaderAccessHarmless) {
    CBasePackage p;
    p.Reset(4);
    EXPECT_EQ(p.Capacity(), 4u);
    EXPECT_EQ(p.GrowStep(), 16384u);
    p.SetChecksum(7);  // the field lies past the buffer: nothing is written
    p.SetCommand(1);
    EXPECT_EQ(p.GetChecksum(), 0u);
    EXPECT_EQ(p.GetCommand(), 0u);
    p.SetFlags(4);
    EXPECT_EQ(p.GetFlags(), 4);
}

TEST(Package, SealComputesChecksumOverBodyAndUnsealClears) {
    CBasePackage p;
    p.SetLength(11);
    p.SetFlags(0x01);
    const std::string body = "abc";
    p.Append(body.data(), 3);
    p.Seal(true);
    EXPECT_EQ(p.GetChecksum(), 0x74FDAC3Du);
    EXPECT_EQ(p.GetFlags(), 0x05);
    p.Seal(false);
    EXPECT_EQ(p.GetChecksum(), 0u);
    EXPECT_EQ(p.GetFlags(), 0x01);
}

TEST(Package, SequenceAndRequestKinds) {
    CBasePackage a;
    CBasePackage b;
    a.SetLength(13);
    b.SetLength(13);
    a.SetSequence(9);
    b.SetSequence(9);
    EXPECT_TRUE(a.SameSequence(&b));
    EXPECT_FALSE(a.SameSequence(nullptr));
    for (int command = 0; command < 30; ++command) {
        a.SetCommand(static_cast<std::uint8_t>(command));
        const bool request = command == 0 || command == 2 || command == 4 || command == 6;
        EXPECT_EQ(a.IsRequest(), request) << command;
    }
}

}  // namespace
