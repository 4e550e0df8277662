// SharedCollection: scrapes arriving while a collection runs share it, and
// the answers held at once are bounded. SendWatch: a write blocked on a
// client that reads nothing ends at its deadline, and a socket unwatched in
// time is left alone.
#include "exporter/web/shared_collection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exporter/web/gzip_text.h"
#include "exporter/web/send_watch.h"
#include "tests/common/http_client.h"

namespace {

using namespace std::chrono_literals;

TEST(SharedCollectionTest, ScrapesThatOverlapShareOneCollection) {
  std::atomic<int> made{0};
  SharedCollection shared(8, [&](std::string &out) {
    std::this_thread::sleep_for(300ms);  // long enough for all to arrive
    out += "text " + std::to_string(++made) + "\n";
  });
  constexpr int kScrapes = 16;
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
  SharedCollection shared(
      2, [&](std::string &out) { out += std::to_string(++made); });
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
