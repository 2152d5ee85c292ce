// Response rate limiting: answers to one source prefix are held to a token bucket of answers per
// second and one of answer bytes per second, each with a burst. A request's source address can be
// forged, so without a bound the service would send its answers, many times larger than the
// requests, at whoever the forger names. Past the bound, answers are dropped, except every Nth
// one ("slip"), so that a real client sharing the prefix with a flood still gets through when it
// asks again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct RateLimitOptions {
    bool enabled = true;
    // A census of a 2,000-device machine asks a few thousand questions within a second or two,
    // and draws about a megabyte of answers: the bursts take it whole, the rates refill them.
    double answersPerSecond = 2000;
    double answerBurst = 8000;
    double bytesPerSecond = 256 * 1024;
    double byteBurst = 2 * 1024 * 1024;
    // Every Nth limited answer still goes out (0: none). The largest answer is about 94 times
    // the smallest request, so one in 64 keeps what slips out near the size of the flood itself.
    unsigned slip = 64;
    unsigned prefixLength = 24;    // of the IPv4 source address that shares one account
    std::size_t accounts = 65536;  // prefixes tracked at once; the oldest makes room
};

// "off", or comma-separated settings over the defaults: answers=N (per second), answer-burst=N,
// bytes=N (per second), byte-burst=N, slip=N, prefix=N (8 to 32), accounts=N. False with `error`
// set for an unknown key or a bad value.
bool ParseRateLimit(std::string_view text, RateLimitOptions* options, std::string* error);

enum class RateVerdict {
    kSend,  // within the bounds: sent, charged to the buckets
    kSlip,  // over the bounds, but the Nth: sent, not charged
    kDrop,  // over the bounds: not sent
};

// The accounts of the prefixes that have had answers lately. Safe to call from several threads.
// Time is passed in, so that tests can run a clock of their own.
class RateLimiter {
public:
    explicit RateLimiter(const RateLimitOptions& options);
    ~RateLimiter();
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // The verdict on one answer of `bytes` to `address` (IPv4, host byte order) at `now` (any
    // steady clock's time since its epoch; a clock that goes back counts as standing still).
    RateVerdict Decide(std::uint32_t address, std::size_t bytes, std::chrono::nanoseconds now);

    const RateLimitOptions& Options() const { return options_; }

private:
    struct Account;
    struct Set;

    Account& AccountFor(Set& set, std::uint32_t prefix, std::int64_t now);
    void Refill(Account& account, std::int64_t now) const;

    const RateLimitOptions options_;
    const std::uint32_t prefixMask_;
    std::vector<Set> sets_;
};
