/*
 * Turns a Telnet byte stream into line data and back, and tracks which options and COM-PORT
 * settings the server has agreed to. Feed hands each byte to Step, a state machine whose place is
 * kept in at_, so it appends plain data to one string while Negotiate appends replies to the
 * other. A finished subnegotiation goes to Subnegotiation, which records the server's values
 * against what Ask last requested. Greeting is static and changes no state: the option tables
 * already start as if it had been sent, so its bytes must go out first on a connection. Encode
 * depends on the same tables, since its CR handling changes once the server agrees to take binary.
 */
#include "Telnet.h"

namespace tarvik::netport {

using namespace telnet;

namespace {

// A COM-PORT-OPTION answer is a few bytes; a longer subnegotiation is kept no further, so that
// a server sending one without end costs nothing but the bytes' reading.
constexpr std::size_t kSubnegotiationMax = 64;

// Consulted by Negotiate only for an option standing at kNo, for instance when the server sends DO
// again after an earlier DONT.
bool WeDo(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
// The server's echo is refused: every byte we send would come back as if a sensor said it.
bool ServerDoes(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead;
}

void Put(std::string& out, unsigned char a, unsigned char b) {
    out += static_cast<char>(kIac);
    out += static_cast<char>(a);
    out += static_cast<char>(b);
}

std::string SubnegotiationOf(unsigned char command, std::string_view value) {
    std::string out;
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSb);
    out += static_cast<char>(kComPort);
    out += static_cast<char>(command);
    for (char c : value) {
        out += c;
        // A 255 inside the value would otherwise read as the start of IAC SE: a rate of 65280 is
        // 00 00 FF 00 and travels as 00 00 FF FF 00.
        if (static_cast<unsigned char>(c) == kIac) out += c;
    }
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

std::string Byte(unsigned value) {
    return std::string(1, static_cast<char>(value & 0xFF));
}

} // namespace

bool IsControl(Setting s) {
    return s == Setting::kFlow || s == Setting::kDtr || s == Setting::kRts;
}

// Must list the same options as the WILLs in Greeting. kWantYes makes the server's DO count as the
// answer to our offer, so no second WILL is sent.
std::array<Session::Q, 256> Session::InitialUs() {
    std::array<Q, 256> q{};
    q[kBinary] = q[kSuppressGoAhead] = q[kComPort] = kWantYes;
    return q;
}

// The counterpart for the DOs in Greeting; the COM-PORT-OPTION is absent because only our side
// offers it.
std::array<Session::Q, 256> Session::InitialHim() {
    std::array<Q, 256> q{};
    q[kBinary] = q[kSuppressGoAhead] = kWantYes;
    return q;
}

std::string Session::Greeting() {
    std::string out;
    Put(out, kWill, kBinary);
    Put(out, kDo, kBinary);
    Put(out, kWill, kSuppressGoAhead);
    Put(out, kDo, kSuppressGoAhead);
    Put(out, kWill, kComPort);
    return out;
}

void Session::Feed(std::string_view in, std::string& data, std::string& answer) {
    for (char c : in)
        Step(static_cast<unsigned char>(c), data, answer);
}

void Session::Step(unsigned char byte, std::string& data, std::string& answer) {
    switch (at_) {
    case At::kCr:
        // Without binary a bare CR travels as CR NUL (RFC 854): the NUL is the wire's, not the
        // line's.
        at_ = At::kData;
        // Any byte other than NUL after the CR is handled as ordinary data, so a CR followed by
        // IAC still starts a command.
        if (byte == 0) return;
        [[fallthrough]];
    case At::kData:
        if (byte == kIac) {
            at_ = At::kIac;
        } else {
            data += static_cast<char>(byte);
            if (byte == '\r' && !BinaryFromServer()) at_ = At::kCr;
        }
        return;
    case At::kIac:
        // A doubled IAC is one data byte of 255 and does not count as having heard Telnet.
        if (byte == kIac) {
            data += static_cast<char>(byte);
            at_ = At::kData;
            return;
        }
        heardTelnet_ = true;
        // The four verbs are consecutive, WILL 251 to DONT 254, and each is followed by one option
        // byte.
        if (byte >= kWill && byte <= kDont) {
            verb_ = byte;
            at_ = At::kVerb;
        } else if (byte == kSb) {
            sub_.clear();
            subTooLong_ = false;
            at_ = At::kSub;
        } else {
            at_ = At::kData; // NOP, a go-ahead, a stray SE: nothing of the line's
        }
        return;
    case At::kVerb:
        Negotiate(verb_, byte, answer);
        at_ = At::kData;
        return;
    case At::kSub:
        if (byte == kIac) {
            at_ = At::kSubIac;
        } else if (sub_.size() < kSubnegotiationMax) {
            sub_ += static_cast<char>(byte);
        } else {
            subTooLong_ = true;
        }
        return;
    case At::kSubIac:
        if (byte == kIac) {
            if (sub_.size() < kSubnegotiationMax)
                sub_ += static_cast<char>(byte);
            else
                subTooLong_ = true;
            at_ = At::kSub;
        } else if (byte == kSe) {
            // An overlong one is dropped whole, since its kept first 64 bytes could pass for a
            // complete answer.
            if (!subTooLong_) Subnegotiation();
            at_ = At::kData;
        } else {
            // A command inside a subnegotiation ends it unfinished; the command is taken as
            // one of its own.
            at_ = At::kIac;
            // Recurses one level at most: at_ is now kIac, and that state never calls Step.
            Step(byte, data, answer);
        }
        return;
    }
}

void Session::Negotiate(unsigned char verb, unsigned char option, std::string& answer) {
    const bool offer = verb == kWill || verb == kDo;
    const bool ours = verb == kDo || verb == kDont; // the server speaks of what we do
    Q& q = ours ? us_[option] : him_[option];
    auto& refused = ours ? refusedUs_[option] : refusedHim_[option];
    const unsigned char yes = ours ? kWill : kDo, no = ours ? kWont : kDont;
    if (offer) {
        switch (q) {
        case kNo:
            if (ours ? WeDo(option) : ServerDoes(option)) {
                Put(answer, yes, option);
                q = kYes;
            } else if (!refused) {
                Put(answer, no, option);
                refused = true;
            }
            break;
        // The server accepts what we asked for. Replying here would acknowledge an
        // acknowledgement, and two such sides could go on without end.
        case kWantYes:
            q = kYes;
            break;
        case kWantNo:
            q = kNo;
            break;
        case kYes:
            break;
        }
    } else {
        // Only a change from yes is confirmed. A WONT or DONT that turns down our open request
        // just settles it at kNo.
        if (q == kYes) Put(answer, no, option);
        q = kNo;
    }
    if (ours && option == kComPort) comPort_ = q == kYes ? Agreement::kAgreed : Agreement::kRefused;
}

void Session::Subnegotiation() {
    // Option, command and at least one value byte are required, which is what makes value[0] below
    // valid.
    if (sub_.size() < 3 || static_cast<unsigned char>(sub_[0]) != kComPort) return;
    const unsigned command = static_cast<unsigned char>(sub_[1]);
    if (command <= kServerOffset) return;
    const std::string_view value = std::string_view(sub_).substr(2);
    const auto answer = [&](Setting s, std::uint32_t v) {
        answered_[Index(s)] = v;
        awaiting_[Index(s)] = false;
    };
    const std::uint32_t first = static_cast<unsigned char>(value[0]);
    switch (command - kServerOffset) {
    case kSetBaudRate:
        // Four bytes, highest first: 00 00 25 80 gives 0x2580, or 9600. With any other length the
        // rate stays awaited.
        if (value.size() == 4) {
            std::uint32_t rate = 0;
            for (char c : value)
                rate = rate << 8 | static_cast<unsigned char>(c);
            answer(Setting::kBaud, rate);
        }
        break;
    case kSetDataSize:
        answer(Setting::kDataSize, first);
        break;
    case kSetParity:
        answer(Setting::kParity, first);
        break;
    case kSetStopSize:
        answer(Setting::kStopSize, first);
        break;
    // Three settings share this command, so the value tells which one is answered: 2 is flow, 9 is
    // DTR, 11 is RTS. Other values settle nothing.
    case kSetControl:
        if (first >= 1 && first <= 3) answer(Setting::kFlow, first);
        if (first == 8 || first == 9) answer(Setting::kDtr, first);
        if (first == 11 || first == 12) answer(Setting::kRts, first);
        break;
    default:
        break; // line and modem states, a signature: nothing a frame waits for
    }
}

std::string Session::Encode(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size() + 4);
    const bool binary = BinaryToServer();
    for (char c : bytes) {
        out += c;
        // Without binary, the bytes FF 0D go out as FF FF 0D 00; with binary, as FF FF 0D.
        if (static_cast<unsigned char>(c) == kIac) out += c;
        if (c == '\r' && !binary) out += '\0';
    }
    return out;
}

std::string Session::Ask(const WireSettings& wanted, bool controls) {
    asked_ = wanted;
    std::string out;
    std::string rate;
    for (int shift = 24; shift >= 0; shift -= 8)
        rate += static_cast<char>((wanted.baud >> shift) & 0xFF);
    const auto ask = [&](Setting s, unsigned char command, const std::string& value) {
        out += SubnegotiationOf(command, value);
        // Forgets the earlier answer, so that it cannot be taken for a reply to the new request.
        answered_[Index(s)].reset();
        // The control settings are sent even when `controls` is false; their answers are then
        // still recorded, but not waited for.
        awaiting_[Index(s)] = !IsControl(s) || controls;
    };
    ask(Setting::kBaud, kSetBaudRate, rate);
    ask(Setting::kDataSize, kSetDataSize, Byte(wanted.dataSize));
    ask(Setting::kParity, kSetParity, Byte(wanted.parity));
    ask(Setting::kStopSize, kSetStopSize, Byte(wanted.stopSize));
    ask(Setting::kFlow, kSetControl, Byte(wanted.flow));
    ask(Setting::kDtr, kSetControl, Byte(wanted.dtr ? 8 : 9));
    ask(Setting::kRts, kSetControl, Byte(wanted.rts ? 11 : 12));
    return out;
}

std::string Session::Purge() {
    return SubnegotiationOf(kPurgeData, Byte(3));
}

// Starts true with five open questions. Negotiate only moves options to kYes or kNo, so once this
// turns false it stays false for the session.
bool Session::Negotiating() const {
    for (std::size_t i = 0; i < us_.size(); ++i)
        if (us_[i] == kWantYes || him_[i] == kWantYes) return true;
    return false;
}

// With `controls` false, flow, DTR and RTS are passed over even if Ask marked them as awaited.
bool Session::AwaitingAny(bool controls) const {
    for (int i = 0; i < kSettings; ++i)
        if (awaiting_[static_cast<std::size_t>(i)] && (controls || !IsControl(Setting(i))))
            return true;
    return false;
}

} // namespace tarvik::netport
