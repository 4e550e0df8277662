/*
 * Checks MemItems as both writer and reader of monitor files, against bytes that EntryBuilder lays
 * out by hand. Bytes go into a temporary file, a MemItems attaches it, and the tests then inspect
 * the Error, the MonitorRegistry and the items bound to the mapped file. The registry is shared by
 * the whole process, and several tests compare its full contents or expect a null head, so those
 * must start with it empty. Work that needs separate items runs in a forked child. EntryBuilder
 * copies integers in host byte order, and some expectations hold only on a little-endian machine.
 */
#include "monitor/mem_items.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/entry_format.h"
#include "monitor/mon_item.h"
#include "monitor/monitor_registry.h"
#include "support/error/error.h"
#include "tests/common/temp_dir.h"
#include "tests/monitor/entry_builder.h"

namespace {

// What the registry holds, newest first.
struct Seen {
  std::string name;
  int type;
  int flags;
  // Stays 0 for a typeless item, which has no value to read.
  int64_t value;
  // Stays 0 unless the item is a MonIntMax, so 0 here does not mean that a maximum of 0 was
  // recorded.
  int64_t max;
  bool operator==(const Seen &o) const {
    return name == o.name && type == o.type && flags == o.flags &&
           value == o.value && max == o.max;
  }
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "{" << s.name << " type " << s.type << " flags " << s.flags
            << " value " << s.value << " max " << s.max << "}";
}

// Copies the registry from the head onwards. Attach registers new items in file order and the
// newest becomes the head, so expected lists name a file's entries in reverse.
std::vector<Seen> Registry() {
  std::vector<Seen> seen;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) {
    Seen s{item->NameText(), item->TypeCode(), item->Flags(), 0, 0};
    // Relies on the order of the type codes: 1 is typeless, 2 has a value, 3 has a value and a
    // max. The casts are unchecked, so the type code must be tested before each one.
    if (item->TypeCode() >= MonTypeInteger)
      s.value = static_cast<MonInteger *>(item)->Value();
    if (item->TypeCode() == MonTypeIntMax)
      s.max = static_cast<MonIntMax *>(item)->Max();
    seen.push_back(s);
  }
  return seen;
}

std::string Formatted(const Error &e) {
  StrBuf out;
  e.Format(out, 0);
  return std::string(out.Text(), out.Length());
}

