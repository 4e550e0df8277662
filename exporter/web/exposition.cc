/*
 * Picks the answer's format in one pass over the Accept header, cutting views out of the caller's
 * string range by range. Each range yields a type, a quality in thousandths and the two protobuf
 * parameters, and the best match so far for text and for protobuf is kept in a Match. The two are
 * compared after the last range, with text as the fallback.
 */
#include "exporter/web/exposition.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for a negative char other than EOF, and header bytes
  // above 127 can be negative.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A parameter's value without the quotes it may have.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// A quality value: 0 to 1 with up to three decimals; -1 when it is not one
// (the range is then left out, as a client that sent it cannot have meant
// any quality).
int Quality(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
  // Whole thousandths keep the later test for equal qualities exact. "0.75" becomes 0 + 7 * 100 +
  // 5 * 10 = 750; "1.5" reaches 1500 and is turned down at the end.
  int thousandths = (text[0] - '0') * 1000;
  if (text.size() == 1) return thousandths;
  if (text[1] != '.' || text.size() > 5) return -1;
  int scale = 100;
  for (size_t i = 2; i < text.size(); ++i, scale /= 10) {
    if (text[i] < '0' || text[i] > '9') return -1;
    thousandths += (text[i] - '0') * scale;
  }
  return thousandths <= 1000 ? thousandths : -1;
}

// How well one range of the header matches a format: its specificity
// (0: not at all) and the quality it gives.
struct Match {
  int specificity = 0;
  int quality = 0;
  size_t position = 0;  // of the range in the header
};

}  // namespace

Exposition NegotiateExposition(const char *accept) {
  if (accept == nullptr) return Exposition::kText;
  Match text, protobuf;
  std::string_view rest(accept);
  size_t position = 0;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view range = rest.substr(0, comma);
    // Without the npos test, comma + 1 would wrap to 0 and the last range would be read forever.
    rest = comma == std::string_view::npos ? std::string_view()
                                           : rest.substr(comma + 1);
    ++position;
    const size_t semicolon = range.find(';');
    const std::string_view type = Trim(range.substr(0, semicolon));
    std::string_view params = semicolon == std::string_view::npos
                                  ? std::string_view()
                                  : range.substr(semicolon + 1);
    int quality = 1000;
    std::string_view protoParam, encodingParam;
    while (!params.empty()) {
      const size_t next = params.find(';');
      const std::string_view param = Trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view()
                                              : params.substr(next + 1);
      const size_t equals = param.find('=');
      if (equals == std::string_view::npos) continue;
      const std::string_view name = Trim(param.substr(0, equals));
      const std::string_view value = Unquote(Trim(param.substr(equals + 1)));
      if (SameText(name, "q"))
        quality = Quality(value);
      else if (SameText(name, "proto"))
        protoParam = value;
      else if (SameText(name, "encoding"))
        encodingParam = value;
    }
    // A quality of 0 passes here, since it is a refusal that must be able to override a wider
    // range.
    if (quality < 0 || type.empty()) continue;
    const auto note = [&](Match &m, int specificity) {
      if (specificity > m.specificity)
        m = Match{specificity, quality, position};
    };
    if (SameText(type, "*/*")) {
      note(text, 1);
    } else if (SameText(type, "text/*")) {
      note(text, 2);
    } else if (SameText(type, "text/plain")) {
      note(text, 3);
    } else if (SameText(type, "application/vnd.google.protobuf") &&
               protoParam == "io.prometheus.client.MetricFamily" &&
               encodingParam == "delimited") {
      note(protobuf, 3);
    }
  }
  if (protobuf.specificity == 0 || protobuf.quality == 0)
    return Exposition::kText;
  // With no range matching text, any protobuf quality above 0 is enough.
  if (text.specificity == 0 || protobuf.quality > text.quality)
    return Exposition::kProtobuf;
  if (protobuf.quality == text.quality && protobuf.position < text.position)
    return Exposition::kProtobuf;
  return Exposition::kText;
}
