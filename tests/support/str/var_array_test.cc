/*
 * Tests the pointer array VarArray, the sortable and mergeable VVarArray, and the text containers
 * StrList and StrPtrArray. IntArray supplies the comparison and a Destroy that only logs, so a
 * test can see which elements were given up while the ints stay with the test. Sorting is checked
 * against std::sort, searches against a linear scan and merges against tables. Binary searches and
 * MergeSorted rely on arrays already in the order of their own Compare.
 */
#include "support/str/var_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/str/str_compare.h"
#include "support/str/str_ptr_array.h"
#include "support/str/str_var_array.h"

namespace {

// A VVarArray of ints that records what it was asked to destroy.
class IntArray : public VVarArray {
 public:
  int Compare(const void *a, const void *b) const override {
    const int x = *static_cast<const int *>(a);
    const int y = *static_cast<const int *>(b);
    // Compared rather than subtracted, since x - y can overflow for ints far apart.
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  void Destroy(void *element) const override {
    // Nothing is freed: the elements point at ints that belong to the test.
    destroyed.push_back(*static_cast<int *>(element));
  }
  std::vector<int> Values() const {
    std::vector<int> v;
    for (int i = 0; i < Count(); ++i) v.push_back(*static_cast<int *>(Get(i)));
    return v;
  }
  // Mutable because Destroy is const and still has to log.
  mutable std::vector<int> destroyed;
};

TEST(VarArrayTest, GrowthSequence) {
  VarArray a;
  EXPECT_EQ(a.Capacity(), 0);
  int x;
  a.Put(&x);
  // Capacity n grows to (3 * n + 150) / 2, rounded down: 0 gives 75, 75 gives 187, and further
  // down 187 gives 355 and 355 gives 607.
  EXPECT_EQ(a.Capacity(), 75);
  for (int i = 1; i < 75; ++i) a.Put(&x);
  EXPECT_EQ(a.Capacity(), 75);
  a.Put(&x);
  EXPECT_EQ(a.Capacity(), 187);
  EXPECT_EQ(a.Count(), 76);
  // The argument counts slots wanted beyond the 76 in use. 76 + 111 = 187 just fits, so 0 means no
  // growth; with 112 it no longer fits, and the larger of capacity and argument enters the
  // formula.
  EXPECT_EQ(a.GrowthFor(111), 0);
  EXPECT_EQ(a.GrowthFor(112), (3 * 187 + 150) / 2);
  EXPECT_EQ(a.GrowthFor(200), (3 * 200 + 150) / 2);

  // New(true) grows even with free slots, and adds nothing.
  EXPECT_EQ(a.New(true), nullptr);
  EXPECT_EQ(a.Capacity(), 355);
  EXPECT_EQ(a.Count(), 76);
  EXPECT_TRUE(a.TryGrow());
  EXPECT_EQ(a.Capacity(), 607);
}

TEST(VarArrayTest, IndicesOutOfRangeAreIgnored) {
  int v[3] = {0, 1, 2};
  VarArray a(4);
  EXPECT_EQ(a.Capacity(), 4);
  for (int &x : v) a.Put(&x);
  EXPECT_EQ(a.Get(-1), nullptr);
  // Index 3 is within the capacity of 4 but not below the count, and the count is the limit.
  EXPECT_EQ(a.Get(3), nullptr);
  int other;
  EXPECT_EQ(a.Exchange(3, &other), nullptr);
  EXPECT_EQ(a.Exchange(-1, &other), nullptr);
  // Returns the pointer that was in the slot, so the caller can still dispose of it.
  EXPECT_EQ(a.Exchange(1, &other), &v[1]);
  EXPECT_EQ(a.Get(1), &other);
  a.Remove(7);
  EXPECT_EQ(a.Count(), 3);
  // Later elements move down by one to close the gap, so indices held from before are stale.
  a.Remove(0);
  EXPECT_EQ(a.Get(0), &other);
  EXPECT_EQ(a.Get(1), &v[2]);
  a.Remove(1);  // the last one: only the count drops
  EXPECT_EQ(a.Count(), 1);
  EXPECT_THROW(VarArray(-1), std::bad_array_new_length);
}

// Builds a StrList from texts.
void Fill(StrList &list, const std::vector<std::string> &texts) {
  // Put() without an argument adds an empty element owned by the list and returns it for filling.
  for (const std::string &t : texts) list.Put()->Set(t.c_str());
}

std::vector<std::string> Texts(const StrList &list) {
  std::vector<std::string> v;
  for (int i = 0; i < list.Count(); ++i) v.push_back(list.Get(i)->Text());
  return v;
}

TEST(VarArrayTest, SortByCaseSetting) {
  StrList list;
  Fill(list, {"B", "a", "C"});
  list.Sort(false);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "B", "C"}));
  list.Sort(true);
  // By byte value upper case comes before lower case, so "a" moves to the end.
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"B", "C", "a"}));
}

