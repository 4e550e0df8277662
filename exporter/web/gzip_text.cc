#include "exporter/web/gzip_text.h"

#include <libdeflate.h>
#include <strings.h>

#include <algorithm>

bool AcceptsGzip(const char *acceptEncoding) {
  if (acceptEncoding == nullptr) return false;
  const std::string header = acceptEncoding;
  size_t at = 0;
  while (at <= header.size()) {
    size_t end = header.find(',', at);
    if (end == std::string::npos) end = header.size();
    std::string token = header.substr(at, end - at);
    at = end + 1;
    const size_t semicolon = token.find(';');
    std::string params =
        semicolon == std::string::npos ? "" : token.substr(semicolon + 1);
    token = token.substr(0, semicolon);
    const size_t first = token.find_first_not_of(" \t");
    const size_t last = token.find_last_not_of(" \t");
    if (first == std::string::npos) continue;
    token = token.substr(first, last - first + 1);
    if (strcasecmp(token.c_str(), "gzip") != 0) continue;
    // "gzip;q=0" refuses it.
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    return !(params == "q=0" || params == "q=0.0" || params == "q=0.00" ||
             params == "q=0.000");
  }
  return false;
}

GzipStream::~GzipStream() {
  if (compressor != nullptr) libdeflate_free_compressor(compressor);
}

std::string_view GzipStream::Compress(std::string_view text) {
  if (compressor == nullptr) compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) return {};
  // Compresses into a buffer of at least `room` bytes.
  auto into = [&](size_t room) -> size_t {
    if (capacity < room) {
      buffer.reset(new char[room]);
      capacity = room;
    }
    return libdeflate_gzip_compress(compressor, text.data(), text.size(),
                                    buffer.get(), capacity);
  };
  size_t size = into(FirstRoom(text.size()));
  if (size == 0)  // did not fit: the bound always does
    size = into(libdeflate_gzip_compress_bound(compressor, text.size()));
  return std::string_view(buffer.get(), size);
}
