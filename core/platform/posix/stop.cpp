/*
 * Blocks SIGINT and SIGTERM so that threads started later inherit the mask. A detached thread then
 * takes the first of them with sigwait and reports it by name.
 */
#include "core/platform/stop.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace morvane::platform {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void holdStopRequests() {
  sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void onStopRequest(std::function<void(const std::string& name)> onStop) {
  std::thread([onStop = std::move(onStop)] {
    sigset_t set = stopSignals();
    int sig = 0;
    // sigwait returns an error number when it fails, so the loop retries until a signal has been
    // taken.
    while (::sigwait(&set, &sig) != 0) {
    }
    onStop(sig == SIGINT ? "interrupt" : "terminated");
  }).detach();
}

}  // namespace morvane::platform
