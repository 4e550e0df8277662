/*
 * Builds an indexed variable name in the object's own storage: both constructors pass their
 * indices to Build, which forms the suffix first and then fits the base name in front of it.
 */
#include "support/str/indexed_name.h"

#include <cstring>

#include "support/str/number_text.h"

IndexedName::IndexedName(const StrPtr &name, int i) {
  const int indices[] = {i};
  Build(name, indices, 1);
}

IndexedName::IndexedName(const StrPtr &name, int i, int j) {
  const int indices[] = {i, j};
  Build(name, indices, 2);
}

void IndexedName::Build(const StrPtr &name, const int *indices, int n) {
  // The suffix: each index in decimal, joined by a comma.
  char suffix[2 * 12 + 1];
  uint32_t suffixLength = 0;
  for (int k = 0; k < n; ++k) {
    if (k > 0) suffix[suffixLength++] = ',';
    char digits[24];
    const char *text = DecimalText(indices[k], digits + sizeof(digits));
    const uint32_t len =
        static_cast<uint32_t>(digits + sizeof(digits) - 1 - text);
    std::memcpy(suffix + suffixLength, text, len);
    suffixLength += len;
  }
  uint32_t nameLength = name.Length();
  // With suffix "3,12" the name keeps at most 128 - 1 - 4 = 123 bytes.
  if (nameLength > kArea - 1 - suffixLength)
    nameLength = kArea - 1 - suffixLength;
  std::memcpy(area, name.Text(), nameLength);
  std::memcpy(area + nameLength, suffix, suffixLength);
  area[nameLength + suffixLength] = '\0';
  buffer = area;
  length = nameLength + suffixLength;
}
