// Type libraries: the objects that answer a linked module's embedded library, and the keys
// RegisterTypeLib writes under HKCR\TypeLib and HKCR\Interface.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"
#include "platform/standin/kernel_module.h"
#include "platform/standin/ole.h"
#include "platform/standin/ole_runtime.h"
#include "platform/standin/registry.h"

namespace {

// The automation marshaller that every dispatch interface of a library is registered with.
constexpr const char* kDispatchProxyStub = "{00020420-0000-0000-C000-000000000046}";

HRESULT CopyOut(const std::u16string& text, BSTR* out) {
    if (out == nullptr) return S_OK;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

bool EqualNoCase(const std::u16string& a, LPCOLESTR b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
        if (b[i] == 0 || fold(a[i]) != fold(b[i])) return false;
    }
    return b[i] == 0;
}

template <class Interface>
class Counted : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == Iid()) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Counted() = default;
    virtual const IID& Iid() const = 0;

private:
    std::atomic<ULONG> references_{1};
};

class TypeInfoObject final : public Counted<ITypeInfo> {
public:
    TypeInfoObject(std::shared_ptr<const standin::TypeLibData> library, std::size_t index)
        : library_(std::move(library)), type_(library_->types[index]) {}

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        for (const auto& member : type_.members) {
            if (EqualNoCase(member.name, names[0])) {
                ids[0] = member.id;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT STDMETHODCALLTYPE GetDocumentation(MEMBERID memid, BSTR* name, BSTR* docString,
                                               DWORD* helpContext, BSTR* helpFile) override {
        const std::u16string* memberName = &type_.name;
        const std::u16string* help = &type_.help;
        if (memid != DISPID_UNKNOWN) {
            memberName = nullptr;
            for (const auto& member : type_.members)
                if (member.id == memid) memberName = &member.name, help = &member.help;
            if (memberName == nullptr) return TYPE_E_ELEMENTNOTFOUND;
        }
        if (helpContext) *helpContext = 0;
        HRESULT hr = CopyOut(*memberName, name);
        if (SUCCEEDED(hr)) hr = CopyOut(*help, docString);
        if (SUCCEEDED(hr)) hr = CopyOut(library_->helpFile, helpFile);
        return hr;
    }

private:
    const IID& Iid() const override { return IID_ITypeInfo; }

    std::shared_ptr<const standin::TypeLibData> library_;
    const standin::TypeInfoData& type_;
};

}  // namespace

namespace standin {

class TypeLibObject final : public Counted<ITypeLib> {
public:
    explicit TypeLibObject(std::shared_ptr<const TypeLibData> data) : data_(std::move(data)) {}

