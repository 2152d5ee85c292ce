// The component runtime's text conversions and apartment state, which the type-library objects
// build on too.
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
