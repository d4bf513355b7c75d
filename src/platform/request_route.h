// Requests that come from any thread, possibly before anyone can serve them,
// handed to a route once one is set.
#pragma once

#include <functional>
#include <mutex>

class TRequestRoute {
 public:
  // From now on a request runs post; one that came earlier runs it now. An
  // empty post detaches it again; requests then wait.
  void Route(std::function<void()> post);
  // Runs the route's post, or keeps the request until there is one. Kept
  // requests count once.
  void Request();

 private:
  std::mutex mutex_;
  std::function<void()> post_;
  bool pending_ = false;
};
