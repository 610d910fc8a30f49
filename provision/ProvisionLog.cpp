#include "ProvisionLog.h"

#include <chrono>

namespace tarvik::provision {

namespace {

// A log is a text a person can open: anything larger is no log of ours.
constexpr unsigned long long kMaxBytes = 256ull << 20;
// What is read at a time.
constexpr std::size_t kChunk = 1 << 20;
// A file replaced again and again while a line is written to it: the run stops.
constexpr int kMaxReopens = 8;
// A file lost to this station is opened again at its path this many times in a row, after a
// pause that grows to a second: an NFS client may still name the file it lost for a moment
// (saved over again meanwhile), and the line this run owes the record is worth the wait.
constexpr int kMaxLost = 16;
// A path that names nothing is looked at again this often, for this long, before the log is
// taken for moved away: a save that renames the old file aside before it renames the new one
// onto the path leaves it so for a moment (longer over a file server).
constexpr auto kLookAgain = std::chrono::milliseconds(100);
constexpr auto kGoneForAMoment = std::chrono::seconds(2);
// A file that another program is rewriting (a spreadsheet or an editor saving in place) is read
// once its size has stayed the same this long, waiting no longer than kWriterDone.
constexpr auto kQuiet = std::chrono::milliseconds(300);
constexpr auto kWriterDone = std::chrono::seconds(5);
// A file found rewritten or replaced is trusted with a reservation once this has passed: each
// running station looks at the log at least this often (a poll, or a sensor written and read
// back), and puts back its own lines that the file lost.
constexpr auto kSettle = std::chrono::seconds(3);
// A file server that answers that it is away is asked again this often.
constexpr auto kAwayPause = std::chrono::seconds(1);

std::chrono::milliseconds PauseAfterLoss(int lost) {
    return std::min<std::chrono::milliseconds>(kLookAgain * (1 << std::min(lost, 4)), kAwayPause);
}

// A mark no other station makes: a number drawn once a run, and a count.
std::string StationMark(std::uint64_t n) {
    static const char* const kDigits = "0123456789abcdef";
    std::string mark;
    for (int i = 0; i < 12; ++i, n >>= 4)
        mark += kDigits[n & 15];
    return mark;
}

} // namespace

ProvisionLog::ProvisionLog(const std::string& path, LogFile& file, Clock& clock)
    : path_(path), file_(file), clock_(clock), station_(StationMark(clock.Unique())),
      watch_(clock.WatchCalls(std::chrono::seconds(3))) {
    if (path.empty()) return;
    watch_->OnStall = [this] {
        ++outOfReach_;
        if (OnWaiting) OnWaiting(Unreachable());
    };
}

void ProvisionLog::Open() {
    if (!Enabled()) return;
    // (on a share, an open may wait for the server to call back what another client holds)
    CallWatch::Scope busy(*watch_);
    // A server that says it is away (a CIFS client connecting again) is waited for, and said
    // once; Ctrl+C ends the wait with its reason.
    int lost = 0;
    for (bool told = false;;) {
        const FileStatus err = OpenAtPath(LogFile::IfMissing::kMake);
        if (!err) return;
        // (a path the client still takes for a file the server no longer has, a moment)
        if (err == FileError::kHandleLost && lost < kMaxLost && !clock_.Interrupted()) {
            clock_.Sleep(PauseAfterLoss(lost++));
            continue;
        }
        if (err != FileError::kAway || clock_.Interrupted()) Fail(err);
        WaitWhileAway(told);
    }
}

// The server away: said once, asked again after a pause.
void ProvisionLog::WaitWhileAway(bool& told) {
    if (!told) Tell(Unreachable());
    told = true;
    clock_.Sleep(kAwayPause);
}

// A file that another program holds so that no one else may write it (a spreadsheet that has it
// open, on Windows) is waited for, and said once.
FileStatus ProvisionLog::OpenAtPath(LogFile::IfMissing missing) {
    for (bool told = false;;) {
        const FileStatus err = file_.Open(path_, missing);
        if (err != FileError::kHeld) return err;
        if (!told)
            Tell("the log " + path_ +
                 " is open in another program that lets no one else write it (a "
                 "spreadsheet?); waiting for it to let go. Ctrl+C ends.");
        told = true;
        if (clock_.Interrupted()) throw Stopped{};
        clock_.Sleep(kLookAgain);
    }
}

std::string ProvisionLog::Unreachable() const {
    return "the log " + path_ +
           " cannot be reached: its disk or file server does not answer; waiting for it (Ctrl+C "
           "ends once it answers).";
}

// Said while a call waits for a reason it knows (the stall watch is quiet for that call).
void ProvisionLog::Tell(const std::string& text) {
    watch_->Say([&] {
        if (OnWaiting) OnWaiting(text);
    });
}

ProvisionLog::Locked::Locked(ProvisionLog& log) : log_(log) {
    if (!log_.Enabled()) return;
    CallWatch::Scope busy(*log_.watch_);
    try {
        log_.Guarded([this] {
            // The bulk of what is new is read before the lock is taken: the others wait only
            // for what came in meanwhile.
            log_.ReadWhatIsNew();
            log_.LockAndCatchUp();
        });
    } catch (...) {
        log_.file_.Unlock();
        throw;
    }
}

void ProvisionLog::LockAndCatchUp() {
    Lock();
    lockedAt_ = outOfReach_;
    reopens_ = 0;
    CheckPath();
    CatchUp();
}

// A file the server no longer has (saved over on an NFS server), or a handle a restarted server
// did not take back: the record is the file at the path, so this run's lines go into it.
void ProvisionLog::Guarded(const std::function<void()>& step) {
    bool told = false;
    for (int lost = 0, tries = 0;; ++tries) {
        try {
            if (tries == 0) {
                step();
                return;
            }
            const auto since = clock_.Now();
            FileStatus err;
            // (a path that names nothing for a moment is looked at again, as under the lock)
            while ((err = OpenAtPath(LogFile::IfMissing::kFail)) == FileError::kNotFound &&
                   clock_.Now() - since < kGoneForAMoment) {
                if (clock_.Interrupted()) throw Stopped{};
                clock_.Sleep(kLookAgain);
            }
            if (err) Fail(err);
            StartOver();
            LockAndCatchUp();
            return;
        } catch (const LogError& e) {
            const FileError kind = e.status.kind;
            if (kind == FileError::kAway || kind == FileError::kHandleLost) ++outOfReach_;
            if (kind == FileError::kAway) {
                // waited for as long as it takes
                file_.Unlock();
                if (clock_.Interrupted()) throw; // (Ctrl+C: the reason is told, with what is in doubt)
                WaitWhileAway(told);
                continue;
            }
            if (kind != FileError::kHandleLost || lost == kMaxLost) throw;
            file_.Unlock();
            if (lost == 0)
                notes_.push_back(path_ + ": the file was lost to this station (" +
                                 file_.Reason(e.status) + "); it was opened again at its path");
            if (clock_.Interrupted()) throw;
            clock_.Sleep(PauseAfterLoss(lost++));
        }
    }
}

bool ProvisionLog::Settled() const {
    return clock_.Now() - changedAt_ >= kSettle;
}

void ProvisionLog::Settle() const {
    while (!Settled()) {
        if (clock_.Interrupted()) throw Stopped{};
        clock_.Sleep(kLookAgain);
    }
}

ProvisionLog::Locked::~Locked() {
    if (!log_.Enabled()) return;
    CallWatch::Scope busy(*log_.watch_);
    log_.file_.Unlock();
}

void ProvisionLog::Lock() {
    const FileStatus err = file_.Lock([this](long holder) {
        Tell("the log " + path_ + " is held by another station" +
             (holder > 0 ? " (process " + std::to_string(holder) + " on this PC)" : "") +
             "; waiting for it to let go. Ctrl+C ends.");
    });
    if (err == FileError::kStopped || (err && clock_.Interrupted())) throw Stopped{};
    if (err) Fail(err);
}

std::string ProvisionLog::Reserve(const std::string& port, char found, char address) {
    const std::string mark = station_ + "-" + std::to_string(++reservations_);
    const int trusted = lockedAt_;
    Conclude(mark, port, found, address, kWriting, {});
    if (Enabled() && outOfReach_ != trusted)
        throw LogError{"the log " + path_ + " was out of reach while " + AddressUtf8(address) +
                       " was reserved in it (its server away or restarted), so another station "
                       "may have reserved it meanwhile: " +
                       AddressUtf8(address) +
                       " stays in doubt, and the sensor on the line was not written"};
    return mark;
}

std::string ProvisionLog::Conclude(const std::string& reservation, const std::string& port,
                                   char found, char address, std::string_view result,
                                   const std::string& detail) {
    own_.push_back(Own{{clock_.UtcNow(), port, AddressUtf8(found), AddressUtf8(address),
                        std::string(result), detail, reservation},
                       result,
                       address});
    if (Enabled()) {
        try {
            CallWatch::Scope busy(*watch_);
            Guarded([this] { Append({own_.back().fields}); });
        } catch (const LogError&) {
            // not written: the act it would record is not done either
            own_.pop_back();
            throw;
        }
    }
    ledger_.Apply(own_.back().Line());
    return own_.back().fields[0];
}

void ProvisionLog::Fail(const FileStatus& status) const {
    throw LogError{"the log " + path_ + ": " + file_.Reason(status), status};
}

void ProvisionLog::WaitForQuiet(unsigned long long& size) {
    const auto start = clock_.Now();
    auto quietSince = start;
    for (;;) {
        clock_.Sleep(kLookAgain);
        unsigned long long now = 0;
        if (const FileStatus err = file_.Size(now)) Fail(err);
        const auto t = clock_.Now();
        if (now != size) {
            size = now;
            quietSince = t;
        } else if (t - quietSince >= kQuiet || t - start >= kWriterDone) {
            return;
        }
        if (clock_.Interrupted()) throw Stopped{};
    }
}

// Under the lock: the file the path names is the one held, or it is opened (and read whole).
// A path that names nothing is looked at again for a moment before the log is taken for gone.
void ProvisionLog::CheckPath() {
    Clock::Time nothingSince{};
    for (int reopens = 0;;) {
        LogFile::PathNames names{};
        if (const FileStatus err = file_.CheckPath(path_, names)) Fail(err);
        if (names == LogFile::PathNames::kThisFile) return;
        if (names == LogFile::PathNames::kNothing) {
            const auto now = clock_.Now();
            if (nothingSince == Clock::Time{}) {
                nothingSince = now;
                Tell("the log " + path_ +
                     " is not at its path; waiting a moment for it (a save "
                     "under way?).");
            }
            if (now - nothingSince >= kGoneForAMoment)
                throw LogError{"the log " + path_ +
                               " was removed or moved away; nothing is given without it. Put it "
                               "back, or start again with --log naming where it is"};
            if (clock_.Interrupted()) throw Stopped{};
            clock_.Sleep(kLookAgain);
            continue;
        }
        if (reopens++ == kMaxReopens)
            throw LogError{"the log " + path_ + " is replaced again and again; nothing is given"};
        Reopen();
    }
}

// The file the path names now, opened in place of the one held; the one held is kept when the
// path names nothing again by then.
void ProvisionLog::Reopen() {
    file_.Unlock();
    if (const FileStatus err = OpenAtPath(LogFile::IfMissing::kFail)) {
        // (gone again between the look and the open)
        if (err != FileError::kNotFound) Fail(err);
    } else {
        StartOver();
    }
    Lock();
}

// Everything is read again from the start: the file is another, or was rewritten. What this
// run wrote holds whatever became of the file, and what it read there stays taken.
void ProvisionLog::StartOver() {
    changedAt_ = clock_.Now();
    reader_ = {};
    const record::Ledger before = std::move(ledger_);
    ledger_ = {};
    ledger_.Keep(before);
    takenIn_ = {};
    toldTail_.clear();
    seenOwn_.clear();
    for (const Own& o : own_)
        ledger_.Apply(o.Line());
}

void ProvisionLog::Take(const record::LogLine& line) {
    if (line.reservation.starts_with(station_)) seenOwn_.insert(Mark(line));
    ledger_.Apply(line);
}

// Takes in the lines added since the last look, a chunk at a time so that reading a large log
// takes no more memory than its ledger; from the start again when the file no longer holds what
// was taken in.
void ProvisionLog::ReadWhatIsNew() {
    unsigned long long size = 0;
    if (const FileStatus err = file_.Size(size)) Fail(err);
    if (size > kMaxBytes)
        throw LogError{"the log " + path_ + " is larger than 256 MiB: no log of this program"};
    bool there = true;
    if (const FileStatus err = takenIn_.StillThere(file_, reader_.Taken(), size, there)) Fail(err);
    if (!there) {
        // rewritten: perhaps still being written
        WaitForQuiet(size);
        StartOver();
    }
    std::string bytes;
    const auto take = [this](const record::LogLine& line) { Take(line); };
    do {
        const unsigned long long before = reader_.Taken();
        const auto want = std::min<unsigned long long>(size - before, kChunk);
        if (const FileStatus err = file_.ReadAt(before, static_cast<std::size_t>(want), bytes)) Fail(err);
        reader_.Feed(bytes, take);
        const std::string_view taken(bytes.data(),
                                     static_cast<std::size_t>(reader_.Taken() - before));
        if (taken.empty()) {
            // what is left is the last line, without its end; longer than a chunk, no line of
            // this log is
            if (bytes.size() == kChunk)
                throw LogError{"the log " + path_ + ": line " +
                               std::to_string(reader_.Lines() + 1) +
                               " is not a line of this log; mend or move the file"};
            break;
        }
        takenIn_.Took(taken);
    } while (reader_.Taken() < size);
}

// Under the lock: what is new taken in; a line that is none of this log stops the run, a last
// line without its end is judged, and lines of this run the file lacks are written again.
void ProvisionLog::CatchUp() {
    ReadWhatIsNew();
    if (reader_.ForeignLine() || (!reader_.Tail().empty() && reader_.Tail() != toldTail_)) {
        // A line that is none of this log's, or cut short, may be one that another program is
        // writing this moment (an editor saving in place, a UTF-16 file half written): the file
        // is read again once it has been quiet for a while.
        unsigned long long size = 0;
        if (const FileStatus err = file_.Size(size)) Fail(err);
        WaitForQuiet(size);
        StartOver();
        ReadWhatIsNew();
    }
    if (const int line = reader_.ForeignLine())
        throw LogError{"the log " + path_ + ": line " + std::to_string(line) +
                       " is not a line of this log; mend or move the file"};
    const std::string& tail = reader_.Tail();
    if (!tail.empty() && tail != toldTail_) {
        toldTail_ = tail;
        record::Fields fields;
        const char separator = reader_.Form().separator;
        // A last line that reads as a whole one lacks only its end: it counts as written.
        if (const auto whole = record::ReadLine(tail, separator, fields)) {
            Take(*whole);
        } else {
            std::string note = path_ + ": line " + std::to_string(reader_.Lines() + 1) +
                               " was cut short (a crash, a kill or a full disk)";
            if (const auto torn = record::CutShortAddress(tail, separator, fields)) {
                ledger_.CutShort(*torn);
                note += "; " + AddressUtf8(*torn) + " is in doubt and is not given again";
            }
            notes_.push_back(note);
        }
    }
    if (const auto& c = ledger_.Contradicted()) {
        const auto line = [](int n) {
            return n ? "line " + std::to_string(n) : std::string("a line of this run");
        };
        throw LogError{"the log " + path_ + ": " + line(c->first) + " and " + line(c->second) +
                       " both say " + AddressUtf8(c->address) +
                       " was verified, for two reservations: the record has lost something (a "
                       "save in a code page without that character?); mend or move the file"};
    }
    std::vector<record::Fields> missing;
    for (const Own& o : own_)
        if (!seenOwn_.contains(o.Key())) missing.push_back(o.fields);
    // What the file lost while this station read it stays in doubt, here and for every station
    // that reads the file later: a line says so.
    if (const std::string lost = ledger_.Lost(); !lost.empty()) {
        std::string named;
        for (char a : lost) {
            const std::string address = AddressUtf8(a);
            named += (named.empty() ? "" : " ") + address;
            missing.push_back({clock_.UtcNow(), "", "", address, std::string(kTorn),
                               "the lines about " + address +
                                   " were lost from the log while a station ran; in doubt, not "
                                   "given again"});
        }
        notes_.push_back(path_ + ": the lines about " + named +
                         " are gone from the file (rewritten, or an older copy put back, while "
                         "this station ran): in doubt, not given again, and the log says so");
    }
    // (an empty file gets its header)
    if (!missing.empty() || reader_.Taken() + reader_.TailBytes() == 0) Append(missing);
}

// Under the lock: appends lines, and makes sure the file at the path has them; LogError when
// they are not on the disk there.
void ProvisionLog::Append(const std::vector<record::Fields>& lines) {
    const FileStatus err =
        file_.Append(reader_.Appending(lines, clock_.UtcNow()), reader_.Taken() + reader_.TailBytes());
    // Whatever reached the file counts, even when the rest did not.
    ReadWhatIsNew();
    if (err) Fail(err);
    LogFile::PathNames names{};
    if (const FileStatus e = file_.CheckPath(path_, names)) Fail(e);
    if (names == LogFile::PathNames::kThisFile) return;
    // The file was saved over or moved while we wrote: the lines go into the one the path
    // names now, unless it has them (read whole, it gets every line of this run it lacks).
    if (++reopens_ > kMaxReopens)
        throw LogError{"the log " + path_ + " is replaced again and again; nothing is given"};
    CheckPath();
    CatchUp();
}

} // namespace tarvik::provision
