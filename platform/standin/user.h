// Win32 stand-in family: user. The top-level windows of the simulated machine, found by class
// and title and closed with WM_CLOSE.
#pragma once

#include "platform/standin/types.h"

#define WM_CLOSE 0x0010
#define ERROR_INVALID_WINDOW_HANDLE 1400L

// Dialogs. The simulated user closes a modal dialog at once: its procedure sees WM_INITDIALOG,
// then WM_COMMAND with IDOK, and the box returns what the procedure passed to EndDialog.
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define IDOK 1
#define IDCANCEL 2
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM initParam);
BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
BOOL WINAPI IsWindow(HWND hWnd);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
