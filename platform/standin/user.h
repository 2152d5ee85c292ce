// Win32 stand-in family: user. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
