// SharedCollection: scrapes arriving while a collection runs share it, and
// the answers held at once are bounded. AnswerText: runs and parts read
// in pieces of any size are the whole text, as long as it says. SendWatch: a
// write blocked on a client that reads nothing ends at its deadline (also one
// added while the watch sleeps until a later one), and a socket unwatched in
// time is left alone. HeadWatch: the oldest of too many waiting connections,
// and one past its deadline, are cut; one forgotten in time is not; a
// stranger's idle connection goes first, the scraper's kept one never.
#include "exporter/web/shared_collection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exporter/web/answer_text.h"
#include "exporter/web/gzip_text.h"
#include "exporter/web/head_watch.h"
#include "exporter/web/send_watch.h"
#include "tests/common/http_client.h"

namespace {

using namespace std::chrono_literals;

// A part that writes a string, as few bytes a call as it is allowed.
class StringPart : public TextPart {
 public:
  explicit StringPart(std::string text) : text(std::move(text)) {}
  size_t Size() const override { return text.size(); }
  size_t Write(TextCursor &cursor, char *out, size_t room) const override {
    const size_t n = std::min(room, text.size() - cursor.within);
    text.copy(out, n, cursor.within);
    cursor.within += n;
    return n;
  }

 private:
  const std::string text;
};

// A text compressed as it is read in pieces is the text, also when the
// pieces are odd-sized and the output outgrows its first buffer (text
// that does not compress), and the stream's buffer is reused after.
TEST(GzipStreamTest, ATextReadInPiecesCompressesToItself) {
  std::string random(300000, '\0');
  uint64_t state = 12345;
  for (char &c : random) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(state >> 56);
  }
  std::string lines;
  for (int i = 0; i < 50000; ++i)
    lines +=
        "viz_item_" + std::to_string(i) + " " + std::to_string(i * 7) + "\n";
  GzipStream zip;
  for (const std::string *text : {&random, &lines, &random}) {
    for (const size_t piece : {size_t{1000}, size_t{65536}}) {
      size_t at = 0;
      const std::string_view gzipped =
          zip.CompressPieces([&](char *out, size_t room) {
            const size_t n = std::min({room, piece, text->size() - at});
            text->copy(out, n, at);
            at += n;
            return n;
          });
      ASSERT_FALSE(gzipped.empty());
      EXPECT_EQ(Gunzip(std::string(gzipped)), *text) << piece;
    }
  }
}

TEST(AnswerTextTest, RunsAndPartsReadInPiecesAreTheWholeText) {
  AnswerText answer;
  // Filled twice: the second filling reuses the first one's places.
  for (int round = 0; round < 2; ++round) {
    answer.Clear();
    answer.Run() += "head\n";
    answer.PartSlot() = std::make_unique<StringPart>("part one\n");
    answer.EndPart();
    // An empty run between two parts, and an empty part.
    answer.PartSlot() = std::make_unique<StringPart>("");
    answer.EndPart();
    answer.PartSlot() = std::make_unique<StringPart>("part two\n");
    answer.EndPart();
    answer.Run() += "tail\n";
    const std::string want = "head\npart one\npart two\ntail\n";
    EXPECT_EQ(answer.Size(), want.size());
    std::string whole;
    answer.AppendTo(whole);
    EXPECT_EQ(whole, want);
    for (const size_t piece : {1, 3, 5, 9, 64}) {
      AnswerText::Reader reader(answer);
      std::string text, buffer(piece, '\0');
      for (size_t n; (n = reader.Read(buffer.data(), piece)) > 0;)
        text.append(buffer, 0, n);
      EXPECT_EQ(text, want) << piece;
    }
  }
  // Cleared, nothing is left of the parts.
  answer.Clear();
  answer.Run() += "only";
  std::string whole;
  answer.AppendTo(whole);
  EXPECT_EQ(whole, "only");
}