// Random texts over a small alphabet, so there are many duplicates and
// many texts equal when case is folded.
std::vector<std::string> RandomTexts(int n, std::mt19937 &rng) {
  static const char letters[] = "aAbBc";
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) {
    std::string s;
    // One to three letters out of five allow at most 5 + 25 + 125 = 155 different texts, so 3000
    // of them must repeat.
    const int len = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < len; ++k) s += letters[rng() % 5];
    v.push_back(s);
  }
  return v;
}

std::string Folded(std::string s) {
  for (char &c : s) c = static_cast<char>(FoldCase(c));
  return s;
}

TEST(VarArrayTest, SortMatchesStdSortAtEverySize) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // The sizes lie on both sides of 7 and of 40, so a change of method at either point is tried
  // both ways.
  for (int n : {0, 1, 2, 6, 7, 8, 40, 41, 100, 3000}) {
    const std::vector<std::string> texts = RandomTexts(n, rng);
    for (bool caseSensitive : {true, false}) {
      StrList list;
      Fill(list, texts);
      list.Sort(caseSensitive);
      std::vector<std::string> got = Texts(list);
      std::vector<std::string> want = texts;
      if (caseSensitive) {
        std::sort(want.begin(), want.end());
      } else {
        // Folded-equal texts may come in any order: compare folded forms.
        for (std::string &s : got) s = Folded(s);
        for (std::string &s : want) s = Folded(s);
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << "n=" << n << " case=" << caseSensitive;
    }
  }
}

TEST(VarArrayTest, SortHandlesPresortedReversedAndEqualInputs) {
  for (int n : {50, 2000, 5000}) {
    std::vector<int> ascending(n), descending(n), equal(n, 7), nearly(n);
    for (int i = 0; i < n; ++i) {
      ascending[i] = i;
      descending[i] = n - i;
      // Starts out sorted. The swaps below need n above 1500: there are none for 50, one for 2000
      // and four for 5000.
      nearly[i] = i;
    }
    // Sorted but for a few far-apart swaps: the insertion fallback gives
    // up after its move limit and the quicksort must still finish.
    for (int i = 0; i + 1500 < n; i += 997)
      std::swap(nearly[i], nearly[i + 1500]);
    // Two shuffled halves around their boundary value: the ninther picks
    // the boundary, the partition moves nothing, and the insertion
    // fallback has to give up after its move limit.
    std::vector<int> halves(n + 1);
    std::mt19937 rng(n);
    for (int i = 0; i <= n; ++i) halves[i] = i;
    // The first shuffle ends before index n / 2 and the second starts after it, so the middle
    // value stays put with smaller values to its left and larger ones to its right.
    std::shuffle(halves.begin(), halves.begin() + n / 2, rng);
    std::shuffle(halves.begin() + n / 2 + 1, halves.end(), rng);
    for (std::vector<int> *input :
         {&ascending, &descending, &equal, &nearly, &halves}) {
      IntArray a;
      // The array holds pointers into the input, so Sort reorders pointers only and the input is
      // still unsorted when want is copied from it.
      for (int &x : *input) a.Put(&x);
      a.Sort();
      std::vector<int> want = *input;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(a.Values(), want) << "n=" << n;
    }
  }
}

