#include "support/text.h"

#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace support {

char ToUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char ToLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToUpperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = ToUpperAscii(c);
    return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

int CompareNoCase(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes after folding, so bytes above 0x7F sort after ASCII.
        int x = static_cast<unsigned char>(ToLowerAscii(a[i]));
        int y = static_cast<unsigned char>(ToLowerAscii(b[i]));
        if (x != y) return x - y;
        if (x == 0) return 0;
    }
    return 0;
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at)
        if (EqualsNoCase(text.substr(at, needle.size()), needle)) return at;
    return std::string_view::npos;
}

std::vector<std::string> SplitMultiString(const char* buffer, std::size_t size) {
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at < size && buffer[at] != '\0') {
        const std::size_t length = strnlen(buffer + at, size - at);
        list.emplace_back(buffer + at, length);
        at += length + 1;
    }
    return list;
}

std::string FormatDate(int year, int month, int day) {
    char text[40];
    std::snprintf(text, sizeof(text), "%d-%d-%d", year, month, day);
    return text;
}

std::string AnsiText(const char16_t* text) {
    static_assert(sizeof(WCHAR) == sizeof(char16_t));
    const auto* wide = reinterpret_cast<const WCHAR*>(text);
    const int chars = static_cast<int>(std::char_traits<char16_t>::length(text));
    if (chars == 0) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, chars, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, chars, ansi.data(), size, nullptr, nullptr);
    return ansi;
}

}  // namespace support
