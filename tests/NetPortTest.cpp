#include "PortName.h"
#include "Telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvik::netport;
using namespace std::string_literals;

namespace {

std::string Iac(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

// The server's side of a greeting as ser2net answers it: binary both ways, no go-ahead, and
// the COM-PORT-OPTION agreed.
const std::string kAgreed = Iac({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 253, 44});

struct Fed {
    std::string data, answer;
};

Fed FeedInPieces(Session& s, const std::string& in, std::size_t piece) {
    Fed out;
    for (std::size_t at = 0; at < in.size(); at += piece)
        s.Feed(std::string_view(in).substr(at, piece), out.data, out.answer);
    return out;
}

} // namespace

TEST(NetPortName, NamesAsPeopleWriteThem) {
    struct Case {
        std::string text;
        bool ok;
        Kind kind;
        std::string host;
        int port;
    };
    const std::vector<Case> cases = {
        {"rfc2217://127.0.0.1:2001", true, Kind::kRfc2217, "127.0.0.1", 2001},
        {"RFC2217://nport-5110.plant:4001", true, Kind::kRfc2217, "nport-5110.plant", 4001},
        {"socket://[::1]:65535", true, Kind::kSocket, "::1", 65535},
        {"socket://host:1", true, Kind::kSocket, "host", 1},
        {"rfc2217://host", false, {}, {}, 0},
        {"rfc2217://host:", false, {}, {}, 0},
        {"rfc2217://host:0", false, {}, {}, 0},
        {"rfc2217://host:65536", false, {}, {}, 0},
        {"rfc2217://host:99999999999999999999", false, {}, {}, 0},
        {"rfc2217://:2001", false, {}, {}, 0},
        {"rfc2217://::1:2001", false, {}, {}, 0},
        {"rfc2217://[::1:2001", false, {}, {}, 0},
        {"rfc2217://[]:2001", false, {}, {}, 0},
        {"rfc2217://host:2001?ign_set_control", false, {}, {}, 0},
        {"rfc2217://host:2001/", false, {}, {}, 0},
        {"rfc2217://ho st:2001", false, {}, {}, 0},
        {"rfc2217://user@host:2001", false, {}, {}, 0},
        {"rfc2217://host:+2001", false, {}, {}, 0},
        {"rfc2217://host: 2001", false, {}, {}, 0},
        {"socket://host:2001\n", false, {}, {}, 0},
        {"rfc2217:/host:2001", false, {}, {}, 0},
        {"Socket:host:2001", false, {}, {}, 0},
        {"/dev/ttyUSB0", false, {}, {}, 0},
    };
    for (const Case& c : cases) {
        std::string problem;
        const auto port = ParseNetPort(c.text, problem);
        EXPECT_EQ(port.has_value(), c.ok) << c.text << ": " << problem;
        if (!port) {
            EXPECT_FALSE(problem.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(port->kind, c.kind) << c.text;
        EXPECT_EQ(port->host, c.host) << c.text;
        EXPECT_EQ(port->port, c.port) << c.text;
    }
    EXPECT_TRUE(IsNetworkPort("Socket://"));
    EXPECT_TRUE(IsNetworkPort("rfc2217:/host:1")) << "written wrong, still no device";
    EXPECT_FALSE(IsNetworkPort("rfc2217"));
    EXPECT_FALSE(IsNetworkPort("COM1"));
    std::string problem;
    EXPECT_EQ(NetPortName(*ParseNetPort("RFC2217://[::1]:7", problem)), "rfc2217://[::1]:7");
}

// The session reads the same whatever the cut of the stream into pieces: every negotiation,
// the settings' answers, data with IAC doubled, and a subnegotiation with an IAC inside.
TEST(Telnet, AStreamReadsTheSameInEveryCut) {
    const std::string stream = kAgreed + "!adr" + Iac({255, 255}) + "\r" +
                               Iac({255, 250, 44, 101, 0, 0, 0x4B, 0, 255, 240}) +
                               Iac({255, 250, 44, 102, 8, 255, 240}) + "x" + Iac({255, 241}) + "y";
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        Session s;
        s.Ask(WireSettings{19200, 8, 1, 1, 1, true, true}, false);
        const Fed f = FeedInPieces(s, stream, piece);
        EXPECT_EQ(f.data, "!adr\xFF\rxy") << piece;
        EXPECT_EQ(f.answer, "") << piece << ": everything asked was agreed, nothing to answer";
        EXPECT_EQ(s.ComPort(), Agreement::kAgreed);
        EXPECT_FALSE(s.Negotiating());
        EXPECT_EQ(s.Answered(Setting::kBaud), 19200u) << piece;
        EXPECT_EQ(s.Answered(Setting::kDataSize), 8u) << piece;
        EXPECT_TRUE(s.Awaiting(Setting::kParity)) << piece;
    }
}

TEST(Telnet, TheLinesBytesGoOutWithIacDoubledAndCrKeptWhole) {
    Session s;
    std::string data, answer;
    // before binary is agreed a CR travels as CR NUL, and a NUL after a CR heard is the wire's
    EXPECT_EQ(s.Encode("!SetAddress\xFF\r"), "!SetAddress\xFF\xFF\r\0"s);
    s.Feed("\r\0!"s, data, answer);
    EXPECT_EQ(data, "\r!");
    s.Feed(kAgreed, data, answer);
    EXPECT_EQ(s.Encode("!SetAddress\xFF\r"), "!SetAddress\xFF\xFF\r");
    data.clear();
    s.Feed("\r\0"s, data, answer);
    EXPECT_EQ(data, "\r\0"s) << "binary: a NUL is the line's";
    // the settings go out with an IAC in a value doubled
    const std::string asked = s.Ask(WireSettings{0xFF00, 8, 1, 1, 1, true, true}, true);
    EXPECT_EQ(asked.substr(0, 11), Iac({255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240}));
    EXPECT_TRUE(s.AwaitingAny(true));
}

// What a server offers that we do not do is refused once; what we asked and it refuses is
// known as refused; the server's echo is never taken; a flood of offers gets one answer.
TEST(Telnet, RefusalsAreAnsweredOnceAndKnown) {
    Session s;
    std::string data, answer;
    std::string flood;
    for (int i = 0; i < 1000; ++i)
        flood += Iac({255, 251, 1, 255, 253, 24});
    s.Feed(flood, data, answer);
    EXPECT_EQ(answer, Iac({255, 254, 1, 255, 252, 24}));
    EXPECT_EQ(data, "");
    answer.clear();
    s.Feed(Iac({255, 254, 44}), data, answer);
    EXPECT_EQ(s.ComPort(), Agreement::kRefused);
    EXPECT_EQ(answer, "") << "a refusal of what we asked needs no answer";
    // agreed, then taken back: acknowledged with WONT
    Session t;
    t.Feed(kAgreed + Iac({255, 254, 0}), data, answer = "");
    EXPECT_EQ(answer, Iac({255, 252, 0}));
    EXPECT_FALSE(t.BinaryToServer());
    EXPECT_TRUE(t.BinaryFromServer());
    EXPECT_TRUE(t.HeardTelnet());
    EXPECT_FALSE(Session().HeardTelnet());
}

// A subnegotiation without end costs nothing kept, and the line's bytes after it are the
// line's; an answer of the wrong size answers nothing.
TEST(Telnet, AnEndlessOrMalformedSubnegotiationTakesNothing) {
    Session s;
    s.Ask(WireSettings{}, false);
    std::string data, answer;
    s.Feed(Iac({255, 250, 44, 101}) + std::string(1 << 20, 'z') + Iac({255, 240}) + "ok", data,
           answer);
    EXPECT_EQ(data, "ok");
    EXPECT_TRUE(s.Awaiting(Setting::kBaud));
    s.Feed(Iac({255, 250, 44, 101, 0, 37, 128, 255, 240}), data, answer);
    EXPECT_TRUE(s.Awaiting(Setting::kBaud)) << "three bytes are no rate";
    // a command inside a subnegotiation ends it; the command counts
    s.Feed(Iac({255, 250, 44, 102, 255, 253, 44}), data, answer);
    EXPECT_EQ(s.ComPort(), Agreement::kAgreed);
}
