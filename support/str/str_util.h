// StrUtil: static text operations over views and buffers. An operation
// that writes into a caller's `out` clears it first unless its comment
// says it appends; inputs named `text` are read as C strings.
#ifndef SUPPORT_STR_STR_UTIL_H_
#define SUPPORT_STR_STR_UTIL_H_

#include <cstdint>

#include "support/str/str_buf.h"
#include "support/str/str_ptr.h"

class Error;
class StrDict;

// Flags of StrUtil::ValidateIdentifier.
enum IdFlag {
  IdReplaceBlanks = 0x0001,
  IdAllowEmpty = 0x0002,
  IdAllowSlashes = 0x0004,   // with path rules
  IdNoPathRules = 0x0008,    // with IdAllowSlashes
  IdAllowRevision = 0x0010,  // '@' and '#'
  IdAllowWildcards = 0x0020,
  IdAllowDashNumeric = 0x0040,  // an initial dash, and numeric names
  IdLengthOnly = 0x0080,        // when it is the only flag
  IdPercentPairWildcard = 0x0100,
  IdRejectCommas = 0x0200,
  IdRejectPercent = 0x0400,
  IdAllowNumeric = 0x0800,
  IdSkipNullCheck = 0x1000,
  IdRejectBlanks = 0x2000,
  IdRejectEquals = 0x4000,
};

class StrUtil {
 public:
  // --- Replacing, splitting and case ---

  // Every non-overlapping occurrence of pattern (left to right) in source
  // becomes replacement. The pattern must not be empty.
  static void Replace(StrBuf &out, const StrPtr &source, const StrPtr &pattern,
                      const StrPtr &replacement);
  // Whitespace-separated words; double quotes group blanks, two double
  // quotes give a literal one. Word pointers point into storage.
  static int Words(StrBuf &storage, const char *text, char **words, int max);
  // As Words, but split at runs of one delimiter byte.
  static int WordsBy(StrBuf &storage, const char *text, char **words, int max,
                     char delimiter);
  // Double-quoted runs, single-quoted runs, or runs of anything but quotes,
  // blank and tab. 0 words when the pattern cannot be used.
  static int TokenWords(StrBuf &storage, const StrPtr &source, char **words,
                        int max, Error &error);
  // Cuts text in place at LF, CR LF or CR (overwritten with NULs).
  static int Lines(char *text, char **lines, int max);
  static void LowerCase(const StrPtr &view);
  static void UpperCase(const StrPtr &view);
  // Upper-cases the first byte when it is an ASCII lower-case letter.
  static void Capitalize(const StrPtr &view);
  static void ReplaceChar(char *text, char from, char to);
  // Appends each line of text after a tab, ending every line with LF.
  static void Indent(StrBuf &out, const char *text);
  // Removes one trailing CR LF, LF or CR.
  static void Chomp(StrBuf &buf);
  // Copies source putting a CR before every LF.
  static void ToCrlf(const StrPtr &source, StrBuf &out);
  // h = h * 293 + byte over the view, then h mod n (h itself when n is 0).
  static uint32_t Hash(const StrPtr &view, uint32_t n);
  // Each byte as itself when printable, else "<xx>", then a line feed, to
  // the debug output.
  static void DumpBytes(const StrPtr &view);

  // --- Percent escapes ("%" and two upper-case hex digits) ---

