// Text comparison: exact, ASCII case-folded, by the process-wide case mode,
// and natural order. Texts are NUL-terminated unless a count is given.
#ifndef SUPPORT_STR_STR_COMPARE_H_
#define SUPPORT_STR_STR_COMPARE_H_

// How the mode-dependent comparisons treat upper and lower case.
enum CaseModeValue {
  CaseExact = 0,   // bytes compare as they are
  CaseFolded = 1,  // upper case compares as lower case
  CaseHybrid = 2,  // ordering folds case; texts differing only in case stay
                   // distinct, ordered by their exact bytes (any value but
                   // 0 and 1 behaves this way)
};

// The process-wide case mode; CaseExact at start. Read without locking.
int GetCaseMode();
void SetCaseMode(int mode);

// Maps A-Z to a-z; every other byte is its own case.
inline unsigned char FoldCase(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Difference of the folded bytes at the first folded mismatch; 0 if equal.
int CompareFolded(const char *a, const char *b);
// As CompareFolded, but 0 after n equal positions.
int CompareFoldedN(const char *a, const char *b, unsigned n);
// Exact under CaseExact; folded under CaseFolded; folded, then exact to break
// ties, under CaseHybrid.
int CompareByMode(const char *a, const char *b);
// Natural order: embedded numbers compare by value, case and whitespace do
// not matter. Returns -1, 0 or 1.
int CompareNatural(const char *a, const char *b);
// x - y under CaseExact, folded difference otherwise.
int CharOrder(char x, char y);
// Equal after folding under CaseFolded; exactly equal otherwise.
bool CharEqual(char x, char y);

#endif  // SUPPORT_STR_STR_COMPARE_H_
