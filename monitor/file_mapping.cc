#include "monitor/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "support/error/error.h"

void FileMapping::MapReadOnly(const char *path, Error &error) {
  Unmap();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error.AddSystemError("open", path);
    return;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  void *at = size > 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
  if (at == MAP_FAILED) {
    if (size == 0) errno = EINVAL;  // what mmap says of a zero length
    error.AddSystemError("mmap", path);
    close(fd);
    return;
  }
  address = static_cast<char *>(at);
  length = size;
  descriptor = fd;
}

void FileMapping::MapReadWrite(const char *path, int64_t wanted) {
  Unmap();
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size >= 0 && size < wanted) {
    if (ftruncate(fd, wanted) == 0) size = wanted;
  }
  void *at = size > 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd, 0)
                      : MAP_FAILED;
  if (at == MAP_FAILED) {
    close(fd);
    return;
  }
  address = static_cast<char *>(at);
  length = size;
  descriptor = fd;
}

void FileMapping::Unmap() {
  if (address == nullptr) return;
  munmap(address, length);
  close(descriptor);
  address = nullptr;
  length = 0;
  descriptor = -1;
}
