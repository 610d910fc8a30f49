#pragma once
// provision's record of which sensor got which address, kept in step with its file: the file's
// text (record/LogFormat.h) read into the ledger (record/Ledger.h) from the shared file (a
// LogFile), and each line of this run on the disk before what it records. The file at the path
// is the record: it is checked under the lock before every line, read again whole when it
// was replaced or rewritten, and a station never forgets a line it wrote.

#include "Ledger.h"
#include "LogFormat.h"
#include "TakenIn.h"
#include "World.h"

#include <atomic>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::provision {

using record::kDoubled;
using record::kFailed;
using record::kTorn;
using record::kUnknown;
using record::kVerified;
using record::kWriting;

// The log cannot be read or written, or is gone; the run stops (exit 74).
struct LogError {
    explicit LogError(std::string text, FileStatus failed = {})
        : message(std::move(text)), status(failed) {}
    std::string message;
    FileStatus status; // when a call on the file failed
};
// Ctrl+C while waiting for another station to let go of the log.
struct Stopped {};

// An address byte (Windows-1251) as UTF-8.
using record::AddressUtf8;

class ProvisionLog {
  public:
    // An empty path: no file, the run's own records only.
    ProvisionLog(const std::string& path, LogFile& file, Clock& clock);
    // Opens the file, making it when missing; nothing is read before the first lock.
    void Open();

    // What the file and this run say of each address, as of the last lock.
    const record::Ledger& Ledger() const { return ledger_; }

    // Whether the file was last found rewritten, replaced or lost long enough ago that the other
    // stations have put back the lines it took from them: a program that saves the log
    // without the lock drops whatever was appended after it read the file, and until a line's
    // station writes it again only that station knows its address is taken. Only a settled
    // file is trusted with a reservation; `Settle` waits (without the lock) until it is.
    bool Settled() const;
    void Settle() const;

    // What was found of lines cut short since last asked, for the technician.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }
    // Told once when a wait for the lock lasts (who holds it, where the system says), and once
    // when the file's disk or server has not answered for 3 s; called on another thread then,
    // while this one waits inside the call.
    std::function<void(const std::string&)> OnWaiting;

    // The file's lock, held for a scope, with the file at the path checked and what the other
    // stations wrote since taken in.
    class Locked {
      public:
        explicit Locked(ProvisionLog& log);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

      private:
        ProvisionLog& log_;
    };

    // Under the lock: `address` reserved for the sensor that answered `found`, on the disk;
    // gives the reservation's mark for its outcome. LogError when it is not on the disk.
    std::string Reserve(const std::string& port, char found, char address);
    // The outcome, on the disk likewise; gives the time on its line, which the run prints too.
    std::string Conclude(const std::string& reservation, const std::string& port, char found,
                         char address, std::string_view result, const std::string& detail);

  private:
    // A line this run wrote.
    struct Own {
        record::Fields fields;
        std::string_view result;
        char address;
        record::LogLine Line() const { return {result, address, fields[6]}; }
        std::string Key() const { return Mark(Line()); }
    };

    bool Enabled() const { return !path_.empty(); }
    [[noreturn]] void Fail(const FileStatus& status) const;
    FileStatus OpenAtPath(LogFile::IfMissing missing);
    void Tell(const std::string& text);
    std::string Unreachable() const;
    void WaitWhileAway(bool& told);
    void Lock();
    // Runs `step` under the lock; when it finds the file held lost to this PC, the file at the
    // path is opened again, read whole and given every line of this run it lacks, instead.
    void Guarded(const std::function<void()>& step);
    void LockAndCatchUp();
    // Waits while another program is writing the file (its size still changing).
    void WaitForQuiet(unsigned long long& size);
    void CheckPath();
    void Reopen();
    void StartOver();
    // A line read from the file: into the ledger, and noted as there when it is this run's.
    void Take(const record::LogLine& line);
    // What tells one line of this run from another: its reservation and its result.
    static std::string Mark(const record::LogLine& line) {
        return std::string(line.reservation) + std::string(line.result);
    }
    void ReadWhatIsNew();
    void CatchUp();
    void Append(const std::vector<record::Fields>& lines);

    std::string path_;
    LogFile& file_;
    Clock& clock_;
    record::LogReader reader_;
    record::Ledger ledger_;
    TakenIn takenIn_;
    std::string toldTail_; // a last line without its end, as last judged
    std::vector<std::string> notes_;
    // Every line this run wrote, and which of them the file holds since it was last read whole.
    std::vector<Own> own_;
    std::set<std::string> seenOwn_;
    std::string station_;
    int reservations_ = 0;
    int reopens_ = 0;                                   // while the lock is held
    Clock::Time changedAt_{}; // the file last found rewritten
    // How often the file's server was out of reach (a call waited 3 s, or answered that it is
    // away or that the file held is lost), and how often when the lock was last taken: a lock
    // held across such a time may have been lost (a restarted server lets every lock go, and a
    // write held up meanwhile lands late, where another station may have written since).
    std::atomic<int> outOfReach_{0};
    int lockedAt_ = 0;
    std::unique_ptr<CallWatch> watch_; // last: its thread ends before the rest goes
};

} // namespace tarvik::provision
