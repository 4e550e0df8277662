// Runs a fuzz target over files without libFuzzer, so the seed corpora run
// as ordinary tests. Arguments are files or directories of files.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool RunFile(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  // An exact-size heap copy, so reading past the input is caught.
  uint8_t *copy = new uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
  std::copy(bytes.begin(), bytes.end(), copy);
  LLVMFuzzerTestOneInput(copy, bytes.size());
  delete[] copy;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!RunFile(argv[i])) return 1;
      ++runs;
      continue;
    }
    DIR *dir = opendir(argv[i]);
    for (dirent *e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
      if (e->d_name[0] == '.') continue;
      if (!RunFile(std::string(argv[i]) + "/" + e->d_name)) return 1;
      ++runs;
    }
    if (dir != nullptr) closedir(dir);
  }
  std::printf("ran %d inputs\n", runs);
  return runs > 0 ? 0 : 1;
}
