#include "ProvisionLog.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

namespace tarvik::provision {

namespace {

// A log is a text a person can open: anything larger is no log of ours.
constexpr unsigned long long kMaxBytes = record::kMaxLogBytes;
// What is read at a time.
constexpr std::size_t kChunk = record::kLogChunk;
// Lines put back into a file at a time.
constexpr std::size_t kPutBackAtOnce = 10000;

// The fields of a line, and where they are.
enum Field { kTime, kPort, kFound, kWritten, kResult, kDetail, kReservation, kUnit, kStation };

} // namespace

std::string JournalPath(const std::string& log) {
    return log + ".journal";
}

ProvisionLog::ProvisionLog(const std::string& path, LogFile& log, LogFile& journal, Clock& clock)
    : path_(path), log_(path, log, 1), journal_(path.empty() ? "" : JournalPath(path), journal, 2),
      clock_(clock), drawn_(clock.Unique()),
      recovery_(
          clock, [this](const std::string& text) { Tell(text); }, path),
      underLock_(recovery_.For(path)), watch_(clock.WatchCalls(recovery_.Limit().callTakesAtMost)) {
    if (path.empty()) return;
    watch_->OnStall = [this] {
        ++outOfReach_;
        if (OnWaiting) OnWaiting(Unreachable(path_));
    };
}

void ProvisionLog::Open() {
    if (!Enabled()) return;
    // (on a share, an open may wait for the server to call back what another client holds)
    CallWatch::Scope busy(*watch_);
    for (Kept* kept : {&log_, &journal_})
        OpenAtPath(*kept, LogFile::IfMissing::kMake, Call::kOpen);
    // (by the number as its marks carry it, which is what a release reads; a sign the system
    // will not hold stops no station: the line works as it did before there were signs)
    const std::uint64_t station = *record::MarkStation(record::ReservationMark(drawn_, 1));
    for (Kept* kept : {&log_, &journal_})
        kept->file.HoldStation(station);
}

// A server that says it is away (a CIFS client connecting again) is waited for on a first
// open, a file that another program holds so that no one else may write it (a spreadsheet that
// has it open, on Windows) on every open; each said once.
FileStatus ProvisionLog::OpenAtPath(Kept& kept, LogFile::IfMissing missing, Call call) {
    for (Episode episode = recovery_.For(kept.path);;) {
        const FileStatus err = kept.file.Open(kept.path, missing);
        const Next next = recovery_.After(episode, {call, err});
        Settle(kept, next, err);
        if (next.act == Act::kGoOn) return err;
    }
}

void ProvisionLog::Settle(const Kept& kept, const Next& next, const FileStatus& status) const {
    if (next.act == Act::kStop) throw Stopped{};
    if (next.act != Act::kFail) return;
    if (next.failure.empty()) Fail(kept, status);
    throw LogError{next.why, next.failure, status};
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
            log_.ReadWhatIsNew(log_.log_);
            log_.ReadWhatIsNew(log_.journal_);
            log_.LockAndCatchUp();
        });
    } catch (...) {
        log_.Unlock();
        throw;
    }
}

ProvisionLog::Locked::~Locked() {
    if (!log_.Enabled()) return;
    CallWatch::Scope busy(*log_.watch_);
    log_.Unlock();
}

void ProvisionLog::Look() {
    if (!Enabled()) return;
    CallWatch::Scope busy(*watch_);
    try {
        Guarded([this] {
            ReadWhatIsNew(log_);
            ReadWhatIsNew(journal_);
        });
    } catch (...) {
        Unlock();
        throw;
    }
    // (a file lost meanwhile is opened again and caught up under the lock)
    Unlock();
}

void ProvisionLog::LockAndCatchUp() {
    Lock();
    lockedAt_ = outOfReach_;
    underLock_ = recovery_.For(path_);
    CheckPath(log_);
    CheckPath(journal_);
    CatchUp();
}

