#include "Provision.h"

#include "AddressProtocol.h"
#include "Console.h"
#include "Conversation.h"
#include "Cp1251.h"
#include "EnumComPorts.h"
#include "Output.h"
#include "ProvisionLog.h"
#include "ProvisionReport.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace tarvik::cli {

namespace proto = tarvik::protocol;

namespace {

// A sensor is looked for, and watched for leaving, a frame this often. Every poll listens for
// its whole time, so that a second answer is heard too.
constexpr int kPollMs = 300;

// The poll, unless the test suites set a shorter one of their own (TARVIK_POLL_MS, whole
// milliseconds from 50 to 300), so that their sensors do not wait real polls.
int PollMs() {
    static const int ms = [] {
        const char* set = std::getenv("TARVIK_POLL_MS");
        if (!set) return kPollMs;
        char* end = nullptr;
        const long v = std::strtol(set, &end, 10);
        return end != set && *end == '\0' && v >= 50 && v <= kPollMs ? static_cast<int>(v)
                                                                     : kPollMs;
    }();
    return ms;
}
// It has gone when this many frames in a row met a quiet line.
constexpr int kGoneAfterMisses = 3;
// A lost adapter is waited for in waits this long, each ended early by the port list.
constexpr int kLostWaitMs = 1000;

using Clock = std::chrono::steady_clock;

// What one poll heard: nothing, one sensor's address, or more than one answer (or noise).
struct Heard {
    bool quiet = true;
    bool crowded = false;
    std::optional<char> address;
};

// One reply, and nothing else but line ends, is one sensor; two replies, or anything that is no
// reply, heard after the poll went out are not. A late answer to an earlier poll is no second
// sensor.
Heard Judge(const proto::LineVerdict& line) {
    Heard h;
    h.quiet = line.Quiet();
    h.address = line.OneSensorFrom(0);
    h.crowded = line.NoiseFrom(0) || line.RepliesFrom(0) > 1;
    return h;
}

class Provisioner {
  public:
    Provisioner(const ProvisionRequest& request, TComPort& port, std::string addresses,
                ProvisionLog& log, ProvisionReport& report)
        : request_(request), port_(port), addresses_(std::move(addresses)), log_(log),
          report_(report) {}

    int Run() {
        log_.OnWaiting = [this](const std::string& text) { report_.LogStalled(text); };
        try {
            log_.Open();
        } catch (const LogError& e) {
            return report_.Fail(kOutputFailure, e.message);
        }
        try {
            { ProvisionLog::Locked first(log_); }
            TellLogNotes();
            port_.Open();
            std::string doubt;
            for (char a : addresses_)
                if (log_.Ledger().InDoubt(a)) {
                    if (!doubt.empty()) doubt += ' ';
                    doubt += Shown(AddressUtf8(a));
                }
            report_.Prompt("Provisioning " + Shown(port_.Port) + ": " +
                           std::to_string(CountLeft()) + " addresses to give" +
                           (doubt.empty() ? "" : " (in doubt, not given: " + doubt + ")") +
                           ". Ctrl+C ends.");
            Loop();
            // Whatever became of the file meanwhile, it ends with every line of this run.
            ProvisionLog::Locked last(log_);
            TellLogNotes();
        } catch (const EComPort& e) {
            return Finish(report_.Fail(kPortFailure, PortFailure(port_, e)));
        } catch (const LogError& e) {
            return Finish(report_.Fail(kOutputFailure, e.message));
        } catch (const Stopped&) {
        }
        return Finish(failed_ + aside_ > 0 ? kNoAnswer : kDone);
    }

  private:
    void Loop() {
        Conversation talk(port_);
        while (NextAddress() && !Interrupted()) {
            try {
                if (!Step(talk)) return;
            } catch (const EComPort& e) {
                // A sensor being written when the adapter went stays in doubt in the log.
                if (!port_.Lost()) throw;
                found_.reset();
                if (!WaitForAdapter(e)) return;
            }
        }
    }

    // One sensor: found (unless it was already), written, and waited for to leave; gives false
    // when the run ends.
    bool Step(Conversation& talk) {
        if (!found_) {
            found_ = WaitForSensor(talk);
            if (!found_) return false;
        }
        const char sensor = *found_;
        found_.reset();
        // The line is checked once more right before the write: a second sensor plugged in
        // since the first answer is heard now, and nothing is written.
        const Heard again = Poll(talk);
        if (Interrupted()) return false;
        if (again.address != sensor) {
            found_ = again.address;
            return true;
        }
        // What the sensor on the line is known to answer, to tell it from the next one.
        std::string answers;
        if (!GiveAddress(talk, sensor, answers) || !NextAddress()) return false;
        report_.Prompt("Unplug the sensor.");
        found_ = WaitUntilGone(talk, answers);
        if (Interrupted()) return false;
        if (!found_) report_.SensorGone();
        return true;
    }

