/*
 * Pins down how three dictionaries behave behind the common StrDict interface, and where they
 * differ. Typed suites run the shared cases on all three and the cases that store short-lived text
 * on the two copying kinds; plain tests then cover what is particular to one kind, such as erase
 * order, borrowed text and the 20-pair limit. The contents are mostly compared through All and
 * Value, which copy names and values into std::string, so an expected list fixes order and
 * duplicates as well as text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/str/buffer_dict.h"
#include "support/str/indexed_name.h"
#include "support/str/str_buf_dict.h"
#include "support/str/str_ptr_dict.h"
#include "support/str/str_util.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Walks the indices from 0 until EntryAt returns false. The pairs are copied by length, so the
// result stays valid when the dictionary changes later.
Pairs All(StrDict &dict) {
  Pairs pairs;
  StrPtr name, value;
  for (int i = 0; dict.EntryAt(i, name, value); ++i)
    pairs.emplace_back(std::string(name.Text(), name.Length()),
                       std::string(value.Text(), value.Length()));
  return pairs;
}

std::string Value(StrDict &dict, const char *name) {
  StrPtr *v = dict.Lookup(name);
  return v == nullptr ? "<none>" : std::string(v->Text(), v->Length());
}

// Behaviour shared by the three dictionaries.
template <typename Dict>
class AnyDictTest : public ::testing::Test {};
using DictTypes = ::testing::Types<StrPtrDict, StrBufDict, BufferDict>;
TYPED_TEST_SUITE(AnyDictTest, DictTypes);

TYPED_TEST(AnyDictTest, DuplicateNamesKeepBothAndTheFirstWins) {
  TypeParam d;
  d.Store("a", "1");
  d.Store("b", "2");
  d.Store("a", "3");
  EXPECT_EQ(d.EntryCount(), 3);
  EXPECT_EQ(Value(d, "a"), "1");
  EXPECT_EQ(Value(d, "c"), "<none>");
  d.Store("n", static_cast<const char *>(nullptr));  // a null value: nothing
  EXPECT_EQ(d.EntryCount(), 3);
}

// Behaviour of the dictionaries that copy what they store. (A StrPtrDict
// keeps views, so stores of temporaries such as rendered numbers or the
// name half of an assignment would leave it pointing at released text.)
template <typename Dict>
class CopyingDictTest : public ::testing::Test {};
using CopyingDictTypes = ::testing::Types<StrBufDict, BufferDict>;
TYPED_TEST_SUITE(CopyingDictTest, CopyingDictTypes);

// StoreAssignment splits at the first '=' only, so "a=b=c" becomes a and "b=c", and a word without
// '=' gets an empty value. StoreArgs stores its arguments under empty names. Indices are added to
// the name as text: x with 1 and 2 becomes "x1,2".
TYPED_TEST(CopyingDictTest, ConveniencesAndNumericStores) {
  TypeParam d;
  d.StoreAssignment("a=b=c");
  d.StoreAssignment("word");
  const char *args[] = {"x", "y"};
  d.StoreArgs(2, args);
  d.Store(StrLit("u8"), uint8_t{200});
  d.Store(StrLit("i32"), int32_t{-5});
  d.Store(StrLit("i64"), int64_t{-9000000000});
  d.Store(StrLit("lfmt"), 3, StrLit("v"));
  d.Store(StrLit("x"), 1, 2, StrLit("w"));
  d.Store(StrLit("n"), 4, int32_t{-1});
  d.Store(StrLit("n"), 4, 5, uint8_t{255});
  EXPECT_EQ(All(d), (Pairs{{"a", "b=c"},
                           {"word", ""},
                           {"", "x"},
                           {"", "y"},
                           {"u8", "200"},
                           {"i32", "-5"},
                           {"i64", "-9000000000"},
                           {"lfmt3", "v"},
                           {"x1,2", "w"},
                           {"n4", "-1"},
                           {"n4,5", "255"}}));
  EXPECT_EQ(std::string(d.Lookup(StrLit("lfmt"), 3)->Text()), "v");
  EXPECT_EQ(std::string(d.Lookup(StrLit("x"), 1, 2)->Text()), "w");
  // The order of the indices matters: this asks for "x2,1", while "x1,2" was stored.
  EXPECT_EQ(d.Lookup(StrLit("x"), 2, 1), nullptr);
}

// A dictionary hands out the same iterator each time and sets it back to the first pair, so a
// second Iterate inside a loop over the same dictionary would restart that loop.
TYPED_TEST(AnyDictTest, IterateRewindsItsOneIterator) {
  TypeParam d;
  d.Store("a", "1");
  d.Store("b", "2");
  StrDictIterator *it = d.Iterate();
  StrPtr name, value;
  ASSERT_TRUE(it->Current(name, value));
  it->Advance();
  ASSERT_TRUE(it->Current(name, value));
  EXPECT_STREQ(name.Text(), "b");
  EXPECT_EQ(d.Iterate(), it);
  ASSERT_TRUE(it->Current(name, value));
  EXPECT_STREQ(name.Text(), "a");
  it->Advance();
  it->Advance();
  EXPECT_FALSE(it->Current(name, value));
}

TYPED_TEST(AnyDictTest, CopyFromKeepsOrderIntoEveryKind) {
  TypeParam source;
  source.Store("z", "1");
  source.Store("a", "2");
  source.Store("z", "3");
  StrBufDict bufCopy(source);
  BufferDict packedCopy;
  packedCopy.Store("old", "gone");
  // The copy replaces the contents: the pair stored just before must be gone.
  packedCopy.CopyFrom(source);
  const Pairs want{{"z", "1"}, {"a", "2"}, {"z", "3"}};
  EXPECT_EQ(All(bufCopy), want);
  EXPECT_EQ(All(packedCopy), want);
  source.CopyFrom(source);  // onto itself: unchanged
  EXPECT_EQ(All(source), want);
}

TYPED_TEST(AnyDictTest, LookupFoldedAndOverwrite) {
  TypeParam d;
  d.Store("Name", "v1");
  StrBuf out;
  EXPECT_TRUE(d.LookupFolded("nAME", out));
  EXPECT_STREQ(out.Text(), "v1");
  // A miss also empties the output, so the "v1" of the lookup before does not linger.
  EXPECT_FALSE(d.LookupFolded("other", out));
  EXPECT_EQ(out.Length(), 0u);
  d.Store("last", "x");
  // The pair overwritten here is the most recent one, since BufferDict can erase no other.
  d.Overwrite("last", "y");
  EXPECT_EQ(Value(d, "last"), "y");
  EXPECT_EQ(d.EntryCount(), 2);
}

TYPED_TEST(CopyingDictTest, LoadFromSkipsCommentsAndLinesWithoutEquals) {
  // The line has 5005 bytes. The first piece of 4096 holds "long=" and 4091 x's; the other 909 x's
  // form a piece without '=' and are skipped.
  std::string longLine = "long=" + std::string(5000, 'x');
  const std::string text =
      "# comment\nplain line\nk1=v1\n\n\n   k2=a=b\n" + longLine + "\nlast=1\n";
  // The cast is needed because fmemopen takes a non-const pointer; mode "r" only reads the text.
  FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  ASSERT_NE(file, nullptr);
  TypeParam d;
  EXPECT_TRUE(d.LoadFrom(file));
  fclose(file);
  // Blank lines and leading whitespace are eaten by the scan; the long line
  // is split after 4096 bytes and its tail has no '='.
  const Pairs want{{"k1", "v1"},
                   {"k2", "a=b"},
                   {"long", std::string(4096 - 5, 'x')},
                   {"last", "1"}};
  EXPECT_EQ(All(d), want);
}

// A newline as the very first character ends the load before k=v is reached, and the result is
// still true. Blank lines further down do not have this effect, as the test above shows.
TEST(DictTest, LoadFromStopsAtAnEmptyFirstLine) {
  const std::string text = "\nk=v\n";
  FILE *file = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  StrBufDict d;
  EXPECT_TRUE(d.LoadFrom(file));
  fclose(file);
  EXPECT_EQ(d.EntryCount(), 0);
}

TEST(DictTest, SaveToWritesNameEqualsValueLines) {
  char out[256] = {};
  FILE *file = fmemopen(out, sizeof(out), "w");
  StrBufDict d;
  d.Store("a", "1");
  d.Store("b", "");
  EXPECT_TRUE(d.SaveTo(file));
  // Closing flushes the stream into the array, so it must come before the comparison.
  fclose(file);
  EXPECT_STREQ(out, "a=1\nb=\n");
}

// Erase removes the first match and moves the last pair into its place: a, b, a, c becomes c, b,
// a. Order is therefore not kept, and a second pair of the same name stays. Erasing an unknown
// name changes nothing.
TEST(DictTest, RecordDictEraseSwapsTheLastPairIn) {
  StrBufDict d;
  for (const char *n : {"a", "b", "a", "c"}) d.Store(n, n);
  d.Erase("a");
  EXPECT_EQ(All(d), (Pairs{{"c", "c"}, {"b", "b"}, {"a", "a"}}));
  d.Erase("zz");
  EXPECT_EQ(d.EntryCount(), 3);
  // The erased record is reused by the next store.
  d.Store("d", "4");
  EXPECT_EQ(All(d).back(), (std::pair<std::string, std::string>{"d", "4"}));
  d.EraseAll();
  EXPECT_EQ(d.EntryCount(), 0);
  d.Store("e", "5");
  EXPECT_EQ(All(d), (Pairs{{"e", "5"}}));
}

// The dictionary keeps a pointer to the caller's text, so a later change to the array shows in the
// lookup. The caller must keep such text alive as long as the dictionary uses it.
TEST(DictTest, StrPtrDictBorrowsTheText) {
  char value[] = "before";
  StrPtrDict d;
  d.Store(StrLit("k"), StrLit(value));
  value[0] = 'B';
  EXPECT_EQ(Value(d, "k"), "Before");
}

// The texts these stores make live no longer than the call; a view
// dictionary must keep copies of them.
void StoreMadeTexts(StrPtrDict &d, StrPtrDict &missing) {
  d.Store(StrLit("number"), int32_t{42});
  d.Store(StrLit("wide"), int64_t{-7000000000});
  d.Store(StrLit("row"), 3, StrLit("three"));
  d.Store(StrLit("cell"), 1, 2, int64_t{12});
  std::string assignment = "key=value";
  d.StoreAssignment(assignment.c_str());
  StrBuf out;
  std::string text = "%unknown% and %other%";
  // The two names are not in d, so they are recorded in missing; they are cut out of a local
  // string that dies with this function.
  StrUtil::ExpandVars(out, text.c_str(), d, &missing);
  assignment.assign(assignment.size(), 'x');  // the caller's text changes
}

// The stores sit in a function of their own so that their locals are gone before anything is
// compared.
TEST(DictTest, StrPtrDictKeepsTheTextsItsConveniencesMake) {
  StrPtrDict d, missing;
  StoreMadeTexts(d, missing);
  EXPECT_EQ(All(d), (Pairs{{"number", "42"},
                           {"wide", "-7000000000"},
                           {"row3", "three"},
                           {"cell1,2", "12"},
                           {"key", "value"}}));
  // Unknown variables are listed in the order they occur, with empty values.
  EXPECT_EQ(All(missing), (Pairs{{"unknown", ""}, {"other", ""}}));
}

// LookupPrefix returns the first stored pair whose name begins with the prefix, so "client.name"
// wins over the exact "client" stored after it. FindOrAdd needs the exact name and adds a pair
// with an empty value if there is none, which brings the count to 3.
TEST(DictTest, StrBufDictPrefixAndFindOrAdd) {
  StrBufDict d;
  d.Store("client.name", "c1");
  d.Store("client", "c0");
  EXPECT_STREQ(d.LookupPrefix(StrLit("client"))->Text(), "c1");
  EXPECT_EQ(d.LookupPrefix(StrLit("server")), nullptr);
  StrBufDict::Pair *p = d.FindOrAdd(StrLit("client"));
  EXPECT_STREQ(p->value.Text(), "c0");
  StrBufDict::Pair *added = d.FindOrAdd(StrLit("new"));
  EXPECT_STREQ(added->name.Text(), "new");
  EXPECT_EQ(added->value.Length(), 0u);
  EXPECT_EQ(d.EntryCount(), 3);
  StrPtrDict borrowed;
  borrowed.Store("x", "1");
  d = borrowed;
  EXPECT_EQ(All(d), (Pairs{{"x", "1"}}));
}

// Once 20 pairs are held, a further store takes the place of the last one: the 21 stores run from
// k0 to k20, and k20 lands where k19 was.
TEST(DictTest, BufferDictHoldsTwentyPairs) {
  BufferDict d;
  for (int i = 0; i < 21; ++i) d.Store(StrLit("k"), i, int32_t{i});
  EXPECT_EQ(d.EntryCount(), 20);
  EXPECT_EQ(Value(d, "k18"), "18");
  EXPECT_EQ(Value(d, "k19"), "<none>");  // replaced by the 21st
  EXPECT_EQ(Value(d, "k20"), "20");
}

// Erasing a name that is not the last pair is silently ignored, so "a" stays until "b" has gone.
TEST(DictTest, BufferDictErasesOnlyTheLastPair) {
  BufferDict d;
  d.Store("a", "1");
  d.Store("b", "2");
  d.Erase("a");
  EXPECT_EQ(d.EntryCount(), 2);
  d.Erase("b");
  EXPECT_EQ(All(d), (Pairs{{"a", "1"}}));
}

TEST(DictTest, BufferDictStoresItsOwnLookedUpValue) {
  // Storing a value that lives in the packed buffer itself must survive the
  // buffer moving while the pair is packed.
  BufferDict d;
  d.Store("name", "a value long enough to force the buffer to grow");
  for (int i = 0; i < 5; ++i) {
    // Looked up anew on each pass, because the store below may move the buffer that the earlier
    // pointer refers to.
    StrPtr *v = d.Lookup("name");
    d.Store(StrLit("copy"), *v);
  }
  EXPECT_EQ(Value(d, "copy"),
            "a value long enough to force the buffer to grow");
}

// Assignment makes an independent copy: the later store into a does not appear in b. Assigning an
// empty dictionary empties the target.
TEST(DictTest, BufferDictAssignment) {
  BufferDict a, b;
  a.Store("x", "1");
  a.Store("y", "2");
  b.Store("z", "3");
  b = a;
  EXPECT_EQ(All(b), (Pairs{{"x", "1"}, {"y", "2"}}));
  a.Store("w", "4");
  EXPECT_EQ(b.EntryCount(), 2);
  BufferDict empty;
  b = empty;
  EXPECT_EQ(b.EntryCount(), 0);
}

TEST(DictTest, IndexedNames) {
  EXPECT_STREQ(IndexedName(StrLit("lfmt"), 3).Text(), "lfmt3");
  EXPECT_STREQ(IndexedName(StrLit("lfmt"), 3, 12).Text(), "lfmt3,12");
  EXPECT_STREQ(IndexedName(StrLit("v"), -1).Text(), "v-1");
  // A base name too long for the area is cut; the indices always fit.
  std::string longName(300, 'n');
  // The 300 characters are cut so that "7,8" still fits, with one byte of the area left for the
  // terminator.
  IndexedName cut(StrLit(longName.c_str()), 7, 8);
  EXPECT_EQ(cut.Length(), IndexedName::kArea - 1);
  EXPECT_TRUE(cut.EndsWith("7,8", 3));
}

}  // namespace
