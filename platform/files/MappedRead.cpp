#include "platform/files/MappedRead.h"

#include <signal.h>

#include <mutex>

namespace zel::platform {
namespace {

thread_local MappedReadGuard* innermost = nullptr;
struct sigaction previous {};

bool covers(const MappedReadGuard* guard, const void* address) {
  const char* at = static_cast<const char*>(address);
  return at >= guard->begin && at < guard->begin + guard->size;
}

// A fault outside every guarded range is not ours: it goes on to whoever
// handled SIGBUS before (a sanitizer), or ends the process as it would have.
void passOn(int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
    return;
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context) {
  for (MappedReadGuard* guard = innermost; guard != nullptr; guard = guard->outer) {
    if (!covers(guard, info->si_addr)) continue;
    innermost = guard;  // guards inside it are unwound by the jump
    siglongjmp(guard->resume, 1);
  }
  passOn(signal, info, context);
}

void installOnce() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous);
  });
}

}  // namespace

MappedReadGuard::MappedReadGuard(const void* begin, size_t size)
    : begin(static_cast<const char*>(begin)), size(size), outer(innermost), resume{} {
  installOnce();
  innermost = this;
}

MappedReadGuard::~MappedReadGuard() {
  innermost = outer;
}

}  // namespace zel::platform
