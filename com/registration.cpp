#include "com/registration.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "com/text.h"

namespace com {
namespace {

bool SetValue(const std::string& subKey, const char* name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status =
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool SetDefault(const std::string& subKey, const std::string& value) {
    return SetValue(subKey, nullptr, value);
}

// The key's default value; nothing when the key or its value cannot be read.
std::optional<std::string> ReadDefault(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    const LONG status =
        RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::string(buffer);
}

bool KeyExists(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A program identifier is the class's when its CLSID names the class, or when a registration was
// cut off before writing the CLSID: then its name is empty or the class's own. One that another
// server has taken over since stays.
bool ProgIdIsOurs(const ClassRegistration& entry, const std::string& clsid) {
    const std::string progId = entry.progId;
    const std::optional<std::string> named = ReadDefault(progId + "\\CLSID");
    if (named && !named->empty()) return *named == clsid;
    const std::optional<std::string> name = ReadDefault(progId);
    return !name || name->empty() || *name == entry.typeName;
}

// Type library versions are written in hexadecimal ("1.0", "a.1f").
std::string VersionKey(const std::string& libKey, WORD major, WORD minor) {
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", major, minor);
    return libKey + "\\" + version;
}

// False only when the key is sure to have no subkey: a key that cannot be read may have some.
bool MayHaveSubkeys(const std::string& subKey) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) return opened != ERROR_FILE_NOT_FOUND;
    char name[256];
    DWORD length = sizeof name;
    const LONG status = RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return status != ERROR_NO_MORE_ITEMS;
}

}  // namespace

std::string GuidString(REFGUID guid) {
    OLECHAR text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0) return {};
    // The text is hexadecimal digits, dashes and braces: narrowed as it is, with no code page
    // conversion that could fail and leave an empty name for a key path.
    std::string narrow;
    for (int i = 0; i < 38; ++i) narrow.push_back(static_cast<char>(text[i]));
    return narrow;
}

bool DeleteKeyTree(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ | DELETE, &key);
    // Only a key that is not there is gone; one that cannot be opened is still there.
    if (opened != ERROR_SUCCESS) return opened == ERROR_FILE_NOT_FOUND;
    // Subkeys first: the platform refuses to delete a key that still has any.
    std::vector<std::string> children;
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        children.emplace_back(name, length);
    }
    bool ok = true;
    for (const std::string& child : children) ok = DeleteKeyTree(key, child) && ok;
    RegCloseKey(key);
    return RegDeleteKeyA(parent, subKey.c_str()) == ERROR_SUCCESS && ok;
}

bool RegisterServerClass(const ClassRegistration& entry, const std::string& modulePath) {
    const std::string clsid = GuidString(*entry.clsid);
    if (modulePath.empty() || clsid.empty()) return false;
    const std::string classKey = "CLSID\\" + clsid;
    bool ok = SetDefault(classKey, entry.typeName) &&
              SetDefault(classKey + "\\InprocServer32", modulePath) &&
              SetValue(classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
    if (ok && entry.progId != nullptr) {
        ok = SetDefault(entry.progId, entry.typeName) &&
             SetDefault(std::string(entry.progId) + "\\CLSID", clsid) &&
             SetDefault(classKey + "\\ProgID", entry.progId);
    }
    if (ok && entry.control) {
        const std::string typeLib = GuidString(*entry.typeLib);
        ok = !typeLib.empty() && SetDefault(classKey + "\\Control", "") &&
             SetDefault(classKey + "\\ToolboxBitmap32",
                        modulePath + ", " + std::to_string(entry.toolboxBitmap)) &&
             SetDefault(classKey + "\\MiscStatus", "0") &&
             SetDefault(classKey + "\\MiscStatus\\1", std::to_string(entry.miscStatus)) &&
             SetDefault(classKey + "\\TypeLib", typeLib) &&
             SetDefault(classKey + "\\Version", entry.version);
    }
    return ok;
}

bool UnregisterServerClass(const ClassRegistration& entry) {
    const std::string clsid = GuidString(*entry.clsid);
    // Without the class's name the path would be the whole CLSID key.
    if (clsid.empty()) return false;
    bool ok = DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    if (entry.progId != nullptr && ProgIdIsOurs(entry, clsid))
        ok = DeleteKeyTree(HKEY_CLASSES_ROOT, entry.progId) && ok;
    return ok && !KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
}

HRESULT RegisterModuleTypeLib(const std::string& modulePath) {
    const std::u16string path = WideFromAnsi(modulePath);
    if (path.empty()) return E_FAIL;
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(Wide(path.c_str()), &library);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(library, const_cast<OLECHAR*>(Wide(path.c_str())), nullptr);
    library->Release();
    return hr;
}

bool RemoveTypeLibKeys(REFGUID libid, WORD major, WORD minor) {
    const std::string lib = GuidString(libid);
    if (lib.empty()) return false;
    const std::string libKey = "TypeLib\\" + lib;
    bool ok = DeleteKeyTree(HKEY_CLASSES_ROOT, VersionKey(libKey, major, minor));
    if (ok && !MayHaveSubkeys(libKey)) ok = DeleteKeyTree(HKEY_CLASSES_ROOT, libKey);
    return ok;
}

bool UnregisterInterface(REFIID iid, REFGUID libid) {
    const std::string interfaceId = GuidString(iid);
    const std::string lib = GuidString(libid);
    if (interfaceId.empty() || lib.empty()) return false;
    const std::string key = "Interface\\" + interfaceId;
    const std::optional<std::string> owner = ReadDefault(key + "\\TypeLib");
    if (owner && !owner->empty() && *owner != lib) return true;  // another library's now
    return DeleteKeyTree(HKEY_CLASSES_ROOT, key);
}

}  // namespace com
