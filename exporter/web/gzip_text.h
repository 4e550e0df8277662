// The gzip content coding of an answer: whether a client accepts it, and
// the compression itself.
#ifndef EXPORTER_WEB_GZIP_TEXT_H_
#define EXPORTER_WEB_GZIP_TEXT_H_

#include <string>

// True when an Accept-Encoding header accepts gzip ("gzip;q=0" refuses it).
bool AcceptsGzip(const char *acceptEncoding);

// Compresses `text` in the gzip format.
std::string Gzip(const std::string &text);

#endif  // EXPORTER_WEB_GZIP_TEXT_H_
