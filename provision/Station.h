#pragma once
// A provisioning station: gives a list of addresses to sensors plugged one after another into
// one adapter, verifying each and recording it in a log that a restart goes on from and that
// other stations share. What it touches outside itself comes in through World.h.

#include "World.h"

#include <string>

namespace tarvik::provision {

struct StationSettings {
    std::string addresses; // Windows-1251 bytes, in the order they are given
    std::string log;       // the CSV log's path (UTF-8); empty: none
};

// What the station touches: the log's file and its journal's (two LogFiles), the clock, the
// line, the report.
struct StationWorld {
    LogFile& log;
    LogFile& journal;
    Clock& clock;
    SensorLine& line;
    StationReport& report;
};

// Runs the station until the list is used up, Ctrl+C, or a failure; gives the exit code the
// report makes of its ending.
int RunStation(const StationSettings& settings, const StationWorld& world);

} // namespace tarvik::provision
