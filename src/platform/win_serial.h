// The Win32 serial API that the port component and its thread call: on
// Windows the system's own, on Linux our emulation of it.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "win32_on_linux/winapi.h"
#endif