// Runs fn in a child process (with its own registry) and waits for it.
template <typename Fn>
void InChild(Fn fn) {
  // The child starts with a copy of the parent's registry, including items made before the fork.
  // Items it adds or binds do not show up in the parent; only files and the exit status carry
  // results back.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    fn();
    // An ASSERT inside fn only returns from fn, so a failure has to be turned into an exit status
    // for the parent to see it. _exit skips exit handlers and the destructors of the parent's
    // objects that the fork copied.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal, for example by a read outside the mapping, fails here and not at
  // the exit status check.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// Writes monitor-file bytes to a temporary file and attaches them; the
// reader and its error stay for the test to inspect.
class Reading : public ::testing::Test {
 protected:
  bool Attach(const std::string &bytes) {
    path = dir.Write("monfile.mem", bytes);
    return reader.Attach(path.c_str(), e);
  }

  // Members are destroyed in reverse order, so the reader goes before the directory that holds its
  // file.
  TempDir dir;
  std::string path;
  MemItems reader;
  Error e;
};

// The "ab" entry takes bytes 0 to 23: 8 of header, 3 of name and NUL padded to 8, and 8 of value.
// The "xyz" entry takes 24 to 55, as it also has a max, and the terminator takes 56 to 59, which
// makes 60 bytes.
const std::string workedExample = EntryBuilder()
                                      .Integer(2, 2, "ab", 5)
                                      .Integer(3, 0, "xyz", 7, 9)
                                      .Terminator()
                                      .bytes;

TEST(MemItemsTest, WriterLaysOutTheWorkedExampleByteForByte) {
  TempDir dir;
  const std::string path = dir.File("monfile.mem");
  InChild([&] {
    MonIntMax *second = new MonIntMax("xyz", 0, 0);
    MonInteger *first = new MonInteger("ab", 2, 0);  // newest: written first
    // The required size comes from the registered items alone, before any writer exists: 24 + 32 +
    // 4.
    EXPECT_EQ(MemItems::RequiredSize(), 60);
    MemItems writer;
    ASSERT_TRUE(writer.Create(path.c_str()));
    // The values are set after Create has bound the items, so they land in the mapped file.
    // Setting 9 and then 7 leaves value 7 and max 9, which shows that the max does not follow the
    // value down.
    first->Set(5);
    second->Set(9);
    second->Set(7);
  });
  EXPECT_EQ(TempDir::Read(path), workedExample);
}

TEST_F(Reading, AttachOfTheWorkedExample) {
  ASSERT_TRUE(Attach(workedExample));
  EXPECT_FALSE(e.HasProblem());
  EXPECT_EQ(Registry(),
            (std::vector<Seen>{{"xyz", 3, 0, 7, 9}, {"ab", 2, 2, 5, 0}}));
  // An offset of -1 means that the walk met no damage.
  EXPECT_EQ(reader.DamageOffset(), -1);
  EXPECT_EQ(reader.Length(), 60);
}

// A type code of 0 ends the walk just as -1 does, so a file of nothing but zeros, at 4 bytes or at
// 4096, counts as valid and empty.
TEST(MemItemsTest, FilesWithoutEntries) {
  TempDir dir;
  for (const std::string &bytes :
       {EntryBuilder().Terminator().bytes, std::string(4, '\0'),
        std::string(4096, '\0')}) {
    const std::string path = dir.Write("empty.mem", bytes);
    MemItems reader;
    Error e;
    EXPECT_TRUE(reader.Attach(path.c_str(), e));
    EXPECT_EQ(e.Severity(), SeverityEmpty);
    EXPECT_EQ(MonitorRegistry::Head(), nullptr);
  }
}

// An empty file opens, but mmap rejects a length of zero with EINVAL, while a missing file already
// fails at open. The message names the failing call, the path and the system's text.
TEST(MemItemsTest, MapFailuresAreSystemErrors) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.Write("zero.mem", ""),
       "mmap: " + dir.File("zero.mem") + ": Invalid argument"},
      {"/no/such", "open: /no/such: No such file or directory"},
  };
  for (const Case &c : cases) {
    MemItems reader;
    Error e;
    EXPECT_FALSE(reader.Attach(c.path.c_str(), e));
    EXPECT_EQ(e.Severity(), SeverityError);
    EXPECT_EQ(Formatted(e), c.message);
    EXPECT_EQ(MonitorRegistry::Head(), nullptr);
  }
}

// Attach checks the caller's Error too: with an earlier error in it, even a valid file is refused
// and no item is made.
TEST(MemItemsTest, AttachWithAnErrorAlreadySetBindsNothing) {
  TempDir dir;
  const std::string path = dir.Write("monfile.mem", workedExample);
  Error e;
  e.Add(ErrorDef{0x30000000, "earlier"});
  MemItems reader;
  EXPECT_FALSE(reader.Attach(path.c_str(), e));
  EXPECT_EQ(MonitorRegistry::Head(), nullptr);
}

TEST_F(Reading, DuplicateAndEmptyNames) {
  ASSERT_TRUE(Attach(EntryBuilder()
                         .Integer(2, 1, "same", 10)
                         .Integer(2, 2, "same", 20)
                         .Integer(2, 0, "", 30)
                         .Integer(2, 0, "", 40)
                         .Terminator()
                         .bytes));
  // One item for "same", bound to the later entry with the first's flags;
  // every empty name makes its own item.
  EXPECT_EQ(Registry(),
            (std::vector<Seen>{
                {"", 2, 0, 40, 0}, {"", 2, 0, 30, 0}, {"same", 2, 1, 20, 0}}));
}

