#include "link/protocol.h"

#include <algorithm>
#include <cstring>

#include "link/checksum.h"
#include "link/span_reader.h"

namespace {

class BodyWriter {
public:
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) { Le(v, 2); }
    void U32(std::uint32_t v) { Le(v, 4); }
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    const std::vector<std::uint8_t>& Body() const { return bytes_; }

private:
    void Le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

std::uint16_t Le16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Header plus body in a fresh package; the append's count is what tells a failed allocation.
std::unique_ptr<CBasePackage> MakePackage(std::span<const std::uint8_t> body) {
    if (body.size() > kMaxBody) return nullptr;
    auto package = std::make_unique<CBasePackage>();
    const auto count = static_cast<std::uint32_t>(body.size());
    if (!package->SetLength(kHeaderSize) || package->Append(body.data(), count) != count)
        return nullptr;
    package->SetFlags(0);
    package->SetSequence(0);
    package->SetPartCount(1);
    package->SetPartIndex(0);
    package->SetChecksum(0);
    return package;
}

// The body length a request of `code` must have, judged from the body itself for the layouts
// that declare a data length; nothing for codes that are not built.
std::optional<std::size_t> BuiltBodyLength(std::uint8_t code, std::span<const std::uint8_t> body) {
    auto headPlusData = [&](std::size_t head, std::size_t lengthAt) -> std::optional<std::size_t> {
        if (body.size() < head) return std::nullopt;
        return head + Le16At(body, lengthAt);
    };
    switch (code) {
        case 0:
            return 11;
        case 1:
            return 8;
        case 2:
            return headPlusData(34, 32);
        case 3:
            return 1;
        case 4:
            return 14;
        case 5:
            return 1;
        case 6:
            return 8;
        case 8:
            if (body.size() < 11) return std::nullopt;
            return 11 + 4 * std::size_t{body[10]};
        case 10:
            return 25;
        case 20:
            return 8;
        case 21:
            return 3;
        case 22:
            return 10;
        case 24:
            return 22;
        case 26:
            return headPlusData(4, 2);
        case 27:
            return headPlusData(8, 6);
        default:
            return std::nullopt;
    }
}

std::span<const std::uint8_t> BodyOf(const CBasePackage& package) {
    const std::uint32_t length = package.Length();
    const std::uint8_t* body = package.At(kHeaderSize);
    if (length <= kHeaderSize || !body || length > package.Capacity()) return {};
    return {body, length - kHeaderSize};
}

std::vector<std::uint8_t> Copy(std::span<const std::uint8_t> bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::optional<HeadAndData> ParseHeadAndData(std::uint8_t code, std::span<const std::uint8_t> body,
                                            std::size_t head, std::size_t lengthAt) {
    SpanReader reader(body.data(), body.size());
    const std::uint8_t* headBytes = nullptr;
    if (!reader.ReadBytes(head, headBytes)) return std::nullopt;
    const std::uint16_t length = Le16At(body, lengthAt);
    const std::uint8_t* data = nullptr;
    if (!reader.ReadBytes(length, data)) return std::nullopt;
    HeadAndData parsed{code, std::vector<std::uint8_t>(headBytes, headBytes + head), {}};
    if (length) parsed.data.assign(data, data + length);
    return parsed;
}

std::optional<RawBody> ParseFixed(std::uint8_t code, std::span<const std::uint8_t> body,
                                  std::size_t length) {
    if (body.size() < length) return std::nullopt;
    return RawBody{code, Copy(body, length)};
}

std::optional<ValueList> ParseValueList(std::span<const std::uint8_t> body) {
    SpanReader reader(body.data(), body.size());
    std::uint8_t count = 0;
    if (!reader.Skip(2) || !reader.ReadU8(count)) return std::nullopt;
    ValueList list;
    list.values.resize(count);
    for (auto& value : list.values)
        if (!reader.ReadU16(value)) return std::nullopt;
    return list;
}

// One entry; false when its fixed part or extension does not fit (the entry is then dropped).
// `complete` turns false when its trailing data does not fit; the entry is kept without it.
bool ReadOfferEntry(SpanReader& reader, OfferEntry& entry, bool& complete) {
    const std::uint8_t* fixed = nullptr;
    if (!reader.ReadBytes(kOfferEntryFixedSize, fixed)) return false;
    std::memcpy(entry.fixed.data(), fixed, kOfferEntryFixedSize);
    complete = true;
    if (!entry.HasExtension()) return true;
    const std::uint8_t* extension = nullptr;
    if (!reader.ReadBytes(kOfferEntryExtensionSize, extension)) return false;
    std::memcpy(entry.extension.data(), extension, kOfferEntryExtensionSize);
    const std::uint8_t* trailing = nullptr;
    if (!reader.ReadBytes(entry.TrailingLength(), trailing)) {
        complete = false;
        return true;
    }
    entry.trailing.assign(reinterpret_cast<const char*>(trailing), entry.TrailingLength());
    return true;
}

std::optional<OfferList> ParseOfferBody(std::span<const std::uint8_t> body) {
    SpanReader reader(body.data(), body.size());
    std::uint8_t announced = 0;
    if (!reader.Skip(3) || !reader.ReadU8(announced)) return std::nullopt;
    OfferList list;
    for (unsigned i = 0; i < announced; ++i) {
        OfferEntry entry;
        bool complete = true;
        if (!ReadOfferEntry(reader, entry, complete)) break;
        list.entries.push_back(std::move(entry));
        // Its trailing data claims the rest of the datagram, so no entry can follow it.
        if (!complete) break;
    }
    return list;
}

std::span<const std::uint8_t> BodyWithCommand(const CBasePackage& package, std::uint8_t code) {
    if (package.GetCommand() != code) return {};
    return BodyOf(package);
}

std::uint64_t FixedLe(const std::array<std::uint8_t, kOfferEntryFixedSize>& fixed,
                      std::size_t offset, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;)
        value = (value << 8) | fixed[offset + static_cast<std::size_t>(i)];
    return value;
}

}  // namespace

