/*
 * Keeps items on a list linked through their own next pointers, so pushing allocates nothing and a
 * search meets the newest item of a name first.
 */
#include "monitor/monitor_registry.h"

#include <cstdio>
#include <cstring>

#include "monitor/mon_item.h"
#include "support/str/str_buf.h"

// Constant-initialized, so it is already null when items constructed before main push themselves.
MonItem *MonitorRegistry::head = nullptr;

void MonitorRegistry::Push(MonItem *item) {
  item->next = head;
  head = item;
}

MonItem *MonitorRegistry::Find(const char *name) {
  if (name[0] == '\0') return nullptr;
  for (MonItem *item = head; item != nullptr; item = item->next)
    if (std::strcmp(item->name, name) == 0) return item;
  return nullptr;
}

void MonitorRegistry::Dump() {
  for (MonItem *item = head; item != nullptr; item = item->next) {
    std::printf("%s (flags %o) ", item->name,
                static_cast<unsigned>(item->flags));
    StrBuf text;
    item->Render(text);
    std::puts(text.Text());
  }
}
