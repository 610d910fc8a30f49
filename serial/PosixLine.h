#pragma once
// The POSIX engine under the serial-port component: one terminal device, opened exclusively,
// configured raw, read without waiting, written with a time limit, and watched for line events
// through an epoll descriptor that an event loop can wait on. Standard library and POSIX only;
// a Windows engine would sit beside this file with the same interface.
//
// Every operation gives 0 or the errno of the call that failed.

#include "ComTypes.h"
#include "Termios2.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::serial {

// The device a port name stands for: "/..." as it stands, "COMn" (n >= 1, any case) the n-th
// standard port /dev/ttyS(n-1), so settings files from Windows keep working, anything else a
// device under /dev. nullopt for a name that can name no device (empty, or holding a NUL).
std::optional<std::string> DevicePathFor(std::string_view port);

// Whether a line asked for `asked` bit/s and reading back `running` runs at the rate asked for.
bool RateTaken(int asked, std::uint32_t running);

struct LineSettings {
    int baud = 9600;
    TDataBits dataBits = dbEight;
    TStopBits stopBits = sbOneStopBit;
    TComParity parity;
    TComFlowControl flow;
};

struct LineEvents {
    bool readable = false;
    bool hangUp = false; // the device went away, or reports an error condition
};

class PosixLine {
  public:
    PosixLine() = default;
    ~PosixLine();
    PosixLine(const PosixLine&) = delete;
    PosixLine& operator=(const PosixLine&) = delete;

    // Only a terminal is opened, and only if nobody else holds it.
    int Open(std::string_view port);
    int Configure(const LineSettings& settings);
    // Reads the modem lines once; a device without them is not a failure.
    int ModemStatus();
    // Discards what is queued in both directions.
    int Purge();
    // Restores the terminal as it was found and releases it; never fails.
    void Release();

    // Takes up to `max` bytes already waiting, without waiting. *got is 0 when none wait. A
    // hung-up device reads as EIO.
    int Read(char* buffer, std::size_t max, std::size_t* got);
    // Hands all bytes to the device; fails with ETIMEDOUT when it has not taken them all within
    // `limitMs` (0: no limit).
    int Write(std::string_view bytes, int limitMs);
    int Waiting(int* count);

    // An epoll descriptor that is readable when line events are pending; edge-triggered, so
    // bytes already announced are not announced again until more arrive.
    int WatchFd() const { return epoll_; }
    int StartWatch();
    void StopWatch();
    // Takes the pending events without waiting.
    LineEvents TakeEvents();

  private:
    int fd_ = -1;
    int epoll_ = -1;
    bool haveSaved_ = false;
    KernelTermios saved_{}; // the terminal's own settings, restored on release
};

} // namespace tarvik::serial