    UINT STDMETHODCALLTYPE GetTypeInfoCount() override {
        return static_cast<UINT>(data_->types.size());
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (info == nullptr) return E_INVALIDARG;
        *info = nullptr;
        if (index >= data_->types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *info = new TypeInfoObject(data_, index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (info == nullptr) return E_INVALIDARG;
        *info = nullptr;
        for (std::size_t i = 0; i < data_->types.size(); ++i)
            if (data_->types[i].guid == guid) return GetTypeInfo(static_cast<UINT>(i), info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString,
                                               DWORD* helpContext, BSTR* helpFile) override {
        if (index < -1 || index >= static_cast<INT>(data_->types.size()))
            return TYPE_E_ELEMENTNOTFOUND;
        const auto& what = index == -1 ? data_->name : data_->types[index].name;
        const auto& help = index == -1 ? data_->help : data_->types[index].help;
        if (helpContext) *helpContext = 0;
        HRESULT hr = CopyOut(what, name);
        if (SUCCEEDED(hr)) hr = CopyOut(help, docString);
        if (SUCCEEDED(hr)) hr = CopyOut(data_->helpFile, helpFile);
        return hr;
    }

    const TypeLibData& Data() const { return *data_; }

private:
    const IID& Iid() const override { return IID_ITypeLib; }
    std::shared_ptr<const TypeLibData> data_;
};

}  // namespace standin

namespace {

std::string VersionText(WORD major, WORD minor) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", major, minor);
    return text;
}

bool SetDefault(const std::string& subKey, const std::string& value,
                const char* valueName = nullptr) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG status =
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

void DeleteTree(HKEY parent, const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    char name[256];
    for (;;) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        DeleteTree(key, name);
    }
    RegCloseKey(key);
    RegDeleteKeyA(parent, subKey.c_str());
}

bool HasSubkeys(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char name[256];
    DWORD length = sizeof name;
    const bool any =
        RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return any;
}

std::optional<std::string> ReadDefault(const std::string& subKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char buffer[1024];
    DWORD size = sizeof buffer - 1;
    const LONG status =
        RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    buffer[size] = '\0';
    return std::string(buffer);
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

HRESULT WINAPI LoadTypeLib(LPCOLESTR file, ITypeLib** library) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (file == nullptr || library == nullptr) return E_INVALIDARG;
    *library = nullptr;
    auto data = standin::LinkedTypeLib(standin::NarrowText(file));
    if (!data) return TYPE_E_CANTLOADLIBRARY;
    *library = new standin::TypeLibObject(std::move(data));
    return S_OK;
}

HRESULT WINAPI RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    auto* object = dynamic_cast<standin::TypeLibObject*>(library);
    if (object == nullptr || fullPath == nullptr) return E_INVALIDARG;
    const standin::TypeLibData& data = object->Data();
    const std::string libid = standin::GuidText(data.libid);
    const std::string path = standin::NarrowText(fullPath);
    const std::string versionKey = "TypeLib\\" + libid + "\\" + VersionText(data.major, data.minor);
    const std::string title =
        standin::NarrowText(data.help.empty() ? data.name.c_str() : data.help.c_str());
    const std::string helpDirectory =
        helpDir != nullptr ? standin::NarrowText(helpDir) : Directory(path);
    bool ok = SetDefault(versionKey, title) && SetDefault(versionKey + "\\FLAGS", "0") &&
              SetDefault(versionKey + "\\0\\win32", path) &&
              SetDefault(versionKey + "\\HELPDIR", helpDirectory);
    for (const auto& type : data.types) {
        if (!ok || !type.dispatchInterface) continue;
        const std::string key = "Interface\\" + standin::GuidText(type.guid);
        ok = SetDefault(key, standin::NarrowText(type.name.c_str())) &&
             SetDefault(key + "\\ProxyStubClsid", kDispatchProxyStub) &&
             SetDefault(key + "\\ProxyStubClsid32", kDispatchProxyStub) &&
             SetDefault(key + "\\TypeLib", libid) &&
             SetDefault(key + "\\TypeLib", VersionText(data.major, data.minor), "Version");
    }
    return ok ? S_OK : RESULT(0x8002801C);  // TYPE_E_REGISTRYACCESS
}

HRESULT WINAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID, SYSKIND) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    const std::string libKey = "TypeLib\\" + standin::GuidText(libid);
    const std::string versionKey = libKey + "\\" + VersionText(major, minor);
    const auto path = ReadDefault(versionKey + "\\0\\win32");
    if (!path) return TYPE_E_LIBNOTREGISTERED;
    // The library's own interfaces go with it; another library's registration of them stays.
    if (auto data = standin::LinkedTypeLib(*path)) {
        for (const auto& type : data->types) {
            if (!type.dispatchInterface) continue;
            const std::string key = "Interface\\" + standin::GuidText(type.guid);
            if (ReadDefault(key + "\\TypeLib") == standin::GuidText(libid))
                DeleteTree(HKEY_CLASSES_ROOT, key);
        }
    }
    DeleteTree(HKEY_CLASSES_ROOT, versionKey);
    if (!HasSubkeys(libKey)) DeleteTree(HKEY_CLASSES_ROOT, libKey);
    return S_OK;
}

HRESULT WINAPI LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid,
                              ITypeLib** library) {
    if (auto fault = standin::PlannedFault(__func__)) return static_cast<HRESULT>(fault->error);
    if (library == nullptr) return E_INVALIDARG;
    *library = nullptr;
    const std::string versionKey =
        "TypeLib\\" + standin::GuidText(libid) + "\\" + VersionText(major, minor);
    char locale[16];
    std::snprintf(locale, sizeof locale, "%x", lcid);
    auto path = ReadDefault(versionKey + "\\" + locale + "\\win32");
    if (!path) path = ReadDefault(versionKey + "\\0\\win32");
    if (!path) return TYPE_E_LIBNOTREGISTERED;
    const std::u16string wide = standin::WideText(*path);
    return LoadTypeLib(wide.c_str(), library);
}
