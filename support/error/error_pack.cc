// The dump and the three serialised forms of an Error: the text pack (the
// rendered messages), the full pack (identities, raw templates, parameters
// and a pending walk) and the dictionary form.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/error/error.h"
#include "support/error/error_detail.h"
#include "support/error/message_template.h"
#include "support/str/indexed_name.h"

namespace {

const StrLit walkOffsetName("errorMarshall2WalkOffset");
const StrLit codeName("code");
const StrLit fmtName("fmt");

constexpr uint32_t kArgsBits = 0x0F000000u;

// strtoll in base 10, leaving errno as it was.
int64_t ToInt64(const char *text) {
  const int saved = errno;
  const int64_t v = std::strtoll(text, nullptr, 10);
  errno = saved;
  return v;
}

}  // namespace

// Every reader starts from a reset error with an empty own dictionary.
ErrorDetail &Error::StartReading() {
  ErrorDetail &d = Detail();
  Reset();
  d.Clear();
  return d;
}

void Error::PrintDump(const char *label) const {
  std::printf("Error %s %p\n", label, static_cast<const void *>(this));
  const char *name = severity >= SeverityEmpty && severity <= SeverityFatal
                         ? severityNames[severity]
                         : "unknown";
  std::printf("\tSeverity %d (%s)\n", severity, name);
  if (severity == SeverityEmpty) return;
  std::printf("\tGeneric %d\n", generic);
  std::printf("\tCount %d\n", IdCount());
  if (detail == nullptr) return;
  for (int i = 0; i < detail->count; ++i) {
    const ErrorDef &id = detail->ids[i];
    std::printf("\t\t%d: %d (sub %d sys %d gen %d args %d sev %d code %d)\n", i,
                static_cast<int32_t>(id.code), id.Sub(), id.Sys(), id.Generic(),
                id.Args(), id.Severity(), id.UniqueCode());
    std::printf("\t\t%d: %s\n", i, id.fmt);
  }
  StrPtr n, v;
  for (int i = 0; detail->dict->EntryAt(i, n, v); ++i)
    std::printf("\t\t%s = %s\n", n.Text(), v.Text());
}

void Error::PackText(StrBuf &out) const {
  out.PutDecimal(severity);
  if (severity == SeverityEmpty) return;
  out.PutDecimal(generic);
  const int n = IdCount();
  out.PutDecimal(n);
  StrBuf block;
  for (int i = 0; i < n; ++i) {
    const ErrorDef &id = detail->ids[i];
    out.PutDecimal(static_cast<int32_t>(id.code & ~kArgsBits));
    const uint32_t offset = block.Length();
    out.PutDecimal(static_cast<int32_t>(offset));
    ExpandTemplate(block, StrLit(id.fmt), *detail->dict);
    EscapePercents(block, static_cast<int>(offset));
    block.Extend('\0');
  }
  out.PutDecimalCounted(block);
}

// The text pack's messages may carry arguments: NUL-terminated strings
// after the message's NUL, each standing for a '%' and the character after
// it. Nothing is read outside the block; at most 20 identities are kept.
void Error::UnpackText(const StrPtr &in) {
  ErrorDetail &d = StartReading();
  StrPtr cursor = in;
  const int32_t packedSeverity = cursor.TakeDecimal();
  if (packedSeverity == 0) return;
  const int32_t packedGeneric = cursor.TakeDecimal();
  const int32_t n = cursor.TakeDecimal();
  int32_t offsets[kMaxIds];
  const int kept = n < 0 ? 0 : (n > kMaxIds ? kMaxIds : n);
  for (int32_t i = 0; i < n && cursor.Length() > 0; ++i) {
    cursor.TakeDecimal();  // the code word is not used
    const int32_t offset = cursor.TakeDecimal();
    if (i < kept) offsets[i] = offset;
  }
  StrBuf block;
  cursor.TakeDecimalCounted(block);
  d.textStore.Clear();
  if (n < 1) return;

  const char *begin = block.Text();
  const char *end = begin + block.Length();
  uint32_t newOffsets[kMaxIds];
  for (int i = 0; i < kept; ++i) {
    newOffsets[i] = d.textStore.Length();
    const char *message =
        offsets[i] >= 0 && offsets[i] < static_cast<int32_t>(block.Length())
            ? begin + offsets[i]
            : end;
    const char *messageEnd =
        static_cast<const char *>(std::memchr(message, 0, end - message));
    if (messageEnd == nullptr) messageEnd = end;
    const char *argument = messageEnd + 1;  // may lie beyond the block
    for (const char *p = message; p < messageEnd;) {
      if (*p != '%' || p + 1 == messageEnd) {
        d.textStore.Extend(*p++);
        continue;
      }
      if (p[1] == '%') {
        d.textStore.Extend('%');
        p += 2;
        continue;
      }
      if (argument >= end) {  // no argument left: the rest as it is
        d.textStore.Append(p, static_cast<uint32_t>(messageEnd - p));
        break;
      }
      const char *argumentEnd =
          static_cast<const char *>(std::memchr(argument, 0, end - argument));
      if (argumentEnd == nullptr) argumentEnd = end;
      d.textStore.Append(argument,
                         static_cast<uint32_t>(argumentEnd - argument));
      argument = argumentEnd + 1;
      p += 2;
    }
    EscapePercents(d.textStore, static_cast<int>(newOffsets[i]));
    d.textStore.Extend('\0');
  }
  const uint32_t code = static_cast<uint32_t>(packedSeverity & 0xf) << 28 |
                        static_cast<uint32_t>(packedGeneric & 0xff) << 16;
  for (int i = 0; i < kept; ++i)
    Add(ErrorDef{code, d.textStore.Text() + newOffsets[i]});
  d.walk = nullptr;
  d.textMode = 1;
}