// A file the server no longer has (saved over on an NFS server), or a handle a restarted server
// did not take back: the record is the files at the paths, so they are opened again.
void ProvisionLog::Guarded(const std::function<void()>& step) {
    Episode episode = recovery_.For(path_);
    for (bool again = false;; again = true) {
        // (kept, and waited for, outside the handler: a wait there may let another station's
        // handlers run on the same thread, the simulator's fibers)
        std::optional<LogError> caught;
        try {
            if (!again) {
                step();
                return;
            }
            OpenAtPath(log_, LogFile::IfMissing::kFail, Call::kOpenLog);
            OpenAtPath(journal_, LogFile::IfMissing::kMake, Call::kOpenLog);
            StartOver(log_);
            LockAndCatchUp();
            return;
        } catch (const LogError& e) {
            const FileError kind = e.status.kind;
            if (kind != FileError::kAway && kind != FileError::kHandleLost) throw;
            caught = e;
        }
        ++outOfReach_;
        // (not held while the server is waited for)
        Unlock();
        const Next next = recovery_.After(episode, {Call::kOther, caught->status});
        if (next.act != Act::kCallAgain) throw *caught; // (Ctrl+C: told, with what is in doubt)
        if (episode.trouble == Trouble::kLost && episode.lost == 1)
            notes_.push_back(path_ + ": the file was lost to this station (" +
                             log_.file.Reason(caught->status) +
                             "); it was opened again at its path");
    }
}

// Both files' locks, the log's first. The log's alone does not keep two stations apart: one
// that took it on a file saved over since (asleep, or slow on a share, between its look at the
// path and its write) holds the lock of a file no one else opens, and would append to the
// journal where another writes too. Every station holds the journal's lock while it writes
// either file; it is let go whenever the log's is, so that no two wait on each other.
void ProvisionLog::Lock() {
    LockOne(log_);
    LockOne(journal_);
}

void ProvisionLog::LockOne(Kept& kept) {
    for (Episode episode = recovery_.For(kept.path);;) {
        Answer answer{Call::kLock};
        answer.holder = 0;
        answer.status =
            kept.file.TryLock(answer.taken, episode.askHolder ? &answer.holder : nullptr);
        const Next next = recovery_.After(episode, answer);
        Settle(kept, next, answer.status);
        if (next.act == Act::kGoOn) return;
        if (next.act != Act::kLookAtPath) continue;
        LogFile::PathNames names{};
        if (const FileStatus e = kept.file.CheckPath(kept.path, names)) Fail(kept, e);
        if (names == LogFile::PathNames::kAnotherFile) OpenAgain(kept);
    }
}

void ProvisionLog::Unlock() {
    journal_.file.Unlock();
    log_.file.Unlock();
}

std::string ProvisionLog::Reserve(const std::string& port, char found, char address,
                                  const std::string& unit, const std::string& detail) {
    const std::string mark = record::ReservationMark(drawn_, ++reservations_);
    const int trusted = lockedAt_;
    Conclude(mark, port, found, address, kWriting, detail, unit);
    // The line is in the file at the path now, under its lock: what another station reserved
    // there meanwhile, while this one held the lock of the file the path named before, is read.
    if (ledger_.TakenBesides(address, mark)) {
        Conclude(mark, port, found, address, kFailed,
                 "not written: another station reserved " + AddressUtf8(address) +
                     " at the same moment (the log was replaced meanwhile)",
                 unit);
        return {};
    }
    if (Enabled() && outOfReach_ != trusted)
        throw LogError{LogWhy::kOutOfReach,
                       "the log " + path_ + " was out of reach while " + AddressUtf8(address) +
                           " was reserved in it (its server away or restarted), so another station "
                           "may have reserved it meanwhile: " +
                           AddressUtf8(address) +
                           " stays in doubt, and the sensor on the line was not written"};
    return mark;
}

std::string ProvisionLog::Conclude(const std::string& reservation, const std::string& port,
                                   char found, char address, std::string_view result,
                                   const std::string& detail, const std::string& unit) {
    const std::string now = clock_.UtcNow();
    record::Fields line{
        now,    port,       AddressUtf8(found), AddressUtf8(address), std::string(result),
        detail, reservation};
    if (!unit.empty()) {
        line.push_back(unit);
        line.push_back(station_);
    }
    Record(line, address, result);
    return now;
}

