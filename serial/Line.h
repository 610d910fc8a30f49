#pragma once
// The narrow interface between the serial-port component and the system's serial functions: one
// device, opened exclusively, configured, read without waiting, written with a time limit, and
// watched for line events. Each platform has one implementation (posix/, win32/), a port on a
// device server another (NetLine.h); MakeLine gives the one a port's name calls for.
//
// Every operation gives 0 or the system's error number of the call that failed.

#include "ComTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::serial {

bool DeviceGone(int error);

// Whether a line asked for `asked` bit/s and reading back `running` (from its driver, or from a
// device server's answer) runs at the rate asked for.
bool RateTaken(int asked, std::uint32_t running);

struct LineSettings {
    int baud = 9600;
    TDataBits dataBits = dbEight;
    TStopBits stopBits = sbOneStopBit;
    TComParity parity;
    TComFlowControl flow;
    bool discardNull = false;
    unsigned char eventChar = 0;
    int inputSize = 1024; // the input flow-control limits are a quarter of it
};

struct LineEvents {
    bool readable = false;
    // The system's error number when the device went away or reports an error condition.
    int failure = 0;
};

class TLine {
  public:
    virtual ~TLine() = default;

    // Only a serial device is opened, and only if nobody else holds it.
    virtual int Open(std::string_view port) = 0;
    // The three configuration steps, in the order they are applied: the queue sizes, the line,
    // the time limits (of which the write limit binds Write).
    virtual int SetQueues(int inputSize, int outputSize) = 0;
    virtual int Configure(const LineSettings& settings) = 0;
    virtual int SetTimeouts(const TComTimeouts& timeouts) = 0;
    // Reads the modem lines once; a device without them is not a failure.
    virtual int ModemStatus() = 0;
    // Discards what is queued in both directions; a device that went away has nothing left.
    virtual int Purge() = 0;
    // Leaves the device as it was found and releases it; never fails.
    virtual void Release() = 0;

    // Takes up to `max` bytes already waiting, without waiting; *got is 0 when none wait.
    virtual int Read(char* buffer, std::size_t max, std::size_t* got) = 0;
    // Hands all bytes to the device; fails when it has not taken them within `limitMs`
    // (0: no limit).
    virtual int Write(std::string_view bytes, int limitMs) = 0;
    virtual int Waiting(int* count) = 0;

    // Line events are watched from StartWatch to StopWatch. WaitHandle is what an event loop
    // waits on (a descriptor or a handle, -1 when there is none); it signals when events are
    // pending, and bytes already announced are not announced again until more arrive.
    virtual int StartWatch() = 0;
    virtual void StopWatch() = 0;
    virtual std::intptr_t WaitHandle() const = 0;
    // Takes the pending events without waiting.
    virtual LineEvents TakeEvents() = 0;
    // Waits up to `ms` for pending events, for a caller without an event loop: gives 1 when
    // events are pending, 0 when the time ran out, or minus the system's error number.
    virtual int Wait(int ms) = 0;

    // How long a frame and its answer spend on the way besides the line's own time (a device
    // server's network, doubled for its jitter), for the waits of a conversation; 0 for a
    // line of this PC.
    virtual int RoundTripMs() const { return 0; }
    // Whether the error says the line went away (the device pulled, the connection dead),
    // rather than that it refused or took too long.
    virtual bool Gone(int error) const { return DeviceGone(error); }
    // Whether a line let go of after this failure may be opened again and go on (an adapter
    // plugged back, a server restarted), rather than fail the same way for good (a server of
    // the wrong kind behind the name).
    virtual bool MayComeBack(int) const { return true; }
    // The line's own words for a failure it gave, where the system's number alone does not
    // tell the cause (a server of the wrong kind, a host not known); empty elsewhere.
    virtual std::string Cause(int) const { return {}; }
    // What the line found worth telling once that is no failure (settings a server keeps to
    // itself); empty when nothing is new.
    virtual std::string TakeNote() { return {}; }
};

// The line for a port name: a network line for "rfc2217://" and "socket://" names, the
// platform's serial device for every other; chosen at each Open.
std::unique_ptr<TLine> MakeLine();
// The platform's serial device alone.
std::unique_ptr<TLine> MakeDeviceLine();

// Whether the system's error number says the device went away (pulled out, hung up), rather
// than that it refused or took too long.
bool DeviceGone(int error);

} // namespace tarvik::serial
