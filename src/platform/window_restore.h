// A minimised window of the program brought back as the desktop does it.
#pragma once

#include <cstdint>

// Restores the minimised top-level window (its native handle) the way a
// click on the task bar does. Windows: WM_SYSCOMMAND SC_RESTORE, whose
// default handling shows again the owned tool windows that minimising hid; a
// plain ShowWindow, all Qt's window state gives, leaves them hidden under
// Wine. Linux: nothing; the window manager brings back the tool windows with
// the main window that Qt's window state restores.
void RestoreMinimised(uintptr_t window);