// Sorted input used to make the insertion fallback give up right after its
// last move, so that the range was partitioned again from the same state
// forever. Every shape must sort, in O(n log n) (a hang fails by timeout).
TEST(VarArrayTest, SortEndsOnEveryShapeNearTheThresholdsAndLarge) {
  std::vector<int> lengths;
  // Every length in the range is tried, because a fallback can fail at one exact size and work at
  // its neighbours.
  for (int n = 1000; n <= 1100; ++n) lengths.push_back(n);
  lengths.push_back(60000);
  std::mt19937 rng(7);
  for (int n : lengths) {
    std::vector<std::vector<int>> shapes(5, std::vector<int>(n));
    for (int i = 0; i < n; ++i) {
      shapes[0][i] = i;                      // sorted
      shapes[1][i] = n - i;                  // reversed
      shapes[2][i] = 3;                      // all equal
      shapes[3][i] = i < n / 2 ? i : n - i;  // organ pipe
      shapes[4][i] = i;                      // nearly sorted, below
    }
    // The two indices may be drawn in either order, as C++ leaves it open, but a swap gives the
    // same result both ways.
    for (int k = 0; k < 3; ++k)
      std::swap(shapes[4][rng() % n], shapes[4][rng() % n]);
    for (std::vector<int> &input : shapes) {
      IntArray a;
      for (int &x : input) a.Put(&x);
      a.Sort();
      std::vector<int> want = input;
      std::sort(want.begin(), want.end());
      // Stops at the first mismatch, since each further one would print another array of a
      // thousand or more values.
      ASSERT_EQ(a.Values(), want) << "n=" << n;
    }
  }
}

TEST(VarArrayTest, GrowthIsComputedWithoutOverflow) {
  VarArray a;
  EXPECT_EQ(a.GrowthFor(800000000), 1200000075);   // 3n overflows 32 bits
  EXPECT_EQ(a.GrowthFor(1431655700), 2147483625);  // the largest that fit
  // 3 * 1431655700 + 150 = 4294967250, and half of that still fits an int. For 1431655765 the half
  // is 2147483722, above INT_MAX, so the answer is -1.
  EXPECT_EQ(a.GrowthFor(1431655765), -1);
  EXPECT_EQ(a.GrowthFor(2000000000), -1);
}

