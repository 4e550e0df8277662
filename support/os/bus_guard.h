// Reading a shared mapping that another process may truncate at any
// moment. A load from a page that lies wholly past the file's new end
// raises SIGBUS; inside a guarded read that signal ends the read instead of
// the process.
#ifndef SUPPORT_OS_BUS_GUARD_H_
#define SUPPORT_OS_BUS_GUARD_H_

// Runs read(context) on this thread; true when it returned, false when it
// touched a mapped page past the end of its file and was abandoned there.
//
// `read` may be abandoned at any load, so it must only load from the
// mapping and store into memory its caller owns: no allocation, no lock,
// no exception, no object whose destructor must run. Guards nest.
bool GuardedRead(void (*read)(void *context), void *context);

// GuardedRead for a callable, e.g. a lambda that captures its output.
template <class F>
bool GuardedRead(F &&read) {
  return GuardedRead([](void *f) { (*static_cast<F *>(f))(); },
                     static_cast<void *>(&read));
}

#endif  // SUPPORT_OS_BUS_GUARD_H_
