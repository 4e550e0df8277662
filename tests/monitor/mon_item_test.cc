/*
 * Exercises monitor items from construction to shared use between processes. An item does nothing
 * until Bind gives it a data area, so the working order is construct, Bind, Reset, update.
 * Construction, directly or through FromEntry, also puts the item at the head of a process-wide
 * registry, which is why items are made with new and stay allocated. Expected entry sizes and
 * hand-written bytes pin the layout that writers and readers of a monitor file have to share.
 */
#include "monitor/mon_item.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor_registry.h"

namespace {

std::string Rendered(const MonItem &item) {
  StrBuf out;
  item.Render(out);
  return out.Text();
}

// Data area for binding items by hand: 8-byte aligned like a mapping.
struct alignas(8) Slots {
  int64_t value = 0;
  int64_t max = 0;
};

// An entry is 8 bytes of type and flags, the name with its NUL rounded up to 8, then 8 bytes of
// value and 8 more for a max. "1234567" fills 8 with its NUL, giving 24; "12345678" needs 9,
// rounded to 16, giving 32, or 40 with a max. A typeless item counts only the first 8 bytes.
TEST(MonItemTest, EntrySizeTable) {
  struct Case {
    const MonItem *item;
    int size;
  } cases[] = {
      {new MonInteger("abc", 0, 0), 24},
      {new MonInteger("", 0, 0), 24},
      {new MonInteger("1234567", 0, 0), 24},
      {new MonInteger("12345678", 0, 0), 32},
      {new MonIntMax("12345678", 0, 0), 40},
      {new MonIntMax("ab", 0, 0), 32},
      {new MonItem("typeless name of any length", 0), 8},
      {new MonItem("", 0), 8},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.item->EntrySize(), c.size) << c.item->NameText();
}

// Without a data area, Value falls back to the constructor's third argument and Max to -1.
TEST(MonItemTest, UnboundIntegerIsInactiveAndIgnoresUpdates) {
  MonInteger *item = new MonInteger("unbound", 0, 7);
  EXPECT_FALSE(item->IsBound());
  EXPECT_EQ(item->Value(), 7);
  EXPECT_EQ(Rendered(*item), "inactive");
  item->Set(3);
  item->Increment();
  item->Add(5);
  item->Decrement();
  item->Subtract(2);
  item->Reset();
  EXPECT_EQ(item->Value(), 7);

  MonIntMax *withMax = new MonIntMax("unbound.max", 0, 4);
  EXPECT_EQ(withMax->Max(), -1);
  EXPECT_EQ(withMax->Value(), 4);
  EXPECT_EQ(Rendered(*withMax), "inactive");
  EXPECT_EQ(Rendered(*new MonItem("x", 0)), "unknown type");
}

// The slots to be reset start at 99, so one that Reset fails to write shows up.
TEST(MonItemTest, ResetOfBothClasses) {
  Slots a, b;
  a.value = 99;
  b.value = 99;
  b.max = 99;
  MonInteger *integer = new MonInteger("i", 0, 5);
  MonIntMax *withMax = new MonIntMax("m", 0, 5);
  integer->Bind(&a);
  withMax->Bind(&b);
  integer->Reset();
  withMax->Reset();
  EXPECT_EQ(a.value, 0);  // not the default value
  EXPECT_EQ(b.value, 5);
  EXPECT_EQ(b.max, -1);
}

TEST(MonItemTest, UpdatesRaiseTheMax) {
  Slots s;
  MonIntMax *item = new MonIntMax("m", 0, 0);
  item->Bind(&s);
  item->Reset();
  ASSERT_EQ(item->Value(), 0);
  ASSERT_EQ(item->Max(), -1);
  item->Set(10);
  item->Set(4);
  EXPECT_EQ(item->Value(), 4);
  EXPECT_EQ(item->Max(), 10);
  // 4 - 20 is -16, then adding 30 gives 14 and one more gives 15, the first value to pass the old
  // max of 10.
  item->Subtract(20);
  EXPECT_EQ(item->Value(), -16);
  EXPECT_EQ(item->Max(), 10);
  item->Add(30);
  item->Increment();
  EXPECT_EQ(item->Value(), 15);
  EXPECT_EQ(item->Max(), 15);
  item->Decrement();
  EXPECT_EQ(item->Max(), 15);
  EXPECT_EQ(Rendered(*item), "14 max 15");
}

// The -1 written by Reset takes part in the comparison like any other max, so -3 does not replace
// it.
TEST(MonItemTest, NegativeValuesLeaveResetMaxAlone) {
  Slots s;
  MonIntMax *item = new MonIntMax("m", 0, 0);
  item->Bind(&s);
  item->Reset();
  item->Set(-3);
  EXPECT_EQ(item->Max(), -1);
  EXPECT_EQ(Rendered(*item), "-3 max -1");
}

TEST(MonItemTest, RegistryListsNewestFirstAndFindSkipsEmptyNames) {
  MonItem *a = new MonInteger("A", 0, 0);
  MonItem *b = new MonInteger("B", 0, 0);
  MonItem *c = new MonInteger("C", 0, 0);
  MonItem *empty = new MonItem("", 0);
  MonItem *order[] = {empty, c, b, a};
  MonItem *item = MonitorRegistry::Head();
  for (MonItem *expected : order) {
    ASSERT_EQ(item, expected);
    item = item->Next();
  }
  // The list must end after these four, so this test needs a process in which no item was made
  // before.
  EXPECT_EQ(item, nullptr);
  EXPECT_EQ(MonitorRegistry::Find("B"), b);
  EXPECT_EQ(MonitorRegistry::Find(""), nullptr);
  EXPECT_EQ(MonitorRegistry::Find("D"), nullptr);
  MonItem *b2 = new MonInteger("B", 0, 0);
  EXPECT_EQ(MonitorRegistry::Find("B"), b2);  // first from the head
}

// Lays out one entry by hand: type, flags, name, data at the aligned offset.
void PutEntry(char *at, int32_t type, int32_t flags, const char *name) {
  memcpy(at, &type, 4);
  memcpy(at + 4, &flags, 4);
  // The data is left to the caller, who copies it to the next multiple of 8 after the name's NUL.
  strcpy(at + 8, name);
}

TEST(MonItemTest, FromEntryMakesBoundItems) {
  alignas(8) char area[64] = {};
  PutEntry(area, MonTypeIntMax, 2, "rt.x");
  // "rt.x" and its NUL take 5 bytes, rounded to 8, so the value lies at 8 + 8 = 16 and the max at
  // 24.
  int64_t value = 12, max = 40;
  memcpy(area + 16, &value, 8);
  memcpy(area + 24, &max, 8);

  MonItem *item = MonItem::FromEntry(area);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->TypeCode(), MonTypeIntMax);
  EXPECT_EQ(item->Flags(), 2);
  EXPECT_EQ(item->NameText(), area + 8);  // the name stays in place
  EXPECT_EQ(item->Data(), reinterpret_cast<int64_t *>(area + 16));
  EXPECT_EQ(Rendered(*item), "12 max 40");
  EXPECT_EQ(MonitorRegistry::Head(), item);

