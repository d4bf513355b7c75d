/*
 * Catches std::exception and the types derived from it; anything else thrown passes through.
 */
#include "ui/handler_guard.h"

#include <exception>

#include "common/messages.h"

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  }
}
