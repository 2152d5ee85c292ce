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
// Removes the class's key and its program identifier's, when that is this class's: it names this
// class, or a registration cut off before naming any class left it.
bool UnregisterServerClass(const ClassRegistration& entry);

// Registers the type library embedded in the module at `modulePath`.
HRESULT RegisterModuleTypeLib(const std::string& modulePath);
// Removes what a type library registration cut off part way leaves and the platform's own
// unregistration does not find: the version's key, and the library's key once it has no other
// version. True when they are gone afterwards.
bool RemoveTypeLibKeys(REFGUID libid, WORD major, WORD minor);
// Removes an interface's key when it belongs to the library `libid` or to no library yet (a
// registration cut off before it wrote the interface's library); true when no key of ours is left.
bool UnregisterInterface(REFIID iid, REFGUID libid);

// Deletes a key with everything below it; true when it is gone afterwards.
bool DeleteKeyTree(HKEY parent, const std::string& subKey);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty when the platform cannot format it.
std::string GuidString(REFGUID guid);

}  // namespace com
