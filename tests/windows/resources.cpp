// Reads the module's resources back through the wide resource functions: the Chinese texts must
// come back as the same characters whatever the machine's ANSI code page. Checks the module named
// on the command line, or this program itself when it carries the resources.
#include <windows.h>

#include <string>

#include "checks.h"

namespace {

using vororo_windows::check;

std::wstring window_text(HWND h) {
    wchar_t buffer[512] = {};
    GetWindowTextW(h, buffer, 512);
    return buffer;
}

std::wstring item_text(HWND dialog, int id) {
    wchar_t buffer[512] = {};
    GetDlgItemTextW(dialog, id, buffer, 512);
    return buffer;
}

void check_strings(HMODULE module) {
    struct Row {
        UINT id;
        const wchar_t* text;
    };
    const Row rows[] = {{1, L"vororo Control"}, {2, L"vororo Property Page"}, {200, L"常规"}};
    for (const Row& row : rows) {
        wchar_t buffer[128] = {};
        int length = LoadStringW(module, row.id, buffer, 128);
        char what[64];
        std::snprintf(what, sizeof what, "string %u reads back", row.id);
        check(length == lstrlenW(row.text) && lstrcmpW(buffer, row.text) == 0, what);
    }
}

void check_images(HMODULE module) {
    check(LoadIconW(module, MAKEINTRESOURCEW(1)) != nullptr, "icon 1 loads");
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(1));
    BITMAP info = {};
    check(bitmap && GetObjectW(bitmap, sizeof info, &info) && info.bmWidth == 16 &&
              info.bmHeight == 15,
          "toolbox bitmap 1 loads, 16 by 15");
    if (bitmap) DeleteObject(bitmap);
}

INT_PTR CALLBACK quiet_dialog(HWND, UINT message, WPARAM, LPARAM) {
    return message == WM_INITDIALOG;
}

void check_dialogs(HMODULE module) {
    HWND about = CreateDialogParamW(module, MAKEINTRESOURCEW(1), nullptr, quiet_dialog, 0);
    check(about && window_text(about) == L"关于 vororo Control", "dialog 1 caption");
    check(about && item_text(about, 101) == L"vororo Control 1.0 版", "dialog 1 version text");
    check(about && item_text(about, IDOK) == L"确定", "dialog 1 button");
    if (about) DestroyWindow(about);

    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr,
                                  nullptr, nullptr);
    HWND page = CreateDialogParamW(module, MAKEINTRESOURCEW(200), parent, quiet_dialog, 0);
    check(page && item_text(page, 201) == L"待办：请在此处放置用于编辑控件属性的控件。",
          "dialog 200 placeholder text");
    check(page && (GetWindowLongW(page, GWL_STYLE) & WS_CHILD), "dialog 200 is a child page");
    if (parent) DestroyWindow(parent);
}

}  // namespace

int main(int argc, char** argv) {
    HMODULE module = argc > 1 ? LoadLibraryA(argv[1]) : GetModuleHandleW(nullptr);
    check(module != nullptr, "module loads");
    if (module) {
        check_strings(module);
        check_images(module);
        check_dialogs(module);
    }
    return vororo_windows::finish("resources");
}