void Error::PackFull(StrBuf &out) {
  out.PutInt32(static_cast<uint32_t>(severity));
  if (severity == SeverityEmpty) return;
  out.PutInt32(static_cast<uint32_t>(generic));
  const int n = IdCount();
  out.PutInt32(static_cast<uint32_t>(n));
  if (detail == nullptr) return;
  const bool walking = detail->walk != nullptr && n > 0;
  if (walking)
    detail->dict->Store(
        walkOffsetName,
        static_cast<int64_t>(detail->walk - detail->ids[n - 1].fmt));
  for (int i = 0; i < n; ++i) {
    out.PutInt32(detail->ids[i].code);
    out.PutCounted(StrLit(detail->ids[i].fmt));
    out.Extend('\0');
  }
  StrPtr name, value;
  for (int i = 0; detail->dict->EntryAt(i, name, value); ++i) {
    out.PutCounted(name);
    out.PutCounted(value);
  }
  out.Terminate();
  if (walking) detail->dict->Erase(walkOffsetName);
}

// Templates stay in the input: each must be followed there by its NUL, or
// reading stops at that identity (a template without its NUL would be read
// past the end of the input).
void Error::UnpackFull(const StrPtr &in) {
  ErrorDetail &d = StartReading();
  d.textMode = 2;
  StrPtr cursor = in;
  severity = static_cast<int32_t>(cursor.TakeInt32());
  if (severity == SeverityEmpty) return;
  generic = static_cast<int32_t>(cursor.TakeInt32());
  int32_t n = static_cast<int32_t>(cursor.TakeInt32());
  if (n > kMaxIds) n = kMaxIds;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t code = cursor.TakeInt32();
    StrPtr tmpl;
    cursor.TakeCountedView(tmpl);
    if (cursor.Length() == 0 || cursor.Text()[0] != '\0') break;
    char zero;
    cursor.TakeRaw(StrPtr(&zero, 1));  // the NUL that ends the template
    d.ids[d.count++] = ErrorDef{code, tmpl.Text()};
  }
  while (cursor.Length() >= 4) {
    StrPtr name, value;
    cursor.TakeCountedView(name);
    cursor.TakeCountedView(value);
    d.ownDict.Store(name, value);
  }
  if (const StrPtr *offset = d.ownDict.Lookup(walkOffsetName)) {
    const int64_t at = ToInt64(offset->Text());
    if (d.count > 0) {
      const char *last = d.ids[d.count - 1].fmt;
      if (at >= 0 && static_cast<size_t>(at) < std::strlen(last))
        d.walk = last + at;
    }
    d.ownDict.Erase(walkOffsetName);
  }
}

void Error::ExportToDict(StrDict &out, bool rawTemplates) const {
  if (detail == nullptr) return;
  // Into the very dictionary the parameters are read from: every pair
  // stored would be met again by the walk, which would never end. Like a
  // dictionary's copy onto itself, it does nothing (the parameters are
  // there already).
  if (&out == detail->dict) return;
  StrBuf scratch;
  for (int k = 0; k < detail->count; ++k) {
    const ErrorDef &id = detail->ids[k];
    out.Store(codeName, k, static_cast<int32_t>(id.code));
    if (rawTemplates) {
      out.Store(fmtName, k, StrLit(id.fmt));
    } else {
      scratch.Clear();
      UnquoteTemplate(scratch, StrLit(id.fmt));
      out.Store(fmtName, k, static_cast<const StrPtr &>(scratch));
    }
  }
  StrPtr name, value;
  for (int i = 0; detail->dict->EntryAt(i, name, value); ++i) {
    if (std::strcmp(name.Text(), "func") == 0 || name.StartsWith("code", 4) ||
        name.StartsWith("fmt", 3))
      continue;
    out.Store(name, value);
  }
}

void Error::ImportFromDict(StrDict &in) {
  ErrorDetail &d = StartReading();
  d.dict = &in;
  d.textMode = 2;
  for (int k = 0; d.count < kMaxIds; ++k) {
    const StrPtr *code = in.Lookup(codeName, k);
    if (code == nullptr) break;
    const char *codeText = code->Text();  // the next lookup reuses the view
    const StrPtr *fmt = in.Lookup(fmtName, k);
    if (fmt == nullptr) break;
    const ErrorDef id = {static_cast<uint32_t>(ToInt64(codeText)), fmt->Text()};
    d.ids[d.count++] = id;
    if (id.Severity() >= severity) {
      severity = id.Severity();
      generic = id.Generic();
    }
  }
}
