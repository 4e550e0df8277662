#include "support/process/signal_hub.h"

#include <signal.h>
#include <unistd.h>

namespace {

// The SIGINT disposition that was in force before the hub installed its
// handler.
sighandler_t previousInterruptHandler = SIG_DFL;

}  // namespace

// Constructed early (before ordinary static objects), so that the program
// answers an interrupt from the start.
__attribute__((init_priority(200))) SignalHub signalHub;

SignalHub::SignalHub() {
  CatchInterrupt();
}

SignalHub::~SignalHub() {
  for (Entry *e = handlers; e != nullptr;) {
    Entry *next = e->next;
    delete e;
    e = next;
  }
  handlers = nullptr;
}

void SignalHub::CatchInterrupt() {
  previousInterruptHandler = signal(SIGINT, &SignalHub::Interrupt);
  if (previousInterruptHandler != SIG_DFL &&
      previousInterruptHandler != SIG_IGN &&
      previousInterruptHandler != SIG_ERR &&
      previousInterruptHandler != &SignalHub::Interrupt)
    signal(SIGINT, previousInterruptHandler);  // the program's own handler
  if (previousInterruptHandler == &SignalHub::Interrupt)
    previousInterruptHandler = SIG_DFL;
}

void SignalHub::IgnoreInterrupt() {
  signal(SIGINT, SIG_IGN);
}

bool SignalHub::Lock() {
  return pthread_mutex_lock(&mutex) == 0;
}

void SignalHub::Unlock() {
  pthread_mutex_unlock(&mutex);
  // An interrupt arrived while the mutex was held: act on it now.
  if (busyInterrupt) {
    busyInterrupt = 0;
    raise(SIGINT);
  }
}

void SignalHub::OnInterrupt(CleanUp function, void *context) {
  if (disabled) return;
  Entry *entry = new Entry{nullptr, function, context};
  if (!Lock()) {
    delete entry;
    return;
  }
  entry->next = handlers;
  handlers = entry;
  Unlock();
}

void SignalHub::ForgetInterrupt(void *context) {
  if (disabled || !Lock()) return;
  Entry *removed = nullptr;
  for (Entry **link = &handlers; *link != nullptr; link = &(*link)->next) {
    if ((*link)->context == context) {
      removed = *link;
      *link = removed->next;
      break;
    }
  }
  Unlock();
  delete removed;
}

void SignalHub::Defer() {
  if (!Lock()) return;
  ++deferCount;
  Unlock();
}

void SignalHub::Resume() {
  if (!Lock()) return;
  if (deferCount > 0) --deferCount;
  Unlock();
}

void SignalHub::Interrupt(int) {
  signalHub.Handle();
}

// Runs inside the signal handler: only async-signal-safe work. The clean-ups
// must be async-signal-safe too. The process then ends with _exit(255): the
// status that exit(-1) gives, without running at-exit work, which could
// deadlock on a lock (stdio, malloc) that the interrupted thread holds.
// Reports are flushed as they are written, so nothing is lost.
void SignalHub::Handle() {
  if (deferCount > 0) {
    pending = 1;
    return;
  }
  caught = 1;
  if (!disabled) {
    // Set before trying, so that a holder unlocking in between sees it.
    busyInterrupt = 1;
    if (pthread_mutex_trylock(&mutex) != 0) return;  // the holder re-raises
    busyInterrupt = 0;
    // A second interrupt during the clean-ups gets the former disposition.
    struct sigaction former {};
    former.sa_handler = previousInterruptHandler;
    sigemptyset(&former.sa_mask);
    sigaction(SIGINT, &former, nullptr);
    for (Entry *e = handlers; e != nullptr; e = e->next)
      e->function(e->context);
    pthread_mutex_unlock(&mutex);
  }
  _exit(255);
}
