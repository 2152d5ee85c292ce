// The process-wide diagnostic log. Each Print is one entry: a local-time prefix and a message
// built by the log's own small formatter. The log starts disabled and writes nothing until it is
// given a stream (Open or SetStream).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/win32.h"

namespace support {

// One argument of a log message, captured by type so the formatter never reads past what the
// caller passed.
struct LogArg {
    enum class Kind { Integer, Real, Text };
    Kind kind = Kind::Integer;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view text;  // a null string is an empty view

    static LogArg From(const char* s) { return {Kind::Text, 0, 0, s ? std::string_view(s) : ""}; }
    static LogArg From(char* s) { return From(static_cast<const char*>(s)); }
    static LogArg From(std::nullptr_t) { return From(static_cast<const char*>(nullptr)); }
    static LogArg From(const std::string& s) { return {Kind::Text, 0, 0, s}; }
    static LogArg From(std::string_view s) { return {Kind::Text, 0, 0, s}; }
    static LogArg From(const void* p) {
        return {
            Kind::Integer, static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p)), 0, {}};
    }
    template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
    static LogArg From(T value) {
        if constexpr (std::is_floating_point_v<T>) {
            return {Kind::Real, 0, static_cast<double>(value), {}};
        } else {
            return {Kind::Integer, static_cast<std::int64_t>(value), 0, {}};
        }
    }
};

// Builds a message by the log's rules: %c %d %f %s %X %x (either case, except x/X) take one
// argument each; a '%' before anything else is copied as '%' and takes none.
std::string FormatLogMessage(const char* format, const std::vector<LogArg>& args);

}  // namespace support

class CBaseLog {
public:
    using Clock = void(WINAPI*)(LPSYSTEMTIME);

    // The single instance, created on first use (thread-safe) and never destroyed.
    static CBaseLog* Instance();

    CBaseLog();
    virtual ~CBaseLog();
    CBaseLog(const CBaseLog&) = delete;
    CBaseLog& operator=(const CBaseLog&) = delete;

    // Formats and writes one entry; does nothing while the log is disabled. Returns Write's count.
    template <class... Args>
    int Print(const char* format, const Args&... args) {
        if (!enabled_) return 0;
        std::string message = support::FormatLogMessage(format, {support::LogArg::From(args)...});
        return Write(message.data(), static_cast<int>(message.size()));
    }

    // Writes the time-stamp prefix and `length` bytes of `text` as one entry, then flushes.
    // Returns the number of text bytes written. While a Capture is active on the calling thread
    // the entry, stamped now, goes to the capture instead.
    int Write(const char* text, int length);

    // Holds the entries written on this thread for the length of a scope, so that work done for
    // one item on any thread can reach the log later as one block (WriteEntries), in whatever
    // order the items must appear. Captures nest; the innermost one takes the entries.
    class Capture {
    public:
        explicit Capture(std::vector<std::string>* entries);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

    private:
        std::vector<std::string>* previous_;
    };

    // Writes captured entries, each already stamped, as one uninterrupted block; then flushes.
    void WriteEntries(const std::vector<std::string>& entries);

    // Appends to the file at `path` and enables the log; false when it cannot be opened.
    bool Open(const std::string& path);
    // Writes to a stream the caller keeps open (null disables the log).
    void SetStream(FILE* stream);
    // Disables the log and closes the file that Open opened.
    void Close();
    bool IsEnabled() const { return enabled_; }

    // Where the time stamp comes from; GetLocalTime unless replaced.
    void SetClock(Clock clock) { clock_ = clock ? clock : &GetLocalTime; }

private:
    void CloseLocked();

    std::atomic<bool> enabled_{false};
    std::string path_;
    FILE* stream_ = nullptr;
    CRITICAL_SECTION lock_;
    bool ownsStream_ = false;
    Clock clock_ = &GetLocalTime;
};
