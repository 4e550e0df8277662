/*
 * Keeps a list in order of use and a map of iterators into it in step. Finding or adding a key
 * moves its entry to the front, so a full memory drops the back.
 */
#include "exporter/web/key_memory.h"

#include <algorithm>

KeyMemory::KeyMemory(size_t room) : room(std::max<size_t>(1, room)) {}

bool KeyMemory::Find(const CredentialKey &key) {
  const auto found = where.find(key);
  if (found == where.end()) return false;
  // Splicing relinks the node in place, so the iterator in the map stays valid.
  order.splice(order.begin(), order, found->second);
  return true;
}

void KeyMemory::Add(const CredentialKey &key, uint32_t tag) {
  const auto found = where.find(key);
  if (found != where.end()) {
    found->second->second = tag;
    order.splice(order.begin(), order, found->second);
    return;
  }
  if (where.size() >= room) {
    where.erase(order.back().first);
    // Only after the map's erase, which reads the key from this entry.
    order.pop_back();
  }
  order.emplace_front(key, tag);
  where.emplace(key, order.begin());
}

void KeyMemory::Erase(const CredentialKey &key) {
  const auto found = where.find(key);
  if (found == where.end()) return;
  order.erase(found->second);
  where.erase(found);
}

void KeyMemory::ForgetUnless(const std::function<bool(uint32_t)> &keep) {
  for (auto at = order.begin(); at != order.end();) {
    if (keep(at->second)) {
      ++at;
      continue;
    }
    where.erase(at->first);
    at = order.erase(at);
  }
}
