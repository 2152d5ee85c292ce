// The module's fixed identifiers: type library, dispatch and event interfaces, control and
// property page classes, and the program identifiers.
#pragma once

#include "platform/win32.h"

extern const GUID LIBID_vororoLib;
extern const IID DIID_Dvororo;
extern const IID DIID_DvororoEvents;
extern const CLSID CLSID_vororo;
extern const CLSID CLSID_vororoPropPage;

inline constexpr const char* kVororoProgId = "VORORO.vororoCtrl.1";
inline constexpr const char* kVororoPropPageProgId = "VORORO.vororoPropPage.1";
inline constexpr WORD kTypeLibMajor = 1;
inline constexpr WORD kTypeLibMinor = 0;