bool ProvisionLog::Holds(std::string_view utf8) const {
    return log_.reader.Form().Holds(utf8) && journal_.reader.Form().Holds(utf8);
}

ProvisionLog::Writer ProvisionLog::StillWriting(char address) {
    for (const auto& [mark, line] : ledger_.Unconcluded(address)) {
        const auto station = record::MarkStation(mark);
        if (!station) continue; // (a line of an older log names no station to ask after)
        for (Kept* kept : {&log_, &journal_}) {
            bool held = false;
            if (const FileStatus s = kept->file.StationHeld(*station, held))
                return {mark, line, "the log " + kept->path + ": " + kept->file.Reason(s)};
            if (held) return {mark, line, {}};
        }
    }
    return {};
}

std::string ProvisionLog::Release(char address, const std::string& detail) {
    std::vector<std::string> marks = ledger_.OpenReservations(address);
    if (marks.empty()) marks.push_back(record::ReservationMark(drawn_, ++reservations_));
    const std::string now = clock_.UtcNow();
    for (const std::string& mark : marks)
        Record({now, "", "", AddressUtf8(address), std::string(record::kReleased), detail, mark},
               address, record::kReleased);
    return now;
}

void ProvisionLog::Record(const record::Fields& line, char address, std::string_view result) {
    Own(line);
    const std::size_t at = own_.size() - 1;
    if (Enabled()) {
        try {
            CallWatch::Scope busy(*watch_);
            // The log first, as people read it; the journal keeps it whatever becomes of the log.
            Guarded([&] {
                Append(log_, {line});
                Append(journal_, {line});
            });
        } catch (const LogError&) {
            // Written nowhere: the act it would record is not done either.
            if (ownIn_[at] == 0) {
                ownAt_.erase(Hash(own_.back()));
                own_.pop_back();
                ownIn_.pop_back();
            }
            throw;
        }
    }
    ledger_.Apply({result, address, line[kReservation],
                   line.size() > kUnit ? std::string_view(line[kUnit]) : std::string_view{}});
}

void ProvisionLog::Fail(const Kept& kept, const FileStatus& status) const {
    throw LogError{LogWhy::kFile, "the log " + kept.path + ": " + kept.file.Reason(status), status};
}

void ProvisionLog::WaitForQuiet(Kept& kept, unsigned long long& size, Trouble why) {
    Answer answer{Call::kSize};
    answer.size = size;
    for (Episode episode = recovery_.For(kept.path, why);;) {
        const Next next = recovery_.After(episode, answer);
        Settle(kept, next, answer.status);
        if (next.act == Act::kGoOn) return;
        answer.status = kept.file.Size(answer.size);
        size = answer.size;
    }
}

// Under the lock: the file the path names is the one held, or it is opened (and read whole).
// A log's path that names nothing is looked at again for a moment before the log is taken for
// gone; a journal's is given a new journal.
void ProvisionLog::CheckPath(Kept& kept) {
    underLock_.path = kept.path;
    for (;;) {
        Answer answer{&kept == &log_ ? Call::kLookLog : Call::kLookFile};
        answer.status = kept.file.CheckPath(kept.path, answer.names);
        const Next next = recovery_.After(underLock_, answer);
        Settle(kept, next, answer.status);
        if (next.act == Act::kGoOn) return;
        if (next.act == Act::kOpenAgain) Reopen(kept);
    }
}

// The file the path names now, opened in place of the one held; the one held is kept when the
// path names nothing again by then. (A journal is made again when it is gone.)
void ProvisionLog::Reopen(Kept& kept) {
    const bool log = &kept == &log_;
    if (log)
        Unlock();
    else
        kept.file.Unlock();
    OpenAgain(kept);
    if (log)
        Lock();
    else
        LockOne(kept);
}