// The initial value -1 differs from the file's 8, so each Value() tells whether that item was
// bound. The search starts at the head and stops at the first match, so the newer "x" takes the
// entry.
TEST_F(Reading, ExistingItemsAreBoundByNameFromTheHead) {
  MonInteger *older = new MonInteger("x", 0, -1);
  MonInteger *newer = new MonInteger("x", 0, -1);
  ASSERT_TRUE(Attach(EntryBuilder().Integer(2, 2, "x", 8).Terminator().bytes));
  EXPECT_EQ(newer->Value(), 8);
  EXPECT_EQ(older->Value(), -1);              // still unbound
  EXPECT_EQ(MonitorRegistry::Head(), newer);  // no new item
}

// A typeless entry is only 8 bytes long, and its name pointer leads to whatever comes next. Here
// that is the type code 2, stored as 02 00 00 00, which reads as the one-character string "\x02".
// The walk moves on by 8 bytes only, so "n" is still read as an entry of its own.
TEST_F(Reading, TypelessEntryIsNamedByTheFollowingBytes) {
  ASSERT_TRUE(Attach(
      EntryBuilder().Typeless(1).Integer(2, 0, "n", 3).Terminator().bytes));
  std::vector<Seen> seen = Registry();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (Seen{"n", 2, 0, 3, 0}));
  EXPECT_EQ(seen[1], (Seen{"\x02", 1, 1, 0, 0}));  // the next type code
}

TEST_F(Reading, TypelessEntryAtTheEndIsNotReadPastIt) {
  // The typeless entry's "name" is the terminator's four bytes, and the
  // file ends right after them: no NUL follows within the file.
  EXPECT_TRUE(Attach(EntryBuilder().Typeless(5).Terminator().bytes));
  // The file is 12 bytes long, and the name is cut at its end: four 0xff bytes, with no warning.
  EXPECT_EQ(e.Severity(), SeverityEmpty) << Formatted(e);
  EXPECT_EQ(Registry(), (std::vector<Seen>{{"\xff\xff\xff\xff", 1, 5, 0, 0}}));
}

// Damage gives a warning and not a failure: Attach returns true, and entries before the damage
// stay bound. Each case starts with the intact 24-byte "good" entry, so the reported offset is
// where the damaged entry starts, not where the reader ran out of bytes.
TEST(MemItemsTest, DamagedFilesStopTheWalkAndWarn) {
  const std::string good = EntryBuilder().Integer(2, 0, "good", 1).bytes;
  struct Case {
    const char *what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"no terminator", good, "no terminator"},
      {"header cut", good + std::string("\x02\0\0\0", 4),
       "entry header cut short"},
      {"name past end",
       good + EntryBuilder().Int32(2).Int32(0).Text("abcdefgh").bytes,
       "entry name runs past the end"},
      {"data past end",
       good + EntryBuilder()
                  .Int32(3)
                  .Int32(0)
                  .Text(std::string("abcdefg\0", 8))
                  .Int64(1)
                  .bytes,
       "entry data run past the end"},
      {"unknown type",
       good + EntryBuilder().Integer(7, 0, "bad", 1).Terminator().bytes,
       "unknown entry type"},
      {"name longer than 1 MiB",
       good + EntryBuilder()
                  .Int32(2)
                  .Int32(0)
                  .Text(std::string(kMaxNameLength + 1, 'n'))
                  .Int64(0)
                  .bytes,
       "entry name longer than 1 MiB"},
  };
  for (const Case &c : cases) {
    // In a short file the rest of the mapped page reads as zeros, which could hide an overrun. The
    // second pass pads the front so that the data ends with a 4096-byte page.
    for (bool atPageEnd : {false, true}) {
      TempDir dir;
      std::string bytes = c.bytes;
      // Padding comes in 8-byte typeless entries, so only sizes that are a multiple of 8 can reach
      // exactly 4096. Other cases simply run unpadded twice.
      if (atPageEnd && bytes.size() % 8 == 0)
        bytes = EntryBuilder()
                    .Raw(bytes.data(), bytes.size())
                    .PadFrontTo(4096)
                    .bytes;
      const std::string path = dir.Write("damaged.mem", bytes);
      MemItems reader;
      Error e;
      EXPECT_TRUE(reader.Attach(path.c_str(), e)) << c.what;
      EXPECT_EQ(e.Severity(), SeverityWarning) << c.what;
      // The padding moves the damage by its own length. For "name past end" the case is 40 bytes,
      // so 4056 bytes go in front and the expected offset is 4056 + 24 = 4080.
      const int64_t offset =
          static_cast<int64_t>(bytes.size() - c.bytes.size() + good.size());
      EXPECT_EQ(Formatted(e),
                "Monitor file " + path + " is damaged at offset " +
                    std::to_string(offset) + ": " + c.reason + ".")
          << c.what;
      // From the second pass on, "good" is already registered, and this attach has to bind it
      // again by name; an unbound item would not show the file's value.
      MonItem *item = MonitorRegistry::Find("good");
      ASSERT_NE(item, nullptr) << c.what;
      EXPECT_EQ(static_cast<MonInteger *>(item)->Value(), 1) << c.what;
    }
  }
}

