#pragma once
// provision's record of which sensor got which address, kept in step with two files: the log, a
// CSV file people open, sort, save over and check out, and beside it the journal
// ("<log>.journal"), the same lines that only stations write. Every line a station records goes
// into the log and then the journal, on the disk before the act it records; every line with a
// station's reservation mark that a station has read from either file, or written, is put back
// into whichever file lacks it. So no save by another program makes the line forget an act, whether
// or not the station that did it still runs. The text is record/LogFormat.h's, what it says
// record/Ledger.h's, the files come through LogFile (World.h).

#include "Ledger.h"
#include "LogFormat.h"
#include "Recovery.h"
#include "TakenIn.h"
#include "World.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvik::provision {

using record::kDoubled;
using record::kFailed;
using record::kTorn;
using record::kUnknown;
using record::kVerified;
using record::kWriting;

// An address byte (Windows-1251) as UTF-8.
using record::AddressUtf8;

// The journal's path beside a log's.
std::string JournalPath(const std::string& log);

class ProvisionLog {
  public:
    // An empty path: no file, the run's own records only. `journal` is the file the journal is
    // opened in.
    ProvisionLog(const std::string& path, LogFile& log, LogFile& journal, Clock& clock);
    // Opens both files, making them when missing; nothing is read before the first lock.
    void Open();

    // What the files and this run say of each address, as of the last lock.
    const record::Ledger& Ledger() const { return ledger_; }

    // What was found of the files since last asked (lines cut short, lines put back), for the
    // technician.
    std::vector<std::string> TakeNotes() { return std::move(notes_); }
    // Told once when a wait for the lock lasts (who holds it, where the system says), and once
    // when a file's disk or server has not answered for 3 s; perhaps on another thread then,
    // while this one waits inside the call.
    std::function<void(const std::string&)> OnWaiting;

    // The locks of the log and the journal, held for a scope, with the files at their paths
    // checked, what the other stations wrote since taken in, and what either file lacks put back.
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
    // gives the reservation's mark for its outcome. LogError when it is not on the disk. Empty
    // when another station reserved the address at the same moment (the log replaced between
    // this station's lock and its line: the two held the locks of two files), the reservation
    // then concluded unwritten: the sensor is not written, and another address is taken.
    // With `unit` (its serial number, as scanned), its lines name the unit and the station.
    // `detail`: what the reservation's line says besides (a unit's GTIN).
    std::string Reserve(const std::string& port, char found, char address,
                        const std::string& unit = {}, const std::string& detail = {});
    // The outcome, on the disk likewise; gives the time on its line, which the run prints too.
    std::string Conclude(const std::string& reservation, const std::string& port, char found,
                         char address, std::string_view result, const std::string& detail,
                         const std::string& unit = {});
    // The station's name on the lines that name a unit.
    void SetStation(std::string name) { station_ = std::move(name); }
    // Whether both files write every character of `utf8` as itself (as of the last lock).
    bool Holds(std::string_view utf8) const;
    // Under the lock: `address`, in doubt, freed by hand (a technician found that no sensor
    // holds it, or set aside the one that does), on the disk like any act: a "released" line for
    // each reservation of it left open, else one with a mark of its own. Gives the time on them.
    std::string Release(char address, const std::string& detail);
    // Under the lock: a reservation of `address` with no outcome whose station still runs (its
    // lock held on either file), which may be writing the sensor this moment; or one whose
    // station cannot be asked after (`cannotTell`, why). An empty mark: none.
    struct Writer {
        std::string mark;
        int line = 0;
        std::string cannotTell;
    };
    Writer StillWriting(char address);
    // What the files say now, read without waiting for the lock: what the ledger says may be
    // behind what another station is writing this moment.
    void Look();

  private:
    // One of the two files, as far as it was read.
    struct Kept {
        Kept(std::string p, LogFile& f, unsigned char b) : path(std::move(p)), file(f), bit(b) {}
        std::string path;
        LogFile& file;
        unsigned char bit; // what stands for it among the files that hold a line
        record::LogReader reader;
        TakenIn takenIn;
        std::string toldTail; // a last line without its end, as last judged
        // Whether it was found rewritten or replaced since the lines it lacks were put back.
        bool startedOver = false;
    };

