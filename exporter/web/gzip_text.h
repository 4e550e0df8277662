// The gzip content coding of an answer: whether a client accepts it, and
// the compression itself.
#ifndef EXPORTER_WEB_GZIP_TEXT_H_
#define EXPORTER_WEB_GZIP_TEXT_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct libdeflate_compressor;

// The compression level of answers (libdeflate's): see bench/README.md for
// what each level of zlib and libdeflate costs and saves on exposition
// text.
constexpr int kGzipLevel = 1;

// True when an Accept-Encoding header accepts gzip ("gzip;q=0" refuses it).
bool AcceptsGzip(const char *acceptEncoding);

// A gzip compressor (libdeflate's) whose state and output buffer are kept
// from one text to the next, so that compressing allocates nothing once
// the buffer has the room.
class GzipStream {
 public:
  explicit GzipStream(int level = kGzipLevel) : level(level) {}
  GzipStream(const GzipStream &) = delete;
  GzipStream &operator=(const GzipStream &) = delete;
  ~GzipStream();

  // `text` in the gzip format, in the stream's buffer: valid until the
  // next Compress. Empty when the compressor cannot be made.
  std::string_view Compress(std::string_view text);
  // The same for a text that `read` gives in pieces (read(out, room)
  // writes at most `room` bytes at `out` and returns how many; 0 at the
  // end), never held whole: zlib's deflate at the same level, which
  // streams where libdeflate does not, for answers too large to keep a
  // copy of (see CollectedAnswer). Empty when zlib fails.
  std::string_view CompressPieces(
      const std::function<size_t(char *out, size_t room)> &read);
  // The bytes the buffer holds room for.
  size_t Capacity() const { return capacity; }
  // The room first tried for a text of `size` bytes.
  static size_t FirstRoom(size_t size) { return size / 4 + 4096; }

 private:
  const int level;
  libdeflate_compressor *compressor = nullptr;  // owned; made at first use
  // The output buffer: a quarter of the text at first (exposition text
  // compresses eight to twelve times), the compressor's bound when that
  // did not do. Not zero-filled, so its unused end is never touched.
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;
  // Makes the buffer at least `room` bytes, keeping its first `kept`.
  void Grow(size_t room, size_t kept);
};

#endif  // EXPORTER_WEB_GZIP_TEXT_H_
