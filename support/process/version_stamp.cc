/*
 * Defines this build's identity strings and writes the version banner from them, appending fixed
 * text, the lines of the chosen variant and the revision line to a cleared buffer.
 */
#include "support/process/version_stamp.h"

#include <openssl/opensslv.h>

const VersionStamp versionStamp = {
    "@(#)DODur Aradezozer Arazudid/LINUX26X86_64/2026.1/2972966",
    "2026/06/10",
};

void VersionStamp::Banner(StrBuf &out, int variant) const {
  out.Clear();
  out.Append("Tarnwick VIZ - version control at the speed of your team.\n");
  out.Append("Copyright 2026 Tarnwick Software Ltd. All rights reserved.\n");
  // The acknowledgement that the OpenSSL licence asks of products that
  // include it.
  out.Append(
      "This product includes software developed by the OpenSSL "
      "Project\n");
  out.Append("for use in the OpenSSL Toolkit (http://www.openssl.org/)\n");
  // The macro is expanded at compile time, so this names the OpenSSL headers built against, not a
  // library loaded at run time.
  out.Append("Version of OpenSSL Libraries: " OPENSSL_VERSION_TEXT "\n");
  out.Append(
      "See 'vx help [ -l ] legal' for additional license information "
      "on\n");
  out.Append("these licenses and others.\n");
  // Variants other than 0 and 2 add no line.
  if (variant == 0) {
    out.Append("Extensions/scripting support built-in.\n");
    out.Append("Parallel sync threading built-in.\n");
  } else if (variant == 2) {
    out.Append("Using the 'mimalloc' memory manager.\n");
  }
  out.Append("Rev. ");
  // Skips the four characters "@(#)".
  out.Append(ident + 4);
  out.Append(" (");
  out.Append(date);
  out.Append(").\n");
}
