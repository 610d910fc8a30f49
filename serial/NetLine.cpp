#include "NetLine.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace tarvik::serial {

using netport::Agreement;
using netport::Kind;
using netport::Setting;

namespace {

using Clock = std::chrono::steady_clock;

const NetErrors& Errs() {
    return NetErrorNumbers();
}

netport::WireSettings OnTheWire(const LineSettings& s) {
    netport::WireSettings w;
    w.baud = static_cast<std::uint32_t>(s.baud);
    w.dataSize = static_cast<std::uint8_t>(s.dataBits == dbFive    ? 5
                                           : s.dataBits == dbSix   ? 6
                                           : s.dataBits == dbSeven ? 7
                                                                   : 8);
    switch (s.parity.Bits) {
    case prNone:
        w.parity = 1;
        break;
    case prOdd:
        w.parity = 2;
        break;
    case prEven:
        w.parity = 3;
        break;
    case prMark:
        w.parity = 4;
        break;
    case prSpace:
        w.parity = 5;
        break;
    }
    w.stopSize = s.stopBits == sbTwoStopBits ? 2 : s.stopBits == sbOne5StopBits ? 3 : 1;
    const bool hardware = s.flow.OutCTSFlow || s.flow.ControlRTS == rtsHandshake;
    const bool software = s.flow.XonXoffOut || s.flow.XonXoffIn;
    w.flow = hardware ? 3 : software ? 2 : 1;
    w.dtr = s.flow.ControlDTR != dtrDisable;
    w.rts = s.flow.ControlRTS == rtsEnable || s.flow.ControlRTS == rtsHandshake;
    return w;
}

const char* ParityWord(std::uint32_t v) {
    switch (v) {
    case 1:
        return "none";
    case 2:
        return "odd";
    case 3:
        return "even";
    case 4:
        return "mark";
    case 5:
        return "space";
    }
    return "unknown";
}

// The port's name under the other kind's scheme: the name to use instead.
std::string NameAs(netport::NetPort port, Kind kind) {
    port.kind = kind;
    return netport::NetPortName(port);
}

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

} // namespace

NetLine::NetLine(std::unique_ptr<TSocket> socket, NetLimits limits)
    : socket_(std::move(socket)), limits_(limits) {}

NetLine::~NetLine() {
    Release();
}

int NetLine::Fail(int error, std::string cause) {
    causeError_ = error;
    cause_ = std::move(cause);
    return error;
}

int NetLine::RoundTripMs() const {
    const long long trip = port_ && port_->kind == Kind::kSocket ? socket_->RoundTripMs() : tripMs_;
    return static_cast<int>(std::min<long long>(2 * trip, 60000));
}

void NetLine::TookRoundTrip(Clock::time_point since) {
    tripMs_ = std::max<long long>(
        tripMs_, std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - since).count());
}

bool NetLine::MayComeBack(int error) const {
    return error != Errs().mismatch && error != Errs().invalid;
}

bool NetLine::Gone(int error) const {
    return DeviceGone(error) || (error != 0 && error == keepaliveFailure_);
}

std::string NetLine::Cause(int error) const {
    return error != 0 && error == causeError_ ? cause_ : std::string();
}

std::string NetLine::TakeNote() {
    return std::exchange(note_, {});
}

void NetLine::Keep(std::string_view bytes) {
    const std::size_t room = limits_.keptMax - std::min(limits_.keptMax, kept_.size());
    kept_.append(bytes.substr(0, std::min(room, bytes.size())));
}

int NetLine::Drain() {
    if (!open_) return Errs().notOpen;
    if (failure_) return failure_;
    char buffer[4096];
    // A remote end that floods is read a bounded amount at a time: the caller's waits and
    // deadlines come round between two reads.
    for (std::size_t taken = 0; taken < limits_.keptMax; taken += sizeof buffer) {
        std::size_t got = 0;
        if (int err = socket_->Receive(buffer, sizeof buffer, &got)) {
            if (err == Errs().closedByPeer)
                Fail(err, "the device server closed the connection (it restarted, or it lets "
                          "another client have the port)");
            if (err == Errs().timedOut) {
                keepaliveFailure_ = err;
                Fail(err, "the device server stopped answering on the network (a cable, a "
                          "switch or the server's power)");
            }
            failure_ = err;
            return err;
        }
        if (got == 0) return 0;
        std::string_view in(buffer, got);
        if (port_->kind == Kind::kRfc2217) {
            std::string data, answer;
            session_.Feed(in, data, answer);
            Keep(data);
            if (!answer.empty())
                if (int err = socket_->Send(answer, limits_.negotiateMs)) {
                    failure_ = err;
                    return err;
                }
            continue;
        }
        if (!probed_) {
            // A Telnet server's first words are negotiation (IAC and a verb), which no sensor
            // says unasked: heard on a socket:// port, they would read as the line's bytes.
            probe_.append(in);
            if (probe_.size() < 2) continue;
            probed_ = true;
            const auto b0 = static_cast<unsigned char>(probe_[0]);
            const auto b1 = static_cast<unsigned char>(probe_[1]);
            if (b0 == netport::telnet::kIac && b1 >= netport::telnet::kSb &&
                b1 <= netport::telnet::kDont) {
                failure_ = Fail(Errs().mismatch, "this port speaks Telnet (RFC 2217): use " +
                                                     NameAs(*port_, Kind::kRfc2217));
                return failure_;
            }
            in = probe_;
            Keep(in);
            probe_.clear();
            continue;
        }
        Keep(in);
    }
    return 0;
}

