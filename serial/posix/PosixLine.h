#pragma once
// The POSIX engine under the serial-port component: one terminal device, opened exclusively,
// configured raw, read without waiting, written with a time limit, and watched for line events
// through an epoll descriptor that an event loop can wait on. Standard library and POSIX only.

#include "EnumComPorts.h"
#include "Line.h"
#include "Termios2.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::serial {

class PosixLine : public TLine {
  public:
    PosixLine() = default;
    ~PosixLine() override;
    PosixLine(const PosixLine&) = delete;
    PosixLine& operator=(const PosixLine&) = delete;

    // Only a terminal is opened, and only if nobody else holds it.
    int Open(std::string_view port) override;
    // A terminal's queues are its driver's own, and the write limit is held by Write: neither
    // has anything to refuse here.
    int SetQueues(int, int) override { return 0; }
    int Configure(const LineSettings& settings) override;
    int SetTimeouts(const TComTimeouts&) override { return 0; }
    // Reads the modem lines once; a device without them is not a failure.
    int ModemStatus() override;
    // Discards what is queued in both directions.
    int Purge() override;
    // Restores the terminal as it was found and releases it; never fails.
    void Release() override;

    // Takes up to `max` bytes already waiting, without waiting. *got is 0 when none wait. A
    // hung-up device reads as EIO.
    int Read(char* buffer, std::size_t max, std::size_t* got) override;
    // Hands all bytes to the device; fails with ETIMEDOUT when it has not taken them all within
    // `limitMs` (0: no limit).
    int Write(std::string_view bytes, int limitMs) override;
    int Waiting(int* count) override;

    // An epoll descriptor that is readable when line events are pending; edge-triggered, so
    // bytes already announced are not announced again until more arrive.
    std::intptr_t WaitHandle() const override { return epoll_; }
    int Wait(int ms) override;
    int StartWatch() override;
    void StopWatch() override;
    // Takes the pending events without waiting.
    LineEvents TakeEvents() override;

  private:
    int fd_ = -1;
    int epoll_ = -1;
    bool haveSaved_ = false;
    KernelTermios saved_{}; // the terminal's own settings, restored on release
};

} // namespace tarvik::serial
