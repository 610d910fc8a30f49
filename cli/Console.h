#pragma once
// What tarvik-cli needs of the platform besides the serial component: standard streams that a
// script can trust, and the system's own words for an error number.

#include <cstdio>
#include <string>

// Sets the standard streams up before anything else is opened or printed.
void PrepareStandardStreams();
// The system's text for its error number, with a hint where one helps (UTF-8).
std::string SystemReason(int error);

// Ctrl+C (and, on POSIX, SIGTERM) from now on only sets a flag that Interrupted gives, and ends
// a wait on the line early; a second one ends the program as usual.
void CatchInterrupt();
bool Interrupted();

bool IsTerminal(std::FILE* stream);
// Puts what was written to `file` on the disk; false with errno set when that fails.
bool SyncToDisk(std::FILE* file);
