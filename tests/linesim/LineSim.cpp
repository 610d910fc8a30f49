#include "LineSim.h"

#include "AddressProtocol.h"
#include "ComPort.h"
#include "Conversation.h"
#include "Find.h"
#include "Line.h"
#include "Provision.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace tarvik::linesim {

using namespace tarvik::cli;

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;
using Us = std::chrono::microseconds;
using Ms = std::chrono::milliseconds;

// The clock asked this often with no time passing: a wait that turns without waiting.
constexpr long kTurnsWithoutTime = 100000;
// No exchange of tarvik-cli's takes anything like this long.
constexpr auto kLongest = std::chrono::seconds(120);

struct Spun {};
struct Hung {};

Us ByteTime(int rate) {
    return Us(10'000'000LL / rate); // (10 bits a byte: a start bit, 8 data bits, a stop bit)
}

struct Sensor {
    char address = '1';
    int rate = 9600;
    int latencyMs = 10;
    int dripMs = 0;      // each byte of a reply this long after the one before, at the least
    bool stray = false;  // two stray bytes (00 FF) before every reply
    bool crlf = false;   // replies framed with CR LF
    bool forget = false; // answers a write with the address sent, keeps its own
    bool silent = false; // hears, and keeps what it is written, but never answers
    std::optional<Time> pulledAt; // gone from then on, mid-reply perhaps
    std::string heard;            // the frame it is hearing
    bool Present(Time t) const { return !pulledAt || t < *pulledAt; }
    // How long a reply takes from the end of its frame to its last byte.
    Us ReplyTakes() const {
        const std::size_t bytes = 6 + (stray ? 2 : 0) + (crlf ? 3 : 0);
        return Ms(latencyMs) +
               static_cast<long long>(bytes) * std::max<Us>(ByteTime(rate), Ms(dripMs));
    }
    std::string Words() const {
        std::ostringstream w;
        w << "sensor " << address << " at " << rate << " bit/s, " << latencyMs << " ms late";
        if (dripMs) w << ", dripping " << dripMs << " ms";
        if (stray) w << ", stray bytes";
        if (crlf) w << ", CR LF";
        if (forget) w << ", forgetful";
        if (silent) w << ", silent";
        if (pulledAt) w << ", pulled";
        return w.str();
    }
};

class World {
  public:
    World(std::uint64_t seed, bool trace) : rng_(seed), trace_(trace) {}

    long long Between(long long a, long long b) {
        return std::uniform_int_distribution<long long>(a, b)(rng_);
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

    Time Now() {
        if (++turns_ > kTurnsWithoutTime) throw Spun{};
        return now_;
    }
    Time start() const { return start_; }
    long long SimulatedMs() const { return std::chrono::duration_cast<Ms>(now_ - start_).count(); }

    std::vector<Sensor> sensors;
    bool echo = false; // the adapter sends back every byte it sends (two-wire RS-485)
    int portRate = 9600;
    long long waits = 0;
    std::string history;

    void Say(const std::string& what) {
        if (!trace_) return;
        char when[32];
        std::snprintf(when, sizeof when, "%10.3f ",
                      std::chrono::duration_cast<Us>(now_ - start_).count() / 1000.0);
        history += when + what + "\n";
    }

    // The line's wait: until the first byte due arrives, or the time is up.
    int Wait(int ms) {
        ++waits;
        Time until = now_ + Ms(std::max(ms, 0));
        if (!arriving_.empty() && arriving_.begin()->first < until)
            until = std::max(now_, arriving_.begin()->first);
        MoveTo(until);
        return fresh_ ? 1 : 0;
    }
    bool TakeFresh() { return std::exchange(fresh_, false); }
    std::string& input() { return input_; }

    // Bytes the PC sends, at the port's rate; each sensor at that rate hears them, and the
    // adapter's echo comes back as they go.
    void Transmit(std::string_view bytes) {
        Say("> " + Hex(bytes));
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const Time at = now_ + static_cast<long long>(i + 1) * ByteTime(portRate);
            if (echo) arriving_.emplace(at, Arrival{bytes[i], portRate});
            for (Sensor& s : sensors) {
                if (!s.Present(at)) continue;
                if (s.rate != portRate) {
                    s.heard.clear(); // (mis-framed: no frame of its own in it)
                    continue;
                }
                Hear(s, bytes[i], at);
            }
        }
    }

