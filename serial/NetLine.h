#pragma once
// The line to a sensor behind a device server: "rfc2217://HOST:PORT", Telnet with RFC 2217's
// COM-PORT-OPTION, whose line settings are sent and acknowledged before the first frame; or
// "socket://HOST:PORT", the line's bytes alone. The session's logic is netport's; this puts it
// on a TSocket, with every wait bounded.

#include "Line.h"
#include "PortName.h"
#include "Socket.h"
#include "Telnet.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarvik::serial {

struct NetLimits {
    int connectMs = 3000;
    // the server's answer to the greeting, and to the line settings
    int negotiateMs = 2000;
    int settleMs = 2000;
    // what a server that answers the other settings is given at most for the SET-CONTROL ones
    // (as long again as the others took, and 5 ms), before they are taken as never answered:
    // a pseudo-terminal behind ser2net has no such controls
    int controlsMs = 300;
    // the line's bytes kept between reads: as much as a terminal's queue, and more is dropped
    // as an overrun UART drops it
    std::size_t keptMax = 64 * 1024;
};

class NetLine : public TLine {
  public:
    explicit NetLine(std::unique_ptr<TSocket> socket, NetLimits limits = {});
    ~NetLine() override;

    int Open(std::string_view port) override;
    int SetQueues(int, int) override { return 0; }
    int Configure(const LineSettings& settings) override;
    int SetTimeouts(const TComTimeouts&) override { return 0; }
    int ModemStatus() override { return 0; }
    int Purge() override;
    void Release() override;
    int Read(char* buffer, std::size_t max, std::size_t* got) override;
    int Write(std::string_view bytes, int limitMs) override;
    int Waiting(int* count) override;
    int StartWatch() override;
    void StopWatch() override;
    std::intptr_t WaitHandle() const override;
    LineEvents TakeEvents() override;
    int Wait(int ms) override;
    // The longest round trip seen (the greeting's answer, the settings' acknowledgement; the
    // system's estimate for a raw port), doubled.
    int RoundTripMs() const override;
    // A connection that the system timed out (its keepalive unanswered: a cable or the
    // server's power) is gone too.
    bool Gone(int error) const override;
    // Not after a server of the wrong kind, or a name that is no port.
    bool MayComeBack(int error) const override;
    std::string Cause(int error) const override;
    std::string TakeNote() override;

  private:
    // One connection and, for RFC 2217, its negotiation.
    int Attempt();
    // Takes every byte the server has sent, answering its negotiation; 0 or the failure.
    int Drain();
    int Fail(int error, std::string cause);
    // Drains until `done` or `ms` ran out; false when the time ran out.
    template <class Done> bool PumpUntil(int ms, Done done);
    void Keep(std::string_view bytes);
    void TookRoundTrip(std::chrono::steady_clock::time_point since);

    std::unique_ptr<TSocket> socket_;
    NetLimits limits_;
    std::optional<netport::NetPort> port_;
    bool open_ = false;
    netport::Session session_;
    std::string kept_;  // the line's bytes taken from the socket, not yet read
    std::string probe_; // the first bytes of a socket:// port, until they tell whether Telnet
    bool probed_ = false;
    int failure_ = 0; // the failure found while draining, told once the kept bytes are read
    int keepaliveFailure_ = 0;
    long long tripMs_ = 0; // the longest round trip seen on this connection
    int causeError_ = 0;
    std::string cause_;
    std::string note_;
    bool controlsSilent_ = false; // the server never answered SET-CONTROL: not waited for again
};

} // namespace tarvik::serial
