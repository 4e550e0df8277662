/*
 * Compares texts byte by byte as unsigned values, folding only ASCII letters. One static mode
 * variable steers CompareByMode, ComparePrefix, CharOrder and CharEqual, while the folded and
 * natural comparisons ignore it. CompareByMode and ComparePrefix first skip identical bytes, so
 * folding starts only at the first difference. An order built under one mode need not hold under
 * another, so the mode should be settled before data is sorted by it.
 */
#include "support/str/str_compare.h"

#include <cctype>

#include "support/str/str_ptr.h"

namespace {

int caseMode = CaseExact;

bool IsWhite(unsigned char c) {
  // The range test keeps bytes from 0x80 up from depending on the locale.
  return c < 0x80 && std::isspace(c);
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsUpper(unsigned char c) {
  return c >= 'A' && c <= 'Z';
}

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Compares the digit runs that start at a and b: digit by digit when either
// starts with '0', else by magnitude (a longer run is greater).
int CompareDigitRuns(const unsigned char *a, const unsigned char *b) {
  // With a leading zero the runs compare like decimal fractions: "007" sorts before "01" because
  // the second digits differ, 0 against 1.
  if (*a == '0' || *b == '0') {
    for (;; ++a, ++b) {
      const bool da = IsDigit(*a), db = IsDigit(*b);
      if (!da || !db) return da == db ? 0 : (da ? 1 : -1);
      if (*a != *b) return *a < *b ? -1 : 1;
    }
  }
  // The first difference counts only when both runs end together. For 99 against 100 it is 1, but
  // the shorter run ends first and the result is -1.
  int first = 0;
  for (;; ++a, ++b) {
    const bool da = IsDigit(*a), db = IsDigit(*b);
    if (!da || !db) return da == db ? first : (da ? 1 : -1);
    if (first == 0 && *a != *b) first = *a < *b ? -1 : 1;
  }
}

}  // namespace

int GetCaseMode() {
  return caseMode;
}
void SetCaseMode(int mode) {
  caseMode = mode;
}

int CompareFolded(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;; ++x, ++y) {
    const int fx = FoldCase(*x), fy = FoldCase(*y);
    // Testing one side for the end is enough, because equal folded bytes are either both NUL or
    // both not.
    if (fx != fy || *x == 0) return fx - fy;
  }
}

int CompareFoldedN(const char *a, const char *b, unsigned n) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (; n > 0; --n, ++x, ++y) {
    const int fx = FoldCase(*x), fy = FoldCase(*y);
    if (fx != fy || *x == 0) return fx - fy;
  }
  return 0;
}

int CompareByMode(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  while (*x == *y && *x != 0) ++x, ++y;
  const int exact = *x - *y;
  // For "a" and "B" the exact difference is 31, but folded it is -1. For "abc" and "ABC" folding
  // finds no difference, so the folded mode gives 0 and the hybrid mode keeps the exact 32.
  if (exact == 0 || caseMode == CaseExact) return exact;
  for (;; ++x, ++y) {
    const int fx = FoldCase(*x), fy = FoldCase(*y);
    if (fx != fy) return fx - fy;
    if (*x == 0) break;
  }
  return caseMode == CaseFolded ? 0 : exact;
}

int CompareNatural(const char *a, const char *b) {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *y = reinterpret_cast<const unsigned char *>(b);
  for (;;) {
    while (IsWhite(*x)) ++x;
    while (IsWhite(*y)) ++y;
    if (*x == 0) return *y == 0 ? 0 : -1;
    if (IsDigit(*x)) {
      if (IsDigit(*y)) {
        const int runs = CompareDigitRuns(x, y);
        // A tie means identical digits, so stepping on by one byte merely repeats the tie until
        // the runs end.
        if (runs != 0) return Sign(runs);
      } else if (IsUpper(*y)) {
        return -1;
      } else {
        // If y has ended, its NUL is below any digit and the result is 1.
        return *x < *y ? -1 : 1;
      }
    } else {
      const int fx = FoldCase(*x), fy = FoldCase(*y);
      if (fy > fx) return -1;
      if (fy < fx) return 1;
    }
    ++x, ++y;
  }
}

int CharOrder(char x, char y) {
  const unsigned char ux = x, uy = y;
  if (caseMode == CaseExact) return ux - uy;
  return FoldCase(ux) - FoldCase(uy);
}

bool CharEqual(char x, char y) {
  const unsigned char ux = x, uy = y;
  // In hybrid mode 'a' and 'A' are unequal here although CharOrder gives 0 for them.
  if (caseMode == CaseFolded) return FoldCase(ux) == FoldCase(uy);
  return ux == uy;
}

// Only this view's length limits the comparison, so "ab" against "abc" gives 0. The other text's
// length is not consulted: it must hold a NUL or at least as many bytes as this view.
int StrPtr::ComparePrefix(const StrPtr &other) const {
  const unsigned char *x = reinterpret_cast<const unsigned char *>(buffer);
  const unsigned char *y =
      reinterpret_cast<const unsigned char *>(other.buffer);
  uint32_t i = 0;
  while (i < length && x[i] == y[i] && x[i] != 0) ++i;
  if (i == length) return 0;
  const int exact = x[i] - y[i];
  if (caseMode == CaseExact || exact == 0) return exact;
  for (; i < length; ++i) {
    const int fx = FoldCase(x[i]), fy = FoldCase(y[i]);
    if (fx != fy) return fx - fy;
    if (x[i] == 0) return caseMode == CaseFolded ? 0 : exact;
  }
  return 0;
}
