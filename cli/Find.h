#pragma once
// tarvik-cli find: which port a sensor is on, and at which line settings it talks. The read frame
// is sent at each rate in turn on every port at once; a port held by another program, or one
// that fails, is named with its reason and skipped.

#include "ComPort.h"
#include "Output.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvik::cli {

class LineTrace;

// Line settings tried, as the Setup dialog has them.
struct LineSettings {
    TBaudRate baud = br9600;
    int customBaud = 9600;
    TDataBits dataBits = dbEight;
    TParityBits parity = prNone;
    TStopBits stopBits = sbOneStopBit;
    bool operator==(const LineSettings&) const = default;
};

// A port's line settings, and in the words a trace and find print them with ("9600 bit/s, data
// bits 8, parity None, stop bits 1").
LineSettings SettingsOf(const TComPort& port);
std::string SettingsWords(const LineSettings& settings);

// The rates tried after the settings file's and 9600 8N1, in order.
inline constexpr int kCommonRates[] = {1200, 2400, 4800, 19200, 38400, 57600, 115200};

// What is tried, in order: `fromIni` first, then 9600 8N1, then the common rates at 8N1; each
// once. `only` (rates in bit/s, --baud) narrows it to those rates, any other given rate tried
// at 8N1 after them.
std::vector<LineSettings> SettingsToTry(const LineSettings& fromIni, const std::vector<int>& only);

// How long a try listens: the read frame and an answer on the wire at those settings, and
// `marginMs` for the sensor to turn round.
int ListenMs(const LineSettings& settings, int marginMs);

class Conversation;
// One try of find on a port open at `settings`: the read frame, and the address of the one
// sensor that answered it, if one did.
std::optional<char> ListenForSensor(Conversation& talk, const LineSettings& settings, int marginMs);

struct FindRequest {
    std::vector<std::string> ports;                          // devices, in order
    std::vector<std::pair<std::string, std::string>> failed; // a port named and its reason
    std::vector<LineSettings> tries;
    int marginMs = 150;
    bool all = false;      // every port to the end, not only until the first sensor
    bool writeIni = false; // the first sensor's port and settings into the settings file
    Print print = Print::kText;
    LineTrace* trace = nullptr;
};

// Gives the exit code: 0 a sensor found, 1 none, 2 no port could be tried, 74 the settings
// file could not be written. `fromIni`: the settings file's port, whose other settings a
// --write-ini keeps.
int Find(const FindRequest& request, TComPort& fromIni);

} // namespace tarvik::cli