  private:
    struct Arrival {
        char byte;
        int rate; // at which it was sent
    };

    void MoveTo(Time t) {
        if (t > now_) {
            now_ = t;
            turns_ = 0;
        }
        if (now_ - start_ > kLongest) throw Hung{};
        std::string got;
        while (!arriving_.empty() && arriving_.begin()->first <= now_) {
            const Arrival a = arriving_.begin()->second;
            arriving_.erase(arriving_.begin());
            // A byte sent at another rate than the port's reaches it mis-framed: never a "!".
            got +=
                a.rate == portRate ? a.byte : static_cast<char>(0x80 | (Between(0, 127) ^ a.byte));
        }
        if (!got.empty()) {
            Say("< " + Hex(got));
            input_ += got;
            fresh_ = true;
        }
    }

    void Hear(Sensor& s, char byte, Time at) {
        if (byte != '\r') {
            if (s.heard.size() < 64) s.heard += byte;
            return;
        }
        const std::string frame = std::exchange(s.heard, {});
        if (frame == "!GetAddress") {
            Reply(s, s.address, at);
        } else if (frame.size() == 12 && frame.rfind("!SetAddress", 0) == 0) {
            if (!s.forget) s.address = frame[11];
            Reply(s, frame[11], at);
        }
    }

    void Reply(const Sensor& s, char address, Time frameEnd) {
        if (s.silent) return;
        std::string bytes = std::string(s.crlf ? "\r\n" : "") + (s.stray ? "\x00\xFF"s : "") +
                            "!adr" + address + "\r" + (s.crlf ? "\n" : "");
        const Us step = std::max<Us>(ByteTime(s.rate), Ms(s.dripMs));
        Time at = frameEnd + Ms(s.latencyMs);
        for (char b : bytes) {
            at += step;
            if (!s.Present(at)) return; // (pulled out: the rest of the reply never comes)
            arriving_.emplace(at, Arrival{b, s.rate});
        }
    }

    static std::string Hex(std::string_view bytes) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char b : bytes) {
            out += kHex[b >> 4];
            out += kHex[b & 15];
            out += ' ';
        }
        return out;
    }

    std::mt19937_64 rng_;
    bool trace_;
    const Time start_ = Time{} + std::chrono::hours(1);
    Time now_ = start_;
    long turns_ = 0;
    std::multimap<Time, Arrival> arriving_;
    std::string input_;
    bool fresh_ = false;
};

// The serial component's line, on the simulated world.
class SimLine : public serial::TLine {
  public:
    explicit SimLine(World& w) : world_(w) {}
    int Open(std::string_view) override { return 0; }
    int SetQueues(int, int) override { return 0; }
    int Configure(const serial::LineSettings& s) override {
        world_.portRate = s.baud;
        return 0;
    }
    int SetTimeouts(const TComTimeouts&) override { return 0; }
    int ModemStatus() override { return 0; }
    int Purge() override {
        world_.input().clear();
        return 0;
    }
    void Release() override {}
    int Read(char* buffer, std::size_t max, std::size_t* got) override {
        std::string& in = world_.input();
        *got = std::min(max, in.size());
        in.copy(buffer, *got);
        in.erase(0, *got);
        return 0;
    }
    int Write(std::string_view bytes, int) override {
        world_.Transmit(bytes);
        return 0;
    }
    int Waiting(int* count) override {
        *count = static_cast<int>(world_.input().size());
        return 0;
    }
    int StartWatch() override { return 0; }
    void StopWatch() override {}
    std::intptr_t WaitHandle() const override { return -1; }
    serial::LineEvents TakeEvents() override { return {world_.TakeFresh(), 0}; }
    int Wait(int ms) override { return world_.Wait(ms); }

  private:
    World& world_;
};

const char kAddresses[] = "0123456789ABCDEF";
constexpr int kRates[] = {9600, 1200, 2400, 4800, 19200, 38400, 57600, 115200};

