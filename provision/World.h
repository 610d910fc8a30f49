#pragma once
// What a provisioning station touches outside itself, each behind a small interface chosen when
// the station is made: the shared log file, the clock and its waits, the line to the sensor,
// and the report. tarvik-cli hands it the real ones; the simulation hands it a world of its own
// on simulated time, where every fault is drawn from a seed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::provision {

// What went wrong with a call on the log file, by what it means to the station; the system's
// own number is kept for the message.
enum class FileError {
    kNone,
    kNotFound,      // the path names nothing
    kHeld,          // another program holds the file so that no one else may write it
    kHandleLost,    // the file held is lost to this PC (its server no longer has it, or a
                    // restarted server did not take the handle or the lock back)
    kAway,          // the file's server is away for a while; the call may succeed later
    kNoSpace,       // the disk or the quota is full
    kNotAFile,      // a device, a pipe, a folder
    kLocksStayHere, // a share mounted so that its locks never leave this PC
    kStopped,       // Ctrl+C ended a wait
    kOther,
};

struct FileStatus {
    FileError kind = FileError::kNone;
    int number = 0; // the system's, when it gave one
    explicit operator bool() const { return kind != FileError::kNone; }
    bool operator==(FileError k) const { return kind == k; }
};

// provision's log as a file that several stations share, on one PC or on several through a
// shared folder: opened, locked, read, appended to, and checked against what its path names now.
// Each change is made under the lock and is on the disk before the lock is let go.
class LogFile {
  public:
    virtual ~LogFile() = default;
    // Opens the file at `path` (UTF-8), making it when missing if asked; the file held so far
    // is let go once the new one is open, and kept when it cannot be.
    enum class IfMissing { kMake, kFail };
    virtual FileStatus Open(const std::string& path, IfMissing missing) = 0;
    // Takes the lock at once if no one else holds it (`taken`); with `holder`, says who does:
    // the process that holds it on this PC or through the same NFS server, 0 when the system
    // does not say (a share's server, Windows). Never waits: the station's own clock does.
    virtual FileStatus TryLock(bool& taken, long* holder) = 0;
    virtual void Unlock() = 0;
    // The size as the file's own disk or server has it now.
    virtual FileStatus Size(unsigned long long& size) = 0;
    // Up to `max` bytes from `offset` on, as they are now.
    virtual FileStatus ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) = 0;
    // Writes at the end, `end` being where it was read to end under the lock, and puts the file
    // on the disk.
    virtual FileStatus Append(const std::string& bytes, unsigned long long end) = 0;
    // What the path names now, against the file held open.
    enum class PathNames { kThisFile, kAnotherFile, kNothing };
    virtual FileStatus CheckPath(const std::string& path, PathNames& names) = 0;
    // A running station's sign of life: a lock of its own, by the number its reservation marks
    // carry, held for as long as the file is open here (and taken again at each open). The
    // system lets it go when the process ends however it ends, or its PC's lease on the server
    // runs out; so a release can tell whether the station that reserved an address still runs.
    virtual FileStatus HoldStation(std::uint64_t station) = 0;
    // Whether another process holds the lock of `station` now.
    virtual FileStatus StationHeld(std::uint64_t station, bool& held) = 0;
    // The system's words for a failure, for the technician.
    virtual std::string Reason(const FileStatus& status) const = 0;
};

// Calls that should take milliseconds, watched: a file server out of reach keeps a station
// inside a call where nothing ends it, and the technician must see why nothing happens.
class CallWatch {
  public:
    virtual ~CallWatch() = default;
    // Told once a call made between Begin and End has not come back for the watch's time,
    // perhaps on another thread while the caller is still inside the call.
    std::function<void()> OnStall;
    virtual void Begin() = 0;
    virtual void End() = 0;
    // Says something from inside a call, in turn with OnStall, which then stays quiet for that
    // call: the caller has told why it waits.
    virtual void Say(const std::function<void()>& say) = 0;