template <class Done> bool NetLine::PumpUntil(int ms, Done done) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (Drain() != 0) return false;
        if (done()) return true;
        const int left = MsLeft(end);
        if (left <= 0) return false;
        const int r = socket_->Wait(left);
        if (r < 0) {
            failure_ = -r;
            return false;
        }
    }
}

int NetLine::Open(std::string_view name) {
    Release();
    causeError_ = 0;
    cause_.clear();
    std::string problem;
    port_ = netport::ParseNetPort(name, problem);
    if (!port_) return Fail(Errs().invalid, "the name is no network port: " + problem);
    // A server lets go of its line a moment after a client left, and until then closes a new
    // connection at once (ser2net does): a program that closes the port and opens it again,
    // as find does between two rates, is let in a moment later.
    const auto end = Clock::now() + std::chrono::milliseconds(limits_.negotiateMs);
    for (;;) {
        const int err = Attempt();
        if (err != Errs().closedByPeer || port_->kind != Kind::kRfc2217) return err;
        const int left = MsLeft(end);
        if (left == 0)
            return Fail(
                err,
                "the device server closed each connection at once for " +
                    std::to_string(limits_.negotiateMs) +
                    " ms: another client may hold the port, or the server cannot open its line");
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50)));
    }
}

int NetLine::Attempt() {
    std::string words;
    if (int err = socket_->Connect(port_->host, port_->port, limits_.connectMs, words)) {
        if (err == Errs().hostUnknown)
            return Fail(err, "the host " + port_->host + " is not known" +
                                 (words.empty() ? "" : " (" + words + ")"));
        if (err == Errs().refused)
            return Fail(err, "nothing listens on port " + std::to_string(port_->port) + " of " +
                                 port_->host + ": is the device server on, and is this its port?");
        return err;
    }
    open_ = true;
    tripMs_ = 0;
    session_ = netport::Session();
    kept_.clear();
    probe_.clear();
    probed_ = false;
    failure_ = 0;
    if (port_->kind == Kind::kSocket) return 0;

    const auto greeted = Clock::now();
    if (int err = socket_->Send(netport::Session::Greeting(), limits_.negotiateMs)) {
        // (a server that closed the connection at once fails the greeting's send: its close,
        // not the send, is what happened)
        if (Drain() == Errs().closedByPeer) err = Errs().closedByPeer;
        Release();
        return err;
    }
    // The COM-PORT-OPTION agreed or refused, and binary settled both ways, before the line's
    // first byte goes: an unsettled binary would send CR as CR NUL.
    const bool settled = PumpUntil(limits_.negotiateMs, [this] {
        return session_.ComPort() != Agreement::kAsked && !session_.Negotiating();
    });
    if (session_.HeardTelnet()) TookRoundTrip(greeted);
    const int failed = failure_;
    const std::string raw = NameAs(*port_, Kind::kSocket);
    if (failed) {
        Release();
        return failed;
    }
    if (session_.ComPort() == Agreement::kRefused) {
        Release();
        return Fail(Errs().mismatch,
                    "the server speaks Telnet but refuses RFC 2217's line settings: use " + raw +
                        " and set the line at the server");
    }
    if (!settled && session_.ComPort() != Agreement::kAgreed) {
        const bool heard = session_.HeardTelnet();
        Release();
        return Fail(Errs().mismatch,
                    heard ? "the server did not answer RFC 2217's COM-PORT-OPTION within " +
                                std::to_string(limits_.negotiateMs) + " ms"
                          : "the server does not speak RFC 2217: use " + raw);
    }
    return 0;
}

