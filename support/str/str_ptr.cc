#include "support/str/str_ptr.h"

// Constant-initialised, so it is ready before any dynamic initialiser runs.
constinit const StrLit emptyText("", 0);

void StrPtr::TrimSpaces() {
  const char *text = buffer;
  size_t end = std::strlen(text);
  size_t first = 0;
  while (first < end && text[first] == ' ') ++first;
  while (end > first && text[end - 1] == ' ') --end;
  const size_t kept = end - first;
  if (kept == length) return;
  std::memmove(buffer, buffer + first, kept);
  buffer[kept] = '\0';
  length = static_cast<uint32_t>(kept);
}