std::uint64_t OfferEntry::Version() const {
    return FixedLe(fixed, 8, 8);
}
std::uint32_t OfferEntry::Date() const {
    return static_cast<std::uint32_t>(FixedLe(fixed, 16, 4));
}
std::int32_t OfferEntry::Size() const {
    return static_cast<std::int32_t>(FixedLe(fixed, 36, 4));
}
std::uint16_t OfferEntry::TrailingLength() const {
    return static_cast<std::uint16_t>(extension[48] | extension[49] << 8);
}

OfferEntry OfferEntry::Make(std::uint64_t version, std::uint32_t date, std::int32_t size,
                            std::string_view trailing) {
    OfferEntry entry;
    for (int i = 0; i < 8; ++i) entry.fixed[8 + i] = static_cast<std::uint8_t>(version >> (8 * i));
    for (int i = 0; i < 4; ++i) {
        entry.fixed[16 + i] = static_cast<std::uint8_t>(date >> (8 * i));
        entry.fixed[36 + i] =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(size) >> (8 * i));
    }
    if (!trailing.empty()) {
        const auto length =
            static_cast<std::uint16_t>(std::min<std::size_t>(trailing.size(), 0xFFFF));
        entry.fixed[46] = 1;
        entry.extension[48] = static_cast<std::uint8_t>(length);
        entry.extension[49] = static_cast<std::uint8_t>(length >> 8);
        entry.trailing.assign(trailing.substr(0, length));
    }
    return entry;
}

std::unique_ptr<CBasePackage> BuildRequest(std::uint8_t code, std::span<const std::uint8_t> body) {
    const auto expected = BuiltBodyLength(code, body);
    if (!expected || *expected != body.size()) return nullptr;
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    bytes[0] = code;
    if (code == 22 || code == 24) bytes[1] = 0;
    return MakePackage(bytes);
}

std::unique_ptr<CBasePackage> BuildOfferQuery(const OfferQuery& query) {
    BodyWriter w;
    w.U8(command::kOfferQuery);
    w.U8(query.subcode);
    w.U32(query.serviceId);
    w.U16(query.osCode);
    w.U16(query.language);
    w.U8(query.tail);
    return BuildRequest(command::kOfferQuery, w.Body());
}