TEST(SharedCollectionTest, ScrapesThatOverlapShareOneCollection) {
  std::atomic<int> made{0};
  constexpr int kScrapes = 16;
  SharedCollection *self = nullptr;
  SharedCollection shared(8, [&](AnswerText &answer, Exposition) {
    // The first collection goes on once every other scrape waits for it
    // (at most 10 s: a scrape that never came fails the count below).
    for (int i = 0; made == 0 && i < 1000 && self->Waiting() < kScrapes - 1;
         ++i)
      std::this_thread::sleep_for(10ms);
    answer.Run() += "text " + std::to_string(++made) + "\n";
  });
  self = &shared;
  std::vector<AnswerRef> got(kScrapes);
  std::vector<std::thread> scrapes;
  for (int i = 0; i < kScrapes; ++i)
    scrapes.emplace_back([&, i] { got[i] = shared.Get(1000ms); });
  for (std::thread &t : scrapes) t.join();
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(shared.Collections(), 1u);
  for (const AnswerRef &answer : got) {
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.get(), got[0].get());  // one copy
  }
  // Compressed once, for everyone who asks.
  EXPECT_EQ(Gunzip(std::string(got[0]->Gzipped())), "text 1\n");
  EXPECT_EQ(got[3]->Gzipped().data(), got[0]->Gzipped().data());
  EXPECT_EQ(shared.Held(), 1);
  got.clear();
  EXPECT_EQ(shared.Held(), 0);
  // The next scrape, after the collection ended, collects anew.
  EXPECT_EQ(shared.Get(0ms)->Text(), "text 2\n");
}

TEST(SharedCollectionTest, AnswersHeldAreBoundedAndALetGoOneMakesRoom) {
  int made = 0;
  SharedCollection shared(2, [&](AnswerText &answer, Exposition) {
    answer.Run() += std::to_string(++made);
  });
  AnswerRef first = shared.Get(0ms);
  AnswerRef second = shared.Get(0ms);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(shared.Held(), 2);
  // Both held: a third is refused once its wait is over.
  EXPECT_FALSE(shared.Get(50ms));
  // A waiter gets in as soon as one is let go.
  AnswerRef third;
  std::thread waiter([&] { third = shared.Get(10s); });
  std::this_thread::sleep_for(50ms);
  first.reset();
  waiter.join();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->Text(), "3");
  EXPECT_EQ(shared.Held(), 2);
}

