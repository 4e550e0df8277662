// Fuzzes the template expander and the positional walk: the input is a
// template, a NUL, then NUL-separated values. Values are supplied
// positionally to an Error raised with the template, stored by name into a
// dictionary for ExpandTemplate, and the template is also unquoted and
// escaped.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/error/error.h"
#include "support/error/message_template.h"
#include "support/str/str_buf_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  const std::string &tmpl = parts[0];

  const ErrorDef def = {0x30000000, tmpl.c_str()};
  Error error;
  error.Add(def);
  StrBufDict dict;
  for (size_t i = 1; i < parts.size(); ++i) {
    error.Arg(parts[i].c_str());
    // Pairs name=value for the direct expansion.
    const size_t eq = parts[i].find('=');
    if (eq != std::string::npos) dict.StoreAssignment(parts[i].c_str());
  }
  StrBuf out;
  error.Format(out, FormatTab | FormatFinalNewline | FormatWithCode);
  error.OwnTexts();
  error.Format(out, FormatFinalNewline);

  out.Clear();
  ExpandTemplate(out, StrLit(tmpl.c_str()), dict);
  StrBuf unquoted;
  UnquoteTemplate(unquoted, StrLit(tmpl.c_str()));
  EscapePercents(unquoted, static_cast<int>(size % 7));
  return 0;
}
