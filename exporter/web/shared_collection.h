// SharedCollection: scrapes that overlap share one collection. A scrape
// that arrives while a collection of its format runs waits for it and is
// answered from its text, so any number of clients asking at once cost one
// collection and one copy of the answer (one more, compressed, when some
// accept gzip). The values a scrape gets were therefore collected at most
// one collection's time before it arrived. Collections run one at a time:
// a scrape that finds one of the other format running waits for it to end,
// then starts its own.
//
// An answer stays in memory while a client is still being sent it. At most
// `held` answers are kept at once; a scrape that would need another waits
// (joining the collection that starts as soon as one is let go) for a
// bounded time, and is then refused. Memory for answers is thus at most
// `held` answers, whatever the number of clients.
//
// At most `held` answers, of either format, are kept at once (see below).
//
// An answer let go keeps its buffers (the text and its parts, the
// compressed copy and the compressor's state) for a later collection of
// its format, so that scrapes of an unchanged file allocate nothing for
// them: up to kWarmAnswers such answers of each format are kept, and one
// whose buffers are far larger than its last text (the file's layout
// shrank) is freed instead.
#ifndef EXPORTER_WEB_SHARED_COLLECTION_H_
#define EXPORTER_WEB_SHARED_COLLECTION_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/web/answer_text.h"
#include "exporter/web/exposition.h"
#include "exporter/web/gzip_text.h"

class SharedCollection;

// One collection's answer, shared by the scrapes that are sent it.
class CollectedAnswer {
 public:
  CollectedAnswer() = default;
  CollectedAnswer(const CollectedAnswer &) = delete;
  CollectedAnswer &operator=(const CollectedAnswer &) = delete;

  // The exposition text as the collection left it, to be sent as it is
  // read (see AnswerText::Reader).
  const AnswerText &Content() const { return content; }
  // The exposition text in one string; made once per collection, by the
  // first scrape that asks.
  const std::string &Text();
  // The text compressed with gzip; made once per collection, by the first
  // scrape that asks (the others wait for it).
  std::string_view Gzipped();

  // A text of more bytes than this is compressed as it is read from its
  // parts (zlib's deflate at the same level), never whole in one string:
  // an answer of a million families would otherwise hold its whole text
  // while it is compressed, once per answer being made.
  static constexpr size_t kKeptText = size_t{32} << 20;

 private:
  friend class SharedCollection;
  // True when the buffers are far larger than this collection needed.
  bool Oversized() const;
  void FlattenLocked();

  AnswerText content;  // written by the collection, then only read
  Exposition format = Exposition::kText;  // set by the collection
  std::mutex compressing;                 // guards everything below
  bool flat = false;                      // `text` holds this collection's text
  std::string text;
  bool compressed = false;
  std::string_view gzipped;  // in zip's buffer
  GzipStream zip;
  int refs = 0;  // scrapes holding it; guarded by the collection's lock
};

// A scrape's hold on an answer. The last scrape to let go of an answer
// gives it back to its collection.
class AnswerRef {
 public:
  AnswerRef() = default;
  AnswerRef(AnswerRef &&other) noexcept;
  AnswerRef &operator=(AnswerRef &&other) noexcept;
  ~AnswerRef() { reset(); }

  void reset();
  CollectedAnswer *get() const { return answer; }
  CollectedAnswer *operator->() const { return answer; }
  explicit operator bool() const { return answer != nullptr; }
  bool operator==(std::nullptr_t) const { return answer == nullptr; }

 private:
  friend class SharedCollection;
  AnswerRef(SharedCollection *owner, CollectedAnswer *answer)
      : owner(owner), answer(answer) {}

  SharedCollection *owner = nullptr;
  CollectedAnswer *answer = nullptr;
};

class SharedCollection {
 public:
  // Answers let go whose buffers are kept for later collections, of each
  // format.
  static constexpr size_t kWarmAnswers = 1;

  // `collect` writes the exposition in the format given into an empty
  // AnswerText (whose buffers and parts a previous collection of that
  // format may have left); it runs on the thread of the scrape that starts
  // a collection, one at a time. At least one answer is held.
  using Collect = std::function<void(AnswerText &, Exposition)>;
  SharedCollection(int held, Collect collect);
  SharedCollection(const SharedCollection &) = delete;
  SharedCollection &operator=(const SharedCollection &) = delete;
  // Every answer handed out must have been let go.
  ~SharedCollection();

  // The answer in `format` for a scrape arriving now: the collection of
  // that format running, or a new one (after the one of the other format
  // running, if any, ends). Empty when `held` answers are held and none is
  // let go within `wait`.
  AnswerRef Get(std::chrono::milliseconds wait,
                Exposition format = Exposition::kText);

  // Collections made so far, answers held now, and scrapes waiting now
  // for the collection that runs.
  uint64_t Collections();
  int Held();
  int Waiting();

 private:
  friend class AnswerRef;
  // A scrape waiting for the running collection; it lives on that
  // scrape's stack, linked from `waiters` until the collection ends.
  struct Waiter {
    Waiter *next = nullptr;
    bool done = false;
    CollectedAnswer *answer = nullptr;  // null: the collection failed
  };
  void Release(CollectedAnswer *answer);
  // Ends the running collection: hands `answer` (null when it failed) to
  // every waiter.
  void FinishLocked(CollectedAnswer *answer);

  const int held;
  const Collect collect;
  std::mutex lock;  // guards everything below, and every answer's refs
  std::condition_variable changed;
  bool running = false;                          // a collection runs
  Exposition runningFormat = Exposition::kText;  // its format, while it runs
  Waiter *waiters = nullptr;                     // the scrapes waiting for it
  int live = 0;  // answers held (refs > 0, or being made)
  // Answers let go, with their buffers; at most kWarmAnswers of each
  // format, owned.
  std::vector<CollectedAnswer *> warm;
  uint64_t collections = 0;
};

#endif  // EXPORTER_WEB_SHARED_COLLECTION_H_
