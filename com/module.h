// The module object of an in-process server: its instance handle and the counts of live objects
// and locks that DllCanUnloadNow answers from. One module per process image.
#pragma once

#include <string>

#include "platform/win32.h"

namespace com {

class ControlModule {
public:
    ControlModule() = default;
    virtual ~ControlModule() = default;
    ControlModule(const ControlModule&) = delete;
    ControlModule& operator=(const ControlModule&) = delete;

    // Start-up and shut-down of the module; the framework's own do nothing.
    virtual bool InitInstance() { return true; }
    virtual int ExitInstance() { return 0; }

    static void ObjectCreated();
    static void ObjectDestroyed();
    static void Lock();
    static void Unlock();
    static LONG Objects();
    static LONG Locks();
    // S_OK when no object lives and no lock is held, else S_FALSE.
    static HRESULT CanUnloadNow();

    // The module's instance handle (set when the module is loaded) and its file path.
    static HINSTANCE Instance();
    static void SetInstance(HINSTANCE instance);
    static std::string FilePath();
};

}  // namespace com
