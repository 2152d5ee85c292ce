#include "support/log.h"

#include <cstdio>

namespace support {

namespace {

// Each conversion renders into a fixed buffer of the size the log has always used, so an
// over-long rendering is cut rather than grown.
template <std::size_t N, class T>
void AppendFormatted(std::string& out, const char* conversion, T value) {
    char buffer[N];
    std::snprintf(buffer, N, conversion, value);
    out += buffer;
}

// The integer a numeric argument stands for; a real number is truncated toward zero, saturating.
std::int64_t IntegerOf(const LogArg& a) {
    if (a.kind != LogArg::Kind::Real) return a.integer;
    if (!(a.real > -9.2e18)) return a.real != a.real ? 0 : INT64_MIN;
    if (!(a.real < 9.2e18)) return INT64_MAX;
    return static_cast<std::int64_t>(a.real);
}

}  // namespace

std::string FormatLogMessage(const char* format, const std::vector<LogArg>& args) {
    std::string out;
    if (format == nullptr) return out;
    std::size_t next = 0;
    const LogArg kMissing{LogArg::Kind::Text, 0, 0, {}};
    auto take = [&]() -> const LogArg& { return next < args.size() ? args[next++] : kMissing; };

    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char letter = p[1];
        switch (letter) {
            case 'c':
            case 'C': {
                const LogArg& a = take();
                if (a.kind != LogArg::Kind::Text) out += static_cast<char>(IntegerOf(a) & 0xFF);
                break;
            }
            case 'd':
            case 'D': {
                const LogArg& a = take();
                if (a.kind != LogArg::Kind::Text)
                    AppendFormatted<12>(out, "%d", static_cast<std::int32_t>(IntegerOf(a)));
                break;
            }
            case 'f':
            case 'F': {
                const LogArg& a = take();
                if (a.kind == LogArg::Kind::Real)
                    AppendFormatted<10>(out, "%f", a.real);
                else if (a.kind == LogArg::Kind::Integer)
                    AppendFormatted<10>(out, "%f", static_cast<double>(a.integer));
                break;
            }
            case 's':
            case 'S': {
                const LogArg& a = take();
                if (a.kind == LogArg::Kind::Text) out += a.text;
                break;
            }
            case 'X':
            case 'x': {
                const LogArg& a = take();
                if (a.kind != LogArg::Kind::Text)
                    AppendFormatted<16>(
                        out, letter == 'X' ? "%X" : "%x",
                        static_cast<unsigned>(static_cast<std::uint32_t>(IntegerOf(a))));
                break;
            }
            default:
                // Not a conversion: keep the '%' and rescan from the next character, which may
                // itself be a '%' starting a conversion of its own.
                out += '%';
                continue;
        }
        ++p;  // the conversion letter
    }
    return out;
}

}  // namespace support

namespace {

// Holds the log's critical section for one scope.
class SectionGuard {
public:
    explicit SectionGuard(CRITICAL_SECTION& section) : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~SectionGuard() { LeaveCriticalSection(&section_); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// The capture that takes this thread's entries, if any.
thread_local std::vector<std::string>* tCapture = nullptr;

}  // namespace

CBaseLog::Capture::Capture(std::vector<std::string>* entries) : previous_(tCapture) {
    tCapture = entries;
}

CBaseLog::Capture::~Capture() {
    tCapture = previous_;
}

CBaseLog* CBaseLog::Instance() {
    static CBaseLog* const instance = new CBaseLog();
    return instance;
}

CBaseLog::CBaseLog() {
    InitializeCriticalSection(&lock_);
}

CBaseLog::~CBaseLog() {
    Close();
    DeleteCriticalSection(&lock_);
}

int CBaseLog::Write(const char* text, int length) {
    SYSTEMTIME now{};
    clock_(&now);
    char prefix[48];  // a valid time needs at most 25 bytes; the rest quiets range checks
    std::snprintf(prefix, sizeof(prefix), "[%d-%d-%d %d:%d:%d 6]", static_cast<int>(now.wYear),
                  static_cast<int>(now.wMonth), static_cast<int>(now.wDay),
                  static_cast<int>(now.wHour), static_cast<int>(now.wMinute),
                  static_cast<int>(now.wSecond));
    if (tCapture != nullptr) {
        if (!enabled_) return 0;
        std::string entry(prefix);
        if (length > 0) entry.append(text, static_cast<std::size_t>(length));
        tCapture->push_back(std::move(entry));
        return length > 0 ? length : 0;
    }

    SectionGuard guard(lock_);
    if (stream_ == nullptr) return 0;
    std::fputs(prefix, stream_);
    int written = 0;
    if (length > 0)
        written = static_cast<int>(std::fwrite(text, 1, static_cast<std::size_t>(length), stream_));
    std::fflush(stream_);
    return written;
}

void CBaseLog::WriteEntries(const std::vector<std::string>& entries) {
    if (entries.empty()) return;
    SectionGuard guard(lock_);
    if (stream_ == nullptr) return;
    for (const std::string& entry : entries) std::fwrite(entry.data(), 1, entry.size(), stream_);
    std::fflush(stream_);
}

bool CBaseLog::Open(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    SectionGuard guard(lock_);
    CloseLocked();
    path_ = path;
    stream_ = file;
    ownsStream_ = true;
    enabled_ = true;
    return true;
}

void CBaseLog::SetStream(FILE* stream) {
    SectionGuard guard(lock_);
    CloseLocked();
    stream_ = stream;
    enabled_ = stream != nullptr;
}

void CBaseLog::Close() {
    SectionGuard guard(lock_);
    CloseLocked();
}

void CBaseLog::CloseLocked() {
    enabled_ = false;
    if (ownsStream_ && stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    ownsStream_ = false;
    path_.clear();
}