TEST(VarArrayTest, BinarySearchesMatchBruteForce) {
  std::vector<int> values = {1, 3, 3, 3, 7, 9, 9, 12};
  IntArray a;
  for (int &x : values) a.Put(&x);
  // Keys from 0 to 13 fall before, on, between and after the values. 13 gives a lower bound of 8,
  // which equals the count and is no valid index.
  for (int key = 0; key <= 13; ++key) {
    int lower = 0;
    while (lower < static_cast<int>(values.size()) && values[lower] < key)
      ++lower;
    const bool present =
        std::find(values.begin(), values.end(), key) != values.end();
    EXPECT_EQ(a.LowerBound(&key), lower) << key;
    // With duplicates the first one is reported: 3 is found at index 1.
    EXPECT_EQ(a.IndexOf(&key), present ? lower : -1) << key;
    void *found = a.FindSorted(&key);
    if (present) {
      ASSERT_NE(found, nullptr);
      // Only the value is checked, so FindSorted may return any of several equal elements.
      EXPECT_EQ(*static_cast<int *>(found), key);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  IntArray empty;
  int key = 5;
  EXPECT_EQ(empty.LowerBound(&key), 0);
  EXPECT_EQ(empty.IndexOf(&key), -1);
}

TEST(VarArrayTest, StrListSearchesObeyTheSortFlag) {
  StrList list;
  Fill(list, {"a", "c"});
  list.Sort(true);
  EXPECT_EQ(list.IndexOf(StrLit("b")), -1);
  EXPECT_EQ(list.IndexOf(StrLit("c")), 1);
  // "a" and "c" stand in the same order under both settings, so only the flag kept from the last
  // Sort explains why "C" is missed here and found after Sort(false).
  EXPECT_EQ(list.IndexOf(StrLit("C")), -1);
  list.Sort(false);
  EXPECT_EQ(list.IndexOf(StrLit("C")), 1);
  EXPECT_STREQ(list.FindSorted(StrLit("A"))->Text(), "a");
}

TEST(VarArrayTest, UniqComparesNeighboursOnly) {
  std::vector<int> values = {1, 1, 2, 1, 1};
  IntArray a;
  for (int &x : values) a.Put(&x);
  // The last two 1s collapse into one but are not joined with the first pair, as the 2 lies
  // between them. Removing all duplicates takes a sorted array. The dropped pointers are not
  // passed to Destroy.
  a.Uniq();
  EXPECT_EQ(a.Values(), (std::vector<int>{1, 2, 1}));
  EXPECT_TRUE(a.destroyed.empty());
}

TEST(VarArrayTest, MergeSortedModes) {
  // MergeDropShared removes shared elements from both arrays and destroys both copies.
  // MergeKeepShared leaves the shared ones in mine, destroys those only mine had and leaves theirs
  // with its unshared ones. MergeUnion moves everything into mine, empties theirs and destroys one
  // copy of each shared element.
  struct Case {
    VVarArray::MergeMode mode;
    std::vector<int> mine, theirs;
    std::vector<int> mineAfter, theirsAfter, destroyed;
  } cases[] = {
      {VVarArray::MergeDropShared,
       {1, 3, 5},
       {3, 4, 5},
       {1},
       {4},
       {3, 3, 5, 5}},
      {VVarArray::MergeKeepShared,
       {1, 3, 5},
       {3, 4, 5},
       {3, 5},
       {4},
       {1, 3, 5}},
      {VVarArray::MergeUnion, {1, 3}, {2, 3}, {1, 2, 3}, {}, {3}},
      {VVarArray::MergeUnion, {}, {2}, {2}, {}, {}},
      {VVarArray::MergeDropShared, {}, {}, {}, {}, {}},
  };
  for (Case &c : cases) {
    IntArray mine, theirs;
    for (int &x : c.mine) mine.Put(&x);
    for (int &x : c.theirs) theirs.Put(&x);
    const int result = mine.MergeSorted(c.mode, theirs);
    // The return value is the number of elements left in the other array.
    EXPECT_EQ(result, theirs.Count());
    EXPECT_EQ(mine.Values(), c.mineAfter) << "mode " << c.mode;
    EXPECT_EQ(theirs.Values(), c.theirsAfter) << "mode " << c.mode;
    // The two logs are joined and sorted, so the check does not depend on which array destroyed an
    // element, or when.
    std::vector<int> destroyed = mine.destroyed;
    destroyed.insert(destroyed.end(), theirs.destroyed.begin(),
                     theirs.destroyed.end());
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, c.destroyed) << "mode " << c.mode;
  }
}

TEST(VarArrayTest, MergeModeTwoKeepsTheirCopyOfASharedElement) {
  int a = 1, c1 = 3, b = 2, c2 = 3;
  IntArray mine, theirs;
  mine.Put(&a);
  mine.Put(&c1);
  theirs.Put(&b);
  theirs.Put(&c2);
  mine.MergeSorted(VVarArray::MergeUnion, theirs);
  ASSERT_EQ(mine.Count(), 3);
  // Both copies hold 3, so only the address tells them apart. Mine gives up its own copy, and
  // pointers to that one must not be used after the merge.
  EXPECT_EQ(mine.Get(2), &c2);
  EXPECT_EQ(theirs.Count(), 0);
}

TEST(VarArrayTest, StrListOwnsItsElements) {
  StrList list;
  Fill(list, {"x", "y", "z"});
  StrList copy;
  copy.CopyFrom(list);
  // The copy has elements of its own, so removing "x" here does not touch it.
  list.Remove(0);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(Texts(copy), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list.Get(5), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // The count has to be taken before copying starts; a loop that reread it would chase its own
  // appends.
  copy.CopyFrom(copy);  // appends one copy of each, then stops
  EXPECT_EQ(copy.Count(), 6);
}

TEST(StrPtrArrayTest, GrowsAndKeepsViews) {
  StrPtrArray empty;
  EXPECT_EQ(empty.Capacity(), 0);
  EXPECT_TRUE(empty.Put(StrLit("a"), nullptr));
  EXPECT_EQ(empty.Capacity(), 75);

  StrPtrArray a(2);
  EXPECT_EQ(a.Capacity(), 2);
  const char *texts[] = {"one", "two", "three"};
  for (const char *t : texts) EXPECT_TRUE(a.Put(StrLit(t), nullptr));
  // The third element does not fit the 2 slots, so the capacity becomes (6 + 150) / 2 = 78.
  EXPECT_EQ(a.Capacity(), (3 * 2 + 150) / 2);
  ASSERT_EQ(a.Count(), 3);
  // Compares addresses, not characters: the array keeps views of the literals, so the text behind
  // a view must outlive the array's use of it.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Get(i)->Text(), texts[i]);
  EXPECT_EQ(a.Get(3), nullptr);
  EXPECT_TRUE(a.Grow(10, nullptr));  // already large enough
  EXPECT_EQ(a.Capacity(), 78);
}

}  // namespace
