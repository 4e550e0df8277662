// Rendering of an Error's messages.
#include <cstring>

#include "support/error/error.h"
#include "support/error/error_detail.h"
#include "support/error/message_template.h"
#include "support/str/indexed_name.h"
#include "support/str/number_text.h"

void Error::Format(StrBuf &out, int formatFlags) const {
  if (severity == SeverityEmpty) return;
  if (severity != SeverityInfo) out.Clear();
  if (detail == nullptr) return;
  // With no identities, first is -1 and lies below last, so Render's loop body never runs.
  Render(detail->count - 1, 0, out, formatFlags);
}

void Error::FormatOne(int position, StrBuf &out, int formatFlags) const {
  if (severity == SeverityEmpty) return;
  if (severity != SeverityInfo) out.Clear();
  // The range test follows the clearing, so for a warning or worse a position out of range still
  // empties out.
  if (detail == nullptr || position < 1 || position > detail->count) return;
  // A single message never gets a line feed.
  Render(position - 1, position - 1, out, formatFlags & ~FormatFinalNewline);
}

// Renders identities first down to last (first >= last), newest first.
void Error::Render(int first, int last, StrBuf &out, int formatFlags) const {
  static const StrLit lfmt("lfmt");
  StrDict &params = *detail->dict;
  for (int i = first; i >= last; --i) {
    const ErrorDef &id = detail->ids[i];
    if (formatFlags & FormatWithCode) {
      out.Append(StrInt(id.UniqueCode()));
      out.Append(":", 1);
    }
    if (formatFlags & FormatTab) out.Append("\t", 1);
    StrPtr tmpl = StrLit(id.fmt);
    if (!(formatFlags & FormatNoOverride)) {
      // The index is the zero-based slot, so FormatOne's position 1 looks for "lfmt0". The view is
      // copied at once because ExpandTemplate's own lookups may reuse it.
      const StrPtr *replacement = params.Lookup(IndexedName(lfmt, i));
      if (replacement != nullptr) tmpl = *replacement;
    }
    ExpandTemplate(out, tmpl, params);
    // With three identities, slots 2 and 1 end in a line feed, slot 0 only under
    // FormatFinalNewline.
    if (i > last || (formatFlags & FormatFinalNewline)) out.Append("\n", 1);
  }
}
