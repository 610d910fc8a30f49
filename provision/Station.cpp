#include "Station.h"

#include "ProvisionLog.h"

#include <optional>

namespace tarvik::provision {

namespace {

// It has gone when this many polls in a row met a quiet line.
constexpr int kGoneAfterMisses = 3;
// A wait for a sensor to leave that lasts this many polls says what it waits for.
constexpr int kSayWaitAfterPolls = 10;

class Provisioner {
  public:
    Provisioner(const StationSettings& settings, Clock& clock, SensorLine& line, ProvisionLog& log,
                StationReport& report, Desk* desk)
        : addresses_(settings.addresses), units_(settings.units && desk), logPath_(settings.log),
          station_(settings.station), clock_(clock), line_(line), log_(log), report_(report),
          desk_(desk) {
        log_.SetStation(station_);
    }

    int Run() {
        log_.OnWaiting = [this](const std::string& text) { report_.LogStalled(text); };
        try {
            log_.Open();
        } catch (const LogError& e) {
            return report_.Fail(Ending::kLogFailure, e.message);
        } catch (const Stopped&) {
            // (Ctrl+C while another program held the log: nothing was begun)
            return Finish(Ending::kDone);
        }
        try {
            { ProvisionLog::Locked first(log_); }
            TellLogNotes();
            line_.Open();
            std::string doubt;
            for (char a : addresses_)
                if (log_.Ledger().InDoubt(a)) {
                    if (!doubt.empty()) doubt += ' ';
                    doubt += AddressUtf8(a);
                }
            report_.Prompt("Provisioning " + line_.Port() + ": " + std::to_string(CountLeft()) +
                           " addresses to give" +
                           (doubt.empty() ? "" : " (in doubt, not given: " + doubt + ")") +
                           ". Ctrl+C ends.");
            Loop();
            // Whatever became of the file meanwhile, it ends with every line of this run.
            ProvisionLog::Locked last(log_);
            TellLogNotes();
        } catch (const LineFailure& e) {
            return Fail(Ending::kPortFailure, e.message);
        } catch (const LogError& e) {
            return Fail(Ending::kLogFailure, e.message);
        } catch (const Stopped&) {
        }
        return Finish(failed_ + aside_ > 0 ? Ending::kNotAllGiven : Ending::kDone);
    }

  private:
    void Loop() {
        while (NextAddress() && !clock_.Interrupted()) {
            try {
                if (!Step()) return;
                continue;
            } catch (const LineFailure& e) {
                // A sensor being written when the adapter went stays in doubt in the log.
                if (!e.lost) throw;
                found_.reset();
                report_.AdapterLost(line_.Port(), e.message);
            }
            // (waited for outside the handler, as every wait)
            if (!line_.WaitUntilBack()) return;
            report_.AdapterBack(line_.Port());
        }
    }

    // One sensor: found (unless it was already), written, and waited for to leave; gives false
    // when the run ends.
    bool Step() {
        if (leaving_) {
            // The adapter went while the sensor written was awaited to leave: it still is,
            // and is no new sensor when the adapter is back with it on the line.
            report_.Prompt("Unplug the sensor.");
            return AwaitLeaving();
        }
        if (units_ && unit_.empty() && !ScanUnit()) return false;
        if (!found_) {
            found_ = WaitForSensor();
            if (!found_) return false;
        }
        const char sensor = *found_;
        found_.reset();
        // The line is checked once more right before the write: a second sensor plugged in
        // since the first answer is heard now, and nothing is written.
        const Heard again = line_.Poll();
        if (clock_.Interrupted()) return false;
        if (again.address != sensor) {
            found_ = again.address;
            return true;
        }
        // What the sensor on the line is known to answer, to tell it from the next one.
        std::string answers;
        if (!GiveAddress(sensor, answers) || !NextAddress()) return false;
        report_.Prompt("Unplug the sensor.");
        leaving_ = answers;
        return AwaitLeaving();
    }

    bool AwaitLeaving() {
        found_ = WaitUntilGone(*leaving_, "the sensor");
        leaving_.reset();
        if (clock_.Interrupted()) return false;
        if (!found_) report_.SensorGone();
        return true;
    }

