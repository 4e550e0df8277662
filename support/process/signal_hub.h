// SignalHub: the process-wide interrupt handler. On SIGINT it runs the
// clean-up functions registered with it, most recent first, and ends the
// process with status 255.
#ifndef SUPPORT_PROCESS_SIGNAL_HUB_H_
#define SUPPORT_PROCESS_SIGNAL_HUB_H_

#include <pthread.h>
#include <signal.h>

#include <atomic>

class SignalHub {
 public:
  // A clean-up function. It runs inside the signal handler, so it must
  // only do async-signal-safe work (close, unlink, write, ...).
  using CleanUp = void (*)(void *context);

  // Installs the handler: it takes over from the default action and from an
  // ignored interrupt, but a handler function that the program installed
  // earlier stays in force.
  SignalHub();
  SignalHub(const SignalHub &) = delete;
  SignalHub &operator=(const SignalHub &) = delete;
  ~SignalHub();

  // Installs the handler again, by the same rule.
  void CatchInterrupt();
  // Makes SIGINT ignored.
  void IgnoreInterrupt();

  // Registers a clean-up (unless disabled).
  void OnInterrupt(CleanUp function, void *context);
  // Removes the most recent registration with this context (unless
  // disabled).
  void ForgetInterrupt(void *context);

  // While deferred, an interrupt is only remembered (IsPending); Resume does
  // not act on it.
  void Defer();
  void Resume();

  // While disabled, registrations are ignored and an interrupt ends the
  // process without running any clean-up.
  void Disable() { disabled = 1; }
  void Enable() { disabled = 0; }
  bool IsDisabled() const { return disabled != 0; }

  // An interrupt was acted on.
  bool WasCaught() const { return caught != 0; }
  // An interrupt arrived while deferred.
  bool IsPending() const { return pending != 0; }

 private:
  struct Entry {
    Entry *next;
    CleanUp function;
    void *context;
  };

  static void Interrupt(int);
  void Handle();
  bool Lock();
  void Unlock();

  // Guarded by mutex. The handler never waits for the mutex: when it is
  // busy (perhaps held by the very thread the interrupt landed on), the
  // handler leaves `busyInterrupt` set and the holder re-raises SIGINT as
  // it unlocks.
  Entry *handlers = nullptr;
  std::atomic<int> deferCount{0};
  std::atomic<int> disabled{0};
  volatile sig_atomic_t caught = 0;
  volatile sig_atomic_t pending = 0;
  volatile sig_atomic_t busyInterrupt = 0;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};

// The process-wide hub, constructed before the entry point.
extern SignalHub signalHub;

#endif  // SUPPORT_PROCESS_SIGNAL_HUB_H_
