#include "platform/standin/user.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/machine/current.h"
#include "platform/standin/faults.h"
#include "platform/standin/kernel.h"

namespace {

HWND ToHwnd(std::uint32_t handle) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(handle));
}

// Windows opened while the program runs (by a device re-enumeration, say) may not have a handle
// yet; they get one the first time anyone looks.
std::vector<sim::Window>& Windows(sim::Machine& m) {
    m.AssignWindowHandles();
    return m.windows;
}

auto ByHandle(HWND hWnd) {
    return [hWnd](const sim::Window& w) { return ToHwnd(w.handle) == hWnd; };
}

// An 8-bit name as the machine spells its windows' names (UTF-8): the 8-bit functions take the
// ANSI code page.
std::optional<std::string> MachineSpelling(LPCSTR name) {
    if (name == nullptr) return std::nullopt;
    if (*name == '\0') return std::string();
    const int wide = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
    std::u16string text(static_cast<std::size_t>(wide > 0 ? wide : 0), u'\0');
    MultiByteToWideChar(CP_ACP, 0, name, -1, text.data(), wide);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), -1, out.data(), bytes, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return nullptr;
    }
    const auto className = MachineSpelling(lpClassName);
    const auto title = MachineSpelling(lpWindowName);
    return sim::WithMachine([&](sim::Machine& m) -> HWND {
        for (const auto& w : Windows(m)) {
            // The platform's search ignores letter case in both names.
            if (className && !sim::EqualNoCase(w.className, *className)) continue;
            if (title && !sim::EqualNoCase(w.title, *title)) continue;
            return ToHwnd(w.handle);
        }
        return nullptr;
    });
}

BOOL WINAPI IsWindow(HWND hWnd) {
    if (auto fault = standin::PlannedFault(__func__)) return standin::FailCall(*fault);
    if (hWnd == nullptr) return FALSE;
    return sim::WithMachine([&](sim::Machine& m) {
        auto& windows = Windows(m);
        return std::any_of(windows.begin(), windows.end(), ByHandle(hWnd)) ? TRUE : FALSE;
    });
}

LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    if (auto fault = standin::PlannedFault(__func__)) {
        SetLastError(fault->error);
        return 0;
    }
    return sim::WithMachine([&](sim::Machine& m) -> LRESULT {
        auto& windows = Windows(m);
        auto it = std::find_if(windows.begin(), windows.end(), ByHandle(hWnd));
        if (it == windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (Msg == WM_CLOSE) windows.erase(it);
        return 0;
    });
}

namespace {

// The dialog being shown on this thread and the result EndDialog gave it.
struct OpenDialog {
    HWND handle = nullptr;
    bool ended = false;
    INT_PTR result = 0;
};
thread_local OpenDialog* currentDialog = nullptr;

}  // namespace

INT_PTR WINAPI DialogBoxParamA(HINSTANCE, LPCSTR, HWND, DLGPROC dialogProc, LPARAM initParam) {
    if (dialogProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    OpenDialog dialog;
    dialog.handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xD1A10));
    OpenDialog* outer = currentDialog;
    currentDialog = &dialog;
    dialogProc(dialog.handle, WM_INITDIALOG, 0, initParam);
    if (!dialog.ended) dialogProc(dialog.handle, WM_COMMAND, IDOK, 0);
    currentDialog = outer;
    return dialog.ended ? dialog.result : IDOK;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    if (currentDialog == nullptr || currentDialog->handle != dialog) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    currentDialog->ended = true;
    currentDialog->result = result;
    return TRUE;
}
