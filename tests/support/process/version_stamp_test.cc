/*
 * Checks the banner text that versionStamp writes into a StrBuf, line by line, for the second
 * arguments 0, 1 and 2. One buffer serves all three calls, so each call has to replace what the
 * buffer held before.
 */
#include "support/process/version_stamp.h"

#include <gtest/gtest.h>
#include <openssl/opensslv.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const StrBuf &b) {
  std::vector<std::string> lines;
  std::istringstream in(std::string(b.Text(), b.Length()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VersionStampTest, BannerVariants) {
  const std::string rev =
      "Rev. DODur Aradezozer Arazudid/LINUX26X86_64/2026.1/2972966 "
      "(2026/06/10).";
  StrBuf b;
  b.Set("old content that must go");
  versionStamp.Banner(b, 0);
  std::vector<std::string> v0 = Lines(b);
  ASSERT_EQ(v0.size(), 10u);
  EXPECT_EQ(v0[4], "Version of OpenSSL Libraries: " OPENSSL_VERSION_TEXT);
  EXPECT_EQ(v0[5],
            "See 'vx help [ -l ] legal' for additional license information on");
  EXPECT_EQ(v0[6], "these licenses and others.");
  EXPECT_EQ(v0[7], "Extensions/scripting support built-in.");
  EXPECT_EQ(v0[8], "Parallel sync threading built-in.");
  EXPECT_EQ(v0[9], rev);
  // getline drops line ends, so Lines cannot show whether the last one is there.
  EXPECT_EQ(b.Text()[b.Length() - 1], '\n');

  versionStamp.Banner(b, 1);
  std::vector<std::string> v1 = Lines(b);
  ASSERT_EQ(v1.size(), 8u);
  EXPECT_EQ(v1[7], rev);

  versionStamp.Banner(b, 2);
  std::vector<std::string> v2 = Lines(b);
  ASSERT_EQ(v2.size(), 9u);
  EXPECT_EQ(v2[7], "Using the 'mimalloc' memory manager.");
  // Variants 0 and 2 share their first seven lines and differ from index 7 on.
  EXPECT_EQ(std::vector<std::string>(v0.begin(), v0.begin() + 7),
            std::vector<std::string>(v2.begin(), v2.begin() + 7));
}

}  // namespace
