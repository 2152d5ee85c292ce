// The control module: its application object, its classes' object factories and the entry
// points the component runtime and regsvr32 call.
#pragma once

#include "com/module.h"
#include "platform/win32.h"

// The module's single application object; its start-up and shut-down are the framework's.
class CvororoApp final : public com::ControlModule {
public:
    bool InitInstance() override;
    int ExitInstance() override;
};

// The application object, constructed when the module is loaded.
CvororoApp& TheApp();

// Makes sure the module's instance handle is known: on Windows the loader hands it over; a
// program that links the module in makes it loadable first.
void EnsureModuleLoaded();

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
STDAPI DllCanUnloadNow();
// Registers the type library (else SELFREG_E_TYPELIB), then every class of the module (else
// SELFREG_E_CLASS).
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();
