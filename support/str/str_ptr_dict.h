// StrPtrDict: a dictionary that stores the caller's views as they are.
#ifndef SUPPORT_STR_STR_PTR_DICT_H_
#define SUPPORT_STR_STR_PTR_DICT_H_

#include "support/str/record_dict.h"

// Pairs borrow their text, which must outlive the entry.
class StrPtrDict : public RecordDict<StrPtr> {};

#endif  // SUPPORT_STR_STR_PTR_DICT_H_
