#include "Provision.h"

#include "AddressProtocol.h"
#include "Console.h"
#include "Conversation.h"
#include "Cp1251.h"
#include "EnumComPorts.h"
#include "Output.h"
#include "ProvisionReport.h"
#include "SharedFile.h"
#include "Station.h"
#include "SystemClock.h"
#include "Trace.h"

#include <chrono>

namespace tarvik::cli {

namespace proto = tarvik::protocol;
using provision::Heard;
using provision::LineFailure;
using provision::WriteHeard;

namespace {

// A lost adapter is waited for in waits this long, each ended early by the port list.
constexpr int kLostWaitMs = 1000;

// The station's line: the serial component, one exchange judged at a time.
class PortLine : public provision::SensorLine {
  public:
    PortLine(const ProvisionRequest& request, TComPort& port)
        : request_(request), port_(port), talk_(port, request.trace) {}

    void Open() override {
        if (request_.trace) request_.trace->Opening(port_);
        // (its AT commands would reach the sensors, and their answers confuse it in turn)
        if (const std::string probing = ModemManagerProbing(port_.Port); !probing.empty())
            throw LineFailure{port_.Port + ": " + probing +
                                  "; provisioning does not start on a port it probes",
                              false};
        Guard([&] { port_.Open(); });
    }

    std::string Port() const override { return port_.Port; }

    Heard Poll() override {
        Heard h;
        Guard([&] { h = PollLine(talk_, request_.pollMs); });
        return h;
    }

    void Settle() override {
        Guard([&] { talk_.LetSettle(request_.pollMs, request_.timeoutMs); });
    }

    WriteHeard Write(char address) override {
        WriteHeard w;
        Guard([&] { w = WriteAndReadBack(talk_, address, request_.timeoutMs, request_.pollMs); });
        return w;
    }

    // The write's answer and the read-back's, each within the time limit, and a poll's time of
    // listening after them; a second more for a busy PC.
    std::chrono::milliseconds WriteTakesAtMost() const override {
        return std::chrono::milliseconds(2 * request_.timeoutMs + 2 * request_.pollMs + 1000);
    }

    // The adapter was pulled out: waits, without a poll, for the port list to bring it back
    // under its name, its link, or (named by what it is) whatever name it now has.
    bool WaitUntilBack() override {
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
        return true;
    }

  private:
    template <class Call> void Guard(const Call& call) {
        try {
            call();
        } catch (const EComPort& e) {
            // (let go of for any failure, the port is waited for unless it would fail so again
            // for good: a server of the wrong kind does not come back as the right one)
            throw LineFailure{PortFailure(port_, e),
                              port_.Lost() && port_.MayComeBack(e.SystemError())};
        }
    }

