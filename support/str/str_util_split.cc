// StrUtil: replacing, splitting, case, line ends and hashing.
#include <regex.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "support/str/debug_hook.h"
#include "support/str/error_sink.h"
#include "support/str/str_util.h"

namespace {

// Bytes from 0x80 up never count as white space, whatever the locale, so UTF-8 characters are not
// cut apart.
bool IsWhite(unsigned char c) {
  return c < 0x80 && std::isspace(c);
}

// Splits text into words, each followed by a NUL in storage. `separates`
// tells which unquoted bytes end a word. Offsets are collected first and
// turned into pointers at the end, so storage may grow freely.
template <typename Separates>
int SplitWords(StrBuf &storage, const char *text, char **words, int max,
               Separates separates) {
  // Cleared before the test of max, so a call that returns 0 leaves no old words behind.
  storage.Clear();
  if (max < 1) return 0;
  std::vector<uint32_t> starts;
  const char *p = text;
  while (static_cast<int>(starts.size()) < max) {
    while (*p != '\0' && separates(static_cast<unsigned char>(*p))) ++p;
    // Separators are skipped before each word, so a run of them yields no empty words.
    if (*p == '\0') break;
    starts.push_back(storage.Length());
    bool quoted = false;
    for (; *p != '\0'; ++p) {
      // Quotes may open and close within a word and are dropped: x"a b"y becomes the single word
      // xa by. An unclosed quote runs to the end of the text.
      if (*p == '"') {
        if (p[1] == '"') {  // two double quotes: one literal quote
          storage.Extend('"');
          ++p;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      if (!quoted && separates(static_cast<unsigned char>(*p))) break;
      storage.Extend(*p);
    }
    storage.Extend('\0');  // the NUL counts in the storage length
  }
  storage.Terminate();
  // The pointers refer to storage and hold only until it is next changed.
  for (size_t i = 0; i < starts.size(); ++i)
    words[i] = storage.Text() + starts[i];
  return static_cast<int>(starts.size());
}

}  // namespace

// out is cleared before source is read, so none of the inputs may live in it. The search uses C
// strings and ends at the first NUL.
void StrUtil::Replace(StrBuf &out, const StrPtr &source, const StrPtr &pattern,
                      const StrPtr &replacement) {
  out.Clear();
  const char *scan = source.Text();
  if (pattern.Length() == 0) {  // nothing to find: a plain copy
    out.Append(scan);
    return;
  }
  // The scan resumes behind the match, so matches do not overlap and inserted text is not searched
  // again: replacing "aa" by "b" in "aaa" gives "ba".
  for (const char *hit; (hit = std::strstr(scan, pattern.Text())) != nullptr;
       scan = hit + pattern.Length()) {
    out.Append(scan, static_cast<uint32_t>(hit - scan));
    out.Append(replacement.Text());
  }
  if (*scan != '\0') out.Append(scan);
}

int StrUtil::Words(StrBuf &storage, const char *text, char **words, int max) {
  return SplitWords(storage, text, words, max, IsWhite);
}

int StrUtil::WordsBy(StrBuf &storage, const char *text, char **words, int max,
                     char delimiter) {
  // Converted to match the unsigned bytes SplitWords passes; a plain char from 0x80 up could be
  // negative and never compare equal.
  const unsigned char d = static_cast<unsigned char>(delimiter);
  return SplitWords(storage, text, words, max,
                    [d](unsigned char c) { return c == d; });
}

int StrUtil::TokenWords(StrBuf &storage, const StrPtr &source, char **words,
                        int max, Error &error) {
  static const StrErrorId badPattern = {StrErrorCode(3, 0, 0, 1, 3),
                                        "Cannot split words: %reason%"};
  storage.Clear();
  regex_t regex;
  const int rc =
      regcomp(&regex, "\"([^\"]*)\"|'([^']*)'|([^\"' \t]+)", REG_EXTENDED);
  if (rc != 0) {
    // The pattern did not compile, so there is nothing for regfree to release on this path.
    char reason[128];
    regerror(rc, &regex, reason, sizeof(reason));
    StrRaise(error, badPattern, {StrLit(reason)});
    return 0;
  }
  // regexec needs terminated text: work on a copy of the source.
  StrBuf text;
  text.Append(source);
  std::vector<uint32_t> starts;
  uint32_t pos = 0;
  while (static_cast<int>(starts.size()) < max && pos < text.Length()) {
    regmatch_t match;
    if (regexec(&regex, text.Text() + pos, 1, &match, 0) != 0) break;
    const char c = text.Text()[pos];
    // Blanks are stepped over one at a time so that the next search starts at the word itself,
    // where c tells whether it is quoted.
    if (c == ' ' || c == '\t') {
      ++pos;
      continue;
    }
    const uint32_t span = static_cast<uint32_t>(match.rm_eo - match.rm_so);
    starts.push_back(storage.Length());
    // An empty pair of quotes has span 2 and yields an empty word, unlike in SplitWords, where two
    // double quotes mean a literal one.
    if (c == '"' || c == '\'') {
      // The quoted text without its quotes.
      storage.Append(text.Text() + pos + 1, span >= 2 ? span - 2 : 0);
    } else {
      storage.Append(text.Text() + pos, span);
    }
    storage.Extend('\0');
    // The extra 1 passes the separator behind the word. After the last word it puts pos beyond the
    // length, which ends the loop.
    pos += static_cast<uint32_t>(match.rm_eo) + 1;
  }
  regfree(&regex);
  storage.Terminate();
  for (size_t i = 0; i < starts.size(); ++i)
    words[i] = storage.Text() + starts[i];
  return static_cast<int>(starts.size());
}

// Splits in place by writing NULs over the line ends, so the lines point into text. "a\n\nb\n"
// gives "a", "" and "b": blank lines count, but a final line end starts no further line. Text
// after the first max lines is left unsplit.
int StrUtil::Lines(char *text, char **lines, int max) {
  int count = 0;
  char *p = text;
  while (*p != '\0' && count < max) {
    lines[count++] = p;
    while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
    if (*p == '\r') {
      *p++ = '\0';
      if (*p == '\n') *p++ = '\0';
    } else if (*p == '\n') {
      *p++ = '\0';
    }
  }
  return count;
}

// Changes the viewed bytes in place, and only ASCII letters, so the length and any UTF-8
// characters are kept.
void StrUtil::LowerCase(const StrPtr &view) {
  char *t = view.Text();
  for (uint32_t i = 0; i < view.Length(); ++i)
    if (t[i] >= 'A' && t[i] <= 'Z') t[i] = static_cast<char>(t[i] + 32);
}

void StrUtil::UpperCase(const StrPtr &view) {
  char *t = view.Text();
  for (uint32_t i = 0; i < view.Length(); ++i)
    if (t[i] >= 'a' && t[i] <= 'z') t[i] = static_cast<char>(t[i] - 32);
}

void StrUtil::Capitalize(const StrPtr &view) {
  char *t = view.Text();
  if (view.Length() > 0 && t[0] >= 'a' && t[0] <= 'z')
    t[0] = static_cast<char>(t[0] - 32);
}

void StrUtil::ReplaceChar(char *text, char from, char to) {
  for (; *text != '\0'; ++text)
    if (*text == from) *text = to;
}

// Appends to out without clearing it. A last line without a newline gains one: "a\nb" becomes
// "\ta\n\tb\n", while empty text adds nothing.
void StrUtil::Indent(StrBuf &out, const char *text) {
  while (*text != '\0') {
    const char *lf = std::strchr(text, '\n');
    const char *end = lf != nullptr ? lf : text + std::strlen(text);
    out.Append("\t", 1);
    out.Append(text, static_cast<uint32_t>(end - text));
    out.Append("\n", 1);
    text = lf != nullptr ? lf + 1 : end;
  }
}

// Removes one line end at most, be it "\n", "\r\n" or "\r": "a\n\n" becomes "a\n".
void StrUtil::Chomp(StrBuf &buf) {
  uint32_t n = buf.Length();
  const char *t = buf.Text();
  if (n > 0 && t[n - 1] == '\n') {
    --n;
    if (n > 0 && t[n - 1] == '\r') --n;
  } else if (n > 0 && t[n - 1] == '\r') {
    --n;
  }
  if (n == buf.Length()) return;
  buf.Set(buf.Text(), n);
  buf.Terminate();
}

void StrUtil::ToCrlf(const StrPtr &source, StrBuf &out) {
  out.Clear();
  const char *t = source.Text();
  for (uint32_t i = 0; i < source.Length(); ++i) {
    if (t[i] == '\n') out.Extend('\r');
    out.Extend(t[i]);
  }
  out.Terminate();
}

// The sum wraps at 32 bits. "ab" gives 97 * 293 + 98 = 28519, and with n = 100 the result is 19.
// An n of 0 asks for the full hash and avoids dividing by zero.
uint32_t StrUtil::Hash(const StrPtr &view, uint32_t n) {
  uint32_t h = 0;
  const unsigned char *t = reinterpret_cast<const unsigned char *>(view.Text());
  for (uint32_t i = 0; i < view.Length(); ++i) h = h * 293 + t[i];
  return n == 0 ? h : h % n;
}

void StrUtil::DumpBytes(const StrPtr &view) {
  const unsigned char *t = reinterpret_cast<const unsigned char *>(view.Text());
  for (uint32_t i = 0; i < view.Length(); ++i) {
    // The range test comes first so that bytes from 0x80 up print as hex in any locale.
    if (t[i] < 0x80 && std::isprint(t[i]))
      DebugTrace("%c", t[i]);
    else
      DebugTrace("<%02x>", t[i]);
  }
  DebugTrace("\n");
}
