// Counting the places a text stands in another, for the tests that read
// the exporter's reports.
#ifndef TESTS_COMMON_COUNT_TEXT_H_
#define TESTS_COMMON_COUNT_TEXT_H_

#include <string>

// How many times `part` stands in `text`, not overlapping.
inline int CountOf(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos;
       at += part.size())
    ++n;
  return n;
}

#endif  // TESTS_COMMON_COUNT_TEXT_H_