void ProvisionLog::OpenAgain(Kept& kept) {
    const bool log = &kept == &log_;
    if (const FileStatus err = OpenAtPath(
            kept, log ? LogFile::IfMissing::kFail : LogFile::IfMissing::kMake, Call::kOpenAgain)) {
        // (gone again between the look and the open)
        if (err != FileError::kNotFound) Fail(kept, err);
    } else {
        StartOver(kept);
    }
}

// Both files are read again from the start: one is another, or was rewritten. What this run
// wrote or read with a mark holds whatever became of the files, and an address taken stays
// taken.
void ProvisionLog::StartOver(Kept& changed) {
    changed.startedOver = true;
    ++generation_;
    for (Kept* k : {&log_, &journal_}) {
        k->reader = record::LogReader(k->reader.Form());
        k->takenIn = {};
        k->toldTail.clear();
    }
    held_.clear();
    onlyIn_[1] = onlyIn_[2] = 0;
    ownIn_.assign(own_.size(), 0);
    Rebuild();
}

void ProvisionLog::Rebuild() {
    const record::Ledger before = std::move(ledger_);
    for (const char a : before.TakenAddresses())
        if (takenBefore_.find(a) == std::string::npos) takenBefore_ += a;
    ledger_ = {};
    ledger_.Keep(before);
    for (const record::Fields& f : own_)
        if (const auto line = record::LineOf(f)) ledger_.Apply(*line);
}

// FNV-1a, its bits mixed (splitmix64's finalizer): two lines of a log of millions share one
// only by a chance of about one in ten million million.
std::uint64_t ProvisionLog::Hash(const record::Fields& fields) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto add = [&h](std::string_view text) {
        for (const char c : text) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
        h ^= 0x1f;
        h *= 0x100000001b3ULL;
    };
    // What tells one line from another: its reservation and its result; the whole line for
    // one without a mark.
    if (fields.size() > kReservation && !fields[kReservation].empty()) {
        add(fields[kReservation]);
        add(fields[kResult]);
    } else {
        // (as text: a file in Windows-1251 gives back this run's UTF-8 line in its own bytes)
        add("\x1f");
        for (const auto& f : record::FieldsUtf8(fields))
            add(f);
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
}

unsigned char& ProvisionLog::Held::operator[](std::uint64_t hash) {
    if (!hash) hash = 1;
    if ((used_ + 1) * 2 > keys_.size()) reserve(std::max<std::size_t>(used_ + 1, 1024));
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (keys_[i] == hash) return in_[i];
        if (!keys_[i]) {
            keys_[i] = hash;
            ++used_;
            return in_[i];
        }
    }
}

unsigned char ProvisionLog::Held::In(std::uint64_t hash) const {
    if (!hash) hash = 1;
    if (keys_.empty()) return 0;
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (keys_[i] == hash) return in_[i];
        if (!keys_[i]) return 0;
    }
}

void ProvisionLog::Held::clear() {
    std::fill(keys_.begin(), keys_.end(), 0);
    std::fill(in_.begin(), in_.end(), 0);
    used_ = 0;
}

// Room for `n` lines at most half full: the table grows by doubling.
void ProvisionLog::Held::reserve(std::size_t n) {
    std::size_t size = 1024;
    while (size < n * 2)
        size *= 2;
    if (size <= keys_.size()) return;
    std::vector<std::uint64_t> keys(size, 0);
    std::vector<unsigned char> in(size, 0);
    for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i])
            for (std::size_t j = keys_[i] & (size - 1);; j = (j + 1) & (size - 1))
                if (!keys[j]) {
                    keys[j] = keys_[i];
                    in[j] = in_[i];
                    break;
                }
    keys_ = std::move(keys);
    in_ = std::move(in);
}

void ProvisionLog::Holds(std::uint64_t hash, unsigned char bit) {
    unsigned char& in = held_[hash];
    const unsigned char before = in;
    in |= bit;
    if (in == before) return;
    if (before) --onlyIn_[before];
    if (in != 3) ++onlyIn_[in];
}

void ProvisionLog::Own(record::Fields line) {
    ownAt_.emplace(Hash(line), own_.size());
    own_.push_back(std::move(line));
    ownIn_.push_back(0);
}

