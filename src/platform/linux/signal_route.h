// Signals served outside their handler: the handler only writes a byte to a
// pipe, and a thread reads it and runs the route's post.
#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>

#include "platform/request_route.h"

class TSignalRoute {
 public:
  // Catches sigs from now on; a route catches once, later calls do nothing.
  void Catch(std::initializer_list<int> sigs);
  // From now on a caught signal runs post, in the reading thread; one that
  // came earlier runs it now. An empty post detaches it; signals then wait.
  void Route(std::function<void()> post);

 private:
  void Read();

  int pipe_[2] = {-1, -1};
  std::once_flag started_;
  TRequestRoute requests_;
};