    // The unit's serial number, scanned before its sensor: refused and asked again when it is no
    // serial number the log can hold, or names a unit that holds an address already (which then
    // must leave the line). False when the run ends.
    bool ScanUnit() {
        for (;;) {
            report_.Prompt("Scan the unit's serial number (or type it and Enter):");
            const auto scanned = desk_->Scan();
            if (!scanned || clock_.Interrupted()) return false;
            // (a GS1 label names its serial number among its element strings; blanks and
            // invisible characters round it are nothing a label shows)
            const record::Scan scan = record::ReadScan(*scanned);
            const std::string unit(record::UnitAsRead(scan.unit));
            std::string problem = scan.problem.empty() ? record::UnitProblem(unit) : scan.problem;
            if (problem.empty() && !log_.Holds(unit))
                problem = "the log is saved in Windows-1251, which has no character for part "
                          "of it";
            if (!problem.empty()) {
                report_.ScanRefused(*scanned, problem);
                continue;
            }
            LookAtLog();
            if (const auto held = Known(unit)) {
                // (the line is clear again, whether or not the unit was on it; a sensor that
                // answers neither the address the unit has nor what it is first heard to
                // answer is the next unit's, swapped in fast)
                report_.Prompt("Unplug it.");
                found_ = WaitUntilGone(std::string(1, *held), "the unit " + unit, true);
                if (clock_.Interrupted()) return false;
                if (!found_) report_.SensorGone();
                continue;
            }
            unit_ = unit;
            gtin_ = scan.gtin;
            return true;
        }
    }

