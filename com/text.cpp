#include "com/text.h"

namespace com {

std::u16string WideFromAnsi(const std::string& ansi) {
    if (ansi.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    if (size <= 0) return {};
    std::u16string wide(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                        reinterpret_cast<OLECHAR*>(wide.data()), size);
    return wide;
}

BSTR AllocBstr(const std::u16string& text) {
    return SysAllocStringLen(Wide(text.c_str()), static_cast<UINT>(text.size()));
}

BSTR AllocBstr(const std::string& ansi) {
    return AllocBstr(WideFromAnsi(ansi));
}

std::string AnsiFromWide(const OLECHAR* text, std::size_t length) {
    if (text == nullptr || length == 0) return {};
    const int chars = static_cast<int>(length);
    const int size = WideCharToMultiByte(CP_ACP, 0, text, chars, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, chars, ansi.data(), size, nullptr, nullptr);
    return ansi;
}

std::string AnsiFromBstr(BSTR text) {
    return AnsiFromWide(text, SysStringLen(text));
}

}  // namespace com
