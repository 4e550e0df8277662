/*
 * Wraps one POSIX descriptor for a named file, with fd at -1 while nothing is open. Write and Size
 * need an earlier OpenAppend or OpenRead, whereas MakeDirectories and Rename work on paths alone.
 * Failed system calls are added to the caller's Error with the text for errno.
 */
#include "support/error/log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/error/error.h"

LogFile::LogFile(const char *path, int mode) : mode(mode) {
  this->path.Set(path);
}

LogFile::~LogFile() {
  if (fd >= 0) close(fd);
}

void LogFile::MakeDirectories(Error &error) {
  StrBuf dir;
  dir.Set(path);
  char *text = dir.Text();
  // Starting at text + 1 skips a leading slash. "/a/b/c.log" yields "/a" and "/a/b"; the last
  // component is never made a directory.
  for (char *slash = text + 1; (slash = std::strchr(slash, '/')) != nullptr;
       ++slash) {
    *slash = '\0';
    if (mkdir(text, 0777) != 0 && errno != EEXIST) {
      error.AddSystemError("mkdir", text);
      return;
    }
    *slash = '/';
  }
}

void LogFile::Open(int flags, Error &error) {
  if (fd >= 0) close(fd);
  fd = open(path.Text(), flags | O_CLOEXEC, mode);
  if (fd < 0) error.AddSystemError("open", path.Text());
}

void LogFile::OpenAppend(Error &error) {
  Open(O_WRONLY | O_APPEND | O_CREAT, error);
}

void LogFile::OpenRead(Error &error) {
  Open(O_RDONLY, error);
}

void LogFile::Write(const StrPtr &text, Error &error) {
  if (fd < 0) {
    errno = EBADF;
    error.AddSystemError("write", path.Text());
    return;
  }
  flock(fd, LOCK_EX);
  const char *p = text.Text();
  size_t left = text.Length();
  while (left > 0) {
    // A write may take only part of the bytes; the loop resumes after them, still holding the
    // lock.
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error.AddSystemError("write", path.Text());
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  flock(fd, LOCK_UN);
}

void LogFile::Close(Error &error) {
  if (fd < 0) return;
  // fd is reset even when close fails, so the destructor cannot close that number again.
  if (close(fd) != 0) error.AddSystemError("close", path.Text());
  fd = -1;
}

int64_t LogFile::Size(Error &error) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    error.AddSystemError("stat", path.Text());
    return 0;
  }
  return st.st_size;
}

// The path member keeps the old name, so a later OpenAppend creates a new file there.
void LogFile::Rename(const LogFile &to, Error &error) {
  if (std::rename(path.Text(), to.path.Text()) != 0)
    error.AddSystemError("rename", path.Text());
}
