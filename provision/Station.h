#pragma once
// A provisioning station: gives a list of addresses to sensors plugged one after another into
// one adapter, verifying each and recording it in a log that a restart goes on from and that
// other stations share. What it touches outside itself comes in through World.h.

#include "World.h"

#include <string>

namespace tarvik::provision {

struct StationSettings {
    std::string addresses;    // Windows-1251 bytes, in the order they are given
    std::string log;          // the CSV log's path (UTF-8); empty: none
    bool units = false;       // each unit's serial number scanned before its sensor is written
    std::string station = {}; // the station's name on the lines that name a unit
};

// What the station touches: the log's file and its journal's (two LogFiles), the clock, the
// line, the report.
struct StationWorld {
    LogFile& log;
    LogFile& journal;
    Clock& clock;
    SensorLine& line;
    StationReport& report;
    Desk* desk = nullptr; // with units, or with what is run for each unit verified
};

// Runs the station until the list is used up, Ctrl+C, or a failure; gives the exit code the
// report makes of its ending.
int RunStation(const StationSettings& settings, const StationWorld& world);

// What a release by hand found, and did.
struct Release {
    // Why the address was taken: in doubt (kWriting, kDoubled, kUnknown, kTorn, kLost: released
    // now), kVerified (a sensor holds it: nothing written), or empty (free: nothing written).
    std::string_view was;
    std::string time; // on the lines that released it
    // Nothing was written: the log could not be read or written (why), or Ctrl+C while another
    // station held it.
    std::string failed;
    bool stopped = false;
    // Nothing was written: the station that reserved it still runs (its reservation's mark, and
    // its line in the log when known), or whether it does could not be told (why).
    std::string running;
    int runningLine = 0;
    std::string cannotTell;
    // It ran as the release began, and has ended since: it may have written a sensor meanwhile.
    bool endedSince = false;
    // Nothing was written: a station reserved it after the release began (the reservation's
    // mark): the sensor the technician looked for may be written since.
    std::string reservedSince;
    // Nothing was written: the log could be read only this many seconds after the release began
    // (its server away, the file held), while stations may have written it meanwhile.
    long long readLate = 0;
};

// Frees `address` in doubt in the log at `log` by hand: the technician found that no sensor
// holds it (or set aside the one that does), and says so in the log, on the disk like any act,
// for every station from then on. The log's notes and waits go to `report`.
Release ReleaseAddress(char address, const std::string& log, LogFile& logFile, LogFile& journal,
                       Clock& clock, StationReport& report);

} // namespace tarvik::provision
