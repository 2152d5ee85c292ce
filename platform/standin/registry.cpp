/*
 * Emulates the registry API over the simulated machine's registry. That registry is a map from
 * full key paths such as "HKLM\\Software\\X" to each key's named values. The three predefined root
 * handles are resolved on the spot. Every other handle comes from NewHandle, which records the
 * key's path and effective rights in one table shared by the whole process and guarded by its
 * mutex. Most calls follow the same order: a planned fault, then Resolve, then PathOf to build the
 * target path, then the check and the change inside sim::WithMachine. A key counts as existing
 * when it is listed or when a listed key lies below it, so parent keys need no entries of their
 * own. Below HKEY_CLASSES_ROOT the user's classes take precedence over the machine's.
 */
#include "platform/standin/registry.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/machine/current.h"
#include "platform/standin/faults.h"

namespace {

// What a handle stands for. Resolve returns it by value, so a caller works on a copy that the
// table cannot change under it.
struct OpenKey {
    std::string path;  // full path with its root: "HKLM\\SYSTEM\\..."
    // Rights after EffectiveAccess. Each value call tests its own bit here, for example
    // KEY_SET_VALUE before a write. Predefined handles carry KEY_ALL_ACCESS.
    REGSAM access = 0;
    // Marks the three root handles. Closing them does nothing, they count as existing even with an
    // empty registry, and neither they nor an empty subkey below them can be deleted.
    bool predefined = false;
    bool classesRoot = false;  // HKEY_CLASSES_ROOT itself: subkeys come from the merged view
};

constexpr const char* kMachineClasses = "HKLM\\Software\\Classes";
constexpr const char* kUserClasses = "HKCU\\Software\\Classes";

// The handles issued so far. A closed handle is erased from the map, and its number is never
// issued again because next only grows.
struct KeyTable {
    std::mutex lock;
    // Keyed by the handle value. Only NewHandle inserts and only RegCloseKey erases.
    std::map<HKEY, OpenKey> open;
    // Far above the kernel handle range, so a key handle never names a kernel object.
    std::uintptr_t next = 0x40000000;
};

using sim::EqualNoCase;
using sim::StartsWithNoCase;

// A function-local static, so the table is built on first use and every caller shares it.
KeyTable& Keys() {
    static KeyTable table;
    return table;
}

// Only the bare root names qualify. The classes root "HKLM\\Software\\Classes" is not a root here
// and is protected through the predefined flag instead.
bool IsRoot(const std::string& path) {
    return EqualNoCase(path, "HKLM") || EqualNoCase(path, "HKCU");
}

// Generic rights stand for the key-specific sets they map to.
REGSAM EffectiveAccess(REGSAM desired) {
    // The requested bits are kept and the mapped sets are added on top. For example, GENERIC_READ
    // alone gains KEY_READ, which includes KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS but not
    // KEY_SET_VALUE.
    REGSAM access = desired;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
    if (desired & GENERIC_READ) access |= KEY_READ;
    if (desired & GENERIC_WRITE) access |= KEY_WRITE;
    return access;
}

// Resolves a root handle without touching the table. HKEY_CLASSES_ROOT opens at the machine's
// classes path with classesRoot set, so PathOf merges in the user's classes.
std::optional<OpenKey> Predefined(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return OpenKey{"HKLM", KEY_ALL_ACCESS, true};
    if (key == HKEY_CURRENT_USER) return OpenKey{"HKCU", KEY_ALL_ACCESS, true};
    if (key == HKEY_CLASSES_ROOT) return OpenKey{kMachineClasses, KEY_ALL_ACCESS, true, true};
    return std::nullopt;
}

// The table lock is released before callers enter WithMachine, so the two locks are never held
// together here.
std::optional<OpenKey> Resolve(HKEY key) {
    if (auto predefined = Predefined(key)) return predefined;
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(key);
    if (it == t.open.end()) return std::nullopt;
    return it->second;
}

// Does not check that the key exists. Each caller confirms that first. Handles step by 4 from
// next.
HKEY NewHandle(const std::string& path, REGSAM access) {
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> guard(t.lock);
    HKEY key = reinterpret_cast<HKEY>(t.next);
    t.next += 4;
    t.open[key] = OpenKey{path, EffectiveAccess(access), false};
    return key;
}

// Trailing backslashes are dropped. A null or empty subKey gives base itself, which is how an
// empty subkey reopens the same key. For example, Join("HKCU", "Software\\") gives
// "HKCU\\Software".
std::string Join(const std::string& base, LPCSTR subKey) {
    std::string sub = subKey ? subKey : "";
    while (!sub.empty() && sub.back() == '\\') sub.pop_back();
    return sub.empty() ? base : base + "\\" + sub;
}

// Example: for "HKLM\\A", the first entry at or after "HKLM\\A\\" is tested. "HKLM\\A\\B" means
// yes, while "HKLM\\AB" falls outside the prefix.
bool HasSubkeys(const sim::Registry& registry, const std::string& path) {
    // Keys below `path` sort together right after "path\".
    std::string prefix = path + "\\";
    auto it = registry.lower_bound(prefix);
    return it != registry.end() && StartsWithNoCase(it->first, prefix);
}

// A key exists when it is listed or when a listed key lies below it.
bool KeyExists(const sim::Registry& registry, const std::string& path) {
    // Roots always exist, so a lookup against an empty registry still finds HKLM and HKCU.
    return IsRoot(path) || registry.count(path) > 0 || HasSubkeys(registry, path);
}

// A predefined key always exists; an opened one may have been deleted since.
bool StillExists(const sim::Registry& registry, const OpenKey& key) {
    return key.predefined || KeyExists(registry, key.path);
}

// A subkey of `base`. Below HKEY_CLASSES_ROOT a key the user's classes hold wins over the
// machine's, and a key neither holds is made among the machine's, as for an administrator.
std::string PathOf(const OpenKey& base, LPCSTR subKey) {
    // When subKey is empty, machinePath equals base.path, and the classes root itself stays on the
    // machine side. Example: ".txt" under HKCR becomes "HKCU\\Software\\Classes\\.txt" when that
    // key exists, else "HKLM\\Software\\Classes\\.txt".
    const std::string machinePath = Join(base.path, subKey);
    if (!base.classesRoot || machinePath == base.path) return machinePath;
    const std::string userPath = Join(kUserClasses, subKey);
    const bool inUser =
        sim::WithMachine([&](sim::Machine& m) { return KeyExists(m.registry, userPath); });
    return inUser ? userPath : machinePath;
}

// A null name selects the key's default value, stored under the empty name.
std::string ValueName(LPCSTR name) {
    return name ? name : "";
}

}  // namespace

