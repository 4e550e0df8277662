// ErrorDetail: the block behind Error::detail, private to the error
// layer's own files.
#ifndef SUPPORT_ERROR_ERROR_DETAIL_H_
#define SUPPORT_ERROR_ERROR_DETAIL_H_

#include "support/error/error.h"
#include "support/str/buffer_dict.h"
#include "support/str/str_buf.h"

// The block behind Error::detail.
struct ErrorDetail {
  // The parameters in use: ownDict, or a dictionary the caller owns.
  StrDict *dict = &ownDict;
  BufferDict ownDict;
  // 0..kMaxIds identities, index 0 first added.
  int count = 0;
  ErrorDef ids[Error::kMaxIds];
  // Copies of templates, each followed by a NUL, when textMode is 1.
  StrBuf textStore;
  // Where the fmt pointers point: 0 static templates, 1 textStore,
  // 2 storage the caller owns.
  int textMode = 0;
  // Next place in the latest template to match a positional value; null
  // when no placeholder is left.
  const char *walk = nullptr;

  // Back to no identity, no parameter, static templates, the own
  // dictionary in use. The own dictionary keeps its memory.
  void Clear() {
    dict = &ownDict;
    ownDict.EraseAll();
    count = 0;
    textMode = 0;
    walk = nullptr;
  }
};

#endif  // SUPPORT_ERROR_ERROR_DETAIL_H_
