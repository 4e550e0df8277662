#include "support/error/error.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/error/error_detail.h"
#include "support/str/number_text.h"

const char *const severityNames[5] = {"empty", "info", "warning", "error",
                                      "error"};

namespace {

const ErrorDef systemErrorDef = {
    ErrorDef::MakeCode(SeverityError, 3, GenericFault, 0, 1),
    "%operation%: %arg%: %errmsg%"};

}  // namespace

Error::~Error() {
  delete detail;
}

ErrorDetail &Error::Detail() {
  if (detail == nullptr) detail = new ErrorDetail;
  return *detail;
}

void Error::StartAfresh() {
  Detail().Clear();
}

namespace {

// Raises the string layer's errors (support/str/error_sink.h).
void RaiseFromStrings(Error &error, const StrErrorId &id, const StrPtr *args,
                      int count) {
  error.Add(ErrorDef{id.code, id.fmt});
  for (int i = 0; i < count; ++i) error.Arg(args[i]);
}

// Installed before main in every program that holds an Error, since this
// file defines Error's destructor.
[[maybe_unused]] const bool stringErrorsInstalled =
    (InstallStrRaiseHook(RaiseFromStrings), true);

}  // namespace

Error &Error::Add(const ErrorDef &def) {
  ErrorDetail &d = Detail();
  if (severity == SeverityEmpty) {
    d.Clear();
    severity = def.Severity();
    generic = def.Generic();
    d.ids[0] = def;
    d.count = 1;
  } else {
    if (def.Severity() >= severity) {
      severity = def.Severity();
      generic = def.Generic();
    }
    // A 21st identity takes the place of the most recently added one.
    d.ids[d.count == kMaxIds ? kMaxIds - 1 : d.count++] = def;
  }
  d.walk = def.fmt;
  return *this;
}

Error &Error::Add(const ErrorDef &def, StrDict *params) {
  Add(def);
  if (params != nullptr) detail->ownDict.CopyFrom(*params);
  return *this;
}

// Matches the value to the next placeholder from the walk position.
// "%%" is a literal percent; "%'...%" a quoted literal (which ends at its
// next '%'); a name starting with '!' swallows the value.
Error &Error::Arg(const StrPtr &value) {
  if (detail == nullptr || detail->walk == nullptr) return *this;
  ErrorDetail &d = *detail;
  const char *p = d.walk;
  for (;;) {
    p = std::strchr(p, '%');
    if (p == nullptr) {
      d.walk = nullptr;
      return *this;
    }
    if (p[1] == '%') {
      p += 2;
      continue;
    }
    if (p[1] == '\'') {
      p = std::strchr(p + 2, '%');
      if (p == nullptr) {
        d.walk = nullptr;
        return *this;
      }
      ++p;
      continue;
    }
    break;
  }
  const char *close = std::strchr(p + 1, '%');
  if (close == nullptr) {
    d.walk = p + 1;  // dropped; the next value finds no further '%'
    return *this;
  }
  if (p[1] != '!')
    d.dict->Store(StrLit(p + 1, static_cast<uint32_t>(close - p - 1)), value);
  d.walk = close + 1;
  return *this;
}

Error &Error::Arg(const char *value) {
  return Arg(StrLit(value));
}
Error &Error::Arg(int32_t value) {
  return Arg(StrInt(value));
}
Error &Error::Arg(uint32_t value) {
  return Arg(StrInt(value));
}
Error &Error::Arg(int64_t value) {
  return Arg(StrInt(value));
}

Error &Error::AddSystemError(const char *operation, const char *arg) {
  const int saved = errno;  // Add may allocate, which may touch errno
  char text[256];
  const char *message = strerror_r(saved, text, sizeof(text));
  Add(systemErrorDef);
  Arg(operation);
  Arg(arg);
  Arg(message);
  errno = saved;
  return *this;
}

int Error::IdCount() const {
  return detail == nullptr ? 0 : detail->count;
}

const ErrorDef *Error::IdAt(int i) const {
  if (i < 0 || detail == nullptr || i >= detail->count) return nullptr;
  return &detail->ids[i];
}

bool Error::HasCode(const ErrorDef &def) const {
  if (severity == SeverityEmpty || detail == nullptr) return false;
  for (int i = 0; i < detail->count; ++i)
    if (detail->ids[i].UniqueCode() == def.UniqueCode()) return true;
  return false;
}

const ErrorDef *Error::FindMapped(const ErrorDefMapping *table) const {
  if (detail == nullptr || detail->count == 0) return nullptr;
  for (; (table->from.code & 0xffff) != 0; ++table)
    for (int i = 0; i < detail->count; ++i)
      if (detail->ids[i].code == table->from.code) return &table->to;
  return nullptr;
}

