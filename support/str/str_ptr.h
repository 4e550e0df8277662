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
