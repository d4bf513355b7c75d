/*
 * Feeds SIGINT and SIGTERM into one signal route, which holds them until a post is set.
 */
#include "platform/orderly_end.h"

#include <csignal>

#include "platform/linux/signal_route.h"

namespace {

// Never destroyed: its reading thread outlives main.
TSignalRoute& StopRoute() {
  static TSignalRoute& route = *new TSignalRoute;
  return route;
}

}  // namespace

void InstallStopRequests() {
  std::signal(SIGXFSZ, SIG_IGN);
  StopRoute().Catch({SIGINT, SIGTERM});
}

void RouteStopRequests(std::function<void()> post) {
  // Catching twice does nothing, so this also works without an earlier install.
  InstallStopRequests();
  StopRoute().Route(std::move(post));
}

void OnSessionEnd(std::function<void()>) {}
