// Win32 stand-in family: user. The top-level windows of the simulated machine, found by class
// and title and closed with WM_CLOSE.
#pragma once

#include "platform/standin/types.h"

#define WM_CLOSE 0x0010
#define ERROR_INVALID_WINDOW_HANDLE 1400L

HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName);
BOOL WINAPI IsWindow(HWND hWnd);
LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
