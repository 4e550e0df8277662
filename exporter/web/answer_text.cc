/*
 * Collectors append to the current run and close it with EndPart; Size and Reader then walk
 * segments 0 to `used`, each run before its part. AppendTo drives one Reader over space sized
 * beforehand.
 */
#include "exporter/web/answer_text.h"

#include <algorithm>

// Run and PartSlot index segments[used] unchecked, so one segment must exist from the start.
AnswerText::AnswerText() : segments(1) {}

void AnswerText::Clear() {
  for (size_t i = 0; i <= used; ++i) {
    segments[i].run.clear();
    segments[i].hasPart = false;
  }
  used = 0;
}

void AnswerText::EndPart() {
  segments[used].hasPart = true;
  ++used;
  // Growing may move the segments, so a reference from Run or PartSlot does not outlive this call.
  if (used == segments.size()) segments.emplace_back();
  segments[used].run.clear();
  segments[used].hasPart = false;
}

size_t AnswerText::Size() const {
  size_t size = 0;
  for (size_t i = 0; i <= used; ++i) {
    size += segments[i].run.size();
    if (segments[i].hasPart) size += segments[i].part->Size();
  }
  return size;
}

size_t AnswerText::RunCapacity() const {
  size_t bytes = 0;
  for (const Segment &s : segments) bytes += s.run.capacity();
  return bytes;
}

void AnswerText::AppendTo(std::string &out) const {
  const size_t start = out.size();
  const size_t size = Size();
  out.resize(start + size);
  Reader reader(*this);
  size_t at = start;
  while (at < out.size()) {
    const size_t n = reader.Read(out.data() + at, out.size() - at);
    if (n == 0) break;
    at += n;
  }
  // Drops the unwritten tail when the parts gave less than Size counted.
  out.resize(at);
}

size_t AnswerText::Reader::Read(char *out, size_t room) {
  size_t written = 0;
  while (written < room && segment <= text->used) {
    const Segment &s = text->segments[segment];
    if (!inPart) {
      const size_t n = std::min(room - written, s.run.size() - offset);
      s.run.copy(out + written, n, offset);
      written += n;
      offset += n;
      if (offset < s.run.size()) break;  // out is full
      inPart = s.hasPart;
      if (inPart) cursor = TextCursor();
    }
    if (inPart) {
      const size_t n = s.part->Write(cursor, out + written, room - written);
      written += n;
      if (n > 0) continue;  // more may fit
      // A run that exactly filled `out` left the part no room, so this 0 is not its end: inPart
      // stays true for the next Read.
      if (written == room) break;
      inPart = false;
    }
    ++segment;
    offset = 0;
  }
  return written;
}
