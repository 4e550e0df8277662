// MonitorRegistry: the process-wide list of every monitor item.
#ifndef MONITOR_MONITOR_REGISTRY_H_
#define MONITOR_MONITOR_REGISTRY_H_

class MonItem;

// A singly linked list threaded through the items, newest first. Nothing is
// ever removed. Pushes are plain stores: items are constructed while one
// thread runs; afterwards any number of threads may walk the list.
class MonitorRegistry {
 public:
  // The most recently constructed item, or null.
  static MonItem *Head() { return head; }
  // Puts a newly constructed item at the head (item constructors call it).
  static void Push(MonItem *item);
  // The first item from the head whose name equals `name` (byte compare of
  // C strings); null for an empty name or when none matches.
  static MonItem *Find(const char *name);
  // Prints every item, newest first: "%s (flags %o) " and its rendering.
  static void Dump();

 private:
  static MonItem *head;
};

#endif  // MONITOR_MONITOR_REGISTRY_H_
