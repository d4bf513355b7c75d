/*
 * Lifts the calling thread to the highest level of its process's priority class.
 */
#include "platform/thread_priority.h"

#include <windows.h>

void RaiseThreadPriority() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}