std::unique_ptr<CBasePackage> BuildEvaluationRequest(const EvaluationRequest& request) {
    BodyWriter w;
    w.U8(command::kEvaluationRequest);
    w.U8(0);
    w.U16(request.osCode);
    w.U32(request.serviceId);
    return BuildRequest(command::kEvaluationRequest, w.Body());
}

std::unique_ptr<CBasePackage> BuildIdentifierLookup(std::string_view hardwareId) {
    if (hardwareId.size() > 0xFFFF) return nullptr;
    BodyWriter w;
    w.U8(command::kIdentifierLookup);
    w.U8(0);
    w.U16(static_cast<std::uint16_t>(hardwareId.size()));
    w.Bytes(hardwareId.data(), hardwareId.size());
    return BuildRequest(command::kIdentifierLookup, w.Body());
}

std::unique_ptr<CBasePackage> BuildOfferList(const std::vector<OfferEntry>& entries) {
    if (entries.size() > 0xFF) return nullptr;
    BodyWriter w;
    w.U8(command::kOfferList);
    w.U16(0);
    w.U8(static_cast<std::uint8_t>(entries.size()));
    for (const auto& entry : entries) {
        w.Bytes(entry.fixed.data(), entry.fixed.size());
        if (!entry.HasExtension()) continue;
        if (entry.trailing.size() > 0xFFFF) return nullptr;
        auto extension = entry.extension;
        extension[48] = static_cast<std::uint8_t>(entry.trailing.size());
        extension[49] = static_cast<std::uint8_t>(entry.trailing.size() >> 8);
        w.Bytes(extension.data(), extension.size());
        w.Bytes(entry.trailing.data(), entry.trailing.size());
    }
    return MakePackage(w.Body());
}

std::unique_ptr<CBasePackage> BuildEvaluationAnswer(std::uint8_t verdict) {
    const std::uint8_t body[] = {command::kEvaluationAnswer, 0, verdict};
    return BuildRequest(command::kEvaluationAnswer, body);
}

std::unique_ptr<CBasePackage> BuildIdentifierAnswer(std::int32_t serviceId, std::string_view name) {
    if (name.size() > 0xFFFF) return nullptr;
    BodyWriter w;
    w.U8(command::kIdentifierAnswer);
    w.U8(0);
    w.U32(static_cast<std::uint32_t>(serviceId));
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.Bytes(name.data(), name.size());
    return BuildRequest(command::kIdentifierAnswer, w.Body());
}

std::optional<ParsedBody> ParseResponse(const CBasePackage& package) {
    const auto body = BodyOf(package);
    if (body.empty()) return std::nullopt;
    const std::uint8_t code = package.GetCommand();
    auto lift = [](auto parsed) -> std::optional<ParsedBody> {
        if (!parsed) return std::nullopt;
        return ParsedBody{std::move(*parsed)};
    };
    switch (code) {
        case 0:
            return lift(ParseFixed(code, body, 11));
        case 1:
            return lift(ParseOfferBody(body));
        case 2:
            return lift(ParseHeadAndData(code, body, 34, 32));
        case 3:
            return lift(ParseFixed(code, body, 1));
        case 4:
            return lift(ParseFixed(code, body, 14));
        case 5:
            return lift(ParseFixed(code, body, 1));
        case 7:
            if (body.size() < 35 || body.size() > 39) return std::nullopt;
            return ParsedBody{RawBody{code, Copy(body, body.size())}};
        case 10:
            return lift(ParseFixed(code, body, 25));
        case 20:
            return lift(ParseFixed(code, body, 8));
        case 21:
            return lift(ParseFixed(code, body, 3));
        case 23:
            return lift(ParseValueList(body));
        case 26:
            return lift(ParseHeadAndData(code, body, 4, 2));
        case 27:
            return lift(ParseHeadAndData(code, body, 8, 6));
        default:
            return std::nullopt;
    }
}

