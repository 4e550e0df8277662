// VersionStamp: the build identity and the version banner made from it.
#ifndef SUPPORT_PROCESS_VERSION_STAMP_H_
#define SUPPORT_PROCESS_VERSION_STAMP_H_

#include "support/str/str_buf.h"

struct VersionStamp {
  // "@(#)" then program name/platform/release/change.
  const char *ident;
  // Build date, year/month/day.
  const char *date;

  // Clears out and writes the banner: product and copyright lines, the
  // OpenSSL acknowledgement and version, the licence pointer, the
  // variant's lines (0: extensions and threading; 2: memory manager) and
  // the Rev. line.
  void Banner(StrBuf &out, int variant) const;
};

// This build's identity.
extern const VersionStamp versionStamp;

#endif  // SUPPORT_PROCESS_VERSION_STAMP_H_