  alignas(8) char integer[32] = {};
  PutEntry(integer, MonTypeInteger, 0, "1234567");  // name + NUL fill 8
  memcpy(integer + 16, &value, 8);
  MonItem *made = MonItem::FromEntry(integer);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Data(), reinterpret_cast<int64_t *>(integer + 16));
  EXPECT_EQ(static_cast<MonInteger *>(made)->Value(), 12);

  alignas(8) char typeless[16] = {};
  PutEntry(typeless, MonTypeItem, 1, "t");
  MonItem *plain = MonItem::FromEntry(typeless);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Data(), reinterpret_cast<int64_t *>(typeless + 8));
}

TEST(MonItemTest, FromEntryRefusesUnknownTypeCodes) {
  for (int32_t type : {0, 4, -1}) {
    alignas(8) char area[32] = {};
    PutEntry(area, type, 0, "bad");
    MonItem *head = MonitorRegistry::Head();
    EXPECT_EQ(MonItem::FromEntry(area), nullptr) << type;
    EXPECT_EQ(MonitorRegistry::Head(), head);
  }
}

// Two processes share one MAP_SHARED page and increment one MonIntMax; each
// also runs two threads. The value must be exact and the max must have seen
// the final value.
TEST(MonItemTest, ConcurrentIncrementsAcrossProcessesAreExact) {
  // The page must be MAP_SHARED: with a private one each process would count in its own copy after
  // the fork.
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  MonIntMax *item = new MonIntMax("shared", 0, 0);
  item->Bind(page);
  // Has to happen before the fork, since a later Reset could wipe increments already made by the
  // other process.
  item->Reset();

  constexpr int kPerThread = 100000;
  auto work = [item] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([item] {
        for (int i = 0; i < kPerThread; ++i) item->Increment();
      });
    for (std::thread &t : threads) t.join();
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    // Leaves without running exit handlers or flushing stdio buffers inherited from the parent.
    _exit(0);
  }
  work();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 2 processes with 2 threads each make 4 * 100000 = 400000.
  EXPECT_EQ(item->Value(), 4 * kPerThread);
  EXPECT_EQ(item->Max(), 4 * kPerThread);
  munmap(page, 4096);
  // The item stays registered, so it must not keep the address of the unmapped page.
  item->Bind(nullptr);
}

}  // namespace
