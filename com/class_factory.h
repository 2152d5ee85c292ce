// The class object of a creatable class, and DllGetClassObject over a module's class objects.
// Class objects are static: holding one locks the module.
#pragma once

#include <initializer_list>
#include <new>

#include "com/interfaces.h"
#include "com/module.h"

namespace com {

template <class T>
class ClassFactory final : public IClassFactory {
public:
    // `progId` is the program identifier the class object carries (registration may omit it).
    explicit ClassFactory(const char* progId) : progId_(progId) {}

    const char* ProgId() const { return progId_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ControlModule::Lock();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ControlModule::Unlock();
        return 1;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        T* created = nullptr;
        try {
            created = new T();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The query's reference keeps the object; a refused interface destroys it again.
        created->AddRef();
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            ControlModule::Lock();
        else
            ControlModule::Unlock();
        return S_OK;
    }

private:
    const char* progId_;
};

struct ClassObjectEntry {
    const CLSID* clsid;
    IClassFactory* factory;
};

// DllGetClassObject over the module's classes.
inline HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object,
                              std::initializer_list<ClassObjectEntry> classes) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    for (const ClassObjectEntry& entry : classes)
        if (*entry.clsid == clsid) return entry.factory->QueryInterface(riid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace com
