/*
 * Maps a whole file into memory with MAP_SHARED, either read-only with errors reported or
 * read-write with growth and silent failure. Both ways first drop any earlier mapping, work on
 * local variables, and fill in the members only once mmap has succeeded, so an early return leaves
 * the object unmapped.
 */
#include "monitor/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/error/error.h"

namespace {

const ErrorDef notRegularFile = {ErrorDef::MakeCode(SeverityError, 1, 0, 2, 2),
                                 "Monitor file %path% is not a regular file."};

bool IsRegular(const struct stat &st) {
  return S_ISREG(st.st_mode);
}

}  // namespace

void FileMapping::MapReadOnly(const char *path, Error &error) {
  Unmap();
  // Look before opening: opening a socket fails with a misleading reason.
  struct stat st;
  // A failing stat is not reported here: the open below meets the same path and gives the reason.
  if (stat(path, &st) == 0 && !IsRegular(st)) {
    error.Add(notRegularFile).Arg(path);
    return;
  }
  // Non-blocking, so that a FIFO put in the file's place never hangs the
  // open; the type is checked again on what was actually opened.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error.AddSystemError("open", path);
    return;
  }
  if (fstat(fd, &st) != 0 || !IsRegular(st)) {
    close(fd);
    error.Add(notRegularFile).Arg(path);
    return;
  }
  const off_t size = st.st_size;
  void *at =
      size > 0 ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (at == MAP_FAILED) {
    // No mmap call was made for an empty file, so errno is set by hand; the error is added before
    // close, which could overwrite errno.
    if (size == 0) errno = EINVAL;  // what mmap says of a zero length
    error.AddSystemError("mmap", path);
    close(fd);
    return;
  }
  address = static_cast<char *>(at);
  length = size;
  descriptor = fd;
  device = st.st_dev;
  inode = st.st_ino;
  struct statx sx;
  // The empty path with AT_EMPTY_PATH queries the open descriptor itself, so a file renamed over
  // the path meanwhile cannot supply the time. The mask tells whether the file system filled it
  // in.
  born = statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
         (sx.stx_mask & STATX_BTIME) != 0;
  bornSeconds = born ? sx.stx_btime.tv_sec : 0;
  bornNanos = born ? sx.stx_btime.tv_nsec : 0;
}

void FileMapping::MapReadWrite(const char *path, int64_t wanted) {
  Unmap();
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size >= 0 && size < wanted) {
    // If growing fails, the old size stays and is mapped: a 100-byte file with 4096 wanted gives
    // Length() 100, so callers must check the length.
    if (ftruncate(fd, wanted) == 0) size = wanted;
  }
  void *at =
      size > 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
               : MAP_FAILED;
  if (at == MAP_FAILED) {
    close(fd);
    return;
  }
  address = static_cast<char *>(at);
  length = size;
  descriptor = fd;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    device = st.st_dev;
    inode = st.st_ino;
  }
}

void FileMapping::Unmap() {
  // A null address means no descriptor is held either, so repeated calls close nothing twice.
  if (address == nullptr) return;
  munmap(address, length);
  close(descriptor);
  address = nullptr;
  length = 0;
  descriptor = -1;
  device = 0;
  inode = 0;
  born = false;
}
