// Texts at the automation boundary: the parts' 8-bit texts are in the thread's ANSI code page,
// automation strings are UTF-16. UTF-16 literals are written as char16_t and handed to the
// platform as its wide character type, which has the same size on both platforms.
#pragma once

#include <string>

#include "platform/win32.h"

namespace com {

inline const OLECHAR* Wide(const char16_t* text) {
    static_assert(sizeof(OLECHAR) == sizeof(char16_t));
    return reinterpret_cast<const OLECHAR*>(text);
}

// The whole text (by its length) as an automation string; null only when allocation failed.
BSTR AllocBstr(const std::string& ansi);
BSTR AllocBstr(const std::u16string& text);
// An automation string in the ANSI code page; characters it cannot hold become '?'.
std::string AnsiFromWide(const OLECHAR* text, std::size_t length);
std::string AnsiFromBstr(BSTR text);
std::u16string WideFromAnsi(const std::string& ansi);

}  // namespace com
