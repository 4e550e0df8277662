#include "exporter/web/gzip_text.h"

#include <strings.h>
#include <zlib.h>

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
  if (ready) deflateEnd(&z);
}

bool GzipStream::Compress(const std::string &text, std::string &out) {
  out.clear();
  if (!ready) {
    z = z_stream{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return false;
    ready = true;
  } else if (deflateReset(&z) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const bool whole = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(whole ? z.total_out : 0);
  return whole;
}

std::string Gzip(const std::string &text, int level) {
  GzipStream stream(level);
  std::string out;
  stream.Compress(text, out);
  return out;
}