void ProvisionLog::Take(Kept& kept, const record::LogLine& line, const record::Fields& fields) {
    ledger_.Apply(line);
    // (only a station's lines go from one file into the other: not what a garbled write, or a
    // person, left in the log; and of the lines without a mark only this run's own matter)
    const bool station = record::StationMark(line.reservation);
    if (!station && (line.result != kTorn || ownAt_.empty())) return;
    const std::uint64_t hash = Hash(fields);
    if (station) Holds(hash, kept.bit);
    if (const auto at = ownAt_.find(hash); at != ownAt_.end())
        ownIn_[at->second] |= kept.bit;
    else if (station && line.written && !ledger_.WhyOfMark(*line.written, line.reservation).empty())
        deciding_.try_emplace(hash, Deciding{*line.written, std::string(line.reservation), fields});
}

void ProvisionLog::LetGoOfSettled() {
    // (not one that the files, read again from their starts, have not given back yet: the
    // ledger knows nothing of it then)
    std::erase_if(deciding_, [this](const auto& d) {
        return held_.In(d.first) && ledger_.WhyOfMark(d.second.address, d.second.mark).empty();
    });
}

void ProvisionLog::AdoptWhatBothLost() {
    for (auto at = deciding_.begin(); at != deciding_.end();) {
        if (held_.In(at->first) || ownAt_.contains(at->first)) {
            ++at;
            continue;
        }
        Own(std::move(at->second.fields));
        if (const auto line = record::LineOf(own_.back())) ledger_.Apply(*line);
        at = deciding_.erase(at);
    }
    for (const char a : takenBefore_)
        ledger_.Lose(a);
    takenBefore_.clear();
}

// Takes in the lines added since the last look, a chunk at a time so that reading a large log
// takes no more memory than its ledger; from the start again when the file no longer holds what
// was taken in.
void ProvisionLog::ReadWhatIsNew(Kept& kept) {
    unsigned long long size = 0;
    if (const FileStatus err = kept.file.Size(size)) Fail(kept, err);
    if (size > kMaxBytes)
        throw LogError{LogWhy::kTooLarge, "the log " + kept.path + record::TooLargeForALog()};
    bool there = true;
    if (const FileStatus err = kept.takenIn.StillThere(kept.file, kept.reader.Taken(),
                                                       kept.reader.TailBytes(), size, there))
        Fail(kept, err);
    if (!there) {
        // rewritten: perhaps still being written
        WaitForQuiet(kept, size, Trouble::kRewritten);
        StartOver(kept);
        // (the other file's lines are read again too, from its start)
        if (&kept == &log_)
            ReadWhatIsNew(journal_);
        else
            ReadWhatIsNew(log_);
    }
    // (a file read from its start: room for its lines at once, a line a few dozen bytes)
    if (kept.reader.Taken() == 0) held_.reserve(static_cast<std::size_t>(size / 80));
    FileStatus failed;
    const std::string problem = record::ReadOn(
        size,
        [&](unsigned long long offset, std::size_t max, std::string& bytes) {
            failed = kept.file.ReadAt(offset, max, bytes);
            return !failed;
        },
        kept.reader,
        [&](const record::LogLine& line, const record::Fields& fields) {
            Take(kept, line, fields);
        },
        [&](std::string_view taken) {
            LetGoOfSettled();
            kept.takenIn.Took(taken);
        });
    if (failed) Fail(kept, failed);
    if (!problem.empty()) throw LogError{LogWhy::kForeign, "the log " + kept.path + problem};
}

