// Win32 stand-in family: cfgmgr. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
