// UTF-8 as RFC 3629 has it: what a strict parser (JSON's, logfmt's) takes.
#ifndef SUPPORT_STR_UTF8_H_
#define SUPPORT_STR_UTF8_H_

#include <cstddef>

// The length (1 to 4) of the well-formed UTF-8 sequence that starts
// `text`, of which `length` bytes (at least 1) may be read; 0 when the
// bytes there are not one: a stray continuation byte, a sequence cut
// short, an overlong form, a surrogate or a code point past U+10FFFF.
size_t Utf8SequenceLength(const char *text, size_t length);

// True when all `length` bytes of `text` are well-formed UTF-8.
bool IsUtf8(const char *text, size_t length);

#endif  // SUPPORT_STR_UTF8_H_