namespace standin {

// Takes the path as given, with no joining or classes merge, and checks no planned fault. The
// handle's rights go through EffectiveAccess like any other.
LONG OpenKeyByPath(const std::string& fullPath, REGSAM access, HKEY* key) {
    bool exists =
        sim::WithMachine([&](sim::Machine& m) { return KeyExists(m.registry, fullPath); });
    if (!exists) return ERROR_FILE_NOT_FOUND;
    *key = NewHandle(fullPath, access);
    return ERROR_SUCCESS;
}

}  // namespace standin

// The options argument is ignored. A planned fault is checked before any argument, so it can fail
// even a call with a null result.
LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<LSTATUS>(fault->error);
    }
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // A handle that is unknown or already closed yields ERROR_INVALID_HANDLE before any path is
    // built.
    auto base = Resolve(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::string path = PathOf(*base, subKey);
    LONG status = sim::WithMachine([&](sim::Machine& m) -> LONG {
        // A base handle whose key has been deleted since it was opened reports ERROR_KEY_DELETED,
        // even when the target path would exist.
        if (!StillExists(m.registry, *base)) return ERROR_KEY_DELETED;
        return KeyExists(m.registry, path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    // A handle is issued only on success. On failure *result stays null.
    if (status == ERROR_SUCCESS) *result = NewHandle(path, desired);
    return status;
}

// The class, options and security arguments are ignored. A null subKey is rejected here, unlike
// RegOpenKeyExA, which accepts it.
LSTATUS WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired,
                               const LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<LSTATUS>(fault->error);
    }
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = Resolve(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::string path = PathOf(*base, subKey);
    DWORD outcome = 0;
    LONG status = sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!StillExists(m.registry, *base)) return ERROR_KEY_DELETED;
        // An empty subkey under HKCR lands on the machine classes path. That path may have no
        // entry, but it is treated as existing and is not inserted.
        if (KeyExists(m.registry, path) || (base->predefined && path == base->path)) {
            outcome = REG_OPENED_EXISTING_KEY;
        } else {
            // Inserts an empty value map. Missing parents need no entries, because KeyExists
            // counts any key below them.
            m.registry[path];
            outcome = REG_CREATED_NEW_KEY;
        }
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    *result = NewHandle(path, desired);
    // The disposition is written only on success, with REG_CREATED_NEW_KEY or
    // REG_OPENED_EXISTING_KEY.
    if (disposition) *disposition = outcome;
    return ERROR_SUCCESS;
}

// No planned fault applies here. Closing the same handle twice gives ERROR_INVALID_HANDLE the
// second time.
LSTATUS WINAPI RegCloseKey(HKEY key) {
    if (Predefined(key)) return ERROR_SUCCESS;
    KeyTable& t = Keys();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.open.erase(key) > 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Rights are checked before arguments. A null data pointer turns the call into a size query.
static LSTATUS AnswerRegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type,
                                      LPBYTE data, LPDWORD dataSize) {
    auto open = Resolve(key);
    if (!open) return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    return sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!StillExists(m.registry, *open)) return ERROR_KEY_DELETED;
        auto values = m.registry.find(open->path);
        // A key that exists only because of a descendant has no value map, so every value in it
        // reports not found.
        if (values == m.registry.end()) return ERROR_FILE_NOT_FOUND;
        auto value = values->second.find(ValueName(valueName));
        if (value == values->second.end()) return ERROR_FILE_NOT_FOUND;

        const sim::RegistryValue& v = value->second;
        const DWORD size = static_cast<DWORD>(v.data.size());
        if (type) *type = v.type;
        if (data == nullptr) {
            if (dataSize) *dataSize = size;
            return ERROR_SUCCESS;
        }
        // Example: for a 6-byte value and *dataSize of 4, *dataSize becomes 6, nothing is copied,
        // and the call returns ERROR_MORE_DATA.
        if (*dataSize < size) {
            *dataSize = size;
            return ERROR_MORE_DATA;
        }
        if (size) std::memcpy(data, v.data.data(), size);
        *dataSize = size;
        return ERROR_SUCCESS;
    });
}

