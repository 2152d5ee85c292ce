// Win32 stand-in family: setupapi. Filled by its owner.
#pragma once

#include "platform/standin/types.h"