// Text and protobuf answers come from collections of their own format,
// which never run at once, and count together against the answers held.
TEST(SharedCollectionTest, FormatsCollectInTurnAndShareTheBound) {
  std::atomic<int> inside{0}, overlapped{0};
  std::atomic<bool> release{false};
  SharedCollection *self = nullptr;
  std::vector<Exposition> made;
  std::vector<size_t> found;  // the buffers' capacity each one started with
  const std::string textBody(1000, 't'), protoBody(3000, 'p');
  SharedCollection shared(2, [&](AnswerText &answer, Exposition format) {
    if (++inside > 1) ++overlapped;
    made.push_back(format);
    found.push_back(answer.RunCapacity());
    // The first collection (text) goes on once told to.
    for (int i = 0; made.size() == 1 && !release && i < 1000; ++i)
      std::this_thread::sleep_for(10ms);
    answer.Run() += format == Exposition::kText ? textBody : protoBody;
    --inside;
  });
  self = &shared;
  AnswerRef text, proto;
  std::thread first([&] { text = shared.Get(1000ms, Exposition::kText); });
  // Once the text collection runs (waited for up to 10 s), a protobuf
  // scrape does not join it.
  for (int i = 0; i < 10000 && inside == 0; ++i)
    std::this_thread::sleep_for(1ms);
  std::thread second(
      [&] { proto = shared.Get(1000ms, Exposition::kProtobuf); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(self->Waiting(), 0);  // it waits for its turn, not as a joiner
  release = true;
  first.join();
  second.join();
  ASSERT_TRUE(text);
  ASSERT_TRUE(proto);
  EXPECT_EQ(text->Text(), textBody);
  EXPECT_EQ(proto->Text(), protoBody);
  EXPECT_EQ(overlapped.load(), 0);
  EXPECT_EQ(made, (std::vector<Exposition>{Exposition::kText,
                                           Exposition::kProtobuf}));
  // Two answers held, one of each format: a third of either is refused.
  EXPECT_EQ(shared.Held(), 2);
  EXPECT_FALSE(shared.Get(20ms, Exposition::kText));
  EXPECT_FALSE(shared.Get(20ms, Exposition::kProtobuf));
  // Let go, each format's buffers are kept for its own next collection,
  // whichever was let go first.
  text.reset();
  proto.reset();
  for (int round = 0; round < 2; ++round) {
    text = shared.Get(0ms, Exposition::kText);
    proto = shared.Get(0ms, Exposition::kProtobuf);
    ASSERT_TRUE(text && proto);
    EXPECT_EQ(text->Text(), textBody);
    EXPECT_EQ(proto->Text(), protoBody);
    ASSERT_EQ(found.size(), 4u + 2 * round);
    EXPECT_GE(found[2 + 2 * round], textBody.size());
    EXPECT_LT(found[2 + 2 * round], protoBody.size());  // not protobuf's
    EXPECT_GE(found[3 + 2 * round], protoBody.size());
    proto.reset();  // the other order this time
    text.reset();
  }
}

// Buffers are kept from one collection to the next, but not those that
// outgrew what the file now needs: after a large collection and a small
// one, the next collection starts from small buffers.
TEST(SharedCollectionTest, BuffersThatOutgrewTheFileAreNotKept) {
  std::vector<size_t> foundCapacity;
  SharedCollection shared(8, [&](AnswerText &answer, Exposition) {
    foundCapacity.push_back(answer.RunCapacity());
    answer.Run() += foundCapacity.size() == 1 ? std::string(4 << 20, 'x')
                                              : std::string(100, 'y');
  });
  for (int i = 0; i < 3; ++i) {
    AnswerRef answer = shared.Get(0ms);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->Text().empty());
    EXPECT_FALSE(answer->Gzipped().empty());
  }
  ASSERT_EQ(foundCapacity.size(), 3u);
  EXPECT_GE(foundCapacity[1], size_t{4} << 20);  // the large one, kept warm
  EXPECT_LT(foundCapacity[2], size_t{1} << 20);  // then let go
}

// A connected pair of sockets whose reading end never reads.
struct StalledPair {
  int fds[2] = {-1, -1};
  StalledPair() {
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    const int small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  }
  ~StalledPair() {
    close(fds[0]);
    close(fds[1]);
  }
};

TEST(SendWatchTest, AWriteBlockedPastItsDeadlineEndsThere) {
  SendWatch watch;
  StalledPair pair;
  const auto start = SendWatch::Clock::now();
  ssize_t last = 0;
  {
    const SendWatchPass pass(&watch, pair.fds[0], start + 200ms);
    const std::string block(64 << 10, 'x');
    // Blocks once the buffers are full, until the watch shuts it down.
    while ((last = send(pair.fds[0], block.data(), block.size(),
                        MSG_NOSIGNAL)) > 0) {
    }
  }
  const auto took = SendWatch::Clock::now() - start;
  EXPECT_LT(last, 0);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);  // not a stall: the write ended at the deadline
  EXPECT_EQ(watch.Cut(), 1u);
}

TEST(SendWatchTest, AnEarlierDeadlineAddedWhileItSleepsIsKept) {
  SendWatch watch;
  StalledPair late, early;
  const auto start = SendWatch::Clock::now();
  const SendWatchPass lateWatch(&watch, late.fds[0], start + 60s);
  std::this_thread::sleep_for(100ms);  // the watch sleeps until then
  {
    const SendWatchPass pass(&watch, early.fds[0],
                             SendWatch::Clock::now() + 200ms);
    const std::string block(64 << 10, 'x');
    while (send(early.fds[0], block.data(), block.size(), MSG_NOSIGNAL) > 0) {
    }
  }
  EXPECT_LT(SendWatch::Clock::now() - start, 10s);  // not at the later one
  EXPECT_EQ(watch.Cut(), 1u);
}