int NetLine::Configure(const LineSettings& s) {
    if (!open_) return Errs().notOpen;
    if (port_->kind == Kind::kSocket) return 0; // the server's to set
    if (s.baud <= 0) return Errs().invalid;
    const netport::WireSettings wanted = OnTheWire(s);
    if (int err = socket_->Send(session_.Ask(wanted, !controlsSilent_), limits_.settleMs))
        return err;
    // The settings must be the line's before the next frame goes: a frame at the old rate
    // reaches the sensor as garbage.
    const auto asked = Clock::now();
    const bool main = PumpUntil(limits_.settleMs, [this] { return !session_.AwaitingAny(false); });
    if (failure_) return failure_;
    if (main) TookRoundTrip(asked);
    if (!main)
        return Fail(Errs().timedOut,
                    "the device server did not acknowledge the line settings within " +
                        std::to_string(limits_.settleMs) + " ms");
    // A server that answers the controls answers them with the rest, sent in the same write: a
    // moment after them, not a round trip (waited for as long again as the rest took, and 5 ms,
    // not for the full bound).
    const auto took = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - asked).count();
    const int controlsMs =
        static_cast<int>(std::min<long long>(limits_.controlsMs, std::max<long long>(took, 0) + 5));
    if (!controlsSilent_ &&
        !PumpUntil(controlsMs, [this] { return !session_.AwaitingAny(true); })) {
        if (failure_) return failure_;
        controlsSilent_ = true;
        note_ = netport::NetPortName(*port_) +
                ": the device server does not answer flow control and modem line settings "
                "(a line without them); they are sent, not waited for";
    }
    const auto answered = [this](Setting x) { return session_.Answered(x).value_or(0); };
    if (!RateTaken(s.baud, answered(Setting::kBaud)))
        return Fail(Errs().invalid,
                    "the device server runs " + std::to_string(answered(Setting::kBaud)) +
                        " bit/s, not the " + std::to_string(wanted.baud) + " asked");
    if (answered(Setting::kDataSize) != wanted.dataSize)
        return Fail(Errs().invalid,
                    "the device server runs " + std::to_string(answered(Setting::kDataSize)) +
                        " data bits, not the " + std::to_string(wanted.dataSize) + " asked");
    if (answered(Setting::kParity) != wanted.parity)
        return Fail(Errs().invalid, std::string("the device server runs parity ") +
                                        ParityWord(answered(Setting::kParity)) + ", not the " +
                                        ParityWord(wanted.parity) + " asked");
    if (answered(Setting::kStopSize) != wanted.stopSize)
        return Fail(Errs().invalid, "the device server does not run the stop bits asked");
    return 0;
}

int NetLine::Purge() {
    if (!open_) return 0;
    // (gone, nothing is left to discard; else what came meanwhile goes too)
    const int drained = failure_ ? failure_ : Drain();
    kept_.clear();
    if (!drained && port_->kind == Kind::kRfc2217)
        socket_->Send(netport::Session::Purge(), limits_.settleMs);
    return 0;
}

void NetLine::Release() {
    socket_->StopWatch();
    socket_->Close();
    open_ = false;
    kept_.clear();
}

int NetLine::Read(char* buffer, std::size_t max, std::size_t* got) {
    *got = 0;
    const int err = Drain();
    if (kept_.empty()) return err;
    const std::size_t n = std::min(max, kept_.size());
    std::copy_n(kept_.data(), n, buffer);
    kept_.erase(0, n);
    *got = n;
    return 0;
}

int NetLine::Write(std::string_view bytes, int limitMs) {
    if (!open_) return Errs().notOpen;
    if (failure_) return failure_;
    const std::string wire =
        port_->kind == Kind::kRfc2217 ? session_.Encode(bytes) : std::string(bytes);
    if (int err = socket_->Send(wire, limitMs)) {
        failure_ = err;
        return err;
    }
    return 0;
}

int NetLine::Waiting(int* count) {
    const int err = Drain();
    *count = static_cast<int>(kept_.size());
    return kept_.empty() ? err : 0;
}

int NetLine::StartWatch() {
    return open_ ? socket_->StartWatch() : Errs().notOpen;
}

void NetLine::StopWatch() {
    socket_->StopWatch();
}

std::intptr_t NetLine::WaitHandle() const {
    return socket_->WaitHandle();
}

LineEvents NetLine::TakeEvents() {
    // (the watch's signal taken, so that it signals again only for bytes still to come; what
    // is kept counts, whether it came now or while negotiating)
    socket_->TakeSignal();
    LineEvents out;
    out.failure = Drain();
    out.readable = !kept_.empty();
    return out;
}

int NetLine::Wait(int ms) {
    if (!open_) return -Errs().notOpen;
    // Bytes kept while negotiating, or the failure, are events already.
    if (failure_ || !kept_.empty()) return 1;
    return socket_->Wait(ms);
}

} // namespace tarvik::serial
