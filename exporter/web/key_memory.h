// KeyMemory: keys (keyed hashes of credentials) remembered up to a number,
// the least recently used forgotten first, each with a tag that says what
// it was made against (the stored hash of a check), so that everything made
// against what is no longer configured can be forgotten at once. Not
// thread-safe: its owner holds a lock.
#ifndef EXPORTER_WEB_KEY_MEMORY_H_
#define EXPORTER_WEB_KEY_MEMORY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <utility>

using CredentialKey = std::array<unsigned char, 32>;

class KeyMemory {
 public:
  // Remembers at most `room` keys (at least 1).
  explicit KeyMemory(size_t room);

  // True when `key` is remembered; it becomes the most recently used.
  bool Find(const CredentialKey &key);

  // Remembers `key` with `tag` as the most recently used, forgetting the
  // least recently used key when there is no room.
  void Add(const CredentialKey &key, uint32_t tag);

  // Forgets `key`, if remembered.
  void Erase(const CredentialKey &key);

  // Forgets every key whose tag `keep` refuses.
  void ForgetUnless(const std::function<bool(uint32_t)> &keep);

  size_t Size() const { return where.size(); }

 private:
  using Entry = std::pair<CredentialKey, uint32_t>;
  const size_t room;
  // Invariant: `where` holds exactly the keys of `order`, each pointing at
  // its entry; order.size() <= room; the most recently used is first.
  std::list<Entry> order;
  std::map<CredentialKey, std::list<Entry>::iterator> where;
};

#endif  // EXPORTER_WEB_KEY_MEMORY_H_