// Under the lock: what is new taken in from both files; a line that is none of this log stops
// the run, a last line without its end is judged, and the lines either file lacks are written
// into it.
void ProvisionLog::CatchUp() {
    ReadWhatIsNew(log_);
    ReadWhatIsNew(journal_);
    Judge(log_);
    Judge(journal_);
    AdoptWhatBothLost();
    if (const auto& c = ledger_.Contradicted()) {
        const auto line = [](int n) {
            return n ? "line " + std::to_string(n)
                     : std::string("a line of this run or of the journal");
        };
        throw LogError{LogWhy::kContradicted,
                       "the log " + path_ + ": " + line(c->first) + " and " + line(c->second) +
                           " both say " + AddressUtf8(c->address) +
                           " was verified, for two reservations: the record has lost something (a "
                           "save in a code page without that character?); mend or move the file"};
    }
    // What the file lost of lines without a mark (a log older than the marks, a line cut in its
    // mark) while this station read it stays in doubt, here and for every station that reads
    // the file later: a line says so.
    if (const std::string lost = ledger_.Lost(); !lost.empty()) {
        std::string named;
        for (char a : lost) {
            const std::string address = AddressUtf8(a);
            named += (named.empty() ? "" : " ") + address;
            // (under a mark of its own: only a release made knowing of it settles it)
            const std::string mark = record::ReservationMark(drawn_, ++reservations_);
            Own({clock_.UtcNow(), "", "", address, std::string(kTorn),
                 "the lines about " + address +
                     " were lost from the log while a station ran; in doubt, not given again",
                 mark});
            ledger_.Apply({kTorn, a, mark});
        }
        notes_.push_back(path_ + ": the lines about " + named +
                         " are gone from the file (rewritten, or an older copy put back, while "
                         "this station ran): in doubt, not given again, and the log says so");
    }
    PutBack(log_);
    PutBack(journal_);
}

// A line that is none of this log's, or cut short, may be one that another program is writing
// this moment (an editor saving in place, a UTF-16 file half written): the file is read again
// once it has been quiet for a while.
void ProvisionLog::Judge(Kept& kept) {
    const record::LogReader& r = kept.reader;
    if (r.ForeignLine() || (!r.Tail().empty() && r.Tail() != kept.toldTail)) {
        unsigned long long size = 0;
        if (const FileStatus err = kept.file.Size(size)) Fail(kept, err);
        WaitForQuiet(kept, size, r.ForeignLine() ? Trouble::kForeign : Trouble::kCutShort);
        StartOver(kept);
        kept.startedOver = false; // (not rewritten: only looked at again)
        ReadWhatIsNew(log_);
        ReadWhatIsNew(journal_);
    }
    if (const int line = kept.reader.ForeignLine(); line && !kept.reader.ForeignOnlyAtEnd())
        throw LogError{LogWhy::kForeign, "the log " + kept.path + record::NotALineOfThisLog(line)};
    const std::string& tail = kept.reader.Tail();
    // (lines cut short and ended by lines whose own end a full disk cut short in turn: the
    // next line appended marks them)
    if (kept.reader.ForeignOnlyAtEnd() && tail.empty() && kept.toldTail != "\n") {
        kept.toldTail = "\n";
        std::string note = kept.path + ": line " + std::to_string(kept.reader.ForeignLine()) +
                           " was cut short (a crash, a kill or a full disk)";
        if (const auto a = kept.reader.CutShortAtEnd()) {
            ledger_.CutShort(*a);
            note += "; " + AddressUtf8(*a) + " is in doubt and is not given again";
        }
        notes_.push_back(note);
    }
    if (tail.empty() || tail == kept.toldTail) return;
    kept.toldTail = tail;
    record::Fields fields;
    const char separator = kept.reader.Form().separator;
    // A last line that reads as a whole one lacks only its end: it counts as written.
    const record::LastLine last = record::ReadLastLine(tail, separator, fields);
    if (last.whole) {
        Take(kept, *last.whole, fields);
        return;
    }
    std::string note = kept.path + ": line " + std::to_string(kept.reader.Lines() + 1) +
                       " was cut short (a crash, a kill or a full disk)";
    if (last.cutShort) {
        ledger_.CutShort(*last.cutShort);
        note += "; " + AddressUtf8(*last.cutShort) + " is in doubt and is not given again";
    }
    notes_.push_back(note);
}