// The line of the run, drawn from its seed.
void DrawLine(World& w) {
    w.echo = w.Chance(15);
    const int n = w.Chance(10) ? 0 : w.Chance(17) ? 2 : 1;
    for (int i = 0; i < n; ++i) {
        Sensor s;
        s.address = kAddresses[w.Between(0, 15)];
        s.rate = w.Chance(70) ? 9600 : kRates[w.Between(0, 7)];
        s.latencyMs = static_cast<int>(w.Chance(15) ? w.Between(150, 1500) : w.Between(0, 100));
        // (bytes of one reply closer together than the 20 ms of quiet that end a reply: a USB
        // adapter's latency timer is 16 ms)
        if (w.Chance(20)) s.dripMs = static_cast<int>(w.Between(1, 15));
        s.stray = w.Chance(15);
        s.crlf = w.Chance(20);
        s.forget = w.Chance(8);
        s.silent = w.Chance(5);
        if (w.Chance(10)) s.pulledAt = w.start() + Ms(w.Between(0, 1500));
        w.sensors.push_back(s);
    }
}

// The sensors that answer at `rate` and are on the line at `t`; with `withinMs`, only those
// that answer within it (one slower than every time limit is as good as silent: no wait is
// for it).
std::vector<const Sensor*> Answering(const World& w, int rate, Time t, long long withinMs = 0) {
    std::vector<const Sensor*> out;
    for (const Sensor& s : w.sensors)
        if (s.rate == rate && !s.silent && s.Present(t) &&
            (!withinMs || std::chrono::duration_cast<Ms>(s.ReplyTakes()).count() < withinMs))
            out.push_back(&s);
    return out;
}

// The one sensor a clean answer is owed by: alone on the line, never pulled, answering at
// `rate` within `withinMs`, and keeping what it is written; with `noise`, whatever bytes it
// sends before its replies (a noisy line is no one sensor to find or to provision).
const Sensor* Clean(const World& w, int rate, long long withinMs, bool noise = true) {
    if (w.sensors.size() != 1) return nullptr;
    const Sensor& s = w.sensors.front();
    if (s.rate != rate || s.silent || s.pulledAt || s.forget || (s.stray && !noise)) return nullptr;
    if (std::chrono::duration_cast<Ms>(s.ReplyTakes()).count() >= withinMs) return nullptr;
    return &s;
}

// Whether a sensor on the line answers more slowly than `ms`: beyond every wait of the
// program's, as good as silent to it, yet written when it hears a write.
bool Slow(const World& w, long long ms) {
    for (const Sensor& s : w.sensors)
        if (!s.silent && std::chrono::duration_cast<Ms>(s.ReplyTakes()).count() >= ms) return true;
    return false;
}

bool Holds(const std::vector<const Sensor*>& sensors, char address) {
    for (const Sensor* s : sensors)
        if (s->address == address) return true;
    return false;
}

std::string Shown(std::optional<char> a) {
    return a ? std::string(1, *a) : "nothing";
}

} // namespace

