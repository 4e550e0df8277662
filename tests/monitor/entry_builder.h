// Builds monitor-file bytes by hand, independently of the writer, for the
// reader's tests.
#ifndef TESTS_MONITOR_ENTRY_BUILDER_H_
#define TESTS_MONITOR_ENTRY_BUILDER_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class EntryBuilder {
 public:
  // An entry of type 2 (one value) or 3 (value and max), name padded with
  // NULs to a multiple of 8 after its terminator.
  EntryBuilder &Integer(int32_t type, int32_t flags, const std::string &name,
                        int64_t value, int64_t max = 0) {
    Int32(type);
    Int32(flags);
    bytes += name;
    bytes.push_back('\0');
    while (bytes.size() % 8 != 0) bytes.push_back('\0');
    Int64(value);
    if (type == 3) Int64(max);
    return *this;
  }
  // A typeless entry: type and flags only.
  EntryBuilder &Typeless(int32_t flags) {
    Int32(1);
    Int32(flags);
    return *this;
  }
  EntryBuilder &Int32(int32_t v) { return Raw(&v, 4); }
  EntryBuilder &Int64(int64_t v) { return Raw(&v, 8); }
  EntryBuilder &Text(const std::string &t) { return Raw(t.data(), t.size()); }
  EntryBuilder &Terminator() { return Int32(-1); }
  EntryBuilder &Raw(const void *p, size_t n) {
    bytes.append(static_cast<const char *>(p), n);
    return *this;
  }
  // Typeless entries in front of what was built so far, so that the whole
  // file is `total` bytes long (the damaged end then meets a page end).
  EntryBuilder &PadFrontTo(size_t total) {
    std::string front;
    while (front.size() + bytes.size() < total) {
      const int32_t header[2] = {1, 0};
      front.append(reinterpret_cast<const char *>(header), 8);
    }
    bytes = front + bytes;
    return *this;
  }

  std::string bytes;
};

#endif  // TESTS_MONITOR_ENTRY_BUILDER_H_
