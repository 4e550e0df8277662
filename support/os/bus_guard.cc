#include "support/os/bus_guard.h"

#include <setjmp.h>
#include <signal.h>

#include <mutex>

namespace {

// The innermost guarded read of this thread, or null. Initial-exec TLS so
// that the signal handler reads it without calling into the dynamic linker.
__attribute__((tls_model("initial-exec"))) thread_local sigjmp_buf *activeRead =
    nullptr;

void OnBusError(int, siginfo_t *, void *) {
  sigjmp_buf *read = activeRead;
  if (read != nullptr) siglongjmp(*read, 1);
  // A fault outside any guarded read is a real fault: take the default
  // action, which the faulting load meets again when the handler returns.
  signal(SIGBUS, SIG_DFL);
}

void InstallHandler() {
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

std::once_flag installed;

}  // namespace

bool GuardedRead(void (*read)(void *context), void *context) {
  std::call_once(installed, InstallHandler);
  sigjmp_buf jump;
  sigjmp_buf *const outer = activeRead;
  // Saving the signal mask lets siglongjmp unblock SIGBUS, which the kernel
  // blocks while the handler runs.
  if (sigsetjmp(jump, 1) != 0) {
    activeRead = outer;
    return false;
  }
  activeRead = &jump;
  read(context);
  activeRead = outer;
  return true;
}
