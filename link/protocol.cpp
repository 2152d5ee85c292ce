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

// The body length `layout` gives this body, judged from the body's own length or count field
// where the layout has one; nothing for a body too short to hold that field, a body outside a
// range, or a layout that declares no length (none, or an offer list).
std::optional<std::size_t> LaidOutLength(const BodyLayout& layout,
                                         std::span<const std::uint8_t> body) {
    switch (layout.shape) {
        case BodyShape::kFixed:
            return layout.head;
        case BodyShape::kHeadAndData:
            if (body.size() < layout.head) return std::nullopt;
            return std::size_t{layout.head} + Le16At(body, layout.countAt);
        case BodyShape::kCounted:
            if (body.size() < layout.head) return std::nullopt;
            return std::size_t{layout.head} + std::size_t{layout.unit} * body[layout.countAt];
        case BodyShape::kRange:
            if (body.size() < layout.head || body.size() > layout.unit) return std::nullopt;
            return body.size();
        case BodyShape::kNone:
        case BodyShape::kOfferList:
            break;
    }
    return std::nullopt;
}

// The parsed layout of a code the table holds; used in constant expressions, where an unknown
// code does not compile.
constexpr BodyLayout ParsedLayoutOf(std::uint8_t code) {
    return FindLayout(code)->parsed;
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

// The head and the data it declares, both within the body.
std::optional<HeadAndData> ParseHeadAndData(std::uint8_t code, const BodyLayout& layout,
                                            std::span<const std::uint8_t> body) {
    const auto length = LaidOutLength(layout, body);
    if (!length || *length > body.size()) return std::nullopt;
    HeadAndData parsed{code, Copy(body, layout.head), {}};
    parsed.data.assign(body.begin() + layout.head,
                       body.begin() + static_cast<std::ptrdiff_t>(*length));
    return parsed;
}

// The records after the head as 16-bit values, all within the body.
std::optional<ValueList> ParseValueList(const BodyLayout& layout,
                                        std::span<const std::uint8_t> body) {
    const auto length = LaidOutLength(layout, body);
    if (!length || *length > body.size()) return std::nullopt;
    SpanReader reader(body.data() + layout.head, *length - layout.head);
    ValueList list;
    list.values.resize(body[layout.countAt]);
    for (auto& value : list.values) reader.ReadU16(value);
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

std::optional<OfferList> ParseOfferBody(const BodyLayout& layout,
                                        std::span<const std::uint8_t> body) {
    if (body.size() < layout.head) return std::nullopt;
    const std::uint8_t announced = body[layout.countAt];
    SpanReader reader(body.data() + layout.head, body.size() - layout.head);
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

// A received body by the parsed layout of its code.
std::optional<ParsedBody> ParseLaidOut(std::uint8_t code, const BodyLayout& layout,
                                       std::span<const std::uint8_t> body) {
    auto lift = [](auto parsed) -> std::optional<ParsedBody> {
        if (!parsed) return std::nullopt;
        return ParsedBody{std::move(*parsed)};
    };
    switch (layout.shape) {
        case BodyShape::kFixed:
        case BodyShape::kRange: {
            const auto length = LaidOutLength(layout, body);
            if (!length || *length > body.size()) return std::nullopt;
            return ParsedBody{RawBody{code, Copy(body, *length)}};
        }
        case BodyShape::kHeadAndData:
            return lift(ParseHeadAndData(code, layout, body));
        case BodyShape::kCounted:
            return lift(ParseValueList(layout, body));
        case BodyShape::kOfferList:
            return lift(ParseOfferBody(layout, body));
        case BodyShape::kNone:
            break;
    }
    return std::nullopt;
}

std::span<const std::uint8_t> BodyWithCommand(const CBasePackage& package, std::uint8_t code) {
    if (package.GetCommand() != code) return {};
    return BodyOf(package);
}

template <std::size_t N>
std::uint64_t GetLe(const std::array<std::uint8_t, N>& bytes, std::size_t offset, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;)
        value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}

template <std::size_t N>
void PutLe(std::array<std::uint8_t, N>& bytes, std::size_t offset, int width, std::uint64_t value) {
    for (int i = 0; i < width; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint64_t OfferEntry::Version() const {
    return GetLe(fixed, offer_entry::kVersionAt, 8);
}
std::uint32_t OfferEntry::Date() const {
    return static_cast<std::uint32_t>(GetLe(fixed, offer_entry::kDateAt, 4));
}
std::int32_t OfferEntry::Size() const {
    return static_cast<std::int32_t>(GetLe(fixed, offer_entry::kSizeAt, 4));
}
std::uint16_t OfferEntry::TrailingLength() const {
    return static_cast<std::uint16_t>(GetLe(extension, offer_entry::kTrailingLengthAt, 2));
}

OfferEntry OfferEntry::Make(std::uint64_t version, std::uint32_t date, std::int32_t size,
                            std::optional<std::string_view> trailing) {
    OfferEntry entry;
    PutLe(entry.fixed, offer_entry::kVersionAt, 8, version);
    PutLe(entry.fixed, offer_entry::kDateAt, 4, date);
    PutLe(entry.fixed, offer_entry::kSizeAt, 4, static_cast<std::uint32_t>(size));
    if (trailing) {
        const auto length =
            static_cast<std::uint16_t>(std::min<std::size_t>(trailing->size(), 0xFFFF));
        entry.fixed[offer_entry::kExtensionFlagAt] = 1;
        PutLe(entry.extension, offer_entry::kTrailingLengthAt, 2, length);
        entry.trailing.assign(trailing->substr(0, length));
    }
    return entry;
}

std::unique_ptr<CBasePackage> BuildRequest(std::uint8_t code, std::span<const std::uint8_t> body) {
    const CommandLayout* row = FindLayout(code);
    if (!row || body.empty()) return nullptr;
    const auto expected = LaidOutLength(row->built, body);
    if (!expected || *expected != body.size()) return nullptr;
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    bytes[0] = code;
    if (row->builderClearsSubcode) bytes[1] = 0;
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
    constexpr BodyLayout list = ParsedLayoutOf(command::kOfferList);
    std::vector<std::uint8_t> head(list.head, 0);
    head[0] = command::kOfferList;
    head[list.countAt] = static_cast<std::uint8_t>(entries.size());
    BodyWriter w;
    w.Bytes(head.data(), head.size());
    for (const auto& entry : entries) {
        w.Bytes(entry.fixed.data(), entry.fixed.size());
        if (!entry.HasExtension()) continue;
        if (entry.trailing.size() > 0xFFFF) return nullptr;
        auto extension = entry.extension;
        PutLe(extension, offer_entry::kTrailingLengthAt, 2, entry.trailing.size());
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
    const CommandLayout* row = FindLayout(code);
    if (!row) return std::nullopt;
    return ParseLaidOut(code, row->parsed, body);
}

std::optional<OfferList> ParseOfferList(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kOfferList);
    if (body.empty()) return std::nullopt;
    return ParseOfferBody(ParsedLayoutOf(command::kOfferList), body);
}

std::optional<EvaluationAnswer> ParseEvaluationAnswer(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kEvaluationAnswer);
    if (body.size() < ParsedLayoutOf(command::kEvaluationAnswer).head) return std::nullopt;
    return EvaluationAnswer{body[2]};
}

std::optional<IdentifierAnswer> ParseIdentifierAnswer(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kIdentifierAnswer);
    const auto parsed = ParseHeadAndData(command::kIdentifierAnswer,
                                         ParsedLayoutOf(command::kIdentifierAnswer), body);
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
    if (body.size() < ParsedLayoutOf(command::kOfferQuery).head) return std::nullopt;
    SpanReader reader(body.data(), body.size());
    OfferQuery query;
    if (reader.Skip(1) && reader.ReadU8(query.subcode) && reader.ReadU32(query.serviceId) &&
        reader.ReadU16(query.osCode) && reader.ReadU16(query.language) && reader.ReadU8(query.tail))
        return query;
    return std::nullopt;
}

std::optional<EvaluationRequest> ParseEvaluationRequest(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kEvaluationRequest);
    if (body.size() < ParsedLayoutOf(command::kEvaluationRequest).head) return std::nullopt;
    SpanReader reader(body.data(), body.size());
    EvaluationRequest request;
    if (reader.Skip(2) && reader.ReadU16(request.osCode) && reader.ReadU32(request.serviceId))
        return request;
    return std::nullopt;
}

std::optional<IdentifierLookup> ParseIdentifierLookup(const CBasePackage& package) {
    const auto body = BodyWithCommand(package, command::kIdentifierLookup);
    const auto parsed = ParseHeadAndData(command::kIdentifierLookup,
                                         ParsedLayoutOf(command::kIdentifierLookup), body);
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
    const CommandLayout* row = FindLayout(requestCommand);
    if (!row || row->role != Role::kRequest) return std::nullopt;
    return row->partner;
}

bool Pairs(const CBasePackage& request, const CBasePackage& response) {
    const auto partner = PartnerCommand(request.GetCommand());
    return request.SameSequence(&response) && partner && *partner == response.GetCommand();
}
