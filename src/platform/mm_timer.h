// The multimedia timer's millisecond counter, timeGetTime: milliseconds since
// an arbitrary start, wrapping at 2^32.
#pragma once

#ifdef _WIN32
#include <windows.h>
// windows.h leaves the multimedia API out when kept lean.
#include <mmsystem.h>
#else
#include "win32_on_linux/winapi.h"
#endif
