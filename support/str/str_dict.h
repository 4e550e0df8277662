// StrDict: the abstract dictionary of named text values, and its iterator.
#ifndef SUPPORT_STR_STR_DICT_H_
#define SUPPORT_STR_STR_DICT_H_

#include <cstdint>
#include <cstdio>

#include "support/str/str_buf.h"
#include "support/str/str_ptr.h"

class Error;
class StrDict;

// Walks a dictionary by position: Current, use the pair, Advance.
class StrDictIterator {
 public:
  virtual ~StrDictIterator() = default;
  // Fills the current pair; false past the end.
  virtual bool Current(StrPtr &name, StrPtr &value) = 0;
  virtual void Advance() = 0;
  virtual void Rewind() = 0;
};

// The one iterator implementation: a position over EntryAt.
class StrDictBasicIterator : public StrDictIterator {
 public:
  explicit StrDictBasicIterator(StrDict &dict) : dict(dict) {}
  bool Current(StrPtr &name, StrPtr &value) override;
  void Advance() override { ++index; }
  void Rewind() override { index = 0; }

 private:
  int index = 0;
  StrDict &dict;
};

// An ordered list of name/value pairs. Duplicates are allowed; lookups scan
// from the first pair and the first match wins. Numeric stores render the
// number in decimal and call the virtual store they name, so an
// implementation that replaces the plain store sees every store.
class StrDict {
 public:
  StrDict() = default;
  StrDict(const StrDict &) = delete;
  StrDict &operator=(const StrDict &) = delete;
  virtual ~StrDict();

  // The dictionary's one iterator, rewound. A second call during a walk
  // rewinds the first walk.
  virtual StrDictIterator *Iterate();

  // The value of the first pair named `name`, or null.
  virtual StrPtr *Lookup(const StrPtr &name) = 0;
  // The plain store: appends a pair (the default does nothing).
  virtual void Store(const StrPtr &name, const StrPtr &value);
  virtual void Store(const StrPtr &name, int32_t value);
  virtual void Store(const StrPtr &name, uint8_t value);
  virtual void Store(const StrPtr &name, int64_t value);
  // The one- and two-index stores: the name gains "i" or "i,j".
  virtual void Store(const StrPtr &name, int i, const StrPtr &value);
  virtual void Store(const StrPtr &name, int i, int j, const StrPtr &value);
  virtual void Store(const StrPtr &name, int i, int32_t value);
  virtual void Store(const StrPtr &name, int i, int j, int32_t value);
  virtual void Store(const StrPtr &name, int i, uint8_t value);
  virtual void Store(const StrPtr &name, int i, int j, uint8_t value);
  virtual void Store(const StrPtr &name, int i, int64_t value);
  virtual void Store(const StrPtr &name, int i, int j, int64_t value);
  // Stores texts that may not outlive the call: a number's rendering, an
  // indexed name, the name split off an assignment, a name collected by
  // StrUtil::ExpandVars. The default is the plain store, which copies in a
  // dictionary that owns its texts; a view dictionary (StrPtrDict) keeps
  // its own copies for its life. Every convenience here that makes a text
  // stores through this.
  virtual void StoreCopy(const StrPtr &name, const StrPtr &value);
  // Removes a pair (the default does nothing).
  virtual void Erase(const StrPtr &name);
  // Pair number `index` by position; false when there is none.
  virtual bool EntryAt(int index, StrPtr &name, StrPtr &value);
  // Sets the error "Required parameter '%arg%' not set!" naming `name`.
  virtual void ReportMissing(const StrPtr &name, Error &error);
  // Removes every pair (the default does nothing).
  virtual void EraseAll();
  virtual int EntryCount() = 0;

  // Conveniences over the virtual operations.
  void Store(const char *name) { Store(StrLit(name), emptyText); }
  void Store(const char *name, const char *value) {
    if (value != nullptr) Store(StrLit(name), StrLit(value));
  }
  void Store(const char *name, const StrPtr *value) {
    if (value != nullptr) Store(StrLit(name), *value);
  }
  void Store(const char *name, const StrPtr &value) {
    Store(StrLit(name), value);
  }
  // Erases the first pair of that name when one exists, then stores.
  void Overwrite(const char *name, const char *value);
  void Overwrite(const StrPtr &name, const StrPtr &value);
  void Erase(const char *name) { Erase(StrLit(name)); }
  // Every text becomes a pair with an empty name.
  void StoreArgs(int count, const char *const *texts);
  // "name=value" split at the first '='; without '=' the value is empty.
  void StoreAssignment(const char *text);
  StrPtr *Lookup(const char *name) { return Lookup(StrLit(name)); }
  // As Lookup; a missing name is reported through ReportMissing.
  StrPtr *Lookup(const char *name, Error &error);
  StrPtr *Lookup(const StrPtr &name, int i);
  StrPtr *Lookup(const StrPtr &name, int i, int j);
  // The first pair whose name equals `name` with ASCII case folded:
  // its value goes into out (cleared first).
  bool LookupFolded(const StrPtr &name, StrBuf &out);
  bool LookupFolded(const char *name, StrBuf &out) {
    return LookupFolded(StrLit(name), out);
  }
  // Replaces the content with other's pairs, in other's order.
  void CopyFrom(StrDict &other);
  // Writes "name=value\n" per pair. Always true.
  bool SaveTo(FILE *file);
  // Reads lines of at most 4096 bytes: '#' lines and lines without '=' are
  // skipped; the rest are stored split at the first '='. Always true.
  bool LoadFrom(FILE *file);

 private:
  StrDictIterator *iterator = nullptr;
};

#endif  // SUPPORT_STR_STR_DICT_H_