Result Run(const Options& options) {
    Result result;
    World w(options.seed, options.trace);
    DrawLine(w);
    const int kind = static_cast<int>(w.Between(0, 3));
    static const char* const kKinds[] = {"read", "write --verify", "find",
                                         "a station's poll and write"};
    result.exchange = std::string(kKinds[kind]) + (w.echo ? ", an echoing adapter" : "") + ";";
    for (const Sensor& s : w.sensors)
        result.exchange += " " + s.Words() + ";";
    if (w.sensors.empty()) result.exchange += " no sensor;";
    const auto fail = [&](const std::string& why) {
        if (result.ok) result.failure = why;
        result.ok = false;
    };
    constexpr int kTimeoutMs = 1000;
    try {
        TComPort port("ComPort", std::make_unique<SimLine>(w));
        port.Port = "SIM";
        port.Open();
        Conversation talk(port, nullptr, [&] { return w.Now(); });
        switch (kind) {
        case 0: {
            bool crowded = false;
            auto reply = ReadAddress(talk, kTimeoutMs, &crowded);
            w.Say("read: " + Shown(reply) + (crowded ? ", crowded" : ""));
            if (crowded) reply.reset(); // (refused: no address is printed)
            if (reply && !Holds(Answering(w, 9600, w.start()), *reply))
                fail("read gave " + Shown(reply) + ", which no sensor on the line holds");
            if (const Sensor* s = Clean(w, 9600, kTimeoutMs - 50); s && reply != s->address)
                fail("read gave " + Shown(reply) + " where one sensor answers " + s->address);
            break;
        }
        case 1: {
            const auto before = Answering(w, 9600, w.Now());
            const Written written = WriteAddress(talk, 'Z', true, kTimeoutMs);
            w.Say("write --verify: " + (written.problem.empty() ? "verified"s : written.problem));
            // (a sensor slower than the read-back's time is heard by nothing: not judged)
            const auto there = Answering(w, 9600, w.Now(), kTimeoutMs / 2);
            // (write judges one sensor: with two, what answered holds it; a sensor slower than
            // the time limit is beyond every wait, and not judged)
            if (written.problem.empty() && !Slow(w, kTimeoutMs)) {
                if (!Holds(before, 'Z')) fail("a write said verified with no sensor holding it");
                if (there.size() == 1 && there.front()->address != 'Z')
                    fail("a write said verified, and the sensor on the line holds " +
                         std::string(1, there.front()->address));
            }
            // (a slow sensor's answers come after the read-back's time: then nothing verifies)
            if (Clean(w, 9600, kTimeoutMs / 2 - 50) && !written.problem.empty())
                fail("a write to one sensor was not verified: " + written.problem);
            break;
        }
        case 2: {
            std::optional<std::pair<int, char>> found;
            for (const LineSettings& s : SettingsToTry(SettingsOf(port), {})) {
                port.Close();
                port.BaudRate = s.baud;
                port.CustomBaudRate = s.customBaud;
                port.Open();
                const int rate = w.portRate;
                if (const auto a = ListenForSensor(talk, s, 150)) {
                    found = std::pair(rate, *a);
                    break;
                }
            }
            w.Say("find: " +
                  (found ? std::string(1, found->second) + " at " + std::to_string(found->first)
                         : "nothing"s));
            if (found && !Holds(Answering(w, found->first, w.start()), found->second))
                fail("find found " + std::string(1, found->second) + " at " +
                     std::to_string(found->first) + " bit/s, where no sensor answers so");
            if (!w.sensors.empty()) {
                const int rate = w.sensors.front().rate;
                LineSettings at;
                at.baud = brCustom;
                at.customBaud = rate;
                // (its reply's end in the try's time, counted from the frame going out)
                const long long frameMs = 12 * 10 * 1000 / rate + 1;
                if (const Sensor* s = Clean(w, rate, ListenMs(at, 150) - frameMs - 10, false);
                    s && (!found || found->first != rate || found->second != s->address))
                    fail("find did not find the one sensor, " + s->Words());
            }
            break;
        }
        case 3: {
            const provision::Heard h = PollLine(talk, 300);
            w.Say("poll: " + Shown(h.address) + (h.crowded ? ", crowded" : ""));
            if (h.address && !Holds(Answering(w, 9600, w.start()), *h.address))
                fail("a poll heard " + Shown(h.address) + ", which no sensor holds");
            if (!h.address) break;
            talk.LetSettle(300, kTimeoutMs); // (as the station does before it writes)
            // (a second sensor slower than a poll is the station's slow sensor, not a second one)
            const auto before = Answering(w, 9600, w.Now(), 250);
            const auto heard = Answering(w, 9600, w.Now(), kTimeoutMs);
            const provision::WriteHeard written = WriteAndReadBack(talk, 'Z', kTimeoutMs, 300);
            w.Say("write: " + std::string(written.result) + " " + written.problem);
            const auto after = Answering(w, 9600, w.Now(), 250);
            if (written.result == record::kVerified && !Slow(w, kTimeoutMs)) {
                if (!Holds(heard, 'Z'))
                    fail("a station's write said verified with no sensor holding it");
                for (const Sensor* s : after)
                    if (s->address != 'Z')
                        fail("a station's write said verified, and a sensor holds " +
                             std::string(1, s->address));
                if (before.size() > 1 && after.size() > 1)
                    fail("a station's write said verified with two sensors answering");
            }
            if (Clean(w, 9600, 250, false) && written.result != record::kVerified)
                fail("a station's write to one sensor came to " + std::string(written.result));
            break;
        }
        }
    } catch (const Spun&) {
        fail("a wait turned " + std::to_string(kTurnsWithoutTime) +
             " times without time passing (it spins)");
    } catch (const Hung&) {
        fail("the exchange did not end within 120 simulated seconds");
    } catch (const EComPort& e) {
        fail("the port failed: " + e.Message());
    }
    result.waits = w.waits;
    result.simulatedMs = w.SimulatedMs();
    // (a wait ends at a byte or at its time: a few a byte at the fastest rate, and no more)
    if (w.waits > 20 * result.simulatedMs + 100)
        fail(std::to_string(w.waits) + " waits in " + std::to_string(result.simulatedMs) +
             " simulated ms");
    result.history = std::move(w.history);
    return result;
}

} // namespace tarvik::linesim
