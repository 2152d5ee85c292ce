// Win32 stand-in family: Windows Sockets. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
