/*
 * Keeps one message handler for the whole process, built on first use, so installing it does not
 * depend on static initialization order.
 */
#include "common/messages.h"

#include <cstdio>
#include <utility>

namespace {
TMessageHandler& Handler() {
  static TMessageHandler handler;
  return handler;
}
}  // namespace

TMessageHandler SetMessageHandler(TMessageHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void ShowMessage(const std::string& text) {
  if (Handler()) {
    Handler()(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}
