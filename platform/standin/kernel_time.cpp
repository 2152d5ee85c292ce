#include <chrono>
#include <ctime>

#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"

namespace {

using namespace std::chrono;

constexpr ULONGLONG kTicksPerMillisecond = 10000;  // FILETIME counts 100 ns intervals
constexpr ULONGLONG kMillisecondsPerDay = 86400000;
constexpr sys_days kFileTimeEpoch = sys_days(year(1601) / January / 1);

bool IsValidSystemTime(const SYSTEMTIME& t) {
    if (t.wYear < 1601 || t.wYear > 30827) return false;
    if (t.wMonth < 1 || t.wMonth > 12) return false;
    if (!year_month_day(year(t.wYear), month(t.wMonth), day(t.wDay)).ok()) return false;
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

SYSTEMTIME FromCalendar(const std::tm& tm, unsigned milliseconds) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(tm.tm_year + 1900);
    t.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    t.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    t.wDay = static_cast<WORD>(tm.tm_mday);
    t.wHour = static_cast<WORD>(tm.tm_hour);
    t.wMinute = static_cast<WORD>(tm.tm_min);
    t.wSecond = static_cast<WORD>(tm.tm_sec);
    t.wMilliseconds = static_cast<WORD>(milliseconds);
    return t;
}

template <class Breakdown>
SYSTEMTIME Now(Breakdown breakdown) {
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    auto milliseconds = duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::tm tm{};
    breakdown(&seconds, &tm);
    return FromCalendar(tm, static_cast<unsigned>(milliseconds % 1000));
}

}  // namespace

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
    *time = Now(localtime_r);
}

void WINAPI GetSystemTime(LPSYSTEMTIME time) {
    *time = Now(gmtime_r);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    if (!IsValidSystemTime(*systemTime)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    auto days = (sys_days(year(t.wYear) / month(t.wMonth) / day(t.wDay)) - kFileTimeEpoch).count();
    ULONGLONG milliseconds = static_cast<ULONGLONG>(days) * kMillisecondsPerDay +
                             ((t.wHour * 60ull + t.wMinute) * 60ull + t.wSecond) * 1000ull +
                             t.wMilliseconds;
    ULONGLONG ticks = milliseconds * kTicksPerMillisecond;
    fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    ULONGLONG ticks =
        (static_cast<ULONGLONG>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks >> 63) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG milliseconds = ticks / kTicksPerMillisecond;
    sys_days date = kFileTimeEpoch + days(static_cast<long>(milliseconds / kMillisecondsPerDay));
    ULONGLONG inDay = milliseconds % kMillisecondsPerDay;
    year_month_day ymd(date);

    SYSTEMTIME& t = *systemTime;
    t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    t.wDayOfWeek = static_cast<WORD>(weekday(date).c_encoding());
    t.wHour = static_cast<WORD>(inDay / 3600000);
    t.wMinute = static_cast<WORD>(inDay / 60000 % 60);
    t.wSecond = static_cast<WORD>(inDay / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(inDay % 1000);
    return TRUE;
}
