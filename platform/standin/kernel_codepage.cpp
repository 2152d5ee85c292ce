#include <cstring>
#include <string>

#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Decodes one UTF-8 sequence at `s` (n bytes left); returns its length, or 0 when malformed
// (overlong forms, surrogates and values past U+10FFFF included).
int DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& out) {
    unsigned char lead = s[0];
    int length;
    char32_t minimum;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, out = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, out = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, out = lead & 0x07;
    } else {
        return 0;
    }
    if (n < static_cast<std::size_t>(length)) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        out = (out << 6) | (s[i] & 0x3F);
    }
    if (out < minimum || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return length;
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Copies a converted text out under the measure-first rule: a zero capacity asks for the size.
template <class Char>
int Deliver(const std::basic_string<Char>& converted, Char* out, int capacity) {
    int size = static_cast<int>(converted.size());
    if (capacity == 0) return size;
    if (size > capacity) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
    return size;
}

}  // namespace

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte,
                               LPWSTR wideCharStr, int cchWideChar) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return 0;
    }
    if (!IsUtf8CodePage(codePage) || multiByteStr == nullptr || cbMultiByte == 0 ||
        cbMultiByte < -1 || cchWideChar < 0 || (wideCharStr == nullptr && cchWideChar != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    // -1 means "up to and including the terminating NUL".
    std::size_t length =
        cbMultiByte == -1 ? std::strlen(multiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    const auto* bytes = reinterpret_cast<const unsigned char*>(multiByteStr);

    std::u16string converted;
    for (std::size_t i = 0; i < length;) {
        char32_t c;
        int used = DecodeUtf8(bytes + i, length - i, c);
        if (used == 0) {
            if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            c = kReplacement;
            used = 1;
        }
        AppendUtf16(converted, c);
        i += static_cast<std::size_t>(used);
    }
    return Deliver(converted, wideCharStr, cchWideChar);
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar,
                               LPSTR multiByteStr, int cbMultiByte, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return 0;
    }
    if (!IsUtf8CodePage(codePage) || wideCharStr == nullptr || cchWideChar == 0 ||
        cchWideChar < -1 || cbMultiByte < 0 || (multiByteStr == nullptr && cbMultiByte != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    // UTF-8 has no default character: the platform refuses one for that code page.
    if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    std::size_t length = 0;
    if (cchWideChar == -1) {
        while (wideCharStr[length] != 0) ++length;
        ++length;
    } else {
        length = static_cast<std::size_t>(cchWideChar);
    }

    std::string converted;
    bool replaced = false;
    for (std::size_t i = 0; i < length; ++i) {
        char32_t c = wideCharStr[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wideCharStr[i + 1] >= 0xDC00 &&
            wideCharStr[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wideCharStr[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (flags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
            c = kReplacement;
            replaced = true;
        }
        AppendUtf8(converted, c);
    }
    if (usedDefaultChar != nullptr) *usedDefaultChar = replaced ? TRUE : FALSE;
    return Deliver(converted, multiByteStr, cbMultiByte);
}
