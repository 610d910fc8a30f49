#pragma once
// tarvik-cli units LOG: which unit holds which address, as a provisioning log and its journal
// say, and the faults among them.

#include "Output.h"

#include <string>

namespace tarvik::cli {

// Gives the exit code: 0, 1 when a unit holds two addresses or an address is on two units, 74
// when the log cannot be read.
int ListUnits(const std::string& log, Print print);

} // namespace tarvik::cli
