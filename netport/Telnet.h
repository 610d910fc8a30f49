#pragma once
// The client's side of a Telnet session with RFC 2217's COM-PORT-OPTION, as pure logic over
// bytes: what to send on connecting, what the server's bytes hold (the line's data, and the
// negotiation and settings answers taken out of them), the line's bytes made ready to send
// (IAC doubled; CR as CR NUL while the server has not agreed to binary), and the line settings
// asked for and which of them the server has acknowledged. Nothing here reads a clock or a
// socket: the network line does, and asks this where the session stands.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::netport {

namespace telnet {
inline constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                               kSb = 250, kSe = 240;
inline constexpr unsigned char kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION's commands, client to server; the server answers each with the command + 100.
inline constexpr unsigned char kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                               kSetControl = 5, kPurgeData = 12;
inline constexpr unsigned char kServerOffset = 100;
} // namespace telnet

// The settings RFC 2217 carries, in its own values: parity 1 none, 2 odd, 3 even, 4 mark,
// 5 space; stop size 1 one, 2 two, 3 one and a half; flow 1 none, 2 XON/XOFF, 3 hardware.
struct WireSettings {
    std::uint32_t baud = 9600;
    std::uint8_t dataSize = 8;
    std::uint8_t parity = 1;
    std::uint8_t stopSize = 1;
    std::uint8_t flow = 1;
    bool dtr = true;
    bool rts = true;
};

// Each setting as it is acknowledged on its own. The three SET-CONTROL ones are answered by
// some servers only where the line has such a control (not on a pseudo-terminal).
enum class Setting { kBaud, kDataSize, kParity, kStopSize, kFlow, kDtr, kRts };
inline constexpr int kSettings = 7;
bool IsControl(Setting s);

// Where the server stands on the COM-PORT-OPTION.
enum class Agreement { kAsked, kAgreed, kRefused };

class Session {
  public:
    // What the client says on connecting: it will send binary and the COM-PORT-OPTION, and asks
    // the server for binary and for no go-ahead.
    static std::string Greeting();

    // Takes the server's bytes: the line's data are appended to `data`, what the session
    // answers (negotiation) to `answer`. Any cut of the stream into pieces gives the same.
    void Feed(std::string_view in, std::string& data, std::string& answer);

    // The line's bytes as they go on the wire.
    std::string Encode(std::string_view bytes) const;
    // The settings asked for, as subnegotiations; each is awaited from now on until the
    // server's answer comes (a SET-CONTROL one only when `controls`).
    std::string Ask(const WireSettings& wanted, bool controls);
    // The server's queues of the line emptied, both ways (not awaited).
    static std::string Purge();

    Agreement ComPort() const { return comPort_; }
    // Whether the server has said anything in Telnet (a command after IAC) yet.
    bool HeardTelnet() const { return heardTelnet_; }
    // Whether an option we asked for (binary both ways, no go-ahead, COM-PORT) is unanswered.
    bool Negotiating() const;
    // Whether the server sends binary, and agreed to take it.
    bool BinaryFromServer() const { return him_[telnet::kBinary] == kYes; }
    bool BinaryToServer() const { return us_[telnet::kBinary] == kYes; }
    // Whether an asked setting has not been answered yet.
    bool Awaiting(Setting s) const { return awaiting_[static_cast<int>(s)]; }
    bool AwaitingAny(bool controls) const;
    // What the server answered for a setting (the rate it runs, the size it took …) since it
    // was last asked; nullopt before its answer.
    std::optional<std::uint32_t> Answered(Setting s) const { return answered_[Index(s)]; }
    // What was asked, for judging the answers against.
    const WireSettings& Asked() const { return asked_; }

  private:
    static constexpr std::size_t Index(Setting s) { return static_cast<std::size_t>(s); }
    // RFC 1143's states of an option on one side, without its queue: we never change our mind
    // while a question is open.
    enum Q : unsigned char { kNo, kYes, kWantYes, kWantNo };
    // Where the byte stream stands between two bytes.
    enum class At : unsigned char { kData, kCr, kIac, kVerb, kSub, kSubIac };

    void Step(unsigned char byte, std::string& data, std::string& answer);
    void Negotiate(unsigned char verb, unsigned char option, std::string& answer);
    void Subnegotiation();

    At at_ = At::kData;
    unsigned char verb_ = 0;
    std::string sub_; // a subnegotiation's bytes so far, bounded
    bool subTooLong_ = false;
    bool heardTelnet_ = false;
    Agreement comPort_ = Agreement::kAsked;
    // us_: what we do (WILL/WONT); him_: what the server does (DO/DONT asks it).
    std::array<Q, 256> us_ = InitialUs();
    std::array<Q, 256> him_ = InitialHim();
    // An option refused once is not refused again: a server repeating itself gets no flood.
    std::array<bool, 256> refusedUs_{}, refusedHim_{};
    WireSettings asked_;
    std::array<bool, kSettings> awaiting_{};
    std::array<std::optional<std::uint32_t>, kSettings> answered_{};

    static std::array<Q, 256> InitialUs();
    static std::array<Q, 256> InitialHim();
};

} // namespace tarvik::netport
