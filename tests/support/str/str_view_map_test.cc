#include "support/str/str_view_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

// Keys that differ only in ways a careless map would confuse: a prefix,
// an embedded NUL, the empty key, case.
TEST(StrViewMapTest, KeysAreWholeViews) {
  const std::string_view keys[] = {"a"sv, "ab"sv, "a\0b"sv, "a\0c"sv,
                                   ""sv,  "AB"sv, "b"sv,    "ab "sv};
  StrViewMap<int> map;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(map.Insert(keys[i], i)) << i;
  EXPECT_EQ(map.Size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const int *found = map.Find(keys[i]);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(*found, i);
  }
  EXPECT_EQ(map.Find("a\0"sv), nullptr);
  EXPECT_EQ(map.Find("abc"sv), nullptr);
}

TEST(StrViewMapTest, InsertKeepsTheFirstValueSetReplacesIt) {
  StrViewMap<int> map;
  EXPECT_EQ(map.Find("x"), nullptr);  // an empty map finds nothing
  EXPECT_TRUE(map.Insert("x", 1));
  EXPECT_FALSE(map.Insert("x", 2));
  EXPECT_EQ(*map.Find("x"), 1);
  map.Set("x", 3);
  EXPECT_EQ(*map.Find("x"), 3);
  map.Set("y", 4);
  EXPECT_EQ(*map.Find("y"), 4);
  EXPECT_EQ(map.Size(), 2u);
}

// Many keys through every growth of the table, with and without room
// made first: nothing is lost on the way and nothing absent is found.
TEST(StrViewMapTest, GrowsWithoutLosingKeys) {
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i)
    names.push_back("server.section" + std::to_string(i % 97) + ".item" +
                    std::to_string(i));
  for (const bool reserve : {false, true}) {
    StrViewMap<const std::string *> map;
    if (reserve) map.Reserve(names.size());
    for (const std::string &name : names)
      ASSERT_TRUE(map.Insert(name, &name)) << name;
    EXPECT_EQ(map.Size(), names.size());
    for (const std::string &name : names) {
      auto found = map.Find(name);
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(*found, &name);
    }
    for (int i = 0; i < 1000; ++i)
      EXPECT_EQ(map.Find("server.section1.item" + std::to_string(20000 + i)),
                nullptr);
  }
}

}  // namespace
