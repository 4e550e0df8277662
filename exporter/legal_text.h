// The licence statements printed by "-h -l".
#ifndef EXPORTER_LEGAL_TEXT_H_
#define EXPORTER_LEGAL_TEXT_H_

// One long text without any '%': it is used as a message template and
// printed verbatim.
extern const char legalText[];

#endif  // EXPORTER_LEGAL_TEXT_H_
