// FamilyFilter: the families a scrape asks for by name, as client_golang
// reads them: every "name[]" parameter of the query is one family name
// (exact, percent-decoded); a scrape that names none gets every family,
// and a name that no family has adds nothing.
#ifndef EXPORTER_WEB_FAMILY_FILTER_H_
#define EXPORTER_WEB_FAMILY_FILTER_H_

#include <string>
#include <string_view>
#include <unordered_set>

#include "exporter/web/answer_text.h"
#include "exporter/web/exposition.h"

class FamilyFilter {
 public:
  // The names in `query` (the URL's query, undecoded; null: none).
  explicit FamilyFilter(const char *query);

  // True when the scrape names families: its answer is filtered.
  bool Active() const { return active; }
  // True when family `name` is asked for (always, when not active).
  bool Wants(std::string_view name) const;

  // Appends to `out` the families of `answer` (written in `format`) that
  // are asked for, whole and in order. The answer is read once, in pieces;
  // beside `out`, what is held is one line (text) or one family
  // (protobuf) at a time.
  void Append(const AnswerText &answer, Exposition format,
              std::string &out) const;

 private:
  bool active = false;
  std::unordered_set<std::string> names;
};

// `text` with every "%XX" decoded and "+" as a blank, as a query's keys and
// values are read; a "%" without two hex digits is kept as it is.
std::string DecodeQueryText(std::string_view text);

#endif  // EXPORTER_WEB_FAMILY_FILTER_H_
