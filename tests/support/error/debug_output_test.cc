/*
 * Follows debug text from DebugOut to its destination. Parts are gathered until a newline
 * completes a line, which goes to the callback or log of the thread's configuration, or to
 * standard output when there is none. Separate per-thread levels decide which traces are made at
 * all. Configuration and levels both outlast a single test on the same thread, so the fixture sets
 * up the first and clears both.
 */
#include "support/error/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "support/error/report_log.h"
#include "support/str/str_ptr_array.h"
#include "support/str/str_util.h"
#include "support/str/var_array.h"
#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

namespace {

// Collects the lines a thread's debug configuration emits.
class Collected : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda has to be free of captures to serve as a plain callback, so the vector travels as
    // the context pointer.
    config.SetCallback(
        [](void *context, StrBuf *line) {
          static_cast<std::vector<std::string> *>(context)->emplace_back(
              line->Text(), line->Length());
        },
        &lines);
    SetThreadDebugConfig(&config);
  }
  void TearDown() override {
    // Detach first: config is a member and is destroyed with the fixture. Level -1 then removes
    // the override of each row.
    SetThreadDebugConfig(nullptr);
    for (int row = 0; row < kDebugLevelCount; ++row)
      SetThreadDebugLevel(row, -1);
  }
  VXDebugConfig config;
  std::vector<std::string> lines;
};

TEST_F(Collected, LongTextsArriveWholeAndPartsMakeOneLine) {
  const std::string longText(300, 'x');
  errno = 77;
  DebugOut("%s\n", longText.c_str());
  // Traces may stand between a failing call and the code that reads errno, so DebugOut has to
  // preserve it.
  EXPECT_EQ(errno, 77);
  DebugOut("%s", longText.c_str());  // the same length fits at once now
  DebugOut(" and %d\n", 5);
  DebugOut("first, ");
  DebugOut("second\n");
  EXPECT_EQ(lines,
            (std::vector<std::string>{longText + "\n", longText + " and 5\n",
                                      "first, second\n"}));
}

TEST_F(Collected, ReserveRemembersTheHighWater) {
  EXPECT_EQ(config.Reserve(80), 80);
  EXPECT_EQ(config.Reserve(200), 200);
  EXPECT_EQ(config.Reserve(10), 200);
}

TEST_F(Collected, OverridesRaiseButNeverLowerTheTableLevel) {
  EXPECT_EQ(DebugLevel(DebugRecords), 0);
  SetThreadDebugLevel(DebugRecords, 5);
  EXPECT_EQ(DebugLevel(DebugRecords), 5);
  SetThreadDebugLevel(DebugRecords, -1);
  EXPECT_EQ(DebugLevel(DebugRecords), 0);
  // The row number is fixed here, so the name check below guards against a reordered table.
  const int protect = 33;
  EXPECT_STREQ(debugLevels[protect].name, "protect");
  SetThreadDebugLevel(protect, 0);  // below the table's 1: no effect
  EXPECT_EQ(DebugLevel(protect), 1);
  EXPECT_STREQ(debugLevels[DebugRecords].name, "records");
  EXPECT_STREQ(debugLevels[DebugTime].name, "time");
  EXPECT_EQ(debugLevels[16].value, -1);  // track
  EXPECT_STREQ(debugLevels[46].name, "webserver");
}

TEST_F(Collected, PointerArrayTracesFollowTheRecordsLevel) {
  SetThreadDebugLevel(DebugRecords, 4);
  {
    VarArray a;
    int x;
    a.Put(&x);  // growth is traced above 4 only
  }
  SetThreadDebugLevel(DebugRecords, 5);
  {
    VarArray a;
    int x;
    a.Put(&x);
    StrPtrArray views(3);
  }
  // The first line comes from the block at level 4, where destruction is traced but growth is not.
  // 1/75 means one entry used out of 75.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "~VarArray 1/75\n", "VarArray extend 75\n",
                       "StrPtrArray extend 3\n", "~VarArray 1/75\n"}));
}

TEST_F(Collected, DumpBytes) {
  StrUtil::DumpBytes(StrLit("a\x01Z", 3));
  EXPECT_EQ(lines, (std::vector<std::string>{"a<01>Z\n"}));
}

TEST(DebugOutputTest, TimePrefixWhenTheTimeLevelIsUp) {
  TempDir dir;
  const std::string file = dir.Write("debug.log", "");
  const char *path = file.c_str();
  const ChildResult r = RunInChild([&] {
    ReportLog log;
    log.SetLog(path);
    VXDebugConfig config;
    config.SetLog(&log);
    SetThreadDebugConfig(&config);
    DebugOut("plain\n");
    SetThreadDebugLevel(DebugTime, 1);
    DebugOut("stamped\n");
    VXDebugConfig *clone = CloneThreadDebugConfig();
    SetThreadDebugConfig(clone);
    DebugOut("from the clone\n");
    // Deleting the installed configuration also detaches it from the thread.
    delete clone;
    DebugOut("to stdout\n");  // no configuration any more
    SetThreadDebugConfig(nullptr);
  });
  const std::string text = ReadWhole(path);
  const std::regex want(
      "plain\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{9} pid \\d+: stamped\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \\d{9} pid \\d+: from the "
      "clone\n");
  // The whole log must match, so the line meant for standard output may not appear in it.
  EXPECT_TRUE(std::regex_match(text, want)) << text;
  EXPECT_EQ(r.out, "to stdout\n");
}

}  // namespace