// A type clash is reported as a warning but, unlike damage, does not stop the walk. The second "a"
// starts at offset 24 and spans 32 bytes, so "b" is found at 56. The first "a" keeps its value 1.
TEST_F(Reading, SameNameWithAnotherTypeIsNotBoundAcrossClasses) {
  ASSERT_TRUE(Attach(EntryBuilder()
                         .Integer(2, 0, "a", 1)
                         .Integer(3, 0, "a", 2, 3)
                         .Integer(2, 0, "b", 4)
                         .Terminator()
                         .bytes));
  EXPECT_EQ(e.Severity(), SeverityWarning);
  EXPECT_NE(Formatted(e).find("at offset 24: entry type differs"),
            std::string::npos)
      << Formatted(e);
  // The walk stays in step: "b" after the 32-byte MonIntMax entry is found.
  EXPECT_EQ(Registry(),
            (std::vector<Seen>{{"b", 2, 0, 4, 0}, {"a", 2, 0, 1, 0}}));
}

// One reader holds one file at a time, so a second Attach lets go of the first file's items. They
// stay registered, and an unbound MonIntMax reports a max of -1 instead of the 9 in the old file.
TEST(MemItemsTest, ReattachReleasesTheOldBindings) {
  TempDir dir;
  const std::string first = dir.Write("one.mem", workedExample);
  const std::string second = dir.Write(
      "two.mem", EntryBuilder().Integer(2, 0, "other", 3).Terminator().bytes);
  MemItems reader;
  Error e;
  ASSERT_TRUE(reader.Attach(first.c_str(), e));
  MonItem *xyz = MonitorRegistry::Find("xyz");
  ASSERT_NE(xyz, nullptr);
  ASSERT_TRUE(reader.Attach(second.c_str(), e));
  // The old items are unbound and keep their own copy of their names.
  EXPECT_FALSE(xyz->IsBound());
  EXPECT_STREQ(xyz->NameText(), "xyz");
  EXPECT_EQ(static_cast<MonIntMax *>(xyz)->Max(), -1);
  EXPECT_EQ(static_cast<MonInteger *>(MonitorRegistry::Find("other"))->Value(),
            3);
  StrBuf text;
  xyz->Render(text);
  EXPECT_STREQ(text.Text(), "inactive");
}

TEST(MemItemsTest, ExtendCreatesAMissingFileAtTwiceTheRequiredSize) {
  TempDir dir;
  const std::string path = dir.File("new.mem");
  MonInteger *item = new MonInteger("abc", 0, 0);  // 24-byte entry
  MemItems writer;
  ASSERT_TRUE(writer.Extend(path.c_str()));
  const std::string bytes = TempDir::Read(path);
  // The entry takes 24 bytes and the terminator 4; twice that leaves 28 spare zero bytes after the
  // terminator.
  ASSERT_EQ(bytes.size(), 2u * 28);
  const std::string want =
      EntryBuilder().Integer(2, 0, "abc", 0).Terminator().bytes;
  EXPECT_EQ(bytes.substr(0, want.size()), want);
  EXPECT_EQ(bytes.substr(want.size()), std::string(56 - want.size(), '\0'));
  item->Set(6);
  // The value starts at offset 16, after 8 bytes of header and "abc" with its NUL padded to 8. Its
  // lowest byte comes first, and Set reaches the file with no further call on the writer.
  EXPECT_EQ(TempDir::Read(path).substr(16, 1), "\x06");
}

