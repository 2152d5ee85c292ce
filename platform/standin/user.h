// Win32 stand-in family: user. The top-level windows of the simulated machine, found by class
// and title and closed with WM_CLOSE.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/standin/types.h"

#define WM_CLOSE 0x0010
#define ERROR_INVALID_WINDOW_HANDLE 1400L

// Dialogs. The simulated user closes a modal dialog at once: its procedure sees WM_INITDIALOG,
// then WM_COMMAND with IDOK, and the box returns what the procedure passed to EndDialog.
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
INT_PTR WINAPI DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);

// Modeless dialogs (property pages) live until DestroyWindow; their procedure sees
// WM_INITDIALOG when they are created.
#define SW_HIDE 0
#define SW_SHOW 5
HWND WINAPI CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM initParam);
BOOL WINAPI DestroyWindow(HWND window);
// Whether the window was visible before.
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// The system font's average character width (low word) and height (high word) in pixels.
LONG WINAPI GetDialogBaseUnits();

// String resources of a module. With `bufferMax` 0 the buffer receives a pointer to the
// read-only text, which is not terminated, and the result is its length. Otherwise the text is
// copied, cut to bufferMax - 1 characters and terminated. 0 when the module has no such string.
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
int WINAPI LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
BOOL WINAPI IsWindow(HWND hWnd);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

namespace standin {

// A dialog the program asked for, modal or not, as the simulated user saw it.
struct DialogRecord {
    HINSTANCE instance = nullptr;
    ULONG_PTR templateId = 0;  // the resource number
    HWND owner = nullptr;
    bool modal = false;
};
// Every dialog shown since the program started, in order.
std::vector<DialogRecord> DialogsShown();
// The modeless dialogs that exist now, by handle: their template and parent.
std::map<HWND, DialogRecord> OpenDialogs();

// Gives a module linked into the program its string table.
void LinkModuleStrings(HMODULE module, std::map<UINT, std::u16string> strings);

}  // namespace standin
