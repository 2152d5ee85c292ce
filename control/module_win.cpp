// The module on Windows: the loader hands the instance handle to DllMain.
#include "control/module.h"

void EnsureModuleLoaded() {}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        com::ControlModule::SetInstance(instance);
        DisableThreadLibraryCalls(instance);
        return TheApp().InitInstance() ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH) TheApp().ExitInstance();
    return TRUE;
}
