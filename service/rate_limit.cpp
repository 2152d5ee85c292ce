#include "service/rate_limit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace {

constexpr std::size_t kWays = 4;  // accounts that one prefix may land in

std::uint32_t PrefixMask(unsigned length) {
    return length == 0 ? 0u : ~std::uint32_t{0} << (32 - length);
}

std::size_t SetCount(std::size_t accounts) {
    std::size_t sets = 1;
    while (sets * kWays < accounts) sets *= 2;
    return sets;
}

// Spreads prefixes that differ only in their high bytes over the sets.
std::size_t SetIndex(std::uint32_t prefix, std::size_t sets) {
    return static_cast<std::size_t>((prefix * 0x9E3779B1u) >> 8) & (sets - 1);
}

bool ParseNumber(std::string_view text, double min, double max, double* out) {
    std::uint64_t value = 0;
    auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc{} || end != text.data() + text.size()) return false;
    if (static_cast<double>(value) < min || static_cast<double>(value) > max) return false;
    *out = static_cast<double>(value);
    return true;
}

struct Setting {
    std::string_view key;
    double min;
    double max;
};

// The smallest burst of bytes must still let one datagram of the largest size through.
constexpr std::array<Setting, 7> kSettings{{
    {"answers", 1, 1e9},
    {"answer-burst", 1, 1e9},
    {"bytes", 1, 1e12},
    {"byte-burst", 1500, 1e12},
    {"slip", 0, 1e6},
    {"prefix", 8, 32},
    {"accounts", 1, 1 << 24},
}};

void Apply(RateLimitOptions* options, std::string_view key, double value) {
    if (key == "answers") options->answersPerSecond = value;
    if (key == "answer-burst") options->answerBurst = value;
    if (key == "bytes") options->bytesPerSecond = value;
    if (key == "byte-burst") options->byteBurst = value;
    if (key == "slip") options->slip = static_cast<unsigned>(value);
    if (key == "prefix") options->prefixLength = static_cast<unsigned>(value);
    if (key == "accounts") options->accounts = static_cast<std::size_t>(value);
}

}  // namespace

bool ParseRateLimit(std::string_view text, RateLimitOptions* options, std::string* error) {
    if (text == "off") {
        options->enabled = false;
        return true;
    }
    RateLimitOptions parsed = *options;
    parsed.enabled = true;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const std::size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        auto setting = std::find_if(kSettings.begin(), kSettings.end(),
                                    [&](const Setting& s) { return s.key == key; });
        if (setting == kSettings.end() || equals == std::string_view::npos) {
            *error = "rate limit: unknown setting \"" + std::string(item) + "\"";
            return false;
        }
        double value = 0;
        if (!ParseNumber(item.substr(equals + 1), setting->min, setting->max, &value)) {
            *error = "rate limit: " + std::string(key) + " expects a whole number from " +
                     std::to_string(static_cast<std::uint64_t>(setting->min)) + " to " +
                     std::to_string(static_cast<std::uint64_t>(setting->max));
            return false;
        }
        Apply(&parsed, key, value);
    }
    *options = parsed;
    return true;
}

// One prefix's buckets. An account not yet used, or refilled to both bursts, is as good as new.
struct RateLimiter::Account {
    bool used = false;
    std::uint32_t prefix = 0;
    std::uint32_t limited = 0;  // answers over the bounds since the account was made
    std::int64_t refilled = 0;  // nanoseconds
    double answers = 0;
    double bytes = 0;
};

struct RateLimiter::Set {
    std::mutex lock;
    std::array<Account, kWays> accounts;
};

RateLimiter::RateLimiter(const RateLimitOptions& options)
    : options_(options),
      prefixMask_(PrefixMask(options.prefixLength)),
      sets_(SetCount(options.accounts)) {}

RateLimiter::~RateLimiter() = default;

void RateLimiter::Refill(Account& account, std::int64_t now) const {
    if (now <= account.refilled) return;
    const double seconds = static_cast<double>(now - account.refilled) / 1e9;
    account.answers =
        std::min(options_.answerBurst, account.answers + seconds * options_.answersPerSecond);
    account.bytes = std::min(options_.byteBurst, account.bytes + seconds * options_.bytesPerSecond);
    account.refilled = now;
}

// The prefix's account, or a fresh one in place of the account used longest ago: a prefix that
// has been quiet that long has refilled its buckets, so forgetting it costs nothing.
RateLimiter::Account& RateLimiter::AccountFor(Set& set, std::uint32_t prefix, std::int64_t now) {
    auto usedEarlier = [](const Account& a, const Account& b) {
        if (a.used != b.used) return !a.used;
        return a.refilled < b.refilled;
    };
    Account* oldest = nullptr;
    for (Account& account : set.accounts) {
        if (account.used && account.prefix == prefix) return account;
        if (!oldest || usedEarlier(account, *oldest)) oldest = &account;
    }
    *oldest = Account{true, prefix, 0, now, options_.answerBurst, options_.byteBurst};
    return *oldest;
}

RateVerdict RateLimiter::Decide(std::uint32_t address, std::size_t bytes,
                                std::chrono::nanoseconds now) {
    if (!options_.enabled) return RateVerdict::kSend;
    const std::uint32_t prefix = address & prefixMask_;
    Set& set = sets_[SetIndex(prefix, sets_.size())];
    std::lock_guard<std::mutex> hold(set.lock);
    Account& account = AccountFor(set, prefix, now.count());
    Refill(account, now.count());
    const double size = static_cast<double>(bytes);
    if (account.answers >= 1 && account.bytes >= size) {
        account.answers -= 1;
        account.bytes -= size;
        return RateVerdict::kSend;
    }
    ++account.limited;
    if (options_.slip != 0 && account.limited % options_.slip == 0) return RateVerdict::kSlip;
    return RateVerdict::kDrop;
}
