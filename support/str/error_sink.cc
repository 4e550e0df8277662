#include "support/str/error_sink.h"

namespace {

// Set once, before main, by the error layer (support/error/error.cc). Any
// program that holds an Error links that layer, so the hook is there
// whenever there is an Error to raise into.
StrRaiseHook raiseHook = nullptr;

}  // namespace

void InstallStrRaiseHook(StrRaiseHook hook) {
  raiseHook = hook;
}

void StrRaise(Error &error, const StrErrorId &id,
              std::initializer_list<StrPtr> args) {
  if (raiseHook != nullptr)
    raiseHook(error, id, args.begin(), static_cast<int>(args.size()));
}
