// A temporary directory for one test, removed with its files afterwards.
#ifndef TESTS_COMMON_TEMP_DIR_H_
#define TESTS_COMMON_TEMP_DIR_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zidev-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;  // what cannot be removed stays in /tmp
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

  // Writes bytes to a file in the directory and returns its path.
  std::string Write(const std::string &name, const std::string &bytes) const {
    const std::string file = File(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  static std::string Read(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

#endif  // TESTS_COMMON_TEMP_DIR_H_
