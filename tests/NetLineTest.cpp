// The network line over a socket of the test's own: what it makes of a device server that lies,
// stays silent, refuses, or closes, with every limit short.
#include "NetLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace tarvik;
using namespace tarvik::serial;
using namespace std::string_literals;

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

const std::string kAgreed =
    Bytes({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 253, 44});

// A server's answer to one COM-PORT-OPTION command: nullopt for none.
using Policy = std::function<std::optional<std::string>(int command, const std::string& value)>;

// Every command acknowledged with the value asked, as ser2net on a real UART does.
std::optional<std::string> Honest(int, const std::string& value) {
    return value;
}

class FakeSocket : public TSocket {
  public:
    std::string greetingAnswer = kAgreed;
    Policy policy = Honest;
    int closesAtOnce = 0; // connections closed by the server right after they come
    bool refuse = false;
    std::string sent;
    int connects = 0;

    int Connect(const std::string&, std::uint16_t, int, std::string&) override {
        ++connects;
        if (refuse) return NetErrorNumbers().refused;
        open_ = true;
        peerClosed_ = connects <= closesAtOnce;
        return 0;
    }
    int Send(std::string_view bytes, int) override {
        sent += bytes;
        if (bytes.starts_with(Bytes({255, 251, 0}))) inbox_ += greetingAnswer;
        // each command the client asks, answered as the policy says
        for (std::size_t at = 0; (at = bytes.find(Bytes({255, 250, 44}), at)) != bytes.npos;) {
            const int command = static_cast<unsigned char>(bytes[at + 3]);
            std::string value;
            std::size_t i = at + 4;
            for (; i + 1 < bytes.size() && !(bytes[i] == '\xFF' && bytes[i + 1] == '\xF0'); ++i) {
                value += bytes[i];
                if (bytes[i] == '\xFF') ++i;
            }
            at = i;
            if (const auto answer = policy(command, value)) {
                std::string reply = Bytes({255, 250, 44, command + 100});
                for (char c : *answer)
                    reply += c == '\xFF' ? "\xFF\xFF"s : std::string(1, c);
                inbox_ += reply + Bytes({255, 240});
            }
        }
        return 0;
    }
    int Receive(char* buffer, std::size_t max, std::size_t* got) override {
        *got = std::min(max, inbox_.size());
        std::copy_n(inbox_.data(), *got, buffer);
        inbox_.erase(0, *got);
        if (*got == 0 && peerClosed_) return NetErrorNumbers().closedByPeer;
        return 0;
    }
    int Wait(int ms) override {
        if (!inbox_.empty() || peerClosed_) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        waitedMs += ms;
        return 0;
    }
    int StartWatch() override { return 0; }
    void StopWatch() override {}
    std::intptr_t WaitHandle() const override { return -1; }
    bool TakeSignal() override { return false; }
    void Close() override { open_ = false; }

    void Deliver(const std::string& bytes) { inbox_ += bytes; }
    int waitedMs = 0;

  private:
    std::string inbox_;
    bool open_ = false, peerClosed_ = false;
};

struct Line {
    FakeSocket* socket;
    NetLine line;
    explicit Line(std::unique_ptr<FakeSocket> s)
        : socket(s.get()), line(std::move(s), NetLimits{100, 100, 100, 50, 64 * 1024}) {}
};

std::unique_ptr<Line> OnFake(const std::function<void(FakeSocket&)>& setUp = {}) {
    auto socket = std::make_unique<FakeSocket>();
    if (setUp) setUp(*socket);
    return std::make_unique<Line>(std::move(socket));
}

LineSettings At(int baud) {
    LineSettings s;
    s.baud = baud;
    return s;
}

} // namespace