TEST(MemItemsTest, ExtendAppendsNewItemsAfterTheExistingEntries) {
  TempDir dir;
  const std::string path = dir.Write(
      "grow.mem", EntryBuilder().Integer(2, 0, "old", 5).Terminator().bytes);
  // Many new items: more than twice the old length can hold.
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("new.item." + std::to_string(i));
  // The copies are not freed, so the names remain valid for as long as the items, whether or not
  // an item keeps the pointer.
  for (const std::string &n : names) new MonInteger(strdup(n.c_str()), 0, 0);
  MemItems writer;
  ASSERT_TRUE(writer.Extend(path.c_str()));
  // A reader in a fresh process sees the old entry and all new ones.
  InChild([&] {
    MemItems reader;
    Error e;
    ASSERT_TRUE(reader.Attach(path.c_str(), e));
    EXPECT_EQ(e.Severity(), SeverityEmpty);
    EXPECT_EQ(static_cast<MonInteger *>(MonitorRegistry::Find("old"))->Value(),
              5);
    for (const std::string &n : names)
      EXPECT_NE(MonitorRegistry::Find(n.c_str()), nullptr) << n;
  });
}

// No round shares objects with the one before, so a writer can recognise its items only by the
// entries in the file. If it appended them again instead, the sizes would grow past 120.
TEST(MemItemsTest, ExtendByFreshWritersKeepsAFileThatHoldsTheirItems) {
  TempDir dir;
  const std::string path = dir.File("shared.mem");
  // Four writer processes in turn, each with the same items.
  std::vector<size_t> sizes;
  for (int round = 0; round < 4; ++round) {
    InChild([&] {
      new MonInteger("rt.a", 0, 0);
      new MonIntMax("rt.b", 2, 0);
      MemItems writer;
      ASSERT_TRUE(writer.Extend(path.c_str()));
    });
    sizes.push_back(TempDir::Read(path).size());
  }
  // Twice the required size (24 + 32 + 4 = 60), then kept.
  EXPECT_EQ(sizes, (std::vector<size_t>{120, 120, 120, 120}));
}

// An empty name cannot be matched by a lookup the way "named" can, so repeated extends could
// append a new unnamed entry each round.
TEST(MemItemsTest, ReextendDoesNotDuplicateEmptyNamedEntries) {
  TempDir dir;
  const std::string path = dir.File("unnamed.mem");
  new MonInteger("", 0, 0);
  new MonInteger("named", 0, 0);
  MemItems writer;
  for (int round = 0; round < 4; ++round)
    ASSERT_TRUE(writer.Extend(path.c_str()));
  // The file holds one entry of each.
  MemItems reader;
  Error e;
  ASSERT_TRUE(reader.Attach(path.c_str(), e));
  ASSERT_EQ(reader.Walked().size(), 2u);
  std::vector<std::string> names;
  const std::string file = TempDir::Read(path);
  int64_t offset = 0;
  for (const MemItems::WalkedEntry &entry : reader.Walked()) {
    // checkLength covers the 8-byte header, the name and its NUL, so the name is 9 shorter: 14
    // gives the five letters of "named", and 9 gives an empty name.
    names.push_back(file.substr(offset + 8, entry.checkLength - 9));
    // EntrySpan adds the filler and the data to reach the next entry. Both items here are plain
    // integers, so one type code serves for both.
    offset += MemItems::EntrySpan(entry.checkLength, MonTypeInteger);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"named", ""}));
}

