/*
 * Builds a dictionary's convenience operations on the virtual ones that an implementation
 * supplies. Numbers and indexed names are rendered into temporaries and handed to StoreCopy, so an
 * implementation that borrows its texts can override that one method to keep copies. Indexed
 * numeric stores pass through the indexed text store on the way. Operations on the whole
 * dictionary walk positions from 0 until EntryAt reports no pair, either directly or through the
 * single iterator, which is created on first use and deleted with the dictionary.
 */
#include "support/str/str_dict.h"

#include <cstring>

#include "support/str/error_sink.h"
#include "support/str/indexed_name.h"
#include "support/str/number_text.h"
#include "support/str/str_compare.h"

bool StrDictBasicIterator::Current(StrPtr &name, StrPtr &value) {
  return dict.EntryAt(index, name, value);
}

StrDict::~StrDict() {
  delete iterator;
}

StrDictIterator *StrDict::Iterate() {
  // The iterator stays the dictionary's property, so callers must not delete it or use it after
  // the dictionary is gone.
  if (iterator == nullptr) {
    iterator = new StrDictBasicIterator(*this);
  } else {
    iterator->Rewind();
  }
  return iterator;
}

void StrDict::Store(const StrPtr &, const StrPtr &) {}
void StrDict::StoreCopy(const StrPtr &name, const StrPtr &value) {
  Store(name, value);
}
void StrDict::Store(const StrPtr &name, int32_t value) {
  // The rendered number lives only until the end of this statement, so it must not go to the plain
  // store, which may keep just a view.
  StoreCopy(name, StrInt(value));
}
void StrDict::Store(const StrPtr &name, uint8_t value) {
  StoreCopy(name, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int64_t value) {
  StoreCopy(name, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, const StrPtr &value) {
  StoreCopy(IndexedName(name, i), value);
}
void StrDict::Store(const StrPtr &name, int i, int j, const StrPtr &value) {
  StoreCopy(IndexedName(name, i, j), value);
}
void StrDict::Store(const StrPtr &name, int i, int32_t value) {
  Store(name, i, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, int j, int32_t value) {
  Store(name, i, j, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, uint8_t value) {
  Store(name, i, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, int j, uint8_t value) {
  Store(name, i, j, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, int64_t value) {
  Store(name, i, StrInt(value));
}
void StrDict::Store(const StrPtr &name, int i, int j, int64_t value) {
  Store(name, i, j, StrInt(value));
}

void StrDict::Erase(const StrPtr &) {}
bool StrDict::EntryAt(int, StrPtr &, StrPtr &) {
  return false;
}
void StrDict::EraseAll() {}

void StrDict::Overwrite(const char *name, const char *value) {
  // A null value leaves an existing pair of that name untouched.
  if (value == nullptr) return;
  Overwrite(StrLit(name), StrLit(value));
}

void StrDict::Overwrite(const StrPtr &name, const StrPtr &value) {
  // One pair is erased at most; further pairs of the same name stay.
  if (Lookup(name) != nullptr) Erase(name);
  Store(name, value);
}

void StrDict::StoreArgs(int count, const char *const *texts) {
  // The texts go to the plain store, so with a dictionary that borrows they must outlive it.
  for (int i = 0; i < count; ++i) Store(emptyText, StrLit(texts[i]));
}

void StrDict::StoreAssignment(const char *text) {
  const char *equals = std::strchr(text, '=');
  if (equals == nullptr) {
    Store(StrLit(text), emptyText);
    return;
  }
  // Names are read as C strings, so the part before '=' needs a buffer with its own NUL. That
  // buffer dies on return, hence StoreCopy. "a=b=c" gives the name "a" and the value "b=c".
  StrBuf name;
  name.Set(text, static_cast<uint32_t>(equals - text));
  StoreCopy(name, StrLit(equals + 1));
}

StrPtr *StrDict::Lookup(const char *name, Error &error) {
  StrLit key(name);
  StrPtr *value = Lookup(key);
  // Reporting does not change the result: the caller still gets null and must check for it.
  if (value == nullptr) ReportMissing(key, error);
  return value;
}

StrPtr *StrDict::Lookup(const StrPtr &name, int i) {
  return Lookup(IndexedName(name, i));
}

StrPtr *StrDict::Lookup(const StrPtr &name, int i, int j) {
  return Lookup(IndexedName(name, i, j));
}

bool StrDict::LookupFolded(const StrPtr &name, StrBuf &out) {
  out.Clear();
  StrPtr entryName, value;
  // Walking by position leaves the shared iterator alone, so this can be called during a walk.
  for (int i = 0; EntryAt(i, entryName, value); ++i) {
    if (CompareFolded(entryName.Text(), name.Text()) == 0) {
      out.Set(value);
      return true;
    }
  }
  return false;
}

void StrDict::CopyFrom(StrDict &other) {
  if (&other == this) return;  // erasing first would lose every pair
  EraseAll();
  // This rewinds the other dictionary's only iterator, so a walk in progress there is disturbed.
  StrDictIterator *it = other.Iterate();
  StrPtr name, value;
  for (; it->Current(name, value); it->Advance()) Store(name, value);
}

bool StrDict::SaveTo(FILE *file) {
  StrPtr name, value;
  for (int i = 0; EntryAt(i, name, value); ++i)
    std::fprintf(file, "%s=%s\n", name.Text(), value.Text());
  return true;
}

bool StrDict::LoadFrom(FILE *file) {
  // Room for the 4096 bytes the format allows, plus the NUL.
  char line[4097];
  // The newline that ends the format matches any run of whitespace, so blank lines after this one
  // and the leading blanks of the next are swallowed as well.
  while (std::fscanf(file, "%4096[^\n]\n", line) == 1) {
    if (line[0] == '#') continue;
    const char *equals = std::strchr(line, '=');
    if (equals == nullptr) continue;
    Store(StrLit(line, static_cast<uint32_t>(equals - line)),
          StrLit(equals + 1));
  }
  return true;
}

void StrDict::ReportMissing(const StrPtr &name, Error &error) {
  static const StrErrorId missing = {StrErrorCode(3, 1, 0, 1, 1),
                                     "Required parameter '%arg%' not set!"};
  StrRaise(error, missing, {name});
}
