#pragma once
// tarvik-cli: reads and writes a sensor's address from scripts, and provisions a run of sensors.
// It takes the port and line settings from the window's settings file (and never writes it),
// sends the same frames, and judges what the line says by one scanner, waiting for the answer.
// It needs no event loop of a toolkit: it waits through the serial component itself.

#include <string>
#include <vector>

namespace tarvik::cli {

// Runs one command line (the program's name first, the arguments as UTF-8); gives the exit code.
int Run(const std::vector<std::string>& args);

} // namespace tarvik::cli
