/*
 * Decides from an Accept-Encoding header whether gzip may be used, and compresses an answer either
 * whole with libdeflate or piece by piece with zlib. Both ways write into the stream's one buffer,
 * enlarged through Grow, so the view that either returns is lost at the next call of either. An
 * empty view means failure, since even an empty text gives a gzip header and trailer.
 */
#include "exporter/web/gzip_text.h"

#include <libdeflate.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

bool AcceptsGzip(const char *acceptEncoding) {
  if (acceptEncoding == nullptr) return false;
  const std::string header = acceptEncoding;
  size_t at = 0;
  // Without a further comma `at` becomes size + 1, which ends the loop; an empty header gives one
  // blank token, which is skipped.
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
    // The first gzip token decides: "br, GZIP; q=0" refuses it, while any other parameter accepts
    // it.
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
    Grow(room, 0);
    return libdeflate_gzip_compress(compressor, text.data(), text.size(),
                                    buffer.get(), capacity);
  };
  // A text of 1 MiB first tries 262144 + 4096 = 266240 bytes, or the whole buffer when that is
  // larger.
  size_t size = into(FirstRoom(text.size()));
  if (size == 0)  // did not fit: the bound always does
    size = into(libdeflate_gzip_compress_bound(compressor, text.size()));
  return std::string_view(buffer.get(), size);
}

// Replacing the buffer frees the old one, so pointers into it must be taken again afterwards.
void GzipStream::Grow(size_t room, size_t kept) {
  if (capacity >= room) return;
  std::unique_ptr<char[]> grown(new char[room]);
  if (kept > 0) std::memcpy(grown.get(), buffer.get(), kept);
  buffer = std::move(grown);
  capacity = room;
}

std::string_view GzipStream::CompressPieces(
    const std::function<size_t(char *out, size_t room)> &read) {
  z_stream zip{};
  // 15 + 16: a 32 KiB window, with the gzip header and trailer.
  if (deflateInit2(&zip, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return {};
  std::string piece(size_t{64} << 10, '\0');
  size_t size = 0;
  int flush = Z_NO_FLUSH;
  int result = Z_OK;
  while (result == Z_OK) {
    // Once `read` has returned 0, `flush` stays Z_FINISH, so it is not called again while deflate
    // drains.
    if (zip.avail_in == 0 && flush == Z_NO_FLUSH) {
      const size_t n = read(piece.data(), piece.size());
      if (n == 0) flush = Z_FINISH;
      zip.next_in = reinterpret_cast<Bytef *>(piece.data());
      zip.avail_in = static_cast<uInt>(n);
    }
    if (capacity - size < 4096)
      Grow(std::max(2 * capacity, size_t{65536}), size);
    zip.next_out = reinterpret_cast<Bytef *>(buffer.get() + size);
    // avail_out is narrower than size_t, so one round offers at most 1 GiB.
    zip.avail_out =
        static_cast<uInt>(std::min(capacity - size, size_t{1} << 30));
    const uInt room = zip.avail_out;
    result = deflate(&zip, flush);
    size += room - zip.avail_out;
    if (result == Z_BUF_ERROR) result = Z_OK;  // no progress: more room
  }
  deflateEnd(&zip);
  if (result != Z_STREAM_END) return {};
  return std::string_view(buffer.get(), size);
}
