// StrUtil: percent escapes, variable expansion and ellipses.
#include <cctype>
#include <cstring>

#include "support/str/hex_digit.h"
#include "support/str/str_dict.h"
#include "support/str/str_util.h"

namespace {

// Encoding and decoding share this set so that they stay inverse. It has to hold '%' itself, or a
// source that already contains "%40" would come back as '@'.
const char specials[] = "@#%*";

void AppendEscape(StrBuf &out, unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  const char escape[3] = {'%', digits[c >> 4], digits[c & 0xf]};
  out.Append(escape, 3);
}

// The byte of a "%XY" escape at p, or -1 when X or Y is not a hex digit.
int Unescape(const char *p) {
  const int high = HexDigitValue(p[1]), low = HexDigitValue(p[2]);
  return high < 0 || low < 0 ? -1 : high << 4 | low;
}

// Decodes escapes in [text, text + n): "%%" is kept as it is; an escape is
// decoded when `accept` takes its byte; anything else is copied.
template <typename Accept>
void Decode(const char *text, uint32_t n, StrBuf &out, Accept accept) {
  out.Clear();
  for (uint32_t i = 0; i < n; ++i) {
    if (text[i] != '%') {
      out.Extend(text[i]);
      continue;
    }
    // The pair is taken whole before looking for an escape, so "%%41" stays as it is instead of
    // having its second '%' read as the start of "%41".
    if (i + 1 < n && text[i + 1] == '%') {
      out.Append("%%", 2);
      ++i;
      continue;
    }
    if (i + 2 < n) {
      const int byte = Unescape(text + i);
      if (byte >= 0 && accept(static_cast<unsigned char>(byte))) {
        out.Extend(static_cast<char>(byte));
        i += 2;
        continue;
      }
    }
    out.Extend('%');
  }
  out.Terminate();
}

}  // namespace

void StrUtil::PercentEncode(const StrPtr &source, StrBuf &out,
                            const char *set) {
  out.Clear();
  const char *t = source.Text();
  for (uint32_t i = 0; i < source.Length(); ++i) {
    // strchr also finds the set's terminator, so without the first test a NUL byte in the source
    // would be escaped whatever the set holds.
    if (t[i] != '\0' && std::strchr(set, t[i]) != nullptr)
      AppendEscape(out, static_cast<unsigned char>(t[i]));
    else
      out.Extend(t[i]);
  }
  out.Terminate();
}

void StrUtil::PercentEncodeSpecials(const StrPtr &source, StrBuf &out) {
  // A doubled percent sign (the escape of a literal one in message
  // templates) stays as it is, as PercentDecodeSpecials keeps it: decoding
  // the result gives the source back.
  out.Clear();
  const char *t = source.Text();
  const uint32_t n = source.Length();
  for (uint32_t i = 0; i < n; ++i) {
    // This must come before the set test, which would turn both signs into "%25". In "%%%" the
    // pair is kept and the third sign is escaped, giving "%%%25".
    if (t[i] == '%' && i + 1 < n && t[i + 1] == '%') {
      out.Append("%%", 2);
      ++i;
    } else if (t[i] != '\0' && std::strchr(specials, t[i]) != nullptr) {
      AppendEscape(out, static_cast<unsigned char>(t[i]));
    } else {
      out.Extend(t[i]);
    }
  }
  out.Terminate();
}

void StrUtil::PercentDecodeSelected(const StrPtr &source, StrBuf &out,
                                    const char *set) {
  Decode(source.Text(), source.Length(), out, [set](unsigned char c) {
    // "%00" stays encoded, because strchr would find a NUL in any set.
    return c != '\0' && std::strchr(set, c) != nullptr;
  });
}

void StrUtil::PercentDecodeSpecials(const StrPtr &source, StrBuf &out) {
  PercentDecodeSelected(source, out, specials);
}