  static void PercentEncode(const StrPtr &source, StrBuf &out, const char *set);
  // PercentEncode with the set "@#%*", except that "%%" stays as it is (so
  // that PercentDecodeSpecials gives the source back).
  static void PercentEncodeSpecials(const StrPtr &source, StrBuf &out);
  // Decodes only escapes of bytes in the set; "%%" stays as it is.
  static void PercentDecodeSelected(const StrPtr &source, StrBuf &out,
                                    const char *set);
  static void PercentDecodeSpecials(const StrPtr &source, StrBuf &out);
  // Escapes non-printable ASCII (or, with alnumOnly, everything but ASCII
  // letters and digits), and '%' too with escapePercent.
  static void PercentEncodeUnprintable(const StrPtr &source, StrBuf &out,
                                       bool escapePercent, bool alnumOnly);
  // Decodes every escape; "%%" and incomplete escapes stay as they are.
  static void PercentDecode(const char *text, StrBuf &out);
  // Non-printable ASCII bytes become '_'.
  static void Printable(const StrPtr &source, StrBuf &out);
  // Appends text with "%name%" replaced by the dictionary's value; unknown
  // names stay and are stored into `missing` (when given) with no value.
  static void ExpandVars(StrBuf &out, const char *text, StrDict &dict,
                         StrDict *missing);
  // '*' becomes "..."; after a '.' it also gets "%%" and a counter 1-9.
  static void StarsToEllipses(const char *text, StrBuf &out);
  // "%%" followed by a digit becomes "%" and the digit.
  static void CollapseNumberedPercents(const char *text, StrBuf &out);

  // --- Hex and base64 (these append to out) ---

  static void HexUpper(const void *bytes, uint32_t count, StrBuf &out);
  static void HexLower(const void *bytes, uint32_t count, StrBuf &out);
  // length / 2 bytes from pairs of hex digits (not validated).
  static void HexDecode(const StrPtr &text, StrBuf &out);
  // Exactly 32 hex digits.
  static bool IsDigestHex(const StrPtr &view);
  // 6 to 40 hex digits.
  static bool IsHexId(const StrPtr &view);
  static uint32_t Base64Length(uint32_t n);
  // RFC 4648 base64 without padding.
  static void Base64Encode(const void *bytes, uint32_t count, StrBuf &out);
  // Produces exactly n bytes from as many characters as that needs.
  static void Base64Decode(const char *characters, unsigned char *destination,
                           uint32_t n);

  // --- Sizes and paths ---

  // "500B", "1.5K", "2K", ... written backwards from end (unit 1024 or
  // 1000); returns the first character.
  static char *HumanSize(int64_t value, char *end, int unit);
  // The text after the last '.' when it follows the last '/'; out is left
  // alone otherwise.
  static void Extension(const StrPtr &view, StrBuf &out);
  // Appends the host of "//host/...".
  static void PathHost(const char *text, StrBuf &out);
  // The text up to the (n+1)-th '/' from the third byte into out; returns
  // n, or 0 with out untouched when there are not enough slashes.
  static int PathPrefix(const char *text, int n, StrBuf &out);

  // --- Identifier checks and path compression ---

  // The identifier length limit ("dm.maxkey"), 1024.
  static int IdentifierMaxLength();
  // Checks a name against the rules that `flags` select (IdFlag*) and adds
  // the first problem found to `error`. With IdReplaceBlanks the blanks of
  // the view's text are overwritten with '_'.
  static void ValidateIdentifier(const StrPtr &id, int flags, Error &error);
  // Replaces the text by two hex digits giving the length of its common
  // prefix with `previous` (at most 255), then the rest of the text.
  static void CompressPrefix(StrBuf &buffer, const StrPtr &previous);
  // The inverse of CompressPrefix.
  static void ExpandPrefix(StrBuf &buffer, const StrPtr &previous);
  // Cuts the end that the buffer shares with the reference's tail and
  // writes the reference's remaining length as two hex digits over the
  // two-byte tag. Returns that length, 0 when nothing was done, -1 when the
  // whole buffer matched.
  static int CompressSuffix(StrBuf &buffer, const StrPtr &reference,
                            const char *tag);
  // The inverse of CompressSuffix: returns the position appended from, 0
  // when the buffer is not compressed, -1 when it cannot be expanded.
  static int ExpandSuffix(StrBuf &buffer, const StrPtr &reference,
                          const char *tag);
};

#endif  // SUPPORT_STR_STR_UTIL_H_
