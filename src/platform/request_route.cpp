/*
 * Keeps early requests as one flag. post runs with the mutex held, so it must not call back into
 * the same route.
 */
#include "platform/request_route.h"

void TRequestRoute::Route(std::function<void()> post) {
  std::lock_guard<std::mutex> g(mutex_);
  post_ = std::move(post);
  if (post_ && pending_) {
    pending_ = false;
    post_();
  }
}

void TRequestRoute::Request() {
  std::lock_guard<std::mutex> g(mutex_);
  if (post_) {
    post_();
  } else {
    pending_ = true;
  }
}
