// LogFile: the least of a file layer that the report log needs: an
// append-mode text file named by a path. Every operation reports its
// failures into an Error.
#ifndef SUPPORT_ERROR_LOG_FILE_H_
#define SUPPORT_ERROR_LOG_FILE_H_

#include <cstdint>

#include "support/str/str_buf.h"

class Error;

class LogFile {
 public:
  // `mode` is the permission for a new file (less the umask).
  explicit LogFile(const char *path, int mode = 0666);
  LogFile(const LogFile &) = delete;
  LogFile &operator=(const LogFile &) = delete;
  ~LogFile();

  // Creates the missing directories of the path.
  void MakeDirectories(Error &error);
  // Opens for appending (creating the file when needed).
  void OpenAppend(Error &error);
  // Opens for reading.
  void OpenRead(Error &error);
  // Appends the bytes in one write, under an exclusive advisory lock, so
  // that messages of several processes do not interleave.
  void Write(const StrPtr &text, Error &error);
  void Close(Error &error);
  // The file's size, by the open descriptor.
  int64_t Size(Error &error);
  // Renames the file to the other file's path.
  void Rename(const LogFile &to, Error &error);
  const char *Path() const { return path.Text(); }
  bool IsOpen() const { return fd >= 0; }

 private:
  void Open(int flags, Error &error);

  StrBuf path;
  int mode;
  int fd = -1;
};

#endif  // SUPPORT_ERROR_LOG_FILE_H_
