// TextPart: a collector's exposition text held as what it is made of (the
// values read at one collection, and the names they go with), written out
// in pieces while it is sent. An answer of a million families then holds
// a few bytes per value instead of its whole text, and its bytes are made
// in a buffer small enough to stay in the cache on their way to the
// socket.
#ifndef EXPORTER_WEB_TEXT_PART_H_
#define EXPORTER_WEB_TEXT_PART_H_

#include <cstddef>
#include <string>

// Where the writing of a part has got to; each reader of a part keeps its
// own. What the fields mean is the part's business; a new cursor (all
// zero) is the start.
struct TextCursor {
  size_t index = 0;   // e.g. the next family
  size_t offset = 0;  // e.g. where its name lies
  size_t value = 0;   // e.g. its first value
  size_t within = 0;  // bytes of the current piece already written
};

class TextPart {
 public:
  virtual ~TextPart() = default;

  // Bytes of the whole text.
  virtual size_t Size() const = 0;

  // Writes the text's next bytes from `cursor` on at `out`, at most `room`
  // of them, and moves the cursor past them. Returns how many; 0 only at
  // the end of the text (or when `room` is 0). Written to its end from a
  // new cursor, the text is Size() bytes long.
  virtual size_t Write(TextCursor &cursor, char *out, size_t room) const = 0;
};

// Appends the whole of `part`'s text to `out`, from a new cursor.
inline void AppendWhole(const TextPart &part, std::string &out) {
  const size_t start = out.size();
  out.resize(start + part.Size());
  TextCursor cursor;
  size_t at = start;
  while (at < out.size()) {
    const size_t n = part.Write(cursor, out.data() + at, out.size() - at);
    if (n == 0) break;
    at += n;
  }
  out.resize(at);
}

#endif  // EXPORTER_WEB_TEXT_PART_H_
