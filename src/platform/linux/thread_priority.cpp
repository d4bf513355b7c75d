#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Nice value of Windows' highest priority below time-critical.
constexpr int kHighNice = -2;

}  // namespace

void RaiseThreadPriority() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kHighNice);
}
