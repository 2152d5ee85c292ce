#include "link/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/checksum.h"

namespace {

std::vector<std::uint8_t> Bytes(const CBasePackage& p) {
    return {p.At(0), p.At(0) + p.Length()};
}

// A package holding exactly `body` after an 11-byte header, as the receive path would make it.
std::unique_ptr<CBasePackage> Received(const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> datagram(kHeaderSize, 0);
    datagram.insert(datagram.end(), body.begin(), body.end());
    return AcceptDatagram(datagram.data(), datagram.size(), "127.0.0.2", 5000);
}

std::vector<std::uint8_t> OfferListBody(std::uint8_t announced,
                                        const std::vector<std::vector<std::uint8_t>>& entries) {
    std::vector<std::uint8_t> body = {1, 0, 0, announced};
    for (const auto& e : entries) body.insert(body.end(), e.begin(), e.end());
    return body;
}

std::vector<std::uint8_t> EntryBytes(const OfferEntry& e, bool withExtension = true) {
    std::vector<std::uint8_t> bytes(e.fixed.begin(), e.fixed.end());
    if (withExtension && e.HasExtension()) {
        bytes.insert(bytes.end(), e.extension.begin(), e.extension.end());
        bytes.insert(bytes.end(), e.trailing.begin(), e.trailing.end());
    }
    return bytes;
}

TEST(Protocol, TypedRequestsRoundTrip) {
    auto offer = BuildOfferQuery({.serviceId = 0x01020304, .osCode = 1024, .language = 2052});
    ASSERT_TRUE(offer);
    const std::vector<std::uint8_t> expected = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,  // header
                                                0, 2, 4, 3, 2, 1, 0, 4, 4, 8, 3};
    EXPECT_EQ(Bytes(*offer), expected);
    auto query = ParseOfferQuery(*offer);
    ASSERT_TRUE(query);
    EXPECT_EQ(query->serviceId, 0x01020304u);
    EXPECT_EQ(query->osCode, 1024);
    EXPECT_EQ(query->language, 2052);

    auto evaluation = BuildEvaluationRequest({.osCode = 2048, .serviceId = 77});
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->Length(), 19u);
    auto request = ParseEvaluationRequest(*evaluation);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->osCode, 2048);
    EXPECT_EQ(request->serviceId, 77u);

    auto lookup = BuildIdentifierLookup("PCI\\VEN_8086&DEV_0162");
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->Length(), 11u + 4 + 21);
    auto id = ParseIdentifierLookup(*lookup);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->hardwareId, "PCI\\VEN_8086&DEV_0162");
}

TEST(Protocol, TypedAnswersRoundTrip) {
    auto answer = BuildIdentifierAnswer(1001, "Intel HD Graphics 4000");
    ASSERT_TRUE(answer);
    auto parsed = ParseIdentifierAnswer(*answer);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serviceId, 1001);
    EXPECT_EQ(parsed->name, "Intel HD Graphics 4000");

    auto unknown = ParseIdentifierAnswer(*BuildIdentifierAnswer(-5, ""));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->serviceId, -5);
    EXPECT_EQ(unknown->name, "");

    auto verdict = ParseEvaluationAnswer(*BuildEvaluationAnswer(1));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->verdict, 1);

    const std::vector<OfferEntry> entries = {
        OfferEntry::Make(0x0006000117700000ull, 20090315, -2, "https://drivers.example/a.exe"),
        OfferEntry::Make(0x0009001100000001ull, 20150807, 123456)};
    auto list = BuildOfferList(entries);
    ASSERT_TRUE(list);
    auto offers = ParseOfferList(*list);
    ASSERT_TRUE(offers);
    ASSERT_EQ(offers->entries.size(), 2u);
    EXPECT_EQ(offers->entries[0].Version(), 0x0006000117700000ull);
    EXPECT_EQ(offers->entries[0].Date(), 20090315u);
    EXPECT_EQ(offers->entries[0].Size(), -2);
    EXPECT_EQ(offers->entries[0].trailing, "https://drivers.example/a.exe");
    EXPECT_EQ(offers->entries[1].Size(), 123456);
    EXPECT_FALSE(offers->entries[1].HasExtension());
}

