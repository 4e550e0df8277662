/*
 * Holds the fixed table of long options and three lookups on it. FindLongOption turns an option
 * code into a row index; the other two turn an index into that row's short letter or name. Codes
 * identify rows, because a name may occur twice. Failures are added to the caller's Error and a
 * sentinel is returned.
 */
#include "support/process/long_options.h"

#include "support/error/error.h"
#include "support/process/cmd_flags_errors.h"

namespace {

constexpr uint32_t Help(unsigned sub) {
  return ErrorDef::MakeCode(SeverityInfo, 0, 0, 1, sub);
}

// The table stores the addresses of these definitions, so they need static lifetime.
const ErrorDef helpChange = {
    Help(100),
    "%'--change (-c)'%: specifies the changelist to use for the command."};
const ErrorDef helpQuiet = {
    Help(101), "%'--quiet (-q)'%: suppresses informational output."};
const ErrorDef helpMax = {Help(102),
                          "%'--max (-m)'%: limits the number of results."};
const ErrorDef helpBatch = {
    Help(103), "%'--batchsize'%: sets the number of files per batch."};
const ErrorDef helpParallel = {
    Help(104), "%'--parallel[=options]'%: runs the command in parallel."};
const ErrorDef helpExec = {Help(105),
                           "%'--exec'%: runs the rest of the command line."};

}  // namespace

// The rows this program's commands and tests use. The wider product's table
// has many more. The exporter accepts only the rows it lists by code.
const LongOption longOptionTable[kLongOptionRows + 1] = {
    {"change", 'c', 'c', LongValue, &helpChange},
    {"quiet", 'q', 'q', LongBoolean, &helpQuiet},
    {"max", 'm', 'm', LongNumber, &helpMax},
    {"batchsize", 1001, 0, LongNumber, &helpBatch},
    {"parallel", 1002, 0, LongOptional, &helpParallel},
    {"exec", 1003, 0, LongValueStop, &helpExec},
    {"verbose", 1004, 0, LongBoolean, nullptr},
    {"change", 1005, 0, LongBoolean, nullptr},  // names may repeat
    {"output", 'o', 'o', LongValue, nullptr},
    // The exporter's, named as node_exporter names them.
    {"help", 'h', 'h', LongBoolean, nullptr},
    {"version", 1010, 0, LongBoolean, nullptr},
    {"web.listen-address", 'L', 'L', LongValue, nullptr},
    {"web.config.file", 'w', 'w', LongValue, nullptr},
    {"web.telemetry-path", 1011, 0, LongValue, nullptr},
    {"web.disable-exporter-metrics", 1012, 0, LongBoolean, nullptr},
    {"web.systemd-socket", 1013, 0, LongBoolean, nullptr},
    {"log.level", 1014, 0, LongValue, nullptr},
    {"log.format", 1015, 0, LongValue, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

int FindLongOption(int code, Error &error) {
  // The end row is left out of the search, so code 0 is reported as unknown instead of matching
  // it. Code 1005 gives index 7, the second "change".
  for (int i = 0; i < kLongOptionRows; ++i)
    if (longOptionTable[i].optionCode == code) return i;
  error.Add(ErrUnknownCode).Arg(code);
  return -1;
}

int LongOptionShortFlag(int index, Error &error) {
  // The unsigned comparison also rejects negative indices: -1 becomes 4294967295. Passing on the
  // -1 of a failed FindLongOption therefore adds a second error. Index 18 passes and yields the
  // end row's 0.
  if (static_cast<unsigned>(index) > static_cast<unsigned>(kLongOptionRows)) {
    error.Add(ErrBadListIndex).Arg(index);
    return -1;
  }
  return longOptionTable[index].shortFlag;
}

const char *LongOptionName(int index, Error &error) {
  // Index 18 passes here too and returns the end row's null name with no error added, so null
  // alone does not prove failure.
  if (static_cast<unsigned>(index) > static_cast<unsigned>(kLongOptionRows)) {
    error.Add(ErrBadListIndex).Arg(index);
    return nullptr;
  }
  return longOptionTable[index].name;
}