    // The address the log says `unit` holds, if any (told when it does).
    std::optional<char> Known(const std::string& unit) {
        const auto held = log_.Ledger().UnitHolds(unit);
        if (held.empty()) return std::nullopt;
        report_.UnitKnown(unit, held.front().address, held.front().why, held.front().line);
        return held.front().address;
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

    // The log looked at: the other stations on it may use the list up meanwhile, and this
    // run's lines go back into a file that lost them.
    void LookAtLog() {
        ProvisionLog::Locked look(log_);
        TellLogNotes();
    }

    // A poll at a time until one sensor answers; nullopt at Ctrl+C or when nothing is left to
    // give. More than one answer is told, and then the line must fall quiet before anything is
    // written.
    std::optional<char> WaitForSensor() {
        bool prompted = false;
        while (!clock_.Interrupted()) {
            LookAtLog();
            if (!NextAddress()) break;
            if (!prompted)
                report_.Prompt("Waiting for a sensor; next address " + AddressUtf8(*NextAddress()) +
                               " ...");
            prompted = true;
            const Heard h = line_.Poll();
            if (clock_.Interrupted()) break;
            if (h.address) return h.address;
            if (h.crowded) {
                report_.Crowded(line_.Port(), clock_.UtcNow());
                WaitUntilQuiet();
                if (clock_.Interrupted()) break;
                report_.SensorGone();
                prompted = false;
            }
        }
        return std::nullopt;
    }

    // Polls until the line has been quiet for a while, or a sensor answers something the one
    // on the line (which answers `answers`, and with `learn` whatever it is first heard to
    // answer) does not:
    // the next one, plugged in before this one was seen gone, which it gives back. A scan
    // waiting while the line is quiet for a poll is the next unit's: this one is gone. A long
    // wait says what it waits for (`what`), once.
    std::optional<char> WaitUntilGone(std::string answers, const std::string& what,
                                      bool learn = false) {
        int polls = 0;
        for (int misses = 0; misses < kGoneAfterMisses && !clock_.Interrupted(); ++polls) {
            LookAtLog();
            const Heard h = line_.Poll();
            if (clock_.Interrupted()) break;
            if (h.address) {
                if (learn) answers += *h.address;
                learn = false;
                if (answers.find(*h.address) == std::string::npos) return h.address;
            }
            misses = h.quiet ? misses + 1 : 0;
            if (h.quiet && units_ && desk_ && desk_->ScanWaiting()) break;
            if (polls == kSayWaitAfterPolls)
                report_.Prompt("Still waiting for " + what + " to leave the line" +
                               (answers.empty() ? std::string(" (the line is not quiet)")
                                                : " (a sensor answering " +
                                                      AddressUtf8(answers.back()) + " is on it)") +
                               ".");
        }
        return std::nullopt;
    }

    // Polls until the line has been quiet for a while: the sensors that crowded it are gone,
    // whatever they answer (one left of them may have a neighbour that answers only now and
    // then). A long wait says what it waits for, once.
    void WaitUntilQuiet() {
        for (int misses = 0, polls = 0; misses < kGoneAfterMisses && !clock_.Interrupted();
             ++polls) {
            const Heard h = line_.Poll();
            if (clock_.Interrupted()) break;
            misses = h.quiet ? misses + 1 : 0;
            if (polls == kSayWaitAfterPolls)
                report_.Prompt("Still waiting for the line to fall quiet: more than one sensor "
                               "answered; take every sensor off it.");
        }
    }

    // A sensor found answering `found`: writes it the next address unless it has one of this
    // batch already. Gives false when the list is used up or the run must end.
    bool GiveAddress(char found, std::string& answers) {
        line_.Settle();
        if (clock_.Interrupted()) return false;
        std::optional<char> address;
        std::string reservation;
        // (a reservation that met another station's for the same address is no reservation)
        while (reservation.empty()) {
            ProvisionLog::Locked lock(log_);
            TellLogNotes();
            if (addresses_.find(found) != std::string::npos && log_.Ledger().Taken(found)) {
                answers = std::string(1, found);
                ++aside_;
                unit_.clear();
                report_.SetAside(line_.Port(), found, clock_.UtcNow());
                return true;
            }
            // (another station may have given the unit an address since it was scanned here)
            if (units_ && Known(unit_)) {
                answers = std::string(1, found);
                ++aside_;
                unit_.clear();
                return true;
            }
            address = NextAddress();
            if (!address) return false;
            reservation = log_.Reserve(line_.Port(), found, *address, unit_,
                                       gtin_.empty() ? std::string() : "GTIN " + gtin_);
        }
        const auto start = clock_.Now();
        WriteHeard heard = line_.Write(*address);
        // A read-back long after the write (the PC asleep or the station stopped between the
        // two) may have been answered by another sensor, plugged meanwhile in place of the one
        // written: what it answers says nothing of what the written one holds.
        if (heard.result == kFailed &&
            (heard.late || clock_.Now() - start > line_.WriteTakesAtMost())) {
            heard.result = kUnknown;
            heard.problem += "; the read-back came long after the write (the PC asleep or the "
                             "station stopped meanwhile), so another sensor may have answered; "
                             "the sensor written may hold " +
                             AddressUtf8(*address);
        }
        // A sensor that verified answers its new address; one that failed may answer any of these.
        answers = std::string(1, *address);
        if (heard.result != kVerified)
            answers += std::string(1, found) + (heard.reply ? *heard.reply : found);
        std::string time;
        try {
            ProvisionLog::Locked lock(log_);
            time = log_.Conclude(reservation, line_.Port(), found, *address, heard.result,
                                 heard.problem, unit_);
        } catch (LogError& e) {
            // The sensor holds what was written; the technician hears which one it is.
            e.message += "; the sensor on the line was written " + AddressUtf8(*address) +
                         " and the log does not say how that ended: set it aside, " +
                         AddressUtf8(*address) + " is in doubt";
            throw;
        }
        (heard.result == kVerified ? given_ : heard.result == kFailed ? failed_ : aside_)++;
        const std::string unit = std::move(unit_);
        unit_.clear();
        report_.Sensor({line_.Port(), found, *address, heard.result, heard.problem, heard.ms, time,
                        unit, units_ ? station_ : std::string()});
        if (heard.result == kVerified && desk_) {
            int at = 0;
            for (const auto& held : log_.Ledger().UnitHolds(unit))
                if (held.mark == reservation) at = held.line;
            if (!desk_->Verified(
                    {unit, station_, line_.Port(), time, *address, logPath_, at, reservation}))
                return false;
        }
        return true;
    }

    int Fail(Ending ending, const std::string& message) {
        report_.Fail(ending, message);
        return Finish(ending);
    }

    int Finish(Ending ending) {
        return report_.Summary({given_, failed_, aside_, CountInDoubt(), CountLeft()}, ending);
    }

    const std::string addresses_;
    const bool units_;
    const std::string logPath_, station_;
    Clock& clock_;
    SensorLine& line_;
    ProvisionLog& log_;
    StationReport& report_;
    Desk* desk_;
    std::string unit_; // the unit scanned for the sensor to come
    std::string gtin_; // and its GTIN, when its label is a GS1 one
    int given_ = 0, failed_ = 0, aside_ = 0;
    std::optional<char> found_; // a sensor found and not yet written
    // what the sensor written answers while it is awaited to leave the line, kept across the
    // adapter's loss
    std::optional<std::string> leaving_;
};

} // namespace

int RunStation(const StationSettings& settings, const StationWorld& world) {
    Clock& clock = world.clock;
    StationReport& report = world.report;
    try {
        ProvisionLog log(settings.log, world.log, world.journal, clock);
        return Provisioner(settings, clock, world.line, log, report, world.desk).Run();
    } catch (const LogError& e) {
        return report.Fail(Ending::kLogFailure, e.message);
    }
}

// A release whose first look at the log comes later than this after it began writes nothing (a
// call that takes longer has the server out of reach).
constexpr auto kReadLateAfter = std::chrono::seconds(3);

Release ReleaseAddress(char address, const std::string& log, LogFile& logFile, LogFile& journal,
                       Clock& clock, StationReport& report) {
    Release release;
    const auto began = clock.Now();
    // (a release names a log that is there: a name mistyped makes no new one)
    if (const FileStatus missing = logFile.Open(log, LogFile::IfMissing::kFail)) {
        release.failed = "the log " + log + ": " + logFile.Reason(missing);
        return release;
    }
    try {
        ProvisionLog record(log, logFile, journal, clock);
        record.OnWaiting = [&report](const std::string& text) { report.LogStalled(text); };
        record.Open();
        // Asked before the wait for the lock too: a station asleep (or slow on its share) as the
        // technician looked may wake meanwhile, write the sensor and end, and the record would
        // free an address a sensor holds.
        record.Look();
        // What the technician looked for is what the log said as the release began: read only
        // long after (the server away, the file held), it may say what stations did since.
        if (const auto late = clock.Now() - began; late > kReadLateAfter) {
            release.readLate = std::chrono::duration_cast<std::chrono::seconds>(late).count();
            return release;
        }
        ProvisionLog::Writer before;
        if (record.Ledger().InDoubt(address)) before = record.StillWriting(address);
        const std::vector<std::string> known = record.Ledger().OpenReservations(address);
        {
            ProvisionLog::Locked lock(record);
            release.was = record.Ledger().Why(address);
            // (what the technician looked for is what was reserved as the release began)
            for (const std::string& mark : record.Ledger().OpenReservations(address))
                if (std::find(known.begin(), known.end(), mark) == known.end())
                    release.reservedSince = mark;
            if (release.reservedSince.empty() && record.Ledger().InDoubt(address)) {
                ProvisionLog::Writer writer = record.StillWriting(address);
                if (writer.mark.empty() && !before.mark.empty()) {
                    writer = before;
                    release.endedSince = before.cannotTell.empty();
                }
                if (!writer.mark.empty()) {
                    release.running = writer.mark;
                    release.runningLine = writer.line;
                    release.cannotTell = writer.cannotTell;
                } else {
                    release.time = record.Release(
                        address, "released by hand: no sensor holds it, the technician says");
                }
            }
        }
        for (const std::string& note : record.TakeNotes())
            report.Note(note);
    } catch (const LogError& e) {
        release.failed = e.message;
    } catch (const Stopped&) {
        release.stopped = true;
    }
    return release;
}

} // namespace tarvik::provision
