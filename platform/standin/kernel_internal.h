// What other stand-in families build on from the kernel family: waitable handle objects (threads
// and processes signal on exit like a manual-reset event) and the export table behind
// GetProcAddress.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/standin/handles.h"
#include "platform/standin/types.h"

namespace standin {

// A handle object WaitForSingleObject can wait on. An auto-reset object is consumed by the one
// waiter it releases; a manual-reset one stays signalled until Reset.
class WaitableObject : public HandleObject {
public:
    WaitableObject(bool manualReset, bool initiallySignalled)
        : manualReset_(manualReset), signalled_(initiallySignalled) {}

    void Signal();
    void Reset();
    // WAIT_OBJECT_0 or WAIT_TIMEOUT; INFINITE waits without limit.
    DWORD Wait(DWORD milliseconds);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const bool manualReset_;
    bool signalled_;
};

// Gives a stand-in body to an export that a simulated machine may list under `dll`
// (machine.libraries). GetProcAddress answers it only while the current machine lists it.
void RegisterExport(const std::string& dll, const std::string& name, FARPROC function);

struct TypeLibData;
// The type library of the linked module whose file name `path` ends in, or null.
std::shared_ptr<const TypeLibData> LinkedTypeLib(const std::string& path);

// Turns any function pointer into the FARPROC that GetProcAddress hands out.
template <class F>
FARPROC ToFarProc(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

}  // namespace standin
