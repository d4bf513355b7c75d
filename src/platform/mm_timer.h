// The millisecond counter of the multimedia timer.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock, wrapping at 2^32.
uint32_t timeGetTime();
