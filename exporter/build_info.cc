/*
 * Answers version and revision by cutting the banner's identity at its slashes, counted from the
 * end, anew at each call; package and compiler are strings fixed at compile time.
 */
#include "exporter/build_info.h"

#include "support/process/version_stamp.h"

namespace {

// Field `fromEnd` (0 = last) of the banner identity's "/"-separated fields.
std::string IdentField(int fromEnd) {
  const std::string ident = versionStamp.ident;
  size_t end = ident.size();
  for (int i = 0; i < fromEnd; ++i) {
    end = ident.rfind('/', end - 1);
    if (end == std::string::npos || end == 0) return "";
  }
  // Searching from end - 1 skips the slash at end: in "a/b/c" with fromEnd 1, end is 3 and slash
  // 1, giving "b".
  const size_t slash = ident.rfind('/', end - 1);
  const size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return ident.substr(begin, end - begin);
}

}  // namespace

std::string BuildVersion() {
  return IdentField(1);
}

std::string BuildRevision() {
  return IdentField(0);
}

std::string BuildPackage() {
#ifdef ZIDEV_PACKAGE_VERSION
  return ZIDEV_PACKAGE_VERSION;
#else
  return "unknown";
#endif
}

std::string BuildCompiler() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "gcc " __VERSION__;
#else
  return "unknown";
#endif
}
