/*
 * Does nothing on this platform; the window handle is ignored.
 */
#include "platform/window_restore.h"

void RestoreMinimised(uintptr_t) {}
