// Win32 stand-in family: fileio. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
