#pragma once
// tarvik-cli provision: the station (provision/) on this PC's serial port, log file and clock,
// telling the technician or a script what becomes of each sensor.

#include "ComPort.h"
#include "EnumComPorts.h"
#include "Output.h"
#include "World.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvik::cli {

class LineTrace;
class Conversation;

// The station's two exchanges on the line: a poll (the read frame, listened to for `pollMs`),
// judged as one sensor, none, or more than one (or noise); and a write with its read-back,
// listened to on for a second sensor's answers, judged verified, failed, doubled or unknown.
provision::Heard PollLine(Conversation& talk, int pollMs);
provision::WriteHeard WriteAndReadBack(Conversation& talk, char address, int timeoutMs, int pollMs);

// A sensor is looked for, and watched for leaving, a frame this often. Every poll listens for
// its whole time, so that a second answer is heard too.
inline constexpr int kPollMs = 300;

struct ProvisionRequest {
    std::string addresses; // as typed: "1-9", "A-F,X" (UTF-8)
    std::string log;       // the CSV log; empty: none
    int timeoutMs = 1000;  // for the write and the read-back
    int pollMs = kPollMs;
    // The adapter named by what it is (--port usb:...): followed to whatever name it comes back
    // under when it was pulled out.
    std::optional<UsbSelector> adapter;
    std::string portListRoot = kPortListRoot;
    Print print = Print::kText;
    LineTrace* trace = nullptr; // --trace
    bool units = false;         // --units: each unit's serial number read before its sensor
    std::string station;        // --station, else this PC's name
    // --on-verified: run after each unit verified, with the event on its standard input
    std::vector<std::string> onVerified;
    int onVerifiedLimitMs = 30000;
    bool goOnAfterFailure = false; // --on-verified-failure go-on: no wait for Enter
};

// The addresses a list names, as Windows-1251 bytes in order; nullopt with `problem` set when
// the list is not one (an unknown character, a range backwards, an address twice, one that
// cannot be read back).
std::optional<std::string> AddressList(const std::string& typed, std::string& problem);

// Why an address is refused that a sensor could not be told and read back unambiguously.
std::string UnreadableAddress(char address);

// Runs provisioning on the port as configured; gives the exit code.
int Provision(const ProvisionRequest& request, TComPort& port);

// provision --release C: frees an address in doubt in the log by hand (see
// provision::ReleaseAddress); gives the exit code.
int ProvisionRelease(const std::string& typed, const std::string& log, Print print);

} // namespace tarvik::cli
