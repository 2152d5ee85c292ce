#include "com/registration.h"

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

std::string ReadDefault(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    char buffer[256] = {};
    DWORD size = sizeof buffer - 1;
    const LONG status =
        RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(buffer) : std::string();
}

bool KeyExists(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace

std::string GuidString(REFGUID guid) {
    OLECHAR text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0) return {};
    return AnsiFromWide(text, 38);
}

bool DeleteKeyTree(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ | DELETE, &key) != ERROR_SUCCESS)
        return true;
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
    if (modulePath.empty()) return false;
    const std::string clsid = GuidString(*entry.clsid);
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
        ok = SetDefault(classKey + "\\Control", "") &&
             SetDefault(classKey + "\\ToolboxBitmap32",
                        modulePath + ", " + std::to_string(entry.toolboxBitmap)) &&
             SetDefault(classKey + "\\MiscStatus", "0") &&
             SetDefault(classKey + "\\MiscStatus\\1", std::to_string(entry.miscStatus)) &&
             SetDefault(classKey + "\\TypeLib", GuidString(*entry.typeLib)) &&
             SetDefault(classKey + "\\Version", entry.version);
    }
    return ok;
}

bool UnregisterServerClass(const ClassRegistration& entry) {
    const std::string clsid = GuidString(*entry.clsid);
    bool ok = DeleteKeyTree(HKEY_CLASSES_ROOT, "CLSID\\" + clsid);
    // A program identifier that another server has taken over since stays.
    if (entry.progId != nullptr && ReadDefault(std::string(entry.progId) + "\\CLSID") == clsid)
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

}  // namespace com