int RegistrySize() {
  int n = 0;
  for (MonItem *item = MonitorRegistry::Head(); item; item = item->Next()) ++n;
  return n;
}

// Empty and typeless names are the hard case, since they do not identify an item by themselves.
// Attaching the same file 1001 times must reuse the items of the first walk, and so must a new
// reader after the first is destroyed.
TEST(MemItemsTest, WalkingAFileAgainMakesNoNewItems) {
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"empty names of each class",
       EntryBuilder()
           .Integer(2, 0, "", 1)
           .Integer(3, 0, "", 2, 3)
           .Integer(2, 0, "", 4)
           .Typeless(0)
           .Int32(0)  // a zero terminator: the typeless entry's name is ""
           .bytes},
      {"a typeless entry at the end, its name unterminated",
       EntryBuilder().Integer(2, 0, "a", 1).Typeless(5).Terminator().bytes},
      {"damaged after typeless and unnamed entries",
       EntryBuilder()
           .Typeless(1)
           .Integer(2, 0, "", 1)
           .Typeless(2)
           .Integer(9, 0, "bad", 1)
           .bytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    InChild([&] {
      TempDir dir;
      const std::string path = dir.Write("again.mem", c.bytes);
      int items = 0;
      {
        MemItems reader;
        Error e;
        ASSERT_TRUE(reader.Attach(path.c_str(), e));
        items = RegistrySize();
        EXPECT_GT(items, 0);
        for (int i = 0; i < 1000; ++i) {
          // Clears what the last attach reported, such as the warning from the damaged case, so
          // that each walk starts with an empty Error.
          e.Reset();
          ASSERT_TRUE(reader.Attach(path.c_str(), e));
        }
        // Confirms that each Attach really walked the file, so the steady item count is not the
        // result of a skipped walk.
        EXPECT_EQ(reader.Walks(), 1001);
        EXPECT_EQ(RegistrySize(), items);
      }
      // A fresh reader, once the first is gone, walks it again too.
      MemItems other;
      Error e;
      ASSERT_TRUE(other.Attach(path.c_str(), e));
      EXPECT_EQ(RegistrySize(), items);
    });
  }
}

// The three modes differ in what is still alive at the next Extend: the same writer, no writer at
// all, or all earlier writers with their mappings. In each mode the file must end with three
// entries, one for each item; the two empty names belong to different classes and do not merge.
TEST(MemItemsTest, ExtendingFromManyWriterObjectsKeepsEmptyNamedEntriesOnce) {
  enum Writers { kOneObject, kFreshEachRound, kFreshAndKept };
  for (Writers writers : {kOneObject, kFreshEachRound, kFreshAndKept}) {
    SCOPED_TRACE(writers);
    InChild([&] {
      TempDir dir;
      const std::string path = dir.File("unnamed.mem");
      new MonInteger("", 0, 0);
      new MonIntMax("", 0, 0);
      new MonInteger("named", 0, 0);
      MemItems one;
      std::vector<std::unique_ptr<MemItems>> kept;
      for (int round = 0; round < 6; ++round) {
        if (writers == kOneObject) {
          ASSERT_TRUE(one.Extend(path.c_str()));
        } else if (writers == kFreshEachRound) {
          MemItems fresh;
          ASSERT_TRUE(fresh.Extend(path.c_str()));
        } else {
          kept.push_back(std::make_unique<MemItems>());
          ASSERT_TRUE(kept.back()->Extend(path.c_str()));
        }
      }
      MemItems reader;
      Error e;
      ASSERT_TRUE(reader.Attach(path.c_str(), e));
      EXPECT_EQ(reader.Walked().size(), 3u);
    });
  }
}

