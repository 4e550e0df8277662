/*
 * Manages the heap block behind a growable text. Appends go through Require, which sets the new
 * length and, when the capacity falls short, has Grow allocate a larger block and hand back the
 * old one. The old block is released only after the copy, because the appended text may lie inside
 * it. Unallocated buffers share one static byte, which Release must recognise so that it is not
 * freed.
 */
#include "support/str/str_buf.h"

#include <cstring>
#include <utility>

char sharedEmptyBuffer[1] = {0};

StrBuf::StrBuf(StrBuf &&other) noexcept : StrPtr(other.buffer, other.length) {
  size = other.size;
  other.buffer = sharedEmptyBuffer;
  other.length = 0;
  other.size = 0;
}

StrBuf &StrBuf::operator=(StrBuf &&other) noexcept {
  if (this == &other) return *this;
  Release(buffer);
  buffer = std::exchange(other.buffer, sharedEmptyBuffer);
  length = std::exchange(other.length, 0);
  size = std::exchange(other.size, 0);
  return *this;
}

StrBuf::~StrBuf() {
  Release(buffer);
}

void StrBuf::Release(const char *block) {
  if (block != nullptr && block != sharedEmptyBuffer) delete[] block;
}

uint32_t StrBuf::GrowthSize(uint32_t required, bool first) {
  // A first request for 10 bytes gets 11; a later one for 100 gets (300 + 90) / 2 = 195. The
  // product is taken in 64 bits because tripling would overflow 32 bits well below the 0x6fffffff
  // limit.
  if (first) return required <= 4095 ? required + 1 : required;
  if (required > 0x6fffffffu) return 0xffffffffu;
  return static_cast<uint32_t>((3 * static_cast<uint64_t>(required) + 90) / 2);
}

char *StrBuf::Grow(uint32_t keep, uint32_t required) {
  const bool first = buffer == sharedEmptyBuffer || buffer == nullptr;
  const uint32_t newSize = GrowthSize(required, first);
  char *block = new char[newSize];
  char *old = buffer;
  if (!first) std::memcpy(block, old, keep);
  buffer = block;
  size = newSize;
  return first ? nullptr : old;
}

char *StrBuf::Require(uint32_t required) {
  // Grow needs the old length to know how much to keep, so it is saved before being overwritten.
  const uint32_t keep = length;
  length = required;
  if (size >= required) return nullptr;
  return Grow(keep, required);
}

void StrBuf::AppendBytes(const char *text, uint32_t n, bool overlap) {
  const uint32_t old = length;
  char *oldBlock = Require(old + n + 1);
  if (overlap)
    std::memmove(buffer + old, text, n);
  else if (n > 0)
    std::memcpy(buffer + old, text, n);
  buffer[old + n] = '\0';
  // The length passed to Require included the NUL; this takes it out again.
  length = old + n;
  Release(oldBlock);
}

void StrBuf::Append(const char *text) {
  AppendBytes(text, static_cast<uint32_t>(std::strlen(text)), true);
}

void StrBuf::Append(const char *text, uint32_t n) {
  AppendBytes(text, n, true);
}

void StrBuf::AppendDisjoint(const char *text) {
  AppendBytes(text, static_cast<uint32_t>(std::strlen(text)), false);
}

void StrBuf::AppendDisjoint(const char *text, uint32_t n) {
  AppendBytes(text, n, false);
}

void StrBuf::Extend(char c) {
  const uint32_t old = length;
  // The old block can go at once, since c was passed by value and cannot lie inside it.
  Release(Require(old + 1));
  buffer[old] = c;
}

void StrBuf::Terminate() {
  const uint32_t old = length;
  Release(Require(old + 1));
  buffer[old] = '\0';
  length = old;
}

char *StrBuf::Stretch(uint32_t n) {
  const uint32_t old = length;
  Release(Require(old + n));
  // The pointer is good only until the buffer next grows.
  return buffer + old;
}

void StrBuf::Set(const char *text) {
  if (text == buffer) {
    length = static_cast<uint32_t>(std::strlen(text));
    return;
  }
  Clear();
  Append(text);
}

void StrBuf::Set(const char *text, uint32_t n) {
  if (text == buffer) {
    length = n;
    return;
  }
  Clear();
  Append(text, n);
}

void StrBuf::Set(const StrPtr &view) {
  if (view.Text() == buffer) return;
  Clear();
  // The view may be a later part of this very text: copy as Append does,
  // with a move that allows the overlap.
  Append(view.Text(), view.Length());
}

void StrBuf::TrimTrailingSpaces() {
  const uint32_t end = static_cast<uint32_t>(std::strlen(buffer));
  // Without a trailing blank the length stays as it was, even when a NUL inside the text makes
  // strlen stop earlier.
  if (end == 0 || buffer[end - 1] != ' ') return;
  uint32_t start = end - 1;
  while (start > 0 && buffer[start - 1] == ' ') --start;
  length = start;
  if (size < start + 1) Release(Grow(start, start + 1));
  buffer[start] = '\0';
}
