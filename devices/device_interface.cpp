#include "devices/device_interface.h"

#include <system_error>

#include "support/text.h"

namespace {

constexpr const char* kWizardClass = "#32770";
// "找到新的硬件向导" (Found New Hardware Wizard), as the system's ANSI code page spells it.
constexpr const char16_t* kWizardTitle = u"\u627E\u5230\u65B0\u7684\u786C\u4EF6\u5411\u5BFC";

void ReenumerateDeviceTree() {
    DEVINST root = 0;
    if (CM_Locate_DevNode_ExA(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL, nullptr) != CR_SUCCESS)
        return;
    // Whatever the re-enumeration reports, the finder reads the tree as the platform left it.
    (void)CM_Reenumerate_DevNode_Ex(root, CM_REENUMERATE_NORMAL, nullptr);
}

}  // namespace

CPCDeviceInterface::~CPCDeviceInterface() {
    // The watcher writes this object's flags; it must be gone before the object is.
    WaitForWatcher();
    ReleaseFinder();
}

bool CPCDeviceInterface::CreateFinder() {
    if (finder_) return false;
    RescanHardware();
    finder_ = std::make_unique<CPCDeviceFinder>();
    // A finder without its USB source stays in place, so the next CreateFinder refuses too.
    if (!finder_->CreateSources()) return false;
    finder_->LoadDevices();
    return true;
}

void CPCDeviceInterface::ReleaseFinder() {
    if (!finder_) return;
    finder_->ReleaseContents();
    finder_.reset();
}

void CPCDeviceInterface::RescanHardware() {
    // The flags belong to one watcher at a time: the previous one must be gone before they are
    // reset for the next.
    WaitForWatcher();
    stopFlag = 0;
    finishedFlag = 0;
    try {
        watcher_ = std::thread(CloseNewHardwareWizard, this);
    } catch (const std::system_error&) {
        finishedFlag = 1;  // rescan without closing wizards
    }
    ReenumerateDeviceTree();
    Sleep(timing_.settleDelayMs);
    stopFlag = 1;
}

void CPCDeviceInterface::WaitForWatcher() {
    if (watcher_.joinable()) watcher_.join();
}

void CloseNewHardwareWizard(CPCDeviceInterface* owner) {
    if (owner == nullptr) return;
    const std::string title = support::AnsiText(kWizardTitle);
    const DWORD pollInterval = owner->Timing().pollIntervalMs;
    Sleep(pollInterval);
    while (owner->stopFlag == 0) {
        HWND wizard = FindWindowA(kWizardClass, title.c_str());
        // SendMessage returns once the wizard has handled the close, so one pass closes one.
        if (wizard != nullptr && IsWindow(wizard)) SendMessageA(wizard, WM_CLOSE, 0, 0);
        Sleep(pollInterval);
    }
    owner->finishedFlag = 1;
}
