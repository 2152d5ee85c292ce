// The component runtime: apartments, class objects of in-process servers found through HKCR, and
// program identifiers.
#include <optional>
#include <string>

#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"
#include "platform/standin/ole.h"
#include "platform/standin/ole_runtime.h"
#include "platform/standin/registry.h"

namespace {

struct Apartment {
    int initialisations = 0;
    DWORD model = 0;
};

thread_local Apartment apartment;

using GetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*);

// The default value of an HKCR key, or nullopt when the key or the value is missing.
std::optional<std::string> ClassesRootDefault(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[1024];
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    const LONG status =
        RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
    buffer[size] = '\0';
    return std::string(buffer);
}

}  // namespace

namespace standin {

std::string NarrowText(LPCOLESTR text) {
    if (text == nullptr || *text == 0) return {};
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::u16string WideText(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::u16string out(static_cast<std::size_t>(size), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string GuidText(REFGUID guid) {
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return std::string(text, text + 38);
}

bool ApartmentEntered() {
    return apartment.initialisations > 0;
}

}  // namespace standin

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD coInit) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (apartment.initialisations > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.initialisations;
        return S_FALSE;
    }
    apartment.initialisations = 1;
    apartment.model = model;
    return S_OK;
}

void WINAPI CoUninitialize() {
    if (apartment.initialisations > 0) --apartment.initialisations;
}

HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid,
                                LPVOID* object) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (!standin::ApartmentEntered()) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    const std::string classKey = "CLSID\\" + standin::GuidText(clsid);
    if (!ClassesRootDefault(classKey) && !ClassesRootDefault(classKey + "\\InprocServer32"))
        return REGDB_E_CLASSNOTREG;
    const auto server = ClassesRootDefault(classKey + "\\InprocServer32");
    if (!server) return REGDB_E_CLASSNOTREG;
    HMODULE module = LoadLibraryA(server->c_str());
    if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    // Exports are handed out as FARPROC; the export's own type is restored through void(*)().
    auto getClassObject = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (getClassObject == nullptr) return CO_E_ERRORINDLL;
    return getClassObject(clsid, riid, object);
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                LPVOID* object) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return hr;
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (progId == nullptr || clsid == nullptr) return E_INVALIDARG;
    const std::string name = standin::NarrowText(progId);
    const auto text = name.empty() ? std::nullopt : ClassesRootDefault(name + "\\CLSID");
    if (!text) return CO_E_CLASSSTRING;
    const std::u16string wide(text->begin(), text->end());
    return CLSIDFromString(wide.c_str(), clsid);
}
