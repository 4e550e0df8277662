// StrPtr: a non-owning view of text, and StrLit, a view made over text that
// already exists.
#ifndef SUPPORT_STR_STR_PTR_H_
#define SUPPORT_STR_STR_PTR_H_

#include <cstdint>
#include <cstring>

// A byte pointer and a 32-bit length. The NUL is not counted; the text behind
// a view is normally NUL-terminated, and operations that read "as a C string"
// rely on that. A view never owns or frees its bytes.
class StrPtr {
 public:
  StrPtr() = default;
  constexpr StrPtr(char *text, uint32_t length)
      : buffer(text), length(length) {}

  // The first byte of the text.
  char *Text() const { return buffer; }
  // Number of bytes, not counting a terminating NUL.
  uint32_t Length() const { return length; }

  // True when the first n bytes equal text[0..n). False when shorter than n.
  bool StartsWith(const char *text, uint32_t n) const {
    return length >= n && std::memcmp(buffer, text, n) == 0;
  }
  // True when the last n bytes equal text[0..n). False when shorter than n.
  bool EndsWith(const char *text, uint32_t n) const {
    return length >= n && std::memcmp(buffer + length - n, text, n) == 0;
  }

  // Drops leading and trailing blanks (0x20 only) by moving the kept part to
  // the start of the text and writing a NUL after it. The text is read as a C
  // string and must be writable.
  void TrimSpaces();

  // Compares at most Length() bytes of this text with the other view's text
  // under the process-wide case mode; 0 when they agree that far.
  int ComparePrefix(const StrPtr &other) const;

  // True for optional whitespace, an optional sign, digits (and with
  // allowFraction a '.' and more digits), then the end, with at least one
  // byte after the sign. Reads the text as a C string.
  bool IsNumeric(bool allowFraction) const;

  // --- Reading packed data: the view is a cursor (next byte, bytes left);
  // every read consumes what it reads and never reads past the end. ---

  // 4 bytes; 0 and nothing consumed when fewer are left.
  uint32_t TakeInt32();
  // 8 bytes; 0 and nothing consumed when fewer are left.
  uint64_t TakePointer();
  // The inverse of StrBuf::PutInt63; 0 and nothing consumed when the bytes
  // it needs are not all there.
  int64_t TakeInt63();
  // An optional '-', then bytes up to a NUL (consumed) or the end, each
  // taken as a digit without checking, in 32-bit arithmetic.
  int32_t TakeDecimal();
  // Copies at most n bytes (no more than are left), stopping after a NUL,
  // which is copied too. Returns the bytes copied.
  uint32_t TakeUntilNul(char *destination, uint32_t n);
  // Copies as many bytes as are left, at most the destination's length,
  // into the destination's buffer. Returns the bytes copied.
  uint32_t TakeRaw(const StrPtr &destination);
  // A 4-byte length cut to what is left, then that many bytes into out.
  void TakeCounted(class StrBuf &out);
  // A TakeDecimal length cut (unsigned) to what is left, then the bytes.
  void TakeDecimalCounted(class StrBuf &out);
  // A 4-byte length cut to what is left, and a view of that many bytes of
  // the input; an empty view at the cursor when fewer than 4 are left.
  void TakeCountedView(StrPtr &out);
  // A TakeDecimal length cut to what is left, and a view.
  void TakeDecimalCountedView(StrPtr &out);

 protected:
  // Never null: a default view reads as the empty text.
  char *buffer = const_cast<char *>("");
  uint32_t length = 0;

  friend class StrBuf;
};

// A view over text that already exists: a measured C string, or a pointer and
// an explicit length (a slice that need not be terminated). The text must
// outlive the view; it is never written through a StrLit.
class StrLit : public StrPtr {
 public:
  explicit StrLit(const char *text)
      : StrPtr(const_cast<char *>(text),
               static_cast<uint32_t>(std::strlen(text))) {}
  constexpr StrLit(const char *text, uint32_t n)
      : StrPtr(const_cast<char *>(text), n) {}
};

// The process-wide empty text: a single NUL with length 0. Passed wherever an
// operation needs an absent value as a view.
extern const StrLit emptyText;

#endif  // SUPPORT_STR_STR_PTR_H_
