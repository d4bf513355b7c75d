/*
 * Brings a minimised window back and leaves one in any other state untouched.
 */
#include "platform/window_restore.h"

#include <windows.h>

void RestoreMinimised(uintptr_t window) {
  const HWND hwnd = reinterpret_cast<HWND>(window);
  if (IsIconic(hwnd)) SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
}
