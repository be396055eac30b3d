/*
 * Names the calling thread and raises its nice value relative to the one it already has.
 */
#include "platform/dispatch/BackgroundThread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace zel::platform {

int currentThreadNice() {
  // -1 is a valid nice value, so errno alone tells a failure.
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

bool makeCurrentThreadBackground(const char* name) {
  pthread_setname_np(pthread_self(), name);
  const int nice = currentThreadNice();
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + kBackgroundNice) == 0;
}

}  // namespace zel::platform
