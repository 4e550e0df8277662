// FileMapping: a file mapped into memory, shared with other processes.
#ifndef MONITOR_FILE_MAPPING_H_
#define MONITOR_FILE_MAPPING_H_

#include <sys/types.h>

#include <cstdint>

class Error;

// Owns one MAP_SHARED mapping and its descriptor (kept open while mapped,
// close-on-exec).
class FileMapping {
 public:
  FileMapping() = default;
  FileMapping(const FileMapping &) = delete;
  FileMapping &operator=(const FileMapping &) = delete;
  ~FileMapping() { Unmap(); }

  // Opens and maps the whole file for reading. Failures add the "open" or
  // "mmap" system error naming the path; the address stays null. A
  // zero-length file fails at "mmap". Anything but a regular file (a
  // directory, FIFO, device or socket) is refused as "not a regular file"
  // without blocking: the open never waits for a FIFO's writer.
  void MapReadOnly(const char *path, Error &error);
  // Opens or creates the file (mode 0666 less the umask), grows it to at
  // least `wanted` bytes (never shrinks it) and maps it whole for reading
  // and writing. Failures are not reported: the address stays null.
  void MapReadWrite(const char *path, int64_t wanted);
  // Releases the mapping and closes the descriptor; nothing when unmapped.
  void Unmap();

  char *Address() const { return address; }
  int64_t Length() const { return length; }
  // The mapped file's identity, as fstat gave it when it was mapped.
  dev_t Device() const { return device; }
  ino_t Inode() const { return inode; }
  // When the mapped file was created (its birth time, as statx gave it
  // when it was mapped): false when the file system does not say.
  bool Born(int64_t &seconds, uint32_t &nanos) const {
    seconds = bornSeconds;
    nanos = bornNanos;
    return born;
  }

 private:
  // Invariant: address != null <=> mapped, with descriptor open and
  // length > 0.
  char *address = nullptr;
  int64_t length = 0;
  int descriptor = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool born = false;
  int64_t bornSeconds = 0;
  uint32_t bornNanos = 0;
};

#endif  // MONITOR_FILE_MAPPING_H_
