#pragma once
// tarvik-cli: reads and writes a sensor's address from scripts, and provisions a run of sensors.
// It takes the port and line settings from the window's settings file (and never writes it),
// sends the same frames, and judges what the line says by one scanner, waiting for the answer.
// It needs no event loop of a toolkit: it waits through the serial component itself.

#include "EnumComPorts.h"

#include <string>
#include <vector>

namespace tarvik::cli {

// What the program reads of the machine it runs on, besides its ports and files: the tests hand
// a made-up port list (a sysfs tree of their own) to a program of theirs.
struct Machine {
    std::string portListRoot = kPortListRoot;
};

// Runs one command line (the program's name first, the arguments as UTF-8); gives the exit code.
int Run(const std::vector<std::string>& args, const Machine& machine = {});

} // namespace tarvik::cli
