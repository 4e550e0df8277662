#include "exporter/web/family_filter.h"

#include <cstdint>
#include <memory>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr size_t kPiece = 64 * 1024;

// The family a text line starts, from its "# HELP name ..." or
// "# TYPE name ..." form; empty for any other line.
std::string_view FamilyOfLine(std::string_view line) {
  if (line.size() < 7 || line[0] != '#' || line[1] != ' ') return {};
  const std::string_view word = line.substr(2, 5);
  if (word != "HELP " && word != "TYPE ") return {};
  std::string_view rest = line.substr(7);
  const size_t end = rest.find_first_of(" \n");
  return rest.substr(0, end);
}

// Reads a varint at `at` of `bytes`; false when it is not whole there.
bool ReadVarint(std::string_view bytes, size_t &at, uint64_t &value) {
  value = 0;
  for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

// The name (field 1) of a MetricFamily message, which the exporter always
// writes first; empty when the message does not start with it.
std::string_view FamilyOfMessage(std::string_view message) {
  size_t at = 0;
  uint64_t key = 0, length = 0;
  if (!ReadVarint(message, at, key) || key != 0x0A ||
      !ReadVarint(message, at, length) || length > message.size() - at)
    return {};
  return message.substr(at, length);
}

}  // namespace

std::string DecodeQueryText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out +=
          static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

FamilyFilter::FamilyFilter(const char *query) {
  if (query == nullptr) return;
  std::string_view rest(query);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view()
                                         : rest.substr(amp + 1);
    const size_t equals = pair.find('=');
    if (DecodeQueryText(pair.substr(0, equals)) != "name[]") continue;
    active = true;
    names.insert(equals == std::string_view::npos
                     ? std::string()
                     : DecodeQueryText(pair.substr(equals + 1)));
  }
}

bool FamilyFilter::Wants(std::string_view name) const {
  return !active || names.count(std::string(name)) > 0;
}

void FamilyFilter::Append(const AnswerText &answer, Exposition format,
                          std::string &out) const {
  AnswerText::Reader reader(answer);
  std::string carry;  // the unit (line or message) not yet whole
  const auto piece = std::make_unique<char[]>(kPiece);
  bool keep = false;  // the current text family is asked for
  for (;;) {
    const size_t n = reader.Read(piece.get(), kPiece);
    if (n == 0) break;
    carry.append(piece.get(), n);
    std::string_view pending(carry);
    if (format == Exposition::kText) {
      for (size_t end; (end = pending.find('\n')) != std::string_view::npos;) {
        const std::string_view line = pending.substr(0, end + 1);
        const std::string_view family = FamilyOfLine(line);
        if (!family.empty()) keep = Wants(family);
        if (keep) out += line;
        pending.remove_prefix(line.size());
      }
    } else {
      for (;;) {
        size_t at = 0;
        uint64_t length = 0;
        if (!ReadVarint(pending, at, length) || length > pending.size() - at)
          break;
        const std::string_view message = pending.substr(0, at + length);
        if (Wants(FamilyOfMessage(message.substr(at)))) out += message;
        pending.remove_prefix(message.size());
      }
    }
    carry.erase(0, carry.size() - pending.size());
  }
  // A text that does not end in a line feed keeps its last line.
  if (format == Exposition::kText && keep && !carry.empty()) out += carry;
}
