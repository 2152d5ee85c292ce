#include "devices/installed_driver.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "devices/scoped_handles.h"

static_assert(sizeof(void*) != 4 || sizeof(SP_DEVINSTALL_PARAMS_A) == 296);

namespace {

constexpr char kClassRootPath[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
constexpr DWORD kInitialValueBuffer = 512;
// The most a registry value holds in the standard format, and how often a value that grew
// between the size probe and the read is asked again.
constexpr DWORD kMaxValueBytes = 1 << 20;
constexpr int kMaxSizeProbes = 4;
constexpr DWORD kInstalledDriverFlags = DI_FLAGSEX_INSTALLEDDRIVER | DI_FLAGSEX_ALLOWEXCLUDEDDRVS;

template <std::size_t N>
std::string_view FixedText(const CHAR (&text)[N]) {
    return std::string_view(text, strnlen(text, N));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The C library's strtoul as it behaves on 32-bit Windows, where unsigned long has 32 bits:
// leading blanks and a sign are accepted, an overflow saturates, a minus sign negates modulo
// 2^32, and a field without digits is 0. Written out so both builds read the same numbers.
DWORD ToUnsigned32(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    if (overflow) return 0xFFFFFFFFu;
    const auto result = static_cast<DWORD>(value);
    return negative ? static_cast<DWORD>(0u - result) : result;
}

// "dddd-d-d" with one or two digits each for month and day.
bool IsYearFirst(std::string_view text) {
    const std::size_t first = text.find('-');
    const std::size_t last = text.rfind('-');
    if (first != 4 || last == first) return false;
    const std::size_t monthDigits = last - first - 1;
    const std::size_t dayDigits = text.size() - last - 1;
    if (monthDigits < 1 || monthDigits > 2 || dayDigits < 1 || dayDigits > 2) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != first && i != last && !IsDigit(text[i])) return false;
    return true;
}

ScopedRegKey OpenMachineKey(const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ScopedRegKey();
    return ScopedRegKey(key);
}

// A REG_SZ value of any length; `out` is left as it was when the value is missing or typed
// otherwise.
bool QueryString(HKEY key, const char* valueName, std::string& out) {
    // One spare zero byte past what the registry may fill keeps an unterminated value bounded.
    DWORD size = kInitialValueBuffer;
    std::vector<BYTE> buffer(size + 1, 0);
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, valueName, nullptr, &type, buffer.data(), &size);
    for (int probes = 1; rc == ERROR_MORE_DATA; ++probes) {
        // A size beyond what a registry value holds, or a value that keeps growing between the
        // calls, is refused rather than followed.
        if (probes > kMaxSizeProbes || size > kMaxValueBytes) return false;
        size = size > 0 ? size * 2 : kInitialValueBuffer;
        buffer.assign(size + 1, 0);
        rc = RegQueryValueExA(key, valueName, nullptr, &type, buffer.data(), &size);
    }
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;

    const auto* text = reinterpret_cast<const char*>(buffer.data());
    out.assign(text, strnlen(text, buffer.size()));
    return true;
}

// A REG_SZ value of an open key into a fixed buffer; the last byte is kept as a terminator.
bool QueryFixedString(HKEY key, const char* name, CHAR* buffer, DWORD capacity) {
    std::memset(buffer, 0, capacity);
    DWORD type = 0;
    DWORD size = capacity;
    const LONG rc =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    buffer[capacity - 1] = '\0';
    return rc == ERROR_SUCCESS && type == REG_SZ;
}

bool ReadDriverInfoDetail(HDEVINFO set, SP_DEVINFO_DATA* element, SP_DRVINFO_DATA_V2_A* driver,
                          SP_DRVINFO_DETAIL_DATA_A* detail) {
    *detail = SP_DRVINFO_DETAIL_DATA_A{};
    detail->cbSize = sizeof(SP_DRVINFO_DETAIL_DATA_A);
    // The detail record ends in a variable list of hardware IDs; a record without all of them is
    // still complete in the fixed part the callers read.
    if (SetupDiGetDriverInfoDetailA(set, element, driver, detail, sizeof(SP_DRVINFO_DETAIL_DATA_A),
                                    nullptr))
        return true;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// What the device's driver key says about the installed driver.
struct DriverKeyValues {
    CHAR provider[LINE_LEN];
    CHAR section[LINE_LEN];
    CHAR description[LINE_LEN];
    CHAR manufacturer[LINE_LEN];
};

bool ReadDriverKeyValues(HDEVINFO set, SP_DEVINFO_DATA* element, SP_DEVINSTALL_PARAMS_A& params,
                         DriverKeyValues& values) {
    {
        ScopedRegKey key(
            SetupDiOpenDevRegKey(set, element, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
        if (!key.IsValid()) return false;
        if (!QueryFixedString(key.Get(), "InfPath", params.DriverPath, sizeof params.DriverPath) ||
            !QueryFixedString(key.Get(), "ProviderName", values.provider, sizeof values.provider) ||
            !QueryFixedString(key.Get(), "InfSection", values.section, sizeof values.section) ||
            !QueryFixedString(key.Get(), "DriverDesc", values.description,
                              sizeof values.description))
            return false;
    }
    std::memset(values.manufacturer, 0, sizeof values.manufacturer);
    if (!SetupDiGetDeviceRegistryPropertyA(set, element, SPDRP_MFG, nullptr,
                                           reinterpret_cast<BYTE*>(values.manufacturer),
                                           sizeof values.manufacturer, nullptr))
        return false;
    return true;
}

bool IsInstalledDriver(HDEVINFO set, SP_DEVINFO_DATA* element, SP_DRVINFO_DATA_V2_A& driver,
                       const DriverKeyValues& values) {
    if (FixedText(driver.MfgName) != FixedText(values.manufacturer) ||
        FixedText(driver.ProviderName) != FixedText(values.provider))
        return false;
    SP_DRVINFO_DETAIL_DATA_A detail;
    if (!ReadDriverInfoDetail(set, element, &driver, &detail)) return false;
    return FixedText(detail.SectionName) == FixedText(values.section) &&
           FixedText(detail.DrvDescription) == FixedText(values.description);
}

// The platform would not build a list of the installed driver alone: build the list of the INF
// the driver key names and pick the entry that agrees with the driver key.
bool SelectInstalledDriverByHand(HDEVINFO set, SP_DEVINFO_DATA* element,
                                 SP_DEVINSTALL_PARAMS_A& params, SP_DRVINFO_DATA_V2_A& out) {
    params.FlagsEx &= ~kInstalledDriverFlags;
    DriverKeyValues values;
    if (!ReadDriverKeyValues(set, element, params, values)) return false;

    params.Flags |= DI_ENUMSINGLEINF;
    params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
    if (!SetupDiSetDeviceInstallParamsA(set, element, &params)) return false;
    if (!SetupDiBuildDriverInfoList(set, element, SPDIT_CLASSDRIVER)) return false;

    ScopedDriverInfoList list(set, element, SPDIT_CLASSDRIVER);
    for (DWORD index = 0; SetupDiEnumDriverInfoA(set, element, SPDIT_CLASSDRIVER, index, &out);
         ++index) {
        if (IsInstalledDriver(set, element, out, values)) {
            list.Keep();
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadRegistryString(const std::string& keyPath, const char* valueName, std::string& out) {
    const ScopedRegKey key = OpenMachineKey(keyPath);
    return key.IsValid() && QueryString(key.Get(), valueName, out);
}

std::string MakeClassKeyPath(const std::string& driverKey) {
    return kClassRootPath + driverKey;
}

bool ReadClassKeyValues(const std::string& driverKey, ClassKeyValues& out) {
    out = ClassKeyValues{};
    // One open for the four values: each value is still read on its own terms.
    const ScopedRegKey key = OpenMachineKey(MakeClassKeyPath(driverKey));
    if (!key.IsValid()) return false;
    QueryString(key.Get(), "DriverDesc", out.description);
    const bool haveDate = QueryString(key.Get(), "DriverDate", out.date);
    const bool haveVersion = QueryString(key.Get(), "DriverVersion", out.version);
    QueryString(key.Get(), "ProviderName", out.provider);
    return haveDate && haveVersion;
}

bool FindInstalledDriver(HDEVINFO set, SP_DEVINFO_DATA* element, DriverInfoBlock& block) {
    block.driver = SP_DRVINFO_DATA_V2_A{};
    block.driver.cbSize = sizeof(SP_DRVINFO_DATA_V2_A);
    if (!SelectInstalledDriver(set, element, block.driver)) return false;
    return ReadDriverInfoDetail(set, element, &block.driver, &block.detail);
}

bool SelectInstalledDriver(HDEVINFO set, SP_DEVINFO_DATA* element, SP_DRVINFO_DATA_V2_A& out) {
    out.cbSize = sizeof(SP_DRVINFO_DATA_V2_A);
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    if (!SetupDiGetDeviceInstallParamsA(set, element, &params)) return false;

    params.FlagsEx |= kInstalledDriverFlags;
    if (!SetupDiSetDeviceInstallParamsA(set, element, &params))
        return SelectInstalledDriverByHand(set, element, params, out);

    // With the flag the list holds the installed driver alone; it stays with the element until
    // the device set goes.
    if (!SetupDiBuildDriverInfoList(set, element, SPDIT_CLASSDRIVER)) return false;
    return SetupDiEnumDriverInfoA(set, element, SPDIT_CLASSDRIVER, 0, &out) != FALSE;
}

DWORDLONG ParseDriverVersion(const std::string& text) {
    DWORDLONG value = 0;
    std::string_view rest = text;
    for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        value += ToUnsigned32(rest.substr(0, dot));
        value <<= 16;
        rest.remove_prefix(dot + 1);
    }
    return value + ToUnsigned32(rest);
}

bool ParseDriverDate(const std::string& text, FILETIME& out) {
    out = FILETIME{};
    const std::string_view view = text;
    const std::size_t first = view.find('-');
    const std::size_t last = view.rfind('-');
    // Without a '-' the whole text stands for both month and year; with one, the day is empty.
    const std::string_view head = view.substr(0, first);
    const std::string_view middle =
        first == last ? std::string_view() : view.substr(first + 1, last - first - 1);
    const std::string_view tail = last == std::string_view::npos ? view : view.substr(last + 1);

    SYSTEMTIME time{};
    if (IsYearFirst(view)) {
        time.wYear = static_cast<WORD>(ToUnsigned32(head));
        time.wMonth = static_cast<WORD>(ToUnsigned32(middle));
        time.wDay = static_cast<WORD>(ToUnsigned32(tail));
    } else {
        time.wMonth = static_cast<WORD>(ToUnsigned32(head));
        time.wDay = static_cast<WORD>(ToUnsigned32(middle));
        time.wYear = static_cast<WORD>(ToUnsigned32(tail));
    }
    FILETIME converted{};
    if (!SystemTimeToFileTime(&time, &converted)) return false;
    out = converted;
    return true;
}
