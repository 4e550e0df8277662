// The append primitives (StrBuf::Put*) and cursor readers (StrPtr::Take*)
// of the packed formats. Numbers are little-endian.
#include <cstring>

#include "support/str/number_text.h"
#include "support/str/str_buf.h"

namespace {

// Shifting instead of copying memory gives the same byte order on every host: 0x01020304 is stored
// as 04 03 02 01.
void StoreLittle(char *at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

uint64_t LoadLittle(const char *at, int bytes) {
  uint64_t v = 0;
  // The step through unsigned char matters: a byte of 0x80 or more in a signed char would
  // sign-extend and set all the higher bits of v.
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

}  // namespace

void StrBuf::PutInt32(uint32_t v) {
  StoreLittle(Stretch(4), v, 4);
  Terminate();
}

void StrBuf::PutPointer(const void *p) {
  StoreLittle(Stretch(8), reinterpret_cast<uintptr_t>(p), 8);
  Terminate();
}

void StrBuf::PutInt63(int64_t v) {
  // Clearing the top bit loses the sign, so -1 is written as 2^63 - 1. Bit 31 of the first word is
  // then free to tell the reader that a second word follows. For 2^31 the words are 0x80000000 and
  // 1, and TakeInt63 rebuilds 0 | (1 << 31).
  const uint64_t value = static_cast<uint64_t>(v) & 0x7fffffffffffffffull;
  if (value < 0x80000000ull) {
    PutInt32(static_cast<uint32_t>(value));
    return;
  }
  PutInt32(static_cast<uint32_t>(value) | 0x80000000u);
  PutInt32(static_cast<uint32_t>(value >> 31));
}

void StrBuf::PutDecimal(int32_t v) {
  // Append leaves its NUL outside the length, so Extend adds one that counts and Terminate puts an
  // uncounted one behind it. For 7 the length grows by 2.
  Append(StrInt(v));
  Extend('\0');
  Terminate();
}

void StrBuf::PutUntilNul(const char *bytes, uint32_t n) {
  const void *nul = std::memchr(bytes, 0, n);
  Append(bytes, nul == nullptr
                    ? n
                    : static_cast<uint32_t>(static_cast<const char *>(nul) -
                                            bytes + 1));
}

void StrBuf::PutCounted(const StrPtr &view) {
  PutInt32(view.Length());
  Append(view);
}

void StrBuf::PutDecimalCounted(const StrPtr &view) {
  PutDecimal(static_cast<int32_t>(view.Length()));
  Append(view);
}

// Reads a little-endian number of `bytes` bytes off the cursor; 0 and
// nothing consumed when fewer are left.
static uint64_t TakeLittle(StrPtr &cursor, uint32_t bytes) {
  if (cursor.Length() < bytes) return 0;
  const uint64_t v = LoadLittle(cursor.Text(), static_cast<int>(bytes));
  cursor = StrPtr(cursor.Text() + bytes, cursor.Length() - bytes);
  return v;
}

uint32_t StrPtr::TakeInt32() {
  return static_cast<uint32_t>(TakeLittle(*this, 4));
}

uint64_t StrPtr::TakePointer() {
  return TakeLittle(*this, 8);
}

int64_t StrPtr::TakeInt63() {
  // Both length checks come before the cursor moves, so a number that is cut short returns 0 and
  // consumes nothing. The result alone does not tell this from a stored 0.
  if (length < 4) return 0;
  const uint64_t low = LoadLittle(buffer, 4);
  if (!(low & 0x80000000u)) {
    buffer += 4;
    length -= 4;
    return static_cast<int64_t>(low);
  }
  if (length < 8) return 0;
  const uint64_t high = LoadLittle(buffer + 4, 4);
  buffer += 8;
  length -= 8;
  return static_cast<int64_t>((low & 0x7fffffffu) | (high << 31));
}

int32_t StrPtr::TakeDecimal() {
  if (length == 0) return 0;
  bool negative = false;
  if (*buffer == '-') {
    negative = true;
    ++buffer;
    --length;
  }
  uint32_t value = 0;  // unsigned: no digit check, and it may wrap
  while (length > 0) {
    const char c = *buffer++;
    --length;
    if (c == '\0') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Negating in unsigned arithmetic lets "-2147483648" work, as its magnitude does not fit in
  // int32_t.
  return static_cast<int32_t>(negative ? 0 - value : value);
}

// Returns the number of bytes copied, including the NUL. When n or the cursor runs out first, the
// destination gets no NUL, so the caller must go by the count.
uint32_t StrPtr::TakeUntilNul(char *destination, uint32_t n) {
  uint32_t copied = 0;
  while (copied < n && length > 0) {
    const char c = *buffer++;
    --length;
    destination[copied++] = c;
    if (c == '\0') break;
  }
  return copied;
}

uint32_t StrPtr::TakeRaw(const StrPtr &destination) {
  // The destination view's length serves as its capacity. Its bytes are overwritten although the
  // view itself is const, and no NUL is added.
  const uint32_t n = length < destination.length ? length : destination.length;
  std::memcpy(destination.buffer, buffer, n);
  buffer += n;
  length -= n;
  return n;
}

// A view of the next n bytes (cut to what is left), consumed.
static StrPtr TakeView(StrPtr &cursor, uint32_t n) {
  if (n > cursor.Length()) n = cursor.Length();
  const StrPtr view(cursor.Text(), n);
  cursor = StrPtr(cursor.Text() + n, cursor.Length() - n);
  return view;
}

// The result points into the cursor's own memory and is valid only as long as that memory is. With
// fewer than 4 bytes left it is empty and the cursor stays put.
void StrPtr::TakeCountedView(StrPtr &out) {
  if (length < 4) {
    out = StrPtr(buffer, 0);
    return;
  }
  const uint32_t n = TakeInt32();
  out = TakeView(*this, n);
}

void StrPtr::TakeDecimalCountedView(StrPtr &out) {
  // A negative count turns into a very large unsigned one, which TakeView cuts to the bytes that
  // are left: "-1" takes the whole rest.
  const uint32_t n = static_cast<uint32_t>(TakeDecimal());
  out = TakeView(*this, n);
}

void StrPtr::TakeCounted(StrBuf &out) {
  const uint32_t n = TakeInt32();  // 0 when fewer than 4 bytes are left
  const StrPtr view = TakeView(*this, n);
  out.Set(view.Text(), view.Length());
}

void StrPtr::TakeDecimalCounted(StrBuf &out) {
  StrPtr view;
  TakeDecimalCountedView(view);
  out.Set(view.Text(), view.Length());
}
