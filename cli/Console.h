#pragma once
// What tarvik-cli needs of the platform besides the serial component: standard streams that a
// script can trust, and the system's own words for an error number.

#include <string>

// Sets the standard streams up before anything else is opened or printed.
void PrepareStandardStreams();
// The system's text for its error number, with a hint where one helps (UTF-8).
std::string SystemReason(int error);