// A planned fault fails the call, or changes only the size a usual answer reports.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                                LPBYTE data, LPDWORD dataSize) {
    // Any other fault returns its error at once, after writing its planned size to *dataSize when
    // it carries one.
    const auto fault = standin::PlannedFault(__func__);
    if (fault && !standin::ChangesSizeOnly(fault)) {
        if (dataSize != nullptr && fault->size) *dataSize = *fault->size;
        return static_cast<LSTATUS>(fault->error);
    }
    // A size-only fault still runs the real query. ReportFaultSize then gets the fault and
    // dataSize after the answer is formed.
    const LSTATUS answer = AnswerRegQueryValueExA(key, valueName, reserved, type, data, dataSize);
    standin::ReportFaultSize(fault, dataSize);
    return answer;
}

LSTATUS WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                              DWORD dataSize) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<LSTATUS>(fault->error);
    }
    auto open = Resolve(key);
    if (!open) return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // A null pointer is allowed only with a zero size, which stores an empty value.
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    return sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!StillExists(m.registry, *open)) return ERROR_KEY_DELETED;
        sim::RegistryValue value;
        value.type = type;
        if (dataSize) value.data.assign(data, data + dataSize);
        // The whole value is replaced, and the type is stored as given. operator[] also creates
        // the key's entry when the key existed only through a descendant.
        m.registry[open->path][ValueName(valueName)] = std::move(value);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<LSTATUS>(fault->error);
    }
    auto open = Resolve(key);
    if (!open) return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!StillExists(m.registry, *open)) return ERROR_KEY_DELETED;
        auto values = m.registry.find(open->path);
        if (values == m.registry.end()) return ERROR_FILE_NOT_FOUND;
        // Deleting a missing value, or a value in a key without an entry, reports
        // ERROR_FILE_NOT_FOUND.
        return values->second.erase(ValueName(valueName)) > 0 ? ERROR_SUCCESS
                                                              : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    if (auto fault = standin::PlannedFault(__func__)) {
        return static_cast<LSTATUS>(fault->error);
    }
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    auto base = Resolve(key);
    if (!base) return ERROR_INVALID_HANDLE;
    std::string path = PathOf(*base, subKey);
    // Deleting a root or the predefined key itself, as with an empty subkey under HKCR, is refused
    // before the registry is consulted.
    if (IsRoot(path) || (base->predefined && path == base->path)) return ERROR_ACCESS_DENIED;
    return sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!KeyExists(m.registry, path)) return ERROR_FILE_NOT_FOUND;
        // Only a leaf can go. A key with any listed descendant gives ERROR_ACCESS_DENIED.
        if (HasSubkeys(m.registry, path)) return ERROR_ACCESS_DENIED;
        m.registry.erase(path);
        // The parent may have existed only through this key; it outlives its child.
        std::string parent = path.substr(0, path.rfind('\\'));
        if (!IsRoot(parent)) m.registry[parent];
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD,
                             LPSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
    if (auto fault = standin::PlannedFault(__func__)) {
        // A fault may carry a planned size, which is written to *nameLength before its error is
        // returned.
        if (nameLength != nullptr && fault->size) *nameLength = *fault->size;
        return static_cast<LSTATUS>(fault->error);
    }
    auto open = Resolve(key);
    if (!open) return ERROR_INVALID_HANDLE;
    if (!(open->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
    std::optional<std::string> child;
    LONG status = sim::WithMachine([&](sim::Machine& m) -> LONG {
        if (!StillExists(m.registry, *open)) return ERROR_KEY_DELETED;
        const std::string prefix = open->path + "\\";
        // Immediate child names are collected once each, in case-insensitive order. Example:
        // "P\\A\\x", "P\\A\\y" and "P\\b" give {A, b}, and index 1 is "b".
        std::set<std::string, sim::NoCaseLess> children;
        for (auto it = m.registry.lower_bound(prefix);
             it != m.registry.end() && StartsWithNoCase(it->first, prefix); ++it) {
            std::string rest = it->first.substr(prefix.size());
            children.insert(rest.substr(0, rest.find('\\')));
        }
        // The list is rebuilt on every call, so a key added or deleted between calls shifts the
        // indices that follow.
        if (index >= children.size()) return ERROR_NO_MORE_ITEMS;
        child = *std::next(children.begin(), index);
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS) return status;
    // *nameLength counts characters including the terminator on input, and excluding it on
    // success. It is left unchanged on ERROR_MORE_DATA.
    if (child->size() + 1 > *nameLength) return ERROR_MORE_DATA;
    std::memcpy(name, child->c_str(), child->size() + 1);
    *nameLength = static_cast<DWORD>(child->size());
    // The class is always empty and the write time is zero.
    if (keyClass && classLength && *classLength > 0) *keyClass = '\0';
    if (classLength) *classLength = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return ERROR_SUCCESS;
}
