// StrPtrDict: a dictionary that stores the caller's views as they are.
#ifndef SUPPORT_STR_STR_PTR_DICT_H_
#define SUPPORT_STR_STR_PTR_DICT_H_

#include <deque>
#include <string>

#include "support/str/record_dict.h"

// Pairs given to Store borrow their text, which must outlive the entry.
// Texts that the conveniences make (numbers, indexed names, split
// assignments, ExpandVars' missing names) come through StoreCopy, and the
// dictionary keeps copies of those for its own life (they are not freed
// by Erase or EraseAll).
class StrPtrDict : public RecordDict<StrPtr> {
 public:
  void StoreCopy(const StrPtr &name, const StrPtr &value) override {
    const StrPtr keptName = Keep(name);
    const StrPtr keptValue = Keep(value);
    Store(keptName, keptValue);
  }

 private:
  StrPtr Keep(const StrPtr &text) {
    // A deque never moves its elements, so the views stay valid.
    const std::string &copy = copies.emplace_back(text.Text(), text.Length());
    return StrLit(copy.c_str(), static_cast<uint32_t>(copy.size()));
  }

  std::deque<std::string> copies;
};

#endif  // SUPPORT_STR_STR_PTR_DICT_H_
