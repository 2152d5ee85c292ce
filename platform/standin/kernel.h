// Win32 stand-in family: kernel. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
