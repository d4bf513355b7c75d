// The Win32 serial API that the port component and its thread call: on
// Windows the system's own, on Linux our emulation of it.
#pragma once

#ifdef _WIN32
#include <windows.h>
// Windows names its ports itself: nothing ever stands in for one.
constexpr DWORD FILE_FLAG_NO_STAND_IN = 0;
#else
#include "win32_on_linux/winapi.h"
#endif
