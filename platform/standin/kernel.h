// Win32 stand-in family: kernel basics (last error, events, interlocked operations, critical
// sections, time, threads, system and version information, modules).
#pragma once

#include "platform/standin/types.h"

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