// A server that answers a setting otherwise than asked, or not at all, fails the settings with
// what it did; one that never answers the line's controls is waited for once, and told once.
TEST(NetLine, SettingsTheServerDoesNotTakeAreFailuresWithWhatItDid) {
    struct Case {
        const char* what;
        Policy policy;
        int error;
        std::string cause;
    } cases[] = {
        {"a rate of its own",
         [](int c, const std::string& v) -> std::optional<std::string> {
             return c == 1 ? Bytes({0, 0, 0x25, 0x80}) : v;
         },
         NetErrorNumbers().invalid, "the device server runs 9600 bit/s, not the 19200 asked"},
        {"parity of its own",
         [](int c, const std::string& v) -> std::optional<std::string> {
             return c == 3 ? std::string(1, '\x03') : v;
         },
         NetErrorNumbers().invalid, "the device server runs parity even, not the none asked"},
        {"no answer to the rate",
         [](int c, const std::string& v) -> std::optional<std::string> {
             if (c == 1) return std::nullopt;
             return v;
         },
         NetErrorNumbers().timedOut,
         "the device server did not acknowledge the line settings within 100 ms"},
        {"the controls unanswered",
         [](int c, const std::string& v) -> std::optional<std::string> {
             if (c == 5) return std::nullopt;
             return v;
         },
         0, ""},
        {"everything answered", Honest, 0, ""},
    };
    for (const Case& c : cases) {
        auto l = OnFake([&](FakeSocket& s) { s.policy = c.policy; });
        ASSERT_EQ(l->line.Open("rfc2217://server:4001"), 0) << c.what;
        const int err = l->line.Configure(At(19200));
        EXPECT_EQ(err, c.error) << c.what;
        EXPECT_EQ(l->line.Cause(err), c.cause) << c.what;
        const std::string note = l->line.TakeNote();
        const bool silent = std::string(c.what) == "the controls unanswered";
        EXPECT_EQ(note.find("does not answer flow control") != std::string::npos, silent)
            << c.what << ": " << note;
        if (!silent) continue;
        // told once; the next settings are not waited for on their controls
        const int waited = l->socket->waitedMs;
        EXPECT_EQ(l->line.Configure(At(9600)), 0);
        EXPECT_EQ(l->line.TakeNote(), "");
        EXPECT_EQ(l->socket->waitedMs, waited) << "waited again for what never comes";
    }
}

// The greeting answered otherwise than RFC 2217 asks: each is named with the port to use.
TEST(NetLine, AServerOfAnotherKindIsNamed) {
    struct Case {
        const char* what;
        std::function<void(FakeSocket&)> setUp;
        std::string port;
        std::string cause;
    } cases[] = {
        {"silent", [](FakeSocket& s) { s.greetingAnswer = ""; }, "rfc2217://h:7",
         "the server does not speak RFC 2217: use socket://h:7"},
        {"COM-PORT refused",
         [](FakeSocket& s) {
             s.greetingAnswer = Bytes({255, 254, 44});
         },
         "rfc2217://h:7", "refuses RFC 2217's line settings: use socket://h:7"},
        {"Telnet without an answer to COM-PORT",
         [](FakeSocket& s) {
             s.greetingAnswer = Bytes({255, 251, 0});
         },
         "rfc2217://h:7", "did not answer RFC 2217's COM-PORT-OPTION within 100 ms"},
        {"busy for good", [](FakeSocket& s) { s.closesAtOnce = 1000; }, "rfc2217://h:7",
         "closed each connection at once for 100 ms"},
        {"nobody there", [](FakeSocket& s) { s.refuse = true; }, "rfc2217://h:7",
         "nothing listens on port 7 of h"},
        {"a name that is no port", {}, "rfc2217://h", "no port number after the host"},
    };
    for (const Case& c : cases) {
        auto l = OnFake(c.setUp);
        const int err = l->line.Open(c.port);
        EXPECT_NE(err, 0) << c.what;
        EXPECT_NE(l->line.Cause(err).find(c.cause), std::string::npos)
            << c.what << ": " << l->line.Cause(err);
    }
    // busy for a moment only: let in on a later try
    auto l = OnFake([](FakeSocket& s) { s.closesAtOnce = 1; });
    EXPECT_EQ(l->line.Open("rfc2217://h:7"), 0);
    EXPECT_EQ(l->socket->connects, 2);
    // a Telnet server's greeting heard on a raw port
    auto raw = OnFake();
    ASSERT_EQ(raw->line.Open("socket://h:7"), 0);
    raw->socket->Deliver(Bytes({255, 253, 1}) + "!adr5\r");
    int waiting = 0;
    const int err = raw->line.Waiting(&waiting);
    EXPECT_EQ(err, NetErrorNumbers().mismatch);
    EXPECT_EQ(raw->line.Cause(err), "this port speaks Telnet (RFC 2217): use rfc2217://h:7");
}

// The line's bytes go out with IAC doubled, in one write; what comes back is the line's with the
// server's IAC doubling undone; a server gone leaves what it sent first to be read.
TEST(NetLine, TheLinesBytesPassWholeBothWays) {
    auto l = OnFake();
    ASSERT_EQ(l->line.Open("rfc2217://h:7"), 0);
    ASSERT_EQ(l->line.Configure(At(9600)), 0);
    l->socket->sent.clear();
    EXPECT_EQ(l->line.Write("!SetAddress\xFF\r", 100), 0);
    EXPECT_EQ(l->socket->sent, "!SetAddress\xFF\xFF\r");
    l->socket->Deliver("!adr\xFF\xFF\r");
    char buffer[16];
    std::size_t got = 0;
    EXPECT_EQ(l->line.Read(buffer, sizeof buffer, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "!adr\xFF\r");
}
