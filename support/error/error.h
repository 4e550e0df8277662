// Error: the object that every fallible operation fills. It holds a
// severity, a generic category, up to 20 identities and one dictionary of
// named parameters that the identities' templates draw their values from.
#ifndef SUPPORT_ERROR_ERROR_H_
#define SUPPORT_ERROR_ERROR_H_

#include <cstdint>

#include "support/error/error_def.h"
#include "support/str/buffer_dict.h"
#include "support/str/str_buf.h"
#include "support/str/str_ptr.h"

// Format flags for Error::Format and Error::FormatOne.
enum ErrorFormatFlag {
  FormatTab = 1,           // a tab before each message
  FormatFinalNewline = 2,  // a line feed after the last message as well
  FormatNoOverride = 4,    // ignore "lfmt<index>" replacement templates
  FormatWithCode = 8,      // "<unique code>:" before each message
};

struct ErrorDetail;

// Raising an error: Add an identity, then one Arg per placeholder in
// template order. Callers test HasProblem() right after the operation.
// Construction allocates nothing; the detail block is made on first use and
// kept for the life of the object, also across Reset.
class Error {
 public:
  static constexpr int kMaxIds = 20;

  Error() = default;
  Error(const Error &) = delete;
  Error &operator=(const Error &) = delete;
  virtual ~Error();

  // Makes the error empty; identities and parameters stay in memory and the
  // next Add starts afresh.
  virtual void Reset() { severity = SeverityEmpty; }
  // True from SeverityWarning upwards.
  virtual bool HasProblem() const { return severity > SeverityInfo; }

  // Adds an identity; positional values now fill its template.
  Error &Add(const ErrorDef &def);
  // As Add(def); a non-null params is then copied into the own dictionary.
  Error &Add(const ErrorDef &def, StrDict *params);
  // Supplies the next positional parameter value.
  Error &Arg(const StrPtr &value);
  Error &Arg(const char *value);
  Error &Arg(int32_t value);
  Error &Arg(uint32_t value);
  Error &Arg(int64_t value);
  // "%operation%: %arg%: %errmsg%" with the C library's text for errno.
  Error &AddSystemError(const char *operation, const char *arg);

  int Severity() const { return severity; }
  int Generic() const { return generic; }
  int IdCount() const;
  // Identity i (0 = first added), or null.
  const ErrorDef *IdAt(int i) const;
  // True when not empty and an identity has def's unique code.
  bool HasCode(const ErrorDef &def) const;
  // The `to` of the first row whose from.code equals a held code word.
  const ErrorDef *FindMapped(const ErrorDefMapping *table) const;
  // Keeps only the first 8 identities.
  void TruncateIds();
  // The parameter dictionary in use, or null without a detail block.
  StrDict *Params() const;

  // Makes this error a copy of other (never borrowing its dictionary).
  void CopyFrom(const Error &other);
  // Copies every template (and a borrowed dictionary) into the error, so
  // that it depends on no storage outside itself. Ends positional filling.
  void OwnTexts();
  // Appends other's identities and parameters; with skipDuplicates, an
  // identity this error already held (same code word, same template
  // pointer) is not taken again.
  Error &Absorb(const Error &other, bool skipDuplicates);

  // --- Dumps and packs ---

  // Writes a human-readable listing to standard output.
  void PrintDump(const char *label) const;
  // Appends the text pack: severity, generic, the rendered messages.
  void PackText(StrBuf &out) const;
  // Replaces the content with a text pack. The messages become templates
  // without placeholders, owned by the error.
  void UnpackText(const StrPtr &in);
  // Appends the full pack: identities with raw templates, every parameter,
  // and a pending positional walk.
  void PackFull(StrBuf &out);
  // Replaces the content with a full pack. The templates then point into
  // `in`, which must outlive the error (or call OwnTexts).
  void UnpackFull(const StrPtr &in);
  // Sets "code<k>" and "fmt<k>" per identity, then the parameters (but
  // "func" and names beginning "code" or "fmt"). Templates are unquoted
  // unless rawTemplates is set. Exporting into the dictionary the error
  // reads its parameters from (its own, or one it imported from) does
  // nothing, as a dictionary's copy onto itself does.
  virtual void ExportToDict(StrDict &out, bool rawTemplates) const;
  // Replaces the content with the identities of the dictionary form. The
  // error then borrows `in` for its templates and parameters.
  void ImportFromDict(StrDict &in);

  // Renders every message, most recently added first, one per line. An
  // empty error leaves out untouched; an informational one appends to it;
  // anything else clears it first.
  void Format(StrBuf &out, int formatFlags) const;
  // Renders the message of the identity at `position` (1 = first added),
  // without a line feed.
  void FormatOne(int position, StrBuf &out, int formatFlags) const;

 private:
  ErrorDetail &Detail();
  void StartAfresh();
  void RebuildTextStore();
  void CopyDetailFrom(const ErrorDetail &other);
  void Merge(const Error &other, bool skipDuplicates);
  ErrorDetail &StartReading();
  void Render(int first, int last, StrBuf &out, int formatFlags) const;

  int severity = SeverityEmpty;
  int generic = 0;
  ErrorDetail *detail = nullptr;  // owned; null until first needed
};

#endif  // SUPPORT_ERROR_ERROR_H_