    class Scope {
      public:
        explicit Scope(CallWatch& watch) : watch_(watch) { watch_.Begin(); }
        ~Scope() { watch_.End(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        CallWatch& watch_;
    };
};

// Time, waits and chance, as the station sees them.
class Clock {
  public:
    using Time = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual Time Now() = 0;
    virtual void Sleep(std::chrono::milliseconds span) = 0;
    // The time a line and a printed result carry, to the second, in UTC.
    virtual std::string UtcNow() = 0;
    // Ctrl+C (or SIGTERM) asked the run to end.
    virtual bool Interrupted() = 0;
    // A number no other station draws, for the marks of its reservations.
    virtual std::uint64_t Unique() = 0;
    virtual std::unique_ptr<CallWatch> WatchCalls(std::chrono::milliseconds after) = 0;
};

// What one poll of the line heard: nothing, one sensor's address, or more than one answer (or
// noise).
struct Heard {
    bool quiet = true;
    bool crowded = false;
    std::optional<char> address;
};

// What a write and its read-back came to, judged; `result` is a log result (verified, failed,
// doubled, unknown).
struct WriteHeard {
    std::string_view result;
    std::string problem; // empty when verified
    std::optional<char> reply;
    long long ms = 0;
    // The read-back went out later than the write's wait explains (the PC asleep, the station
    // stopped): another sensor, plugged meanwhile, may have answered it.
    bool late = false;
};

// The line's failure as the technician reads it; `lost` when the adapter went away (it may
// come back).
struct LineFailure {
    std::string message;
    bool lost = false;
};

// The line to the sensor: the adapter with one sensor (or none, or two) on it. Calls throw
// LineFailure.
class SensorLine {
  public:
    virtual ~SensorLine() = default;
    virtual void Open() = 0;
    // The port's name now (it may change when the adapter comes back under another).
    virtual std::string Port() const = 0;
    // A read frame, and a poll's time of listening; ends early at Ctrl+C.
    virtual Heard Poll() = 0;
    // Before a write: a slow sensor's answer to the last poll comes in now, not in the write's.
    virtual void Settle() = 0;
    // Writes `address` and reads it back, listening on for a second sensor's answers.
    virtual WriteHeard Write(char address) = 0;
    // The longest a write and its read-back take when nothing stops the PC meanwhile.
    virtual std::chrono::milliseconds WriteTakesAtMost() const = 0;
    // After a LineFailure with `lost`: waits for the adapter to come back; false at Ctrl+C.
    virtual bool WaitUntilBack() = 0;
};

// What became of one sensor.
struct SensorOutcome {
    std::string port;
    char found = 0, written = 0; // Windows-1251 bytes
    std::string_view result;     // as the log writes it
    std::string problem;         // empty when verified
    long long ms = 0;
    std::string time; // as on its line in the log
    std::string unit; // its serial number, with units; empty without
    std::string station;
};

// A unit whose address is verified, on the disk: what the line's own systems are told.
struct VerifiedUnit {
    std::string unit; // empty on a run without units
    std::string station, port, time;
    char address = 0; // a Windows-1251 byte
    std::string log;  // the log's path
    int line = 0;     // the verified line's number in the log; 0 when not known
    std::string mark; // the reservation's
};

// The technician's desk beside the line: the scanner that reads each unit's serial number
// before its sensor is plugged, and what the line does with each unit verified (a label).
class Desk {
  public:
    virtual ~Desk() = default;
    // The next line typed (a keyboard-wedge scanner types the number and Enter), as UTF-8 with
    // its end taken off; nullopt at Ctrl+C or at the end of the input.
    virtual std::optional<std::string> Scan() = 0;
    // Whether a scan (or anything typed) waits to be read: the next unit's, scanned while the
    // station still watches the last one leave.
    virtual bool ScanWaiting() { return false; }
    // Tells the line's own systems of a unit verified (its address on the disk already), and
    // waits for the technician when that failed and the line wants a unit without its label
    // held back; false at Ctrl+C or the end of the input meanwhile.
    virtual bool Verified(const VerifiedUnit& unit) = 0;
};

struct RunTally {
    int given = 0, failed = 0, aside = 0, inDoubt = 0, left = 0;
};

// How a run ended, for the exit code.
enum class Ending { kDone, kNotAllGiven, kPortFailure, kLogFailure };

// What a run tells as it goes, in UTF-8.
class StationReport {
  public:
    virtual ~StationReport() = default;
    // For the technician's eyes only, never among the results.
    virtual void Prompt(const std::string& text) = 0;
    // The log keeps the station waiting, and why.
    virtual void LogStalled(const std::string& text) = 0;
    virtual void AdapterLost(const std::string& port, const std::string& reason) = 0;
    virtual void AdapterBack(const std::string& port) = 0;
    // The sensor on the line went away.
    virtual void SensorGone() = 0;
    virtual void Sensor(const SensorOutcome& outcome) = 0;
    // A sensor that has an address of this batch already.
    virtual void SetAside(const std::string& port, char found, const std::string& time) = 0;
    // A scan refused (nothing of it recorded): what was scanned, and why.
    virtual void ScanRefused(const std::string& scanned, const std::string& problem) = 0;
    // A unit that holds an address already (verified, or in doubt as `why` says), by line
    // `line` of the log (0: not known); it is not written.
    virtual void UnitKnown(const std::string& unit, char address, std::string_view why,
                           int line) = 0;
    // More than one sensor answered; nothing was written.
    virtual void Crowded(const std::string& port, const std::string& time) = 0;
    // What the technician should know of the log (a line found cut short).
    virtual void Note(const std::string& text) = 0;
    // The run cannot go on; gives the exit code.
    virtual int Fail(Ending ending, const std::string& message) = 0;
    // The run's end; gives the exit code.
    virtual int Summary(const RunTally& tally, Ending ending) = 0;
};

} // namespace tarvik::provision