// Which codes build, from which body lengths; 22 and 24 get their command and subcode written.
TEST(Protocol, BuildRequestFollowsEachCodesLayout) {
    struct Case {
        std::uint8_t code;
        std::vector<std::uint8_t> body;
        bool builds;
    };
    std::vector<std::uint8_t> code2(34, 0);
    code2[32] = 3;
    code2.insert(code2.end(), {7, 8, 9});
    std::vector<std::uint8_t> code8(11, 0);
    code8[10] = 2;
    code8.resize(19);
    const Case cases[] = {
        {0, std::vector<std::uint8_t>(11), true},
        {0, std::vector<std::uint8_t>(10), false},
        {1, std::vector<std::uint8_t>(8), true},
        {2, code2, true},
        {2, std::vector<std::uint8_t>(35), false},
        {3, {3}, true},
        {4, std::vector<std::uint8_t>(14), true},
        {5, {5}, true},
        {6, std::vector<std::uint8_t>(8), true},
        {7, std::vector<std::uint8_t>(35), false},
        {8, code8, true},
        {8, std::vector<std::uint8_t>(11), true},
        {8, std::vector<std::uint8_t>(15), false},
        {10, std::vector<std::uint8_t>(25), true},
        {20, std::vector<std::uint8_t>(8), true},
        {21, std::vector<std::uint8_t>(3), true},
        {22, std::vector<std::uint8_t>(10, 9), true},
        {23, std::vector<std::uint8_t>(5), false},
        {24, std::vector<std::uint8_t>(22, 9), true},
        {26, {0, 0, 1, 0, 'x'}, true},
        {26, {0, 0, 2, 0, 'x'}, false},
        {27, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {9, std::vector<std::uint8_t>(4), false},
        {30, {}, false},
    };
    for (const auto& c : cases) {
        auto p = BuildRequest(c.code, c.body);
        EXPECT_EQ(p != nullptr, c.builds) << "code " << int{c.code} << " size " << c.body.size();
        if (!p) continue;
        EXPECT_EQ(p->Length(), kHeaderSize + c.body.size());
        EXPECT_EQ(p->GetCommand(), c.code);
        EXPECT_EQ(p->GetFlags(), 0);
        EXPECT_EQ(p->GetChecksum(), 0u);
        if (c.code == 22 || c.code == 24) {
            EXPECT_EQ(p->GetSubcode(), 0);
        }
    }
}

TEST(Protocol, ParseResponseMinimumsAndLayouts) {
    auto parse = [](std::vector<std::uint8_t> body) { return ParseResponse(*Received(body)); };

    // Fixed layouts: the minimum and the bytes copied.
    const std::pair<std::uint8_t, std::size_t> fixed[] = {{0, 11},  {3, 1},  {4, 14}, {5, 1},
                                                          {10, 25}, {20, 8}, {21, 3}};
    for (auto [code, size] : fixed) {
        std::vector<std::uint8_t> body(size + 2, 0xEE);
        body[0] = code;
        auto parsed = parse(body);
        ASSERT_TRUE(parsed) << int{code};
        EXPECT_EQ(std::get<RawBody>(*parsed).bytes.size(), size) << int{code};
        body.resize(size - 1);
        EXPECT_FALSE(parse(body)) << int{code};
    }
    // Code 7: 35 to 39 body bytes, copied whole.
    for (std::size_t size : {34, 35, 39, 40}) {
        std::vector<std::uint8_t> body(size, 0);
        body[0] = 7;
        auto parsed = parse(body);
        EXPECT_EQ(parsed.has_value(), size >= 35 && size <= 39) << size;
        if (parsed) {
            EXPECT_EQ(std::get<RawBody>(*parsed).bytes.size(), size);
        }
    }
    // Head and declared data must lie within the body; zero-length data gives no block.
    EXPECT_FALSE(parse({27, 0, 1, 0, 0, 0, 5, 0, 'a', 'b'}));
    auto named = parse({27, 0, 1, 0, 0, 0, 2, 0, 'a', 'b', 'z'});
    ASSERT_TRUE(named);
    EXPECT_EQ(std::get<HeadAndData>(*named).data, (std::vector<std::uint8_t>{'a', 'b'}));
    EXPECT_TRUE(std::get<HeadAndData>(*parse({26, 0, 0, 0})).data.empty());
    // Code 23: a count and that many 16-bit values inside the body.
    auto values = parse({23, 0, 2, 1, 0, 2, 0});
    ASSERT_TRUE(values);
    EXPECT_EQ(std::get<ValueList>(*values).values, (std::vector<std::uint16_t>{1, 2}));
    EXPECT_FALSE(parse({23, 0, 3, 1, 0, 2, 0}));
    // Codes that are not parsed.
    for (std::uint8_t code : {6, 8, 22, 24, 99})
        EXPECT_FALSE(parse(std::vector<std::uint8_t>(40, code)));
}

TEST(OfferList, EdgeCases) {
    const OfferEntry a = OfferEntry::Make(0x0001000200030004ull, 20200101, 10);
    const OfferEntry b = OfferEntry::Make(0x0005000600070008ull, 20210202, 20);
    const OfferEntry url = OfferEntry::Make(0x0009000A000B000Cull, 20220303, 30, "http://x/y");
    OfferEntry overlong = url;
    overlong.extension[offer_entry::kTrailingLengthAt] = 0xFF;  // announces 255 trailing bytes

    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        bool parses;
        std::size_t entries;
        std::string lastTrailing;
    };
    auto truncated = [](std::vector<std::uint8_t> bytes, std::size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    const Case cases[] = {
        {"three bytes", {1, 0, 0}, false, 0, ""},
        {"empty list", {1, 0, 0, 0}, true, 0, ""},
        {"fewer than announced", OfferListBody(3, {EntryBytes(a), EntryBytes(b)}), true, 2, ""},
        {"trailing bytes that do not make an entry",
         OfferListBody(2, {EntryBytes(a), std::vector<std::uint8_t>(46, 1)}), true, 1, ""},
        {"extension that does not fit",
         OfferListBody(2, {EntryBytes(a), truncated(EntryBytes(url), 47 + 49)}), true, 1, ""},
        {"trailing data that does not fit is dropped, entry kept",
         OfferListBody(2, {EntryBytes(url), EntryBytes(overlong), EntryBytes(a)}), true, 2, ""},
        // The second entry's trailing data claims more than the datagram holds, so the bytes
        // after its extension are not an entry: reading on would take a URL for a fixed part.
        {"three announced, trailing data fits only the first: the list ends at the second",
         OfferListBody(3, {EntryBytes(url), EntryBytes(overlong), EntryBytes(url)}), true, 2, ""},
        {"with trailing data", OfferListBody(1, {EntryBytes(url)}), true, 1, "http://x/y"},
        {"more than announced", OfferListBody(1, {EntryBytes(a), EntryBytes(b)}), true, 1, ""},
    };
    for (const auto& c : cases) {
        auto list = ParseOfferList(*Received(c.body));
        ASSERT_EQ(list.has_value(), c.parses) << c.name;
        if (!list) continue;
        ASSERT_EQ(list->entries.size(), c.entries) << c.name;
        if (!c.entries) continue;
        EXPECT_EQ(list->entries.back().trailing, c.lastTrailing) << c.name;
    }
    auto list = ParseOfferList(*Received(OfferListBody(3, {EntryBytes(a), EntryBytes(b)})));
    EXPECT_EQ(list->entries[1].Version(), 0x0005000600070008ull);
    EXPECT_EQ(list->entries[1].Date(), 20210202u);
}

TEST(Protocol, PairingNeedsSequenceAndPartnerCommand) {
    struct Case {
        std::uint8_t request;
        std::uint8_t response;
        std::uint32_t responseSequence;
        bool pairs;
    };
    const Case cases[] = {
        {0, 1, 42, true},   {2, 3, 42, true},   {4, 5, 42, true},   {6, 7, 42, true},
        {20, 21, 42, true}, {22, 23, 42, true}, {26, 27, 42, true}, {0, 3, 42, false},
        {0, 1, 41, false},  {1, 2, 42, false},  {8, 9, 42, false},  {26, 21, 42, false},
    };
    for (const auto& c : cases) {
        CBasePackage request;
        CBasePackage response;
        request.SetLength(13);
        response.SetLength(13);
        request.SetCommand(c.request);
        request.SetSequence(42);
        response.SetCommand(c.response);
        response.SetSequence(c.responseSequence);
        EXPECT_EQ(Pairs(request, response), c.pairs)
            << int{c.request} << " -> " << int{c.response} << " seq " << c.responseSequence;
    }
}

TEST(Datagram, SealedAnswerIsUnmaskedAndVerified) {
    auto answer = BuildIdentifierAnswer(7, "net");
    answer->SetSequence(5);
    answer->Seal(true);
    std::array<std::uint8_t, kMaxDatagram> scratch{};
    auto wire = WireBytes(*answer, scratch);
    ASSERT_EQ(wire.size(), answer->Length());
    EXPECT_EQ(wire.data(), scratch.data());
    EXPECT_NE(std::memcmp(wire.data() + kHeaderSize, answer->At(kHeaderSize), wire.size() - 11), 0);

    std::vector<std::uint8_t> good(wire.begin(), wire.end());
    auto accepted = AcceptDatagram(good.data(), good.size(), "127.0.0.9", 4000);
    ASSERT_TRUE(accepted);
    EXPECT_STREQ(accepted->Address().GetHost(), "127.0.0.9");
    EXPECT_EQ(accepted->Address().GetPort(), 4000);
    EXPECT_EQ(ParseIdentifierAnswer(*accepted)->name, "net");

    std::vector<std::uint8_t> corrupt(wire.begin(), wire.end());
    corrupt.back() ^= 1;
    EXPECT_FALSE(AcceptDatagram(corrupt.data(), corrupt.size(), "127.0.0.9", 4000));

    // A sealed datagram with checksum 0 is accepted unverified.
    std::vector<std::uint8_t> unchecked(wire.begin(), wire.end());
    std::memset(unchecked.data() + 7, 0, 4);
    unchecked.back() ^= 1;
    EXPECT_TRUE(AcceptDatagram(unchecked.data(), unchecked.size(), "127.0.0.9", 4000));

    // An unsealed package goes on the wire as it is.
    auto plain = BuildEvaluationAnswer(1);
    EXPECT_EQ(WireBytes(*plain, scratch).data(), plain->At(0));
}

TEST(Datagram, ShortAndOversizedAreDropped) {
    std::vector<std::uint8_t> bytes(1501, 0);
    EXPECT_FALSE(AcceptDatagram(bytes.data(), 10, "127.0.0.2", 1));
    EXPECT_TRUE(AcceptDatagram(bytes.data(), 11, "127.0.0.2", 1));
    EXPECT_TRUE(AcceptDatagram(bytes.data(), 1500, "127.0.0.2", 1));
    EXPECT_FALSE(AcceptDatagram(bytes.data(), 1501, "127.0.0.2", 1));
}

}  // namespace
