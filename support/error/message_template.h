// The message-template language: placeholders "%name%", literal "%%",
// quoted literals "%'text'%", and optional segments "[prefix %name% suffix]"
// with an alternative "[... | alternative]".
#ifndef SUPPORT_ERROR_MESSAGE_TEMPLATE_H_
#define SUPPORT_ERROR_MESSAGE_TEMPLATE_H_

#include "support/str/str_buf.h"
#include "support/str/str_dict.h"
#include "support/str/str_ptr.h"

// Appends the rendering of `tmpl` (read as a C string) to out, taking
// values from params. One pass; allocates only for out's growth. Malformed
// constructs copy the rest of the template unchanged and end the expansion.
// Names are looked up by their first 63 characters.
void ExpandTemplate(StrBuf &out, const StrPtr &tmpl, StrDict &params);

// Appends tmpl with every quoted literal reduced to its bare text;
// placeholders, segments and "%%" stay as they are.
void UnquoteTemplate(StrBuf &out, const StrPtr &tmpl);

// Doubles every '%' at byte index `from` or later in buf.
void EscapePercents(StrBuf &buf, int from);

#endif  // SUPPORT_ERROR_MESSAGE_TEMPLATE_H_