    const ProvisionRequest& request_;
    TComPort& port_;
    Conversation talk_;
};

} // namespace

Heard PollLine(Conversation& talk, int pollMs) {
    // One reply, and nothing else but line ends, is one sensor; two replies, or anything that
    // is no reply, heard after the poll went out are not. A late answer to an earlier poll is
    // no second sensor.
    const proto::LineVerdict line = talk.Listen(proto::ReadAddressFrame(), pollMs);
    Heard h;
    h.quiet = line.Quiet();
    h.address = line.OneSensorFrom(0);
    h.crowded = line.NoiseFrom(0) || line.RepliesFrom(0) > 1;
    return h;
}

WriteHeard WriteAndReadBack(Conversation& talk, char address, int timeoutMs, int pollMs) {
    const auto start = talk.Now();
    // Everything heard from the write on counts: one sensor answers the write once and the
    // read-back once, and nothing else comes back.
    bool answered = false;
    WriteHeard w;
    w.reply = WriteThenReadBack(talk, address, timeoutMs, answered, &w.late);
    w.ms = std::chrono::duration_cast<std::chrono::milliseconds>(talk.Now() - start).count();
    if (w.reply) {
        talk.Linger(pollMs);
        talk.TakeLineEnd(timeoutMs);
    }
    // (frame 0 the write, frame 1 the read-back)
    const auto line = talk.Verdict();
    const int replies = line.RepliesFrom(0);
    w.result = record::kVerified;
    // (an answer still coming once the line was listened to: someone else is talking)
    if (line.NoiseFrom(0) || replies - line.RepliesFrom(1) > 1 || replies > 2 || line.coming) {
        w.result = record::kDoubled;
        w.problem = "more than one sensor answered the write (or the line is noisy); " +
                    AddressUtf8(address) + " may be on two sensors";
    } else if (!w.reply) {
        w.result = record::kUnknown;
        w.problem = ReadBackProblem(w.reply, address, timeoutMs) + "; the sensor may hold " +
                    AddressUtf8(address);
    } else {
        w.problem = ReadBackProblem(w.reply, address, timeoutMs);
        if (!w.problem.empty()) w.result = record::kFailed;
    }
    return w;
}

namespace {

// The technician's desk: standard input, where a keyboard-wedge scanner types each unit's
// serial number, and the program the line runs for each unit verified (a label printed).
class ConsoleDesk : public provision::Desk {
  public:
    ConsoleDesk(const ProvisionRequest& request, ProvisionReport& report)
        : request_(request), report_(report) {}

    bool ScanWaiting() override { return InputWaiting(); }

    std::optional<std::string> Scan() override {
        std::string line;
        if (ReadInputLine(line, kLongestLine) != Input::kLine) return std::nullopt;
        return line;
    }

    bool Verified(const provision::VerifiedUnit& u) override {
        if (request_.onVerified.empty()) return true;
        JsonObject e;
        e.Add("event", "\"verified\"");
        e.Add("unit", JsonString(u.unit));
        e.Add("address", JsonString(AddressUtf8(u.address)));
        e.Add("byte", std::to_string(static_cast<unsigned char>(u.address)));
        e.Add("station", JsonString(u.station));
        e.Add("port", JsonString(u.port));
        e.Add("time", JsonString(u.time));
        e.Add("log", JsonString(u.log));
        if (u.line) e.Add("line", std::to_string(u.line));
        e.Add("mark", JsonString(u.mark));
        // (what it prints goes to the technician; what it returns says only whether the line
        // got what it wanted: the record is on the disk already, and stays as it is)
        const ProgramEnd end =
            RunProgram(request_.onVerified, e.Text() + "\n", request_.onVerifiedLimitMs);
        if (end.Succeeded()) return true;
        const std::string program = request_.onVerified.front();
        std::string why;
        if (end.error)
            why = program + " could not be started: " + SystemText(end.error);
        else if (end.timedOut)
            why = program + " did not end within " +
                  std::to_string(request_.onVerifiedLimitMs / 1000) + " s, and was ended";
        else if (end.signal)
            why = program + " was ended by signal " + std::to_string(end.signal);
        else
            why = program + " failed (exit code " + std::to_string(end.exitCode) + ")";
        report_.OnVerifiedFailed(u, why, !request_.goOnAfterFailure);
        if (request_.goOnAfterFailure) return true;
        // Only Enter on an empty line lets the station go on: the next unit's scan is no
        // Enter, and is refused in words, to be scanned again once the held unit is seen to.
        for (std::string line;;) {
            if (ReadInputLine(line, kLongestLine) != Input::kLine) return false;
            if (line.find_first_not_of(' ') == std::string::npos) return true;
            report_.ScanWhileHeld(u, line);
        }
    }