    // The adapter was pulled out: waits, without a poll, for the port list to bring it back
    // under its name, its link, or (named by what it is) whatever name it now has.
    bool WaitForAdapter(const EComPort& e) {
        report_.AdapterLost(port_.Port, PortFailure(port_, e));
        while (port_.Lost()) {
            if (Interrupted()) return false;
            if (request_.adapter) {
                std::string problem;
                const auto now = SelectUsbPort(*request_.adapter, problem, request_.portListRoot);
                if (now && *now != port_.Port) {
                    port_.Port = *now;
                    if (port_.ReopenIfBack()) break;
                }
            }
            // Ctrl+C ends the wait at once on POSIX; on Windows within this time.
            port_.WaitForLine(kLostWaitMs);
        }
        report_.AdapterBack(port_.Port);
        return true;
    }

    // The next address to give, as the log has it now.
    std::optional<char> NextAddress() const {
        for (char a : addresses_)
            if (!log_.Ledger().Taken(a)) return a;
        return std::nullopt;
    }

    int CountLeft() const {
        int left = 0;
        for (char a : addresses_)
            left += log_.Ledger().Taken(a) ? 0 : 1;
        return left;
    }

    int CountInDoubt() const {
        int n = 0;
        for (char a : addresses_)
            n += log_.Ledger().InDoubt(a) ? 1 : 0;
        return n;
    }

    void TellLogNotes() {
        for (const auto& note : log_.TakeNotes())
            report_.Note(note);
    }

    Heard Poll(Conversation& talk) {
        return Judge(talk.Listen(proto::ReadAddressFrame(), PollMs()));
    }

    // A poll at a time until one sensor answers; nullopt at Ctrl+C or when nothing is left to
    // give. More than one answer is told, and then the line must fall quiet before anything is
    // written.
    std::optional<char> WaitForSensor(Conversation& talk) {
        bool prompted = false;
        while (!Interrupted()) {
            // the other stations on this log may use the list up meanwhile
            {
                ProvisionLog::Locked look(log_);
                TellLogNotes();
            }
            if (!NextAddress()) break;
            if (!prompted)
                report_.Prompt("Waiting for a sensor; next address " + AddressUtf8(*NextAddress()) +
                               " ...");
            prompted = true;
            const Heard h = Poll(talk);
            if (Interrupted()) break;
            if (h.address) return h.address;
            if (h.crowded) {
                report_.Crowded(port_.Port);
                WaitUntilQuiet(talk);
                if (Interrupted()) break;
                report_.SensorGone();
                prompted = false;
            }
        }
        return std::nullopt;
    }

    // Polls until the line has been quiet for a while, or a sensor answers something the one
    // on the line (which answers `answers`) does not: the next one, plugged in before this one
    // was seen gone, which it gives back.
    std::optional<char> WaitUntilGone(Conversation& talk, const std::string& answers) {
        for (int misses = 0; misses < kGoneAfterMisses && !Interrupted();) {
            // (meanwhile this run's lines go back into a file that lost them)
            {
                ProvisionLog::Locked look(log_);
                TellLogNotes();
            }
            const Heard h = Poll(talk);
            if (Interrupted()) break;
            if (h.address && answers.find(*h.address) == std::string::npos) return h.address;
            misses = h.quiet ? misses + 1 : 0;
        }
        return std::nullopt;
    }

    // Polls until the line has been quiet for a while: the sensors that crowded it are gone,
    // whatever they answer.
    void WaitUntilQuiet(Conversation& talk) {
        for (int misses = 0; misses < kGoneAfterMisses && !Interrupted();) {
            const Heard h = Poll(talk);
            if (Interrupted()) break;
            misses = h.quiet ? misses + 1 : 0;
        }
    }

