// StrBuf: the owning, growable text buffer.
#ifndef SUPPORT_STR_STR_BUF_H_
#define SUPPORT_STR_STR_BUF_H_

#include <cstdint>

#include "support/str/str_ptr.h"

// The one static NUL byte shared by every unallocated StrBuf. Never written,
// never freed.
extern char sharedEmptyBuffer[1];

// A StrPtr that owns its block and grows on demand.
//
// Invariants:
//  - Unallocated: buffer == sharedEmptyBuffer, length == 0, size == 0.
//  - Allocated: buffer is a heap block of exactly `size` bytes owned by this
//    object alone.
//  - After any Append, a copying Set and Terminate: buffer[length] == '\0'
//    and length + 1 <= size. Extend, Stretch and Clear write no NUL.
//
// Growth: the first allocation is exactly the required size (plus one byte
// when that is at most 4095); later ones are 1.5 x required + 45, or
// 0xffffffff when the requirement exceeds 0x6fffffff.
class StrBuf : public StrPtr {
 public:
  // Unallocated; touches no heap.
  StrBuf() : StrPtr(sharedEmptyBuffer, 0) {}
  // Copies never share a block: the copy starts unallocated and takes the
  // text with Set(view), so copying an unallocated buffer allocates nothing.
  StrBuf(const StrBuf &other) : StrBuf() { Set(other); }
  StrBuf &operator=(const StrBuf &other) {
    Set(static_cast<const StrPtr &>(other));
    return *this;
  }
  // Moves take the block; the source becomes unallocated.
  StrBuf(StrBuf &&other) noexcept;
  StrBuf &operator=(StrBuf &&other) noexcept;
  ~StrBuf();

  // Capacity of the owned block; 0 while unallocated.
  uint32_t Size() const { return size; }

  // Length becomes 0; nothing is written and the block stays.
  void Clear() { length = 0; }

  // Appends a C string with its NUL (overlap-tolerant).
  void Append(const char *text);
  // Appends exactly n bytes (which may hold NULs), then a NUL
  // (overlap-tolerant).
  void Append(const char *text, uint32_t n);
  // Appends the view's bytes, then a NUL (overlap-tolerant).
  void Append(const StrPtr &view) { Append(view.Text(), view.Length()); }
  void Append(const StrPtr *view) { Append(view->Text(), view->Length()); }

  // As Append, but the source must not overlap the destination block.
  void AppendDisjoint(const char *text);
  void AppendDisjoint(const char *text, uint32_t n);
  void AppendDisjoint(const StrPtr &view) {
    AppendDisjoint(view.Text(), view.Length());
  }

  // Stores one byte at the end; no NUL is written.
  void Extend(char c);
  // Writes a NUL after the text; the length does not change.
  void Terminate();
  // Lengthens the text by n unset bytes and returns a pointer to the first
  // of them; no NUL is written.
  char *Stretch(uint32_t n);

  // Replaces the text with a C string. When text is this buffer's own block
  // the length is only re-measured.
  void Set(const char *text);
  // Replaces the text with n bytes. When text is this buffer's own block only
  // the length is set (nothing is written).
  void Set(const char *text, uint32_t n);
  // Replaces the text with the view's. A view that starts at this buffer's
  // own block changes nothing at all.
  void Set(const StrPtr &view);
  void Set(const StrPtr *view) { Set(*view); }

  // Removes a trailing run of blanks (0x20 only), reading the text as a C
  // string, and terminates the text there.
  void TrimTrailingSpaces();

  // --- Packed data (little-endian) ---

  // 4 bytes.
  void PutInt32(uint32_t v);
  // 8 bytes: the pointer's value.
  void PutPointer(const void *p);
  // The value with its top bit cleared: 4 bytes below 2^31; otherwise its
  // low 32 bits with bit 31 set, then 4 bytes of the value shifted right by
  // 31.
  void PutInt63(int64_t v);
  // The decimal text of v and a NUL, the NUL counted in the length.
  void PutDecimal(int32_t v);
  // The bytes up to and including the first NUL among the first n, or all
  // n when there is none.
  void PutUntilNul(const char *bytes, uint32_t n);
  // PutInt32(length), then the bytes (a NUL after them, not counted).
  void PutCounted(const StrPtr &view);
  // PutDecimal(length), then the bytes.
  void PutDecimalCounted(const StrPtr &view);

  // The capacity that Grow picks for a required size: `first` tells whether
  // this is the buffer's first allocation. Exposed so the rule can be checked
  // without allocating.
  static uint32_t GrowthSize(uint32_t required, bool first);

 private:
  // Makes room for `required` bytes keeping the first `keep` bytes. Returns
  // the old block, which the caller frees once it has copied its source
  // (so a source inside the old block stays readable), or null.
  char *Grow(uint32_t keep, uint32_t required);
  // Sets length to `required` and grows when needed; returns the old block
  // to release after the copy, or null.
  char *Require(uint32_t required);
  static void Release(const char *block);
  void AppendBytes(const char *text, uint32_t n, bool overlap);

  uint32_t size = 0;
};

#endif  // SUPPORT_STR_STR_BUF_H_