// Under the lock: every line of the record that the file lacks, written into it. (An empty log
// gets its header; a journal gets it with its first line.)
void ProvisionLog::PutBack(Kept& kept) {
    std::vector<record::Fields> missing;
    for (std::size_t i = 0; i < own_.size(); ++i)
        if (!(ownIn_[i] & kept.bit)) missing.push_back(own_[i]);
    Kept& other = &kept == &log_ ? journal_ : log_;
    std::size_t count = missing.size();
    const bool rewritten = kept.startedOver;
    kept.startedOver = false;
    const int generation = generation_;
    if (onlyIn_[other.bit] > 0) {
        std::unordered_set<std::uint64_t> want;
        held_.ForEach([&](std::uint64_t hash, unsigned char in) {
            if (in == other.bit && !ownAt_.contains(hash)) want.insert(hash);
        });
        // (written as they are found, so that a journal made for a large log takes no more
        // memory than a chunk's lines; a file read again meanwhile was given them all)
        if (!want.empty())
            Collect(other, want, [&](std::vector<record::Fields>& found) {
                count += found.size();
                std::move(found.begin(), found.end(), std::back_inserter(missing));
                found.clear();
                if (missing.size() < kPutBackAtOnce) return true;
                Append(kept, missing);
                missing.clear();
                return generation_ == generation;
            });
    }
    if (rewritten && count > 0)
        notes_.push_back(kept.path + ": " + std::to_string(count) +
                         " lines of the record were missing from the file (rewritten, emptied "
                         "or an older copy put back); they were written into it again");
    if (generation_ != generation) return;
    // (lines cut short at the end get their mark now)
    if (!missing.empty() || kept.reader.ForeignOnlyAtEnd() ||
        (&kept == &log_ && kept.reader.Taken() + kept.reader.TailBytes() == 0))
        Append(kept, missing);
}

// Under the lock, seldom (a file rewritten, a station killed between the two files, a log older
// than its journal): the file read again from its start for the lines the other lacks, so that
// no line has to be kept in memory for it; those found go to `found` a chunk at a time, until it
// says no more.
void ProvisionLog::Collect(Kept& from, std::unordered_set<std::uint64_t>& want,
                           const std::function<bool(std::vector<record::Fields>&)>& found) {
    record::LogReader reader;
    std::string bytes;
    std::vector<record::Fields> out;
    const auto take = [&](const record::LogLine&) {
        if (want.erase(Hash(reader.LineFields()))) out.push_back(reader.LineFields());
    };
    const unsigned long long end = from.reader.Taken();
    while (reader.Taken() < end && !want.empty()) {
        const unsigned long long before = reader.Taken();
        const auto size = std::min<unsigned long long>(end - before, kChunk);
        if (const FileStatus err = from.file.ReadAt(before, static_cast<std::size_t>(size), bytes))
            Fail(from, err);
        reader.Feed(bytes, take);
        if (reader.Taken() == before) break; // (changed under us: looked at again next time)
        if (!out.empty() && !found(out)) return;
    }
    record::Fields fields;
    if (!want.empty() && !from.reader.Tail().empty())
        if (record::WholeLine(from.reader.Tail(), from.reader.Form().separator, fields) &&
            want.erase(Hash(fields)))
            out.push_back(fields);
    if (!out.empty()) found(out);
}

// Under the lock: appends lines, and makes sure the file at the path has them; LogError when
// they are not on the disk there.
void ProvisionLog::Append(Kept& kept, const std::vector<record::Fields>& lines) {
    const FileStatus err = kept.file.Append(kept.reader.Appending(lines, clock_.UtcNow()),
                                            kept.reader.Taken() + kept.reader.TailBytes());
    // Whatever reached the file counts, even when the rest did not.
    ReadWhatIsNew(kept);
    if (err) Fail(kept, err);
    LogFile::PathNames names{};
    if (const FileStatus e = kept.file.CheckPath(kept.path, names)) Fail(kept, e);
    if (names == LogFile::PathNames::kThisFile) return;
    // The file was saved over or moved while we wrote: the lines go into the one the path
    // names now, unless it has them (read whole, it gets every line it lacks).
    CheckPath(kept);
    CatchUp();
}

} // namespace tarvik::provision
