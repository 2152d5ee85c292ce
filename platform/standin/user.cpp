#include "platform/standin/user.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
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

// What the program's dialogs and string tables left behind, process-wide.
struct UserState {
    std::mutex lock;
    std::vector<standin::DialogRecord> shown;
    std::map<HWND, standin::DialogRecord> open;
    std::map<HWND, bool> visible;
    std::uintptr_t nextDialog = 0xD2000;
    std::map<HMODULE, std::map<UINT, std::u16string>> strings;
};

UserState& User() {
    static UserState state;
    return state;
}

standin::DialogRecord Record(HINSTANCE instance, const void* templateName, HWND owner, bool modal) {
    return {instance, reinterpret_cast<ULONG_PTR>(templateName), owner, modal};
}

}  // namespace

INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam) {
    if (dialogProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(User().lock);
        User().shown.push_back(Record(instance, templateName, owner, true));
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

HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM initParam) {
    if (dialogProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND handle = nullptr;
    {
        UserState& user = User();
        std::lock_guard<std::mutex> guard(user.lock);
        handle = reinterpret_cast<HWND>(user.nextDialog);
        user.nextDialog += 4;
        const standin::DialogRecord record = Record(instance, templateName, parent, false);
        user.shown.push_back(record);
        user.open[handle] = record;
        user.visible[handle] = false;
    }
    dialogProc(handle, WM_INITDIALOG, 0, initParam);
    return handle;
}

BOOL WINAPI DestroyWindow(HWND window) {
    UserState& user = User();
    std::lock_guard<std::mutex> guard(user.lock);
    if (user.open.erase(window) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    user.visible.erase(window);
    return TRUE;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
    UserState& user = User();
    std::lock_guard<std::mutex> guard(user.lock);
    auto it = user.visible.find(window);
    if (it == user.visible.end()) return FALSE;
    const bool before = it->second;
    it->second = command != SW_HIDE;
    return before ? TRUE : FALSE;
}

BOOL WINAPI MoveWindow(HWND window, int, int, int, int, BOOL) {
    UserState& user = User();
    std::lock_guard<std::mutex> guard(user.lock);
    if (user.open.count(window) == 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

LONG WINAPI GetDialogBaseUnits() {
    return (16 << 16) | 8;
}

int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax) {
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserState& user = User();
    std::lock_guard<std::mutex> guard(user.lock);
    auto module = user.strings.find(reinterpret_cast<HMODULE>(instance));
    const std::u16string* text = nullptr;
    if (module != user.strings.end()) {
        auto it = module->second.find(id);
        if (it != module->second.end()) text = &it->second;
    }
    if (text == nullptr || text->empty()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        if (bufferMax > 0) buffer[0] = 0;
        return 0;
    }
    if (bufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(buffer) = text->data();
        return static_cast<int>(text->size());
    }
    const int length = std::min<int>(static_cast<int>(text->size()), bufferMax - 1);
    std::copy(text->begin(), text->begin() + length, buffer);
    buffer[length] = 0;
    return length;
}

namespace standin {

std::vector<DialogRecord> DialogsShown() {
    std::lock_guard<std::mutex> guard(User().lock);
    return User().shown;
}

std::map<HWND, DialogRecord> OpenDialogs() {
    std::lock_guard<std::mutex> guard(User().lock);
    return User().open;
}

void LinkModuleStrings(HMODULE module, std::map<UINT, std::u16string> strings) {
    std::lock_guard<std::mutex> guard(User().lock);
    User().strings[module] = std::move(strings);
}

}  // namespace standin
