// Event handlers run through here: a run-time error that escapes one ends
// that handler and is shown in a message box, as for every window event.
#pragma once

#include <functional>

void RunHandler(const std::function<void()>& handler);

// A slot that runs fn guarded.
template <typename F>
auto Guarded(F fn) {
  return [fn] { RunHandler(fn); };
}
