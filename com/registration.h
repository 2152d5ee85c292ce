// Self-registration: the keys a module writes for its classes and its type library under
// HKEY_CLASSES_ROOT, and their removal.
#pragma once

#include <string>

#include "platform/win32.h"

namespace com {

struct ClassRegistration {
    const CLSID* clsid = nullptr;
    const char* progId = nullptr;  // null: the class is registered without one
    const char* typeName = nullptr;
    // A control also gets Control, ToolboxBitmap32, MiscStatus, TypeLib and Version.
    bool control = false;
    DWORD miscStatus = 0;
    int toolboxBitmap = 0;
    const GUID* typeLib = nullptr;
    const char* version = nullptr;
};

// Writes the class's keys for the server at `modulePath` (apartment threaded); false when a key
// cannot be written.
bool RegisterServerClass(const ClassRegistration& entry, const std::string& modulePath);
// Removes the class's key and its program identifier's, when that names this class.
bool UnregisterServerClass(const ClassRegistration& entry);

// Registers the type library embedded in the module at `modulePath`.
HRESULT RegisterModuleTypeLib(const std::string& modulePath);

// Deletes a key with everything below it; true when it is gone afterwards.
bool DeleteKeyTree(HKEY parent, const std::string& subKey);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string GuidString(REFGUID guid);

}  // namespace com
