#include "support/error/message_template.h"

#include <cstring>

namespace {

constexpr size_t kMaxName = 63;

uint32_t Span(const char *from, const char *to) {
  return static_cast<uint32_t>(to - from);
}

// The closing quote of a quoted literal: the first '\'' directly followed
// by '%', searched from `from`. Null when the template ends first.
const char *FindClosingQuote(const char *from) {
  for (const char *q = std::strchr(from, '\''); q != nullptr;
       q = std::strchr(q + 1, '\''))
    if (q[1] == '%') return q;
  return nullptr;
}

}  // namespace

void ExpandTemplate(StrBuf &out, const StrPtr &tmpl, StrDict &params) {
  const char *cur = tmpl.Text();
  for (;;) {
    const char *open = std::strchr(cur, '%');
    if (open == nullptr) break;

    if (open[1] == '\'') {  // quoted literal
      const char *quote = FindClosingQuote(open + 2);
      if (quote == nullptr) break;
      out.Append(cur, Span(cur, open));
      out.Append(open + 2, Span(open + 2, quote));
      cur = quote + 2;
      continue;
    }

    const char *close = std::strchr(open + 1, '%');
    if (close == nullptr) break;
    if (close == open + 1) {  // "%%": one literal percent
      out.Append(cur, Span(cur, close));
      cur = close + 1;
      continue;
    }

    char name[kMaxName + 1];
    size_t nameLength = close - open - 1;
    if (nameLength > kMaxName) nameLength = kMaxName;
    std::memcpy(name, open + 1, nameLength);
    name[nameLength] = '\0';
    // Copy the view: some dictionaries reuse it on the next lookup.
    const StrPtr *found =
        params.Lookup(StrLit(name, static_cast<uint32_t>(nameLength)));
    const StrPtr value = found != nullptr ? *found : StrPtr();

    const char *bracket =
        static_cast<const char *>(std::memchr(cur, '[', Span(cur, open)));
    if (bracket == nullptr) {
      out.Append(cur, Span(cur, open));
      if (found != nullptr) out.Append(value);
      cur = close + 1;
      continue;
    }

    const char *end = std::strchr(close + 1, ']');
    if (end == nullptr) break;
    out.Append(cur, Span(cur, bracket));
    const char *bar = static_cast<const char *>(
        std::memchr(close + 1, '|', Span(close + 1, end)));
    if (found != nullptr && value.Length() > 0) {
      out.Append(bracket + 1, Span(bracket + 1, open));
      out.Append(value);
      out.Append(close + 1, Span(close + 1, bar != nullptr ? bar : end));
    } else if (bar != nullptr) {
      out.Append(bar + 1, Span(bar + 1, end));
    }
    cur = end + 1;
  }
  // The end of the template, or a malformed construct: the rest as it is.
  out.Append(cur);
}

void UnquoteTemplate(StrBuf &out, const StrPtr &tmpl) {
  const char *cur = tmpl.Text();
  for (;;) {
    const char *open = std::strchr(cur, '%');
    const char *close = open == nullptr ? nullptr : std::strchr(open + 1, '%');
    if (close == nullptr) break;
    if (open[1] == '\'') {
      // The literal's text runs from after the quote to the character
      // before the closing '%', which (the closing quote) is dropped.
      out.Append(cur, Span(cur, open));
      if (close > open + 2) out.Append(open + 2, Span(open + 2, close - 1));
    } else {
      out.Append(cur, Span(cur, close + 1));  // "%%" or a placeholder
    }
    cur = close + 1;
  }
  out.Append(cur);
}

void EscapePercents(StrBuf &buf, int from) {
  if (from < 0) from = 0;
  if (static_cast<uint32_t>(from) >= buf.Length()) return;
  uint32_t percents = 0;
  for (uint32_t i = from; i < buf.Length(); ++i)
    if (buf.Text()[i] == '%') ++percents;
  if (percents == 0) return;
  // Grow once, then move bytes from the end, doubling each '%'.
  const uint32_t oldLength = buf.Length();
  buf.Stretch(percents);
  buf.Terminate();
  char *text = buf.Text();
  uint32_t dst = oldLength + percents;
  for (uint32_t src = oldLength; src > static_cast<uint32_t>(from);) {
    const char c = text[--src];
    text[--dst] = c;
    if (c == '%') text[--dst] = '%';
  }
}