    // A sensor found answering `found`: writes it the next address unless it has one of this
    // batch already. Gives false when the list is used up or the run must end.
    bool GiveAddress(Conversation& talk, char found, std::string& answers) {
        // A slow sensor's answer to the last poll comes in now, not in the write's time.
        talk.LetSettle(PollMs(), request_.timeoutMs);
        if (Interrupted()) return false;
        std::optional<char> address;
        std::string reservation;
        while (reservation.empty()) {
            log_.Settle();
            ProvisionLog::Locked lock(log_);
            TellLogNotes();
            if (addresses_.find(found) != std::string::npos && log_.Ledger().Taken(found)) {
                answers = std::string(1, found);
                ++aside_;
                report_.SetAside(port_.Port, found);
                return true;
            }
            address = NextAddress();
            if (!address) return false;
            // (found rewritten just now: waited out first, the lock let go meanwhile)
            if (!log_.Settled()) continue;
            reservation = log_.Reserve(port_.Port, found, *address);
        }
        const auto start = Clock::now();
        // Everything heard from the write on counts: one sensor answers the write once and the
        // read-back once, and nothing else comes back.
        const bool answered =
            talk.Ask(proto::WriteAddressFrame(std::string(1, *address)), request_.timeoutMs)
                .has_value();
        const auto reply = ReadBack(talk, answered, request_.timeoutMs);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (reply) talk.Linger(PollMs());
        // (frame 0 the write, frame 1 the read-back)
        const auto line = talk.Verdict();
        const int replies = line.RepliesFrom(0);
        std::string_view result = kVerified;
        std::string problem;
        if (line.NoiseFrom(0) || replies - line.RepliesFrom(1) > 1 || replies > 2) {
            result = kDoubled;
            problem = "more than one sensor answered the write (or the line is noisy); " +
                      AddressUtf8(*address) + " may be on two sensors";
        } else if (!reply) {
            result = kUnknown;
            problem = ReadBackProblem(reply, *address, request_.timeoutMs) +
                      "; the sensor may hold " + AddressUtf8(*address);
        } else {
            problem = ReadBackProblem(reply, *address, request_.timeoutMs);
            if (!problem.empty()) result = kFailed;
        }
        // A sensor that verified answers its new address; one that failed may answer any of these.
        answers = std::string(1, *address);
        if (result != kVerified) answers += std::string(1, found) + (reply ? *reply : found);
        std::string time;
        try {
            ProvisionLog::Locked lock(log_);
            time = log_.Conclude(reservation, port_.Port, found, *address, result, problem);
        } catch (LogError& e) {
            // The sensor holds what was written; the technician hears which one it is.
            e.message += "; the sensor on the line was written " + AddressUtf8(*address) +
                         " and the log does not say how that ended: set it aside, " +
                         AddressUtf8(*address) + " is in doubt";
            throw;
        }
        (result == kVerified ? given_ : result == kFailed ? failed_ : aside_)++;
        report_.Sensor({port_.Port, found, *address, result, problem, ms, time});
        return true;
    }

    int Finish(int code) {
        return report_.Summary({given_, failed_, aside_, CountInDoubt(), CountLeft()}, code);
    }

    const ProvisionRequest& request_;
    TComPort& port_;
    const std::string addresses_;
    ProvisionLog& log_;
    ProvisionReport& report_;
    int given_ = 0, failed_ = 0, aside_ = 0;
    std::optional<char> found_; // a sensor found and not yet written
};

} // namespace

std::optional<std::string> AddressList(const std::string& typed, std::string& problem) {
    const auto bytes = text::Utf8ToCp1251(typed);
    if (!bytes) {
        problem = "the addresses must be Windows-1251 characters: " + typed;
        return std::nullopt;
    }
    std::string list;
    // (split by hand: a string stream would bring the whole of iostreams and locales into the
    // Windows program)
    for (std::string_view rest = *bytes; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string item(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.size() == 1) {
            list += item;
        } else if (item.size() == 3 && item[1] == '-' &&
                   static_cast<unsigned char>(item[0]) <= static_cast<unsigned char>(item[2])) {
            for (int c = static_cast<unsigned char>(item[0]);
                 c <= static_cast<unsigned char>(item[2]); ++c)
                list += static_cast<char>(c);
        } else {
            problem = "not an address or a range of addresses: \"" + Shown(item) +
                      "\" (one character, or two joined by -, the first not after the second)";
            return std::nullopt;
        }
    }
    if (list.empty() || bytes->back() == ',') {
        problem = "no address in the list: " + Shown(typed);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!proto::AddressReadsBack(list[i])) {
            problem = UnreadableAddress(list[i]);
            return std::nullopt;
        }
        if (list.find(list[i], i + 1) != std::string::npos) {
            problem =
                "address " + AddressUtf8(list[i]) + " is listed twice: two sensors would share it";
            return std::nullopt;
        }
    }
    return list;
}

std::string UnreadableAddress(char address) {
    return "address " + Shown(AddressUtf8(address)) +
           " cannot be read back from a sensor (not \"!\", a blank or a control character)";
}

int Provision(const ProvisionRequest& request, TComPort& port) {
    const auto report = MakeProvisionReport(request.print);
    std::string problem;
    const auto addresses = AddressList(request.addresses, problem);
    if (!addresses) return report->Fail(kUsage, problem);
    // A Ctrl+C while another station holds the log ends the run with its summary too.
    CatchInterrupt();
    StopConsoleSelection();
    try {
        ProvisionLog log(request.log);
        return Provisioner(request, port, *addresses, log, *report).Run();
    } catch (const LogError& e) {
        return report->Fail(kOutputFailure, e.message);
    }
}

} // namespace tarvik::cli