void Error::TruncateIds() {
  if (detail != nullptr && detail->count > 8) detail->count = 8;
}

StrDict *Error::Params() const {
  return detail == nullptr ? nullptr : detail->dict;
}

// Copies every identity's template into a fresh textStore (each followed by
// a NUL) and re-points the templates there. The copy goes through a
// temporary, so templates already in textStore survive. A walk that points
// into one of the templates follows it into the new store.
void Error::RebuildTextStore() {
  ErrorDetail &d = *detail;
  uint32_t offsets[kMaxIds];
  int walkId = -1;
  size_t walkOffset = 0;
  StrBuf store;
  for (int i = 0; i < d.count; ++i) {
    const char *fmt = d.ids[i].fmt;
    const size_t length = std::strlen(fmt);
    if (d.walk != nullptr && d.walk >= fmt && d.walk <= fmt + length) {
      walkId = i;
      walkOffset = d.walk - fmt;
    }
    offsets[i] = store.Length();
    store.Append(fmt, static_cast<uint32_t>(length));
    store.Extend('\0');  // the NUL is part of the stored text
  }
  d.textStore = std::move(store);
  for (int i = 0; i < d.count; ++i)
    d.ids[i].fmt = d.textStore.Text() + offsets[i];
  d.walk = walkId < 0 ? nullptr : d.ids[walkId].fmt + walkOffset;
  d.textMode = 1;
}

// Copies other's identities, templates, parameters and pending walk into
// this error's detail block; the dictionary is always copied, never
// borrowed.
void Error::CopyDetailFrom(const ErrorDetail &o) {
  ErrorDetail &d = Detail();
  d.count = o.count;
  d.textMode = o.textMode;
  if (o.dict == &o.ownDict) {
    d.ownDict = o.ownDict;
  } else {
    d.ownDict.CopyFrom(*o.dict);
  }
  d.dict = &d.ownDict;
  for (int i = 0; i < d.count; ++i) d.ids[i] = o.ids[i];
  d.walk = nullptr;
  if (o.walk != nullptr && o.count > 0)
    d.walk = d.ids[d.count - 1].fmt + (o.walk - o.ids[o.count - 1].fmt);
  // Rebuilding re-points the walk into the new store with its template.
  if (d.textMode != 0) RebuildTextStore();
}

void Error::CopyFrom(const Error &other) {
  if (&other == this) {
    if (severity != SeverityEmpty) OwnTexts();
    return;
  }
  severity = other.severity;
  if (severity == SeverityEmpty) return;
  Detail();
  generic = other.generic;
  if (other.detail == nullptr) {
    StartAfresh();
    return;
  }
  CopyDetailFrom(*other.detail);
}

void Error::OwnTexts() {
  if (detail == nullptr) return;
  ErrorDetail &d = *detail;
  if (d.dict != &d.ownDict) {
    d.ownDict.CopyFrom(*d.dict);
    d.dict = &d.ownDict;
  }
  d.walk = nullptr;
  RebuildTextStore();
}

Error &Error::Absorb(const Error &other, bool skipDuplicates) {
  if (detail != nullptr && other.severity != SeverityEmpty) {
    if (severity == SeverityEmpty) StartAfresh();
    Merge(other, skipDuplicates);
  } else if (detail == nullptr && other.detail != nullptr) {
    CopyDetailFrom(*other.detail);
  }
  if (other.severity >= severity) {
    severity = other.severity;
    generic = other.generic;
  }
  return *this;
}

// Appends other's identities (at most up to 20 in all) and, for each one
// taken over, every pair of other's parameters.
void Error::Merge(const Error &other, bool skipDuplicates) {
  if (other.detail == nullptr || &other == this || other.detail->count == 0)
    return;
  ErrorDetail &d = *detail;
  const ErrorDetail &o = *other.detail;
  const int before = d.count;
  const int room = kMaxIds - before;
  int taken = 0;
  for (int i = 0; i < o.count && taken < room; ++i) {
    const ErrorDef &id = o.ids[i];
    bool duplicate = false;
    for (int k = 0; skipDuplicates && k < before && !duplicate; ++k)
      duplicate = d.ids[k].code == id.code && d.ids[k].fmt == id.fmt;
    if (duplicate) continue;
    d.ids[before + taken++] = id;
    StrPtr name, value;
    for (int k = 0; o.dict->EntryAt(k, name, value); ++k)
      d.ownDict.Store(name, value);
  }
  d.dict = &d.ownDict;
  d.count += taken;
  if (o.textMode != 0) RebuildTextStore();
}
