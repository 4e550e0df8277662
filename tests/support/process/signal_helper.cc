// A small program for the signal tests: it is started fresh, so that the
// hub is constructed during its own start-up, and acts on its argument.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/process/signal_hub.h"

namespace {

void Say(void *context) {
  const char *text = static_cast<const char *>(context);
  (void)!write(1, text, std::strlen(text));
}

void OwnHandler(int) {
  (void)!write(1, "own;", 4);
}

// Runs before the hub is constructed: a program that installs its own
// handler first (asked for through the environment).
struct EarlyHandler {
  EarlyHandler() {
    if (std::getenv("ZIDEV_OWN_HANDLER") != nullptr) signal(SIGINT, OwnHandler);
  }
};
__attribute__((init_priority(101))) EarlyHandler earlyHandler;

}  // namespace

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "plain";
  static char a[] = "A;", b[] = "B;", c[] = "C;";
  if (std::strcmp(mode, "cleanups") == 0) {
    signalHub.OnInterrupt(Say, a);
    signalHub.OnInterrupt(Say, b);
  } else if (std::strcmp(mode, "forget") == 0) {
    signalHub.OnInterrupt(Say, a);
    signalHub.OnInterrupt(Say, c);
    signalHub.OnInterrupt(Say, c);
    signalHub.ForgetInterrupt(c);  // the more recent of the two
  } else if (std::strcmp(mode, "disabled") == 0) {
    signalHub.OnInterrupt(Say, a);
    signalHub.Disable();
    signalHub.OnInterrupt(Say, b);
  } else if (std::strcmp(mode, "defer") == 0) {
    signalHub.Defer();
    raise(SIGINT);
    std::printf("pending=%d caught=%d;", signalHub.IsPending(),
                signalHub.WasCaught());
    signalHub.Resume();
    std::printf("resumed;");
    return 0;
  }
  raise(SIGINT);
  std::printf("survived;");
  return 0;
}
