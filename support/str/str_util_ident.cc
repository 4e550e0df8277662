// StrUtil: identifier validation and the two path-compression schemes.
#include <cctype>
#include <cstring>
#include <utility>

#include "support/str/error_sink.h"
#include "support/str/hex_digit.h"
#include "support/str/str_util.h"

namespace {

// Identifier errors: severity error, generic category 1 ("usage").
constexpr uint32_t IdCode(unsigned args, unsigned sys, unsigned sub) {
  // args is 1 for the messages that contain %id% and 0 for the two that do not, so it must change
  // when a message gains or loses the placeholder.
  return StrErrorCode(3, args, 1, sys, sub);
}

const StrErrorId idTooLong = {IdCode(0, 6, 3),
                              "Identifiers too long.  Must not be longer than "
                              "1024 bytes of UTF-8."};
const StrErrorId idInitialDash = {
    IdCode(1, 6, 4), "Initial dash character not allowed in '%id%'."};
const StrErrorId idEmpty = {IdCode(0, 6, 5), "Empty identifier not allowed."};
const StrErrorId idNonPrintable = {
    IdCode(1, 6, 6), "Non-printable characters not allowed in '%id%'."};
const StrErrorId idWhitespace = {
    IdCode(1, 19, 44), "Whitespace characters not allowed in '%id%'."};
const StrErrorId idRevision = {IdCode(1, 6, 7),
                               "Revision chars (@, #) not allowed in '%id%'."};
const StrErrorId idSlashes = {IdCode(1, 6, 8),
                              "Slashes (/) not allowed in '%id%'."};
const StrErrorId idNullDirectory = {
    IdCode(1, 6, 9), "Null directory (//) not allowed in '%id%'."};
const StrErrorId idRelative = {IdCode(1, 6, 10),
                               "Relative paths (., ..) not allowed in '%id%'."};
const StrErrorId idWildcards = {
    IdCode(1, 6, 11), "Wildcards (*, %%%%x, ...) not allowed in '%id%'."};
const StrErrorId idPercent = {IdCode(1, 6, 642),
                              "Percent character not allowed in '%id%'."};
const StrErrorId idCommas = {IdCode(1, 6, 485),
                             "Commas (,) not allowed in '%id%'."};
const StrErrorId idEquals = {IdCode(1, 19, 45),
                             "Equals character not allowed in '%id%'."};
const StrErrorId idNumeric = {IdCode(1, 6, 12),
                              "Purely numeric name not allowed - '%id%'."};
const StrErrorId idEmbeddedNull = {IdCode(1, 6, 749),
                                   "Embedded null bytes not allowed - '%id%'."};

// Counting the terminator as a component end lets callers look ahead byte by byte: a NUL satisfies
// the test before any later byte is read.
bool EndOrSlash(char c) {
  return c == '\0' || c == '/';
}

// Two hex digits (either case) at text, or -1.
int TwoHex(const char *text) {
  // "1F" gives 1 * 16 + 15 = 31. Both bytes are read even when the first is no digit, so the
  // caller must have checked that two exist.
  const int high = HexDigitValue(text[0]), low = HexDigitValue(text[1]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Writes exactly two bytes and no terminator, so 42 becomes "2A". Higher bits are dropped, which
// is why both compressors keep their numbers at 255 or below.
void PutTwoHex(char *at, int value) {
  static const char digits[] = "0123456789ABCDEF";
  at[0] = digits[(value >> 4) & 0xf];
  at[1] = digits[value & 0xf];
}

}  // namespace

int StrUtil::IdentifierMaxLength() {
  return 1024;
}

// Walks the text up to its NUL and stops at the first offending character. With IdReplaceBlanks
// the walk also writes into the bytes that id views, so the caller's text changes even if a later
// character is refused.
void StrUtil::ValidateIdentifier(const StrPtr &id, int flags, Error &error) {
  if (id.Length() > static_cast<uint32_t>(IdentifierMaxLength())) {
    StrRaise(error, idTooLong);
    return;
  }
  // This is an equality test, not a bit test: combined with another flag, IdLengthOnly no longer
  // cuts the checks short.
  if (flags == IdLengthOnly) return;
  char *text = id.Text();
  if (text[0] == '-' && !(flags & IdAllowDashNumeric)) {
    StrRaise(error, idInitialDash, {id});
    return;
  }
  if (id.Length() == 0 && !(flags & IdAllowEmpty)) {
    StrRaise(error, idEmpty);
    return;
  }
  bool numeric = true;
  uint32_t i = 0;
  for (; text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') numeric = false;
    // Bytes of multi-byte UTF-8 characters skip the ASCII tests below, but only after they have
    // cleared numeric.
    if (c >= 0x80) continue;
    const StrErrorId *problem = nullptr;
    if (!std::isprint(c)) {
      problem = &idNonPrintable;
    } else if (c == ' ') {
      // Rejecting wins over replacing when both flags are set; with neither, the blank stays.
      if (flags & IdRejectBlanks)
        problem = &idWhitespace;
      else if (flags & IdReplaceBlanks)
        text[i] = '_';
    } else if (c == '@' || c == '#') {
      if (!(flags & IdAllowRevision)) problem = &idRevision;
    } else if (c == '/') {
      if (!(flags & IdAllowSlashes)) {
        problem = &idSlashes;
      } else if (!(flags & IdNoPathRules)) {
        // The i > 0 test lets a leading "//" pass, as in "//depot/main". "a//b" is reported at its
        // first slash, and so is the trailing slash of "a/".
        if (i > 0 && EndOrSlash(text[i + 1]))
          StrRaise(error, idNullDirectory, {id});  // reported; the walk goes on
        // Matches "/." and "/.." when a slash or the end follows. "/.x" and "/..." get past this
        // test, and the dots of the latter then meet the wildcard test.
        if (text[i + 1] == '.' &&
            (EndOrSlash(text[i + 2]) ||
             (text[i + 2] == '.' && EndOrSlash(text[i + 3]))))
          problem = &idRelative;
      }
    } else if (!(flags & IdAllowWildcards) &&
               (c == '*' ||
                (c == '.' && text[i + 1] == '.' && text[i + 2] == '.'))) {
      problem = &idWildcards;
    } else if (c == '%') {
      // With only IdPercentPairWildcard set, a single % passes and the first of two adjacent ones
      // is refused.
      if (flags & IdRejectPercent)
        problem = &idPercent;
      else if ((flags & IdPercentPairWildcard) && text[i + 1] == '%')
        problem = &idWildcards;
    } else if (c == ',' && (flags & IdRejectCommas)) {
      problem = &idCommas;
    } else if (c == '=' && (flags & IdRejectEquals)) {
      problem = &idEquals;
    }
    if (problem != nullptr) {
      StrRaise(error, *problem, {id});
      return;
    }
  }
  if (numeric && !(flags & (IdAllowDashNumeric | IdAllowNumeric))) {
    StrRaise(error, idNumeric, {id});
    return;
  }
  // i is now the distance to the first NUL. For the four bytes "ab\0c" it is 2 while Length() is
  // 4, which reveals the embedded null.
  if (!(flags & IdSkipNullCheck) && i != id.Length())
    StrRaise(error, idEmbeddedNull, {id});
}

// Replaces the prefix shared with previous by its length in two hex digits. After "//depot/a.c",
// the text "//depot/b.c" shares 8 bytes and becomes "08b.c". ExpandPrefix needs the same previous
// text to undo this.
void StrUtil::CompressPrefix(StrBuf &buffer, const StrPtr &previous) {
  const char *text = buffer.Text();
  uint32_t shared = 0;
  // 255 is the largest count two hex digits hold; shared bytes beyond it are simply stored as
  // text.
  while (shared < 255 && shared < buffer.Length() &&
         shared < previous.Length() && text[shared] == previous.Text()[shared])
    ++shared;
  // A fresh block of exactly the new text's length plus 2 (a first
  // allocation adds one byte below 4 KiB; ask for one byte less there).
  const uint32_t n = 2 + buffer.Length() - shared;
  StrBuf fresh;
  char *p = fresh.Stretch(n + 2 <= 4096 ? n + 1 : n + 2);
  PutTwoHex(p, static_cast<int>(shared));
  std::memcpy(p + 2, text + shared, n - 2);
  p[n] = '\0';
  fresh.Set(fresh.Text(), n);
  buffer = std::move(fresh);
}

// Leaves the buffer unchanged, without reporting it, when it does not start with two hex digits.
void StrUtil::ExpandPrefix(StrBuf &buffer, const StrPtr &previous) {
  if (buffer.Length() < 2) return;
  int shared = TwoHex(buffer.Text());
  if (shared < 0) return;
  // A count larger than previous is cut down so that the copy below cannot read past its end.
  if (static_cast<uint32_t>(shared) > previous.Length())
    shared = previous.Length();
  StrBuf expanded;
  expanded.Append(previous.Text(), static_cast<uint32_t>(shared));
  expanded.Append(buffer.Text() + 2, buffer.Length() - 2);
  buffer = std::move(expanded);
}

// Replaces a tail shared with reference by the position where it starts there, written over the
// first two bytes. With reference "//depot/main/a.c" and tag "//", "//ws/main/a.c" shares 9 of 16
// bytes and becomes "07ws", returning 7. Returns 0 when nothing was done and -1 when the whole
// buffer is a tail of reference; both leave the buffer as it was.
int StrUtil::CompressSuffix(StrBuf &buffer, const StrPtr &reference,
                            const char *tag) {
  if (reference.Length() < 3) return 0;
  const char *ref = reference.Text();
  // The search starts behind the first two bytes, so in "//depot/main" it finds the slash after
  // "depot". The shared tail may reach back to that slash but no further.
  const char *slash = static_cast<const char *>(
      std::memchr(ref + 2, '/', reference.Length() - 2));
  if (slash == nullptr) return 0;
  const int tail = static_cast<int>(reference.Length() - (slash - ref));
  const int length = static_cast<int>(buffer.Length());
  const int limit = tail < length ? tail : length;
  if (limit == 0) return 0;
  if (tag != nullptr &&
      (length < 2 || buffer.Text()[0] != tag[0] || buffer.Text()[1] != tag[1]))
    return 0;
  int k = 0;
  while (k < limit &&
         buffer.Text()[length - 1 - k] == ref[reference.Length() - 1 - k])
    ++k;
  if (k > length - 2) {  // it would eat into the tag
    if (k == length) return -1;
    // One byte too many matched: give it back, so that two bytes remain to hold the hex digits.
    k = length - 2;
  }
  const int rest = static_cast<int>(reference.Length()) - k;
  if (k <= 0 || rest > 255) return 0;
  buffer.Set(buffer.Text(), static_cast<uint32_t>(length - k));
  buffer.Terminate();
  PutTwoHex(buffer.Text(), rest);
  return rest;
}

int StrUtil::ExpandSuffix(StrBuf &buffer, const StrPtr &reference,
                          const char *tag) {
  if (reference.Length() == 0) return -1;
  if (buffer.Length() < 2) return 0;
  const bool tagged = tag != nullptr && tag[0] != '\0' && tag[1] != '\0';
  // Text that still starts with the tag was never compressed. This works only for a tag that
  // cannot be read as two hex digits.
  if (tagged && buffer.Text()[0] == tag[0] && buffer.Text()[1] == tag[1])
    return 0;
  const int position = TwoHex(buffer.Text());
  // Also catches the -1 that TwoHex returns for bytes that are not hex digits.
  if (position < 3 || position > 255) return -1;
  if (tagged) {
    buffer.Text()[0] = tag[0];
    buffer.Text()[1] = tag[1];
  }
  if (reference.Length() < static_cast<uint32_t>(position)) return -1;
  buffer.Append(reference.Text() + position, reference.Length() - position);
  return position;
}
