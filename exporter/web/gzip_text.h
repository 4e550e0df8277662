// The gzip content coding of an answer: whether a client accepts it, and
// the compression itself.
#ifndef EXPORTER_WEB_GZIP_TEXT_H_
#define EXPORTER_WEB_GZIP_TEXT_H_

#include <string>

struct libdeflate_compressor;

// The compression level of answers (libdeflate's): see bench/README.md for
// what each level of zlib and libdeflate costs and saves on exposition
// text.
constexpr int kGzipLevel = 1;

// True when an Accept-Encoding header accepts gzip ("gzip;q=0" refuses it).
bool AcceptsGzip(const char *acceptEncoding);

// A gzip compressor (libdeflate's) whose state is kept from one text to
// the next, so that compressing allocates nothing once the output has the
// capacity.
class GzipStream {
 public:
  explicit GzipStream(int level = kGzipLevel) : level(level) {}
  GzipStream(const GzipStream &) = delete;
  GzipStream &operator=(const GzipStream &) = delete;
  ~GzipStream();

  // Replaces `out` with `text` in the gzip format. False (and `out` empty)
  // when the compressor cannot be made.
  bool Compress(const std::string &text, std::string &out);

 private:
  const int level;
  libdeflate_compressor *compressor = nullptr;  // owned; made at first use
};


#endif  // EXPORTER_WEB_GZIP_TEXT_H_
