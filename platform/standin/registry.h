// Win32 stand-in family: registry. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
