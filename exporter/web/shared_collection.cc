#include "exporter/web/shared_collection.h"

#include <algorithm>
#include <utility>

namespace {

// Buffers beyond twice what a collection used, and beyond this, are given
// back rather than kept.
constexpr size_t kSpareBytes = size_t{1} << 20;

bool TooLarge(size_t capacity, size_t used) {
  return capacity > 2 * used + kSpareBytes;
}

}  // namespace

void CollectedAnswer::FlattenLocked() {
  if (flat) return;
  text.clear();
  content.AppendTo(text);
  flat = true;
}

const std::string &CollectedAnswer::Text() {
  const std::lock_guard<std::mutex> hold(compressing);
  FlattenLocked();
  return text;
}

std::string_view CollectedAnswer::Gzipped() {
  const std::lock_guard<std::mutex> hold(compressing);
  if (!compressed) {
    if (!flat && content.Size() > kKeptText) {
      // Compressed as it is read: the text is never whole in memory.
      AnswerText::Reader reader(content);
      gzipped = zip.CompressPieces(
          [&](char *out, size_t room) { return reader.Read(out, room); });
    } else {
      FlattenLocked();
      gzipped = zip.Compress(text);
    }
    compressed = true;
  }
  return gzipped;
}

bool CollectedAnswer::Oversized() const {
  const size_t size = content.Size();
  return TooLarge(content.RunCapacity(), size) ||
         TooLarge(text.capacity(), size) ||
         TooLarge(zip.Capacity(), GzipStream::FirstRoom(size));
}

AnswerRef::AnswerRef(AnswerRef &&other) noexcept
    : owner(std::exchange(other.owner, nullptr)),
      answer(std::exchange(other.answer, nullptr)) {}

AnswerRef &AnswerRef::operator=(AnswerRef &&other) noexcept {
  if (this != &other) {
    reset();
    owner = std::exchange(other.owner, nullptr);
    answer = std::exchange(other.answer, nullptr);
  }
  return *this;
}

void AnswerRef::reset() {
  if (answer != nullptr) owner->Release(answer);
  owner = nullptr;
  answer = nullptr;
}

SharedCollection::SharedCollection(int held, Collect collect)
    : held(std::max(1, held)), collect(std::move(collect)) {
  warm.reserve(2 * kWarmAnswers);
}

SharedCollection::~SharedCollection() {
  for (CollectedAnswer *answer : warm) delete answer;
}

AnswerRef SharedCollection::Get(std::chrono::milliseconds wait,
                                Exposition format) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (running && runningFormat != format) {
      // One collection at a time: this one's turn comes when that ends.
      changed.wait(hold, [&] { return !running; });
      continue;
    }
    if (running) {
      // Join the collection running: its values are at most its own time
      // older than this scrape.
      Waiter me;
      me.next = waiters;
      waiters = &me;
      changed.wait(hold, [&] { return me.done; });
      if (me.answer != nullptr) return AnswerRef(this, me.answer);
      continue;  // it could not be made; try again
    }
    if (live < held) break;
    if (changed.wait_until(hold, deadline) == std::cv_status::timeout &&
        !running && live >= held)
      return AnswerRef();
  }
  running = true;
  runningFormat = format;
  ++live;
  ++collections;
  CollectedAnswer *answer = nullptr;
  const auto kept = std::find_if(
      warm.begin(), warm.end(),
      [&](const CollectedAnswer *a) { return a->format == format; });
  if (kept != warm.end()) {
    answer = *kept;
    warm.erase(kept);
  }
  hold.unlock();
  try {
    if (answer == nullptr) answer = new CollectedAnswer;
    answer->content.Clear();
    answer->format = format;
    answer->flat = false;
    answer->compressed = false;
    collect(answer->content, format);
  } catch (...) {
    // Out of memory: the scrapes that joined try again.
    delete answer;
    hold.lock();
    --live;
    FinishLocked(nullptr);
    hold.unlock();
    changed.notify_all();
    throw;
  }
  hold.lock();
  answer->refs = 1;
  FinishLocked(answer);
  hold.unlock();
  changed.notify_all();
  return AnswerRef(this, answer);
}

void SharedCollection::FinishLocked(CollectedAnswer *answer) {
  for (Waiter *w = waiters; w != nullptr; w = w->next) {
    w->answer = answer;
    w->done = true;
    if (answer != nullptr) ++answer->refs;
  }
  waiters = nullptr;
  running = false;
}

void SharedCollection::Release(CollectedAnswer *answer) {
  bool drop = false;
  {
    const std::lock_guard<std::mutex> hold(lock);
    if (--answer->refs > 0) return;
    --live;
    // Kept for the next collection of its format, unless enough are kept
    // or its buffers outgrew what the file now needs.
    const auto sameFormat = static_cast<size_t>(std::count_if(
        warm.begin(), warm.end(),
        [&](const CollectedAnswer *a) { return a->format == answer->format; }));
    if (sameFormat < kWarmAnswers && !answer->Oversized())
      warm.push_back(answer);
    else
      drop = true;
  }
  if (drop) delete answer;
  changed.notify_all();  // a waiter is waiting
}

uint64_t SharedCollection::Collections() {
  std::lock_guard<std::mutex> hold(lock);
  return collections;
}

int SharedCollection::Waiting() {
  const std::lock_guard<std::mutex> hold(lock);
  int n = 0;
  for (const Waiter *w = waiters; w != nullptr; w = w->next) ++n;
  return n;
}

int SharedCollection::Held() {
  std::lock_guard<std::mutex> hold(lock);
  return live;
}
