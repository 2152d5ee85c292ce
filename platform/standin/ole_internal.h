// What the component-runtime files of the stand-in share.
#pragma once

#include <optional>
#include <string>

#include "platform/standin/ole.h"

namespace standin {

// UTF-16 and the machine's ANSI code page, both ways; empty on an empty or unconvertible text.
std::string NarrowText(LPCOLESTR text);
std::u16string WideText(const std::string& text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string GuidText(REFGUID guid);
bool ApartmentEntered();

}  // namespace standin