void StrUtil::PercentEncodeUnprintable(const StrPtr &source, StrBuf &out,
                                       bool escapePercent, bool alnumOnly) {
  out.Clear();
  const unsigned char *t =
      reinterpret_cast<const unsigned char *>(source.Text());
  for (uint32_t i = 0; i < source.Length(); ++i) {
    const unsigned char c = t[i];
    bool escape;
    // isalnum and isprint are asked about ASCII bytes only. Bytes from 0x80 up are escaped with
    // alnumOnly and copied without it, which leaves UTF-8 text as it is.
    if (alnumOnly)
      escape = !(c < 0x80 && std::isalnum(c));
    else
      escape = c < 0x80 && !std::isprint(c);
    if (escapePercent && c == '%') escape = true;
    if (escape)
      AppendEscape(out, c);
    else
      out.Extend(static_cast<char>(c));
  }
  out.Terminate();
}

void StrUtil::PercentDecode(const char *text, StrBuf &out) {
  Decode(text, static_cast<uint32_t>(std::strlen(text)), out,
         [](unsigned char) { return true; });
}

void StrUtil::Printable(const StrPtr &source, StrBuf &out) {
  out.Clear();
  const unsigned char *t =
      reinterpret_cast<const unsigned char *>(source.Text());
  for (uint32_t i = 0; i < source.Length(); ++i)
    out.Extend(t[i] < 0x80 && !std::isprint(t[i]) ? '_'
                                                  : static_cast<char>(t[i]));
  out.Terminate();
}

// Each turn copies the text before a reference, then moves text past it. Values are appended
// without being scanned again, so a '%' inside a value starts no new lookup.
void StrUtil::ExpandVars(StrBuf &out, const char *text, StrDict &dict,
                         StrDict *missing) {
  for (;;) {
    const char *open = std::strchr(text, '%');
    if (open == nullptr) break;
    out.Append(text, static_cast<uint32_t>(open - text));
    // Testing this first keeps an empty name from reaching the dictionary; "100%%" gives "100%".
    if (open[1] == '%') {
      out.Append("%", 1);
      text = open + 2;
      continue;
    }
    const char *close = std::strchr(open + 1, '%');
    if (close == nullptr) {  // the opening '%' is dropped
      text = open + 1;
      break;
    }
    StrBuf name;
    name.Set(open + 1, static_cast<uint32_t>(close - open - 1));
    if (const StrPtr *value = dict.Lookup(name)) {
      out.Append(*value);
    } else {
      out.Append(open, static_cast<uint32_t>(close + 1 - open));
      // name is gone at the end of this turn, so the entry needs its own copy; Store on a
      // StrPtrDict would only borrow the text.
      if (missing != nullptr) missing->StoreCopy(name, emptyText);
    }
    text = close + 1;
  }
  out.Append(text);
}

void StrUtil::StarsToEllipses(const char *text, StrBuf &out) {
  out.Clear();
  int counter = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != '*') {
      out.Extend(*p);
      continue;
    }
    // The look back reads the source, not out, so an ellipsis just written does not count as a
    // dot. "*.*" becomes "....%%1...".
    if (p > text && p[-1] == '.') {
      counter = counter % 9 + 1;
      const char numbered[3] = {'%', '%', static_cast<char>('0' + counter)};
      out.Append(numbered, 3);
    }
    out.Append("...", 3);
  }
  out.Terminate();
}

void StrUtil::CollapseNumberedPercents(const char *text, StrBuf &out) {
  out.Clear();
  for (const char *p = text; *p != '\0'; ++p) {
    // p[2] is read only after two '%' bytes, so the test never goes past the final NUL. A marker
    // from StarsToEllipses such as "%%3" becomes "%3".
    if (p[0] == '%' && p[1] == '%' && p[2] >= '0' && p[2] <= '9') {
      out.Extend('%');
      out.Extend(p[2]);
      p += 2;
      continue;
    }
    out.Extend(*p);
  }
  out.Terminate();
}
