// AnswerText: one collection's exposition text as its collectors left it:
// runs of text, each of which may be followed by a part that writes
// itself while it is sent (see TextPart). Its buffers and parts are kept
// from one collection to the next, so that collecting an unchanged file
// again allocates nothing.
#ifndef EXPORTER_WEB_ANSWER_TEXT_H_
#define EXPORTER_WEB_ANSWER_TEXT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "exporter/web/text_part.h"

class AnswerText {
 public:
  AnswerText();
  AnswerText(const AnswerText &) = delete;
  AnswerText &operator=(const AnswerText &) = delete;

  // Empties the text; the buffers and parts stay, for the next collection.
  void Clear();

  // The run of text that the next bytes are appended to.
  std::string &Run() { return segments[used].run; }
  // Where a part that follows the current run goes: empty, or holding the
  // part that an earlier collection left in this place (a collector may
  // refill it). Call EndPart when a part was put there.
  std::unique_ptr<TextPart> &PartSlot() { return segments[used].part; }
  // Ends the current run with the part in PartSlot; a new run begins.
  void EndPart();

  // Bytes of the whole text.
  size_t Size() const;
  // Appends the whole text to `out`.
  void AppendTo(std::string &out) const;
  // Bytes held for the text beyond the parts': the runs' capacity.
  size_t RunCapacity() const;

  // Reads the text from its start, in pieces; any number of readers may
  // read one text at once, while it is not changed.
  class Reader {
   public:
    explicit Reader(const AnswerText &text) : text(&text) {}
    // Writes the next bytes at `out`, at most `room`; 0 at the end.
    size_t Read(char *out, size_t room);

   private:
    const AnswerText *text;
    size_t segment = 0;
    size_t offset = 0;    // in the segment's run
    bool inPart = false;  // the run is done; the part is being read
    TextCursor cursor;
  };

 private:
  struct Segment {
    std::string run;
    std::unique_ptr<TextPart> part;  // kept for reuse even when unused
    bool hasPart = false;            // `part` follows `run` in this text
  };
  // Segments [0, used] are the text; later ones are kept for reuse.
  std::vector<Segment> segments;
  size_t used = 0;
};

#endif  // EXPORTER_WEB_ANSWER_TEXT_H_