  private:
    static constexpr std::size_t kLongestLine = 4096;
    const ProvisionRequest& request_;
    ProvisionReport& report_;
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
    if (!addresses) return report->FailWith(kUsage, problem);
    // A Ctrl+C while another station holds the log ends the run with its summary too.
    CatchInterrupt();
    StopConsoleSelection();
    provision::SharedFile log(FileReason), journal(FileReason);
    provision::SystemClock clock(Interrupted);
    PortLine line(request, port);
    ConsoleDesk desk(request, *report);
    const bool deskUsed = request.units || !request.onVerified.empty();
    return provision::RunStation({*addresses, request.log, request.units, request.station},
                                 {log, journal, clock, line, *report, deskUsed ? &desk : nullptr});
}

int ProvisionRelease(const std::string& typed, const std::string& log, Print print) {
    const auto bytes = text::Utf8ToCp1251(typed);
    if (!bytes || bytes->size() != 1)
        return Report("provision", print)
            .Fail(kUsage, "--release takes one address (one character), not " + Shown(typed));
    std::string problem;
    const auto address = AddressList(typed, problem);
    if (!address) return Report("provision", print).Fail(kUsage, "--release " + problem);
    const char c = address->front();
    CatchInterrupt();
    const auto notes = MakeProvisionReport(print);
    provision::SharedFile logFile(FileReason), journal(FileReason);
    provision::SystemClock clock(Interrupted);
    Report report("provision", print);
    report.Add("release", JsonString(AddressUtf8(c)));
    const provision::Release release =
        provision::ReleaseAddress(c, log, logFile, journal, clock, *notes);
    if (!release.failed.empty()) return report.Fail(kOutputFailure, release.failed);
    if (release.stopped)
        return report.Fail(kNoAnswer,
                           "stopped while another station held the log; nothing written");
    if (release.readLate > 0)
        return report.Fail(kNoAnswer,
                           AddressUtf8(c) + " is not released: the log could be read only " +
                               std::to_string(release.readLate) +
                               " s after this release began (its disk or server away, or the "
                               "file held), and a station may have written it to a sensor "
                               "meanwhile. Look again for a sensor holding " +
                               AddressUtf8(c) + ", then release it; nothing written");
    report.Add("was", JsonString(release.was));
    if (!release.reservedSince.empty()) {
        report.Add("reserved", JsonString(release.reservedSince));
        return report.Fail(kNoAnswer, AddressUtf8(c) + " is not released: a station reserved it (" +
                                          release.reservedSince +
                                          ") after this release began, and may have written it "
                                          "to a sensor since. Look again for a sensor holding " +
                                          AddressUtf8(c) + ", then release it; nothing written");
    }
    if (!release.running.empty()) {
        report.Add("running", JsonString(release.running));
        const std::string reserved =
            "the reservation " + release.running +
            (release.runningLine ? " (line " + std::to_string(release.runningLine) + ")"
                                 : std::string());
        return report.Fail(
            kNoAnswer,
            release.endedSince
                ? AddressUtf8(c) + " is not released: the station that made " + reserved +
                      " was running as this release began, and has ended since: it may have "
                      "written it to a sensor meanwhile. Look again for a sensor holding " +
                      AddressUtf8(c) + ", then release it; nothing written"
            : release.cannotTell.empty()
                ? AddressUtf8(c) + " is not released: the station that made " + reserved +
                      " still runs, and may be writing it to a sensor now. Release it once that "
                      "station has ended (Ctrl+C there, or its PC shut down); nothing written"
                : AddressUtf8(c) + " is not released: whether the station that made " + reserved +
                      " still runs cannot be told (" + release.cannotTell + "); nothing written");
    }
    if (release.was == record::kVerified)
        return report.Fail(kNoAnswer, AddressUtf8(c) + " was verified in " + log +
                                          ": a sensor holds it, and a release frees only an "
                                          "address in doubt; nothing written");
    report.Add("released", release.time.empty() ? "false" : "true");
    if (release.time.empty())
        return report.Done(AddressUtf8(c) + " is free in " + log + " already; nothing written");
    report.Add("time", JsonString(release.time));
    return report.Done("Released " + AddressUtf8(c) + " in " + log + " (it was in doubt: " +
                       std::string(release.was) + "); every station may give it again.");
}

} // namespace tarvik::cli