std::optional<OfferList> ParseOfferList(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kOfferList);
    if (body.empty()) return std::nullopt;
    return ParseOfferBody(body);
}

std::optional<EvaluationAnswer> ParseEvaluationAnswer(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kEvaluationAnswer);
    if (body.size() < 3) return std::nullopt;
    return EvaluationAnswer{body[2]};
}

std::optional<IdentifierAnswer> ParseIdentifierAnswer(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kIdentifierAnswer);
    const auto parsed = ParseHeadAndData(command::kIdentifierAnswer, body, 8, 6);
    if (!parsed) return std::nullopt;
    SpanReader reader(parsed->head.data(), parsed->head.size());
    IdentifierAnswer answer;
    reader.Skip(2);
    reader.ReadI32(answer.serviceId);
    answer.name.assign(parsed->data.begin(), parsed->data.end());
    return answer;
}

std::optional<OfferQuery> ParseOfferQuery(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kOfferQuery);
    SpanReader reader(body.data(), body.size());
    OfferQuery query;
    if (reader.Skip(1) && reader.ReadU8(query.subcode) && reader.ReadU32(query.serviceId) &&
        reader.ReadU16(query.osCode) && reader.ReadU16(query.language) && reader.ReadU8(query.tail))
        return query;
    return std::nullopt;
}

std::optional<EvaluationRequest> ParseEvaluationRequest(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kEvaluationRequest);
    SpanReader reader(body.data(), body.size());
    EvaluationRequest request;
    if (reader.Skip(2) && reader.ReadU16(request.osCode) && reader.ReadU32(request.serviceId))
        return request;
    return std::nullopt;
}

std::optional<IdentifierLookup> ParseIdentifierLookup(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kIdentifierLookup);
    const auto parsed = ParseHeadAndData(command::kIdentifierLookup, body, 4, 2);
    if (!parsed) return std::nullopt;
    return IdentifierLookup{std::string(parsed->data.begin(), parsed->data.end())};
}

std::span<const std::uint8_t> WireBytes(const CBasePackage& package,
                                        std::array<std::uint8_t, kMaxDatagram>& scratch) {
    const std::uint32_t length = package.Length();
    const std::uint8_t* data = package.At(0);
    if (!data || length == 0 || length > kMaxDatagram || length > package.Capacity()) return {};
    if (!(package.GetFlags() & kSealedFlag)) return {data, length};
    std::memcpy(scratch.data(), data, length);
    if (length > kHeaderSize) MaskBody(scratch.data() + kHeaderSize, length - kHeaderSize);
    return {scratch.data(), length};
}

std::unique_ptr<CBasePackage> AcceptDatagram(std::uint8_t* bytes, std::size_t count,
                                             const char* sourceHost, std::uint16_t sourcePort) {
    if (!bytes || count < kHeaderSize || count > kMaxDatagram) return nullptr;
    if (bytes[0] & kSealedFlag) {
        std::uint8_t* body = bytes + kHeaderSize;
        const std::size_t bodyLength = count - kHeaderSize;
        MaskBody(body, bodyLength);
        SpanReader header(bytes + 7, 4);
        std::uint32_t checksum = 0;
        header.ReadU32(checksum);
        if (checksum != 0 && checksum != BodyChecksum(body, bodyLength)) return nullptr;
    }
    auto package = std::make_unique<CBasePackage>();
    const auto length = static_cast<std::uint32_t>(count);
    if (package->Append(bytes, length) != length) return nullptr;
    CCommunicationAddr source;
    source.SetHost(sourceHost);
    source.SetPort(sourcePort);
    package->SetAddress(source);
    return package;
}

std::optional<std::uint8_t> PartnerCommand(std::uint8_t requestCommand) {
    switch (requestCommand) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 4:
            return 5;
        case 6:
            return 7;
        case 20:
            return 21;
        case 22:
            return 23;
        case 26:
            return 27;
        default:
            return std::nullopt;
    }
}

bool Pairs(const CBasePackage& request, const CBasePackage& response) {
    const auto partner = PartnerCommand(request.GetCommand());
    return request.SameSequence(&response) && partner && *partner == response.GetCommand();
}
