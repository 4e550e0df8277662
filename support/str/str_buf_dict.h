// StrBufDict: a dictionary that owns copies of its names and values.
#ifndef SUPPORT_STR_STR_BUF_DICT_H_
#define SUPPORT_STR_STR_BUF_DICT_H_

#include "support/str/record_dict.h"

class StrBufDict : public RecordDict<StrBuf> {
 public:
  StrBufDict() = default;
  // A copy of any dictionary, in its position order.
  explicit StrBufDict(StrDict &other) { CopyFrom(other); }
  StrBufDict(StrBufDict &other) : RecordDict() { CopyFrom(other); }
  StrBufDict &operator=(StrDict &other) {
    CopyFrom(other);
    return *this;
  }
  StrBufDict &operator=(StrBufDict &other) {
    CopyFrom(other);
    return *this;
  }

  // The value of the first pair whose name begins with `name`, or null.
  StrPtr *LookupPrefix(const StrPtr &name);
  // The first pair named exactly `name`; when there is none, a pair with
  // that name and an empty value is appended.
  Pair *FindOrAdd(const StrPtr &name);
};

#endif  // SUPPORT_STR_STR_BUF_DICT_H_