// True when the peer of a watched socket sees its end (within a bound
// that tells a cut from none).
bool EndSeen(int peer, std::chrono::milliseconds within) {
  pollfd p{peer, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char c;
  return recv(peer, &c, 1, MSG_DONTWAIT) == 0;
}

TEST(HeadWatchTest, TheOldestAreCutWhenTooManyWait) {
  HeadWatch watch(2, 60s, 60s, 8);
  StalledPair a, b, c, d;
  watch.Watch(a.fds[0]);
  watch.Watch(b.fds[0]);
  watch.Watch(c.fds[0]);
  EXPECT_TRUE(EndSeen(a.fds[1], 5000ms));  // the oldest, at once
  // One that was forgotten (its head arrived) is never cut; watched again
  // (kept alive after its answer), it is the newest.
  watch.Forget(b.fds[0]);
  watch.Watch(d.fds[0]);
  watch.Watch(b.fds[0]);
  EXPECT_TRUE(EndSeen(c.fds[1], 5000ms));
  EXPECT_FALSE(EndSeen(d.fds[1], 100ms));
  EXPECT_FALSE(EndSeen(b.fds[1], 0ms));
  EXPECT_EQ(watch.Cut(), 2u);
  EXPECT_EQ(watch.Watched(), 2u);
}

TEST(HeadWatchTest, AHeadThatDoesNotArriveInTimeIsCut) {
  HeadWatch watch(100, 200ms, 60s, 8);
  // The watch's thread is asleep with nothing to watch when the first
  // connection comes: it must wake for its deadline.
  std::this_thread::sleep_for(100ms);
  StalledPair slow, quick;
  watch.Watch(slow.fds[0]);
  watch.Watch(quick.fds[0]);
  watch.Forget(quick.fds[0]);
  EXPECT_TRUE(EndSeen(slow.fds[1], 5000ms));
  EXPECT_FALSE(EndSeen(quick.fds[1], 300ms));
  EXPECT_EQ(watch.Cut(), 1u);
  // Stopped, it cuts nothing more.
  StalledPair after;
  watch.Watch(after.fds[0]);
  watch.Stop();
  EXPECT_FALSE(EndSeen(after.fds[1], 400ms));
}

// Under pressure a stranger's idle connection goes before a head in
// progress, however young; the scraper's kept connections never go for
// pressure nor for time, only the least recently used past their number.
TEST(HeadWatchTest, PressureCutsStrangersAndNeverTheKeptConnections) {
  HeadWatch watch(2, 60s, 60s, 2);
  StalledPair kept1, kept2, head1, idle, head2, kept3;
  watch.Watch(kept1.fds[0], HeadWatch::Wait::kKept);
  watch.Watch(kept2.fds[0], HeadWatch::Wait::kKept);
  watch.Watch(head1.fds[0]);
  watch.Watch(idle.fds[0], HeadWatch::Wait::kIdle);
  watch.Watch(head2.fds[0]);  // three wait: one too many
  EXPECT_TRUE(EndSeen(idle.fds[1], 5000ms));
  EXPECT_FALSE(EndSeen(head1.fds[1], 100ms));
  EXPECT_FALSE(EndSeen(kept1.fds[1], 0ms));
  // kept1 served again: kept2 is now the least recently used.
  watch.Forget(kept1.fds[0]);
  watch.Watch(kept1.fds[0], HeadWatch::Wait::kKept);
  watch.Watch(kept3.fds[0], HeadWatch::Wait::kKept);
  EXPECT_TRUE(EndSeen(kept2.fds[1], 5000ms));
  EXPECT_FALSE(EndSeen(kept1.fds[1], 100ms));
  EXPECT_FALSE(EndSeen(kept3.fds[1], 0ms));
  EXPECT_EQ(watch.Cut(), 2u);
}

// Each way of waiting has its own time: a stranger's idle connection its
// short one, a head its own, a kept connection none.
TEST(HeadWatchTest, IdleStrangersWaitTheirOwnTimeAndKeptOnesNone) {
  HeadWatch watch(100, 60s, 200ms, 8);
  StalledPair head, idle, kept;
  watch.Watch(head.fds[0]);
  watch.Watch(kept.fds[0], HeadWatch::Wait::kKept);
  watch.Watch(idle.fds[0], HeadWatch::Wait::kIdle);
  EXPECT_TRUE(EndSeen(idle.fds[1], 5000ms));
  EXPECT_FALSE(EndSeen(head.fds[1], 300ms));
  EXPECT_FALSE(EndSeen(kept.fds[1], 0ms));
  EXPECT_EQ(watch.Cut(), 1u);
  EXPECT_EQ(watch.Watched(), 2u);
}

TEST(SendWatchTest, ASocketUnwatchedInTimeIsLeftAlone) {
  SendWatch watch;
  StalledPair pair;
  {
    const SendWatchPass pass(&watch, pair.fds[0],
                             SendWatch::Clock::now() + 100ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watch.Cut(), 0u);
  EXPECT_EQ(send(pair.fds[0], "x", 1, MSG_NOSIGNAL), 1);
}

}  // namespace
