// SharedCollection: scrapes that overlap share one collection. A scrape
// that arrives while a collection runs waits for it and is answered from
// its text, so any number of clients asking at once cost one collection
// and one copy of the answer (one more, compressed, when some accept
// gzip). The values a scrape gets were therefore collected at most one
// collection's time before it arrived.
//
// An answer stays in memory while a client is still being sent it. At most
// `held` answers are kept at once; a scrape that would need another waits
// (joining the collection that starts as soon as one is let go) for a
// bounded time, and is then refused. Memory for answers is thus at most
// `held` answers, whatever the number of clients.
#ifndef EXPORTER_WEB_SHARED_COLLECTION_H_
#define EXPORTER_WEB_SHARED_COLLECTION_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One collection's answer, shared by the scrapes that are sent it.
class CollectedAnswer {
 public:
  explicit CollectedAnswer(std::string text) : text(std::move(text)) {}
  CollectedAnswer(const CollectedAnswer &) = delete;
  CollectedAnswer &operator=(const CollectedAnswer &) = delete;

  // The exposition text.
  const std::string &Text() const { return text; }
  // The text compressed with gzip; made once, by the first scrape that
  // asks (the others wait for it).
  const std::string &Gzipped();

 private:
  const std::string text;
  std::once_flag compressed;
  std::string gzipped;  // set once, under `compressed`
};

class SharedCollection {
 public:
  // `collect` makes the exposition text; it runs on the thread of the
  // scrape that starts a collection, one at a time. At least one answer is
  // held.
  SharedCollection(int held, std::function<std::string()> collect);
  SharedCollection(const SharedCollection &) = delete;
  SharedCollection &operator=(const SharedCollection &) = delete;
  // Every answer handed out must have been let go.
  ~SharedCollection() = default;

  // The answer for a scrape arriving now: the collection running, or a
  // new one. Null when `held` answers are held and none is let go within
  // `wait`.
  std::shared_ptr<CollectedAnswer> Get(std::chrono::milliseconds wait);

  // Collections made so far, and answers held now.
  uint64_t Collections();
  int Held();

 private:
  struct Flight {
    bool done = false;
    std::shared_ptr<CollectedAnswer> answer;
  };
  void Release(CollectedAnswer *answer);
  int LiveLocked();  // answers held; prunes the ones let go

  const int held;
  const std::function<std::string()> collect;
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  std::shared_ptr<Flight> flight;  // the collection running; null: none
  // The answers handed out; those not yet let go are held, at most `held`.
  std::vector<std::weak_ptr<CollectedAnswer>> answers;
  uint64_t collections = 0;
};

#endif  // EXPORTER_WEB_SHARED_COLLECTION_H_