    bool Enabled() const { return !path_.empty(); }
    // A line of this station's: on the disk in both files (LogError when in neither: the act
    // it records is not done), then in the ledger.
    void Record(const record::Fields& line, char address, std::string_view result);
    [[noreturn]] void Fail(const Kept& kept, const FileStatus& status) const;
    // What the recovery says to do, for the acts that end the call: Ctrl+C, or the run stopped.
    void Settle(const Kept& kept, const Next& next, const FileStatus& status) const;
    // Opens the file at its path; another program holding it is waited for, and what else the
    // recovery waits for on such a call (`call`). Gives what the open answered in the end.
    FileStatus OpenAtPath(Kept& kept, LogFile::IfMissing missing, Call call);
    void Tell(const std::string& text);
    void Lock();
    void LockOne(Kept& kept);
    void Unlock();
    // Runs `step` under the lock; when it finds a file held lost to this PC, both files are
    // opened again at their paths, read whole and given every line they lack, instead.
    void Guarded(const std::function<void()>& step);
    void LockAndCatchUp();
    // Waits while another program is writing the file (its size still changing).
    void WaitForQuiet(Kept& kept, unsigned long long& size, Trouble why);
    void CheckPath(Kept& kept);
    void Reopen(Kept& kept);
    // The file the path names now opened in place of the one held, and both read again from
    // their starts; the one held is kept when the path names nothing again by then.
    void OpenAgain(Kept& kept);
    void StartOver(Kept& kept);
    // A line read from a file: into the ledger, and noted as held by the file when it has a
    // station's mark (or is one of this run's).
    void Take(Kept& kept, const record::LogLine& line, const record::Fields& fields);
    void ReadWhatIsNew(Kept& kept);
    void CatchUp();
    void Judge(Kept& kept);
    void PutBack(Kept& kept);
    // The lines of `from` (as far as it was read) whose Hash is wanted, to `found` a chunk at a
    // time while it gives true.
    void Collect(Kept& from, std::unordered_set<std::uint64_t>& want,
                 const std::function<bool(std::vector<record::Fields>&)>& found);
    // What tells one line from another (its reservation and its result; the whole line for
    // one without a mark), as a number.
    static std::uint64_t Hash(const record::Fields& fields);
    void Holds(std::uint64_t hash, unsigned char bit);
    void Own(record::Fields line);
    void Append(Kept& kept, const std::vector<record::Fields>& lines);
    void Rebuild();

    std::string path_;
    std::string station_;
    Kept log_, journal_;
    Clock& clock_;
    record::Ledger ledger_;
    std::vector<std::string> notes_;
    // The lines with a mark read since the files were last read whole, by the hash of their mark
    // and result (Hash): which of the two holds each (their bits), and how many only one holds (by
    // its bit). A line only one holds is copied from it into the other. (A flat table: a log of a
    // million lines takes 16 MiB here, and nothing to free line by line.)
    class Held {
      public:
        unsigned char& operator[](std::uint64_t hash);
        // Which of the two files hold it (0: neither, or not read since).
        unsigned char In(std::uint64_t hash) const;
        void clear();
        void reserve(std::size_t n);
        template <class Each> void ForEach(const Each& each) const {
            for (std::size_t i = 0; i < keys_.size(); ++i)
                if (keys_[i]) each(keys_[i], in_[i]);
        }

      private:
        std::vector<std::uint64_t> keys_; // 0: empty (a hash of 0 is taken as 1)
        std::vector<unsigned char> in_;
        std::size_t used_ = 0;
    };
    Held held_;
    std::size_t onlyIn_[3] = {};
    // Other stations' lines that keep an address taken (a reservation open, a doubt, the lines
    // that gave it), whole and by their Hash: when both files lose them, this station writes
    // them back as it does its own. Few: those of settled reservations are let go as lines come.
    struct Deciding {
        char address;
        std::string mark;
        record::Fields fields;
    };
    std::unordered_map<std::uint64_t, Deciding> deciding_;
    void LetGoOfSettled();
    // Put back what both files lost of `deciding_`; then every address taken before the files
    // were read again (`takenBefore_`) that nothing keeps taken now is lost.
    void AdoptWhatBothLost();
    std::string takenBefore_;
    // Every line this run wrote, which of the files holds each, and where it is by its hash: a
    // station never forgets what it wrote, even when both files lose it.
    std::vector<record::Fields> own_;
    std::vector<unsigned char> ownIn_;
    std::unordered_map<std::uint64_t, std::size_t> ownAt_;
    std::uint64_t drawn_; // the station's own part of its marks
    int reservations_ = 0;
    Recovery recovery_;
    Episode underLock_;  // the paths looked at while the lock is held once
    int generation_ = 0; // how often both files were taken to be read again from their starts
    // How often the files' server was out of reach (a call waited 3 s, or answered that it is
    // away or that the file held is lost), and how often when the lock was last taken: a lock
    // held across such a time may have been lost (a restarted server lets every lock go, and a
    // write held up meanwhile lands late, where another station may have written since).
    std::atomic<int> outOfReach_{0};
    int lockedAt_ = 0;
    std::unique_ptr<CallWatch> watch_; // last: its thread ends before the rest goes
};

} // namespace tarvik::provision
