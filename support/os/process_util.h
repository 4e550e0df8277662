// Standard-descriptor repair and process helpers.
#ifndef SUPPORT_OS_PROCESS_UTIL_H_
#define SUPPORT_OS_PROCESS_UTIL_H_

// Returns a descriptor above 2 for the same open file as fd; a standard
// number that fd held then refers to "/dev/null". Descriptors above 2 (and
// -1) are returned unchanged.
int MoveAboveStdio(int fd);

// Makes sure descriptor fd is open, opening "/dev/null" onto it when it is
// not; any fd above 2 means all three standard descriptors.
void EnsureStdio(int fd);

// The current process id.
int ProcessId();

// True when a signal could be sent to pid (kill(pid, 0) succeeds).
bool ProcessAlive(int pid);

#endif  // SUPPORT_OS_PROCESS_UTIL_H_
