#pragma once
// The narrow interface between the serial component's network line and the system's sockets:
// one TCP connection to a device server, its bytes sent whole and taken without waiting, and
// watched as a line is. Each platform has one implementation (posix/, win32/); MakeSocket gives
// it.
//
// Every operation gives 0 or the system's error number of the call that failed.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvik::serial {

class TSocket {
  public:
    virtual ~TSocket() = default;

    // Connects to the host's port within `limitMs`, with Nagle's delay off (a frame leaves as
    // one segment, at once). A host that cannot be looked up gives HostUnknown()'s number, and
    // the resolver's words in `words`.
    virtual int Connect(const std::string& host, std::uint16_t port, int limitMs,
                        std::string& words) = 0;
    // Hands all bytes to the system in one call where it takes them so; fails when it has not
    // taken them within `limitMs` (0: no limit).
    virtual int Send(std::string_view bytes, int limitMs) = 0;
    // Takes up to `max` bytes already come, without waiting; *got is 0 when none wait. The far
    // end's close reads as ClosedByPeer()'s number.
    virtual int Receive(char* buffer, std::size_t max, std::size_t* got) = 0;
    // Waits up to `ms` for bytes (or the far end's close): 1 when they are there, 0 when the
    // time ran out, minus the system's error number on failure.
    virtual int Wait(int ms) = 0;
    // What an event loop waits on, from StartWatch to StopWatch: it signals when bytes came
    // after the last Receive that took all there were.
    virtual int StartWatch() = 0;
    virtual void StopWatch() = 0;
    virtual std::intptr_t WaitHandle() const = 0;
    // Takes the watch's signal without waiting: true when it had signalled.
    virtual bool TakeSignal() = 0;
    // The system's estimate of the connection's round trip, in whole milliseconds rounded up; 0
    // where the system gives none.
    virtual int RoundTripMs() const { return 0; }
    // Lets go of the connection; never fails.
    virtual void Close() = 0;
};

std::unique_ptr<TSocket> MakeSocket();

// The platform's error numbers for what the network line finds itself, so that each is told in
// the system's own words.
struct NetErrors {
    int hostUnknown;  // the resolver does not know the host
    int closedByPeer; // the far end closed the connection
    int mismatch;     // the server speaks another protocol than the port's name says
    int refused;      // nothing listens on that port
    int timedOut;     // no answer within the bound
    int invalid;      // a name or a setting that cannot be
    int notOpen;      // the line is not open
};
const NetErrors& NetErrorNumbers();

} // namespace tarvik::serial