// Create does not truncate: only 28 of the 100 bytes belong to the new layout, and the terminator
// at offset 24 keeps a reader from walking into the old tail.
TEST(MemItemsTest, CreateOverALongerFileKeepsItsTail) {
  TempDir dir;
  const std::string path = dir.Write("long.mem", std::string(100, 'Z'));
  new MonInteger("ab", 0, 0);
  MemItems writer;
  ASSERT_TRUE(writer.Create(path.c_str()));
  const std::string bytes = TempDir::Read(path);
  ASSERT_EQ(bytes.size(), 100u);
  const std::string want =
      EntryBuilder().Integer(2, 0, "ab", 0).Terminator().bytes;
  // The filler after the name is never written: it keeps the old bytes.
  EXPECT_EQ(bytes.substr(0, 11), want.substr(0, 11));
  // Covers the 8-byte value and the terminator. Bytes 11 to 15 are left out because the builder
  // fills them with NULs, while the writer leaves the old bytes there.
  EXPECT_EQ(bytes.substr(16, 12), want.substr(16, 12));
  EXPECT_EQ(bytes.substr(28), std::string(72, 'Z'));
}

TEST(MemItemsTest, CreateOnAnUnwritablePathFails) {
  new MonInteger("x", 0, 0);
  MemItems writer;
  EXPECT_FALSE(writer.Create("/no/such/dir/file.mem"));
  EXPECT_FALSE(writer.Extend("/no/such/dir/file.mem"));
  EXPECT_FALSE(MonitorRegistry::Head()->IsBound());
}

// With no file attached, Layout makes a block in memory sized from the registry. With no items
// that is just the 4-byte terminator, so the first part needs an empty registry.
TEST(MemItemsTest, LayoutWithoutAnAreaMakesAPrivateBlock) {
  MemItems empty;
  EXPECT_TRUE(empty.Layout());
  EXPECT_EQ(empty.Length(), 4);
  int32_t terminator;
  memcpy(&terminator, empty.Area(), 4);
  EXPECT_EQ(terminator, -1);

  MonIntMax *item = new MonIntMax("private", 0, 3);
  MemItems block;
  EXPECT_TRUE(block.Layout());
  EXPECT_EQ(block.Length(), MemItems::RequiredSize());  // 32 + 4
  EXPECT_TRUE(item->IsBound());

  // With some items bound elsewhere, the block still has the documented
  // length: every item's entry plus the terminator.
  MonInteger *more = new MonInteger("more", 0, 0);
  MemItems second;
  EXPECT_TRUE(second.Layout());
  EXPECT_TRUE(more->IsBound());
  EXPECT_EQ(second.Length(), 24 + 32 + 4);
  // The initial value 3 is carried into the bound entry, but it does not count as a recorded
  // maximum: the max stays -1 until the first Set.
  EXPECT_EQ(item->Value(), 3);
  EXPECT_EQ(item->Max(), -1);
  item->Set(8);
  EXPECT_EQ(item->Max(), 8);
}

// The area holds only a 4-byte terminator, while "too.big" needs a 24-byte entry as well. Layout
// must refuse without growing the area or leaving the item half bound.
TEST(MemItemsTest, LayoutRefusesEntriesThatDoNotFit) {
  TempDir dir;
  const std::string path =
      dir.Write("small.mem", EntryBuilder().Terminator().bytes);
  MemItems writer;
  Error e;
  ASSERT_TRUE(writer.Attach(path.c_str(), e));  // read-only, 4 bytes
  MonInteger *item = new MonInteger("too.big", 0, 0);
  EXPECT_FALSE(writer.Layout());
  EXPECT_FALSE(item->IsBound());
}

// The pipes put the two processes in step: the child creates the file and reports, the parent
// attaches and checks the initial state, then lets the child change it. Without this the parent
// could read before the file exists or after the values have changed.
TEST(MemItemsTest, ReaderSeesLiveValuesOfAWriterProcess) {
  TempDir dir;
  const std::string path = dir.File("live.mem");
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Made after the fork, so the item is in the child's registry only, and the parent can get
    // "rt.live" only from the file.
    MonIntMax *item = new MonIntMax("rt.live", 2, 0);
    MemItems writer;
    char c = writer.Create(path.c_str()) ? 'r' : 'f';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);
    item->Set(42);
    item->Increment();
    (void)!write(toParent[1], &c, 1);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  MemItems reader;
  Error e;
  ASSERT_TRUE(reader.Attach(path.c_str(), e));
  MonIntMax *item = static_cast<MonIntMax *>(MonitorRegistry::Find("rt.live"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Value(), 0);
  EXPECT_EQ(item->Max(), -1);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  // There is no second Attach: the item reads through the mapping, so it shows the child's Set(42)
  // and Increment at once.
  EXPECT_EQ(item->Value(), 43);
  EXPECT_EQ(item->Max(), 43);
  int status;
  waitpid(pid, &status, 0);
}

}  // namespace

namespace {

// Writes `byte` at `offset` of the file at `path`, in place (the mapping
// sees it), and returns the byte that was there.
char Poke(const std::string &path, size_t offset, char byte) {
  // Mode "r+b" changes the existing file without truncating it, so the reader's mapping stays
  // valid.
  FILE *file = std::fopen(path.c_str(), "r+b");
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  const char was = static_cast<char>(std::fgetc(file));
  // The read moved the position on by one, and C also requires a seek between reading and writing
  // the same stream.
  std::fseek(file, static_cast<long>(offset), SEEK_SET);
  std::fputc(byte, file);
  // Closing flushes the buffered byte; before that the mapping would still show the old one.
  std::fclose(file);
  return was;
}

// A walked file is current until a byte of an entry's header or name (or
// its terminator) changes in place, whatever the mix of entry kinds before
// it; a value may change freely. Each case changes one byte, looks, and
// puts it back.
TEST(MemItemsTest, CurrentSeesEveryHeaderAndNameByteButNoValue) {
  // Entries start at 0, 32, 40, 72, 80 and 88, and the terminator is at 120. Typeless entries sit
  // between the named ones so that a mistake in stepping over their 8 bytes would check the wrong
  // bytes further on.
  const std::string bytes = EntryBuilder()
                                .Integer(2, 2, "first.counter", 1)
                                .Typeless(0)
                                .Integer(3, 0, "pair", 5, 6)
                                .Typeless(1)
                                .Typeless(0)
                                .Integer(2, 0, "after.typeless", 7)
                                .Terminator()
                                .bytes;
  TempDir dir;
  const std::string path = dir.Write("current.mem", bytes);
  MemItems reader;
  Error e;
  ASSERT_TRUE(reader.Attach(path.c_str(), e));
  ASSERT_TRUE(reader.Current(path.c_str()));
  // Offsets are taken from each name's position: flags lie 4 bytes before it and the type 8
  // before. For "first.counter" the name starts at 8 and fills 14 bytes with its NUL, so the value
  // starts 16 bytes on, at 24.
  const size_t first = bytes.find("first.counter");
  const size_t pair = bytes.find("pair");
  const size_t after = bytes.find("after.typeless");
  struct Case {
    const char *what;
    size_t offset;
    bool current;
  };
  const Case cases[] = {
      {"first's flags", first - 4, false},
      {"first's type", first - 8, false},
      {"first's first name byte", first, false},
      {"first's last name byte", first + 12, false},
      {"first's NUL", first + 13, false},
      {"first's value", first + 16, true},
      {"a typeless entry's flags", first + 16 + 8 + 4, false},
      {"pair's name", pair + 2, false},
      {"pair's value", pair + 8, true},
      {"pair's max", pair + 16, true},
      {"the second typeless entry's type", pair + 24, false},
      {"the name after the typeless entries", after + 13, false},
      {"its flags", after - 4, false},
      {"its value", after + 16, true},
      {"the terminator's sign", bytes.size() - 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // For the last case 'x' replaces the top byte of -1, which turns the terminator into a
    // positive number, so it no longer ends the file.
    const char was = Poke(path, c.offset, 'x');
    EXPECT_EQ(reader.Current(path.c_str()), c.current);
    Poke(path, c.offset, was);
    // Putting the byte back must make the file current again without another Attach, so Current
    // has to compare afresh and not remember an earlier mismatch.
    EXPECT_TRUE(reader.Current(path.c_str()));
  }
}

}  // namespace
