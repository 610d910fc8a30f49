#include "Sim.h"

#include "Fiber.h"
#include "Ledger.h"
#include "LogFormat.h"
#include "ProvisionLog.h"
#include "Reading.h"
#include "Station.h"
#include "Unicode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <vector>

namespace tarvik::sim {

namespace {

using namespace std::chrono_literals;
using provision::Clock;
using provision::FileError;
using provision::FileStatus;
using provision::LogFile;
using Ms = std::chrono::milliseconds;
using Time = Clock::Time;

const char* const kPath = "//server/line/log.csv";
// What every station gives: the addresses a sensor can be told and read back.
const std::string kBatch = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// (А Б В Я: letters a Windows-1251 log holds in bytes of its own)
const std::string kCyrillicFirst = "\xC0\xC1\xC2\xDF" + kBatch;
// What one poll of the line costs in simulated time, and Settle as well.
constexpr Ms kPoll = 300ms;

// A file's bytes as a reader reads them, a piece at a time.
record::ReadBytes ReadingOf(const std::string& bytes) {
    return [&bytes](unsigned long long offset, std::size_t max, std::string& out) {
        out = bytes.substr(static_cast<std::size_t>(offset), max);
        return true;
    };
}

// Thrown into a killed station's fiber at its next wait, to unwind it.
struct Killed {};

// The holder of a lock that a server keeps for a session it lost.
constexpr int kLostSession = -2;

struct Inode {
    std::string bytes;
    int lockHolder = -1; // the run that holds the lock (kLostSession: none that runs)
    int rewrites = 0;    // how often a program other than a station changed its bytes
    bool linked = true;
    // the stations' signs of life held on it: the station's number, the run that holds it
    std::map<std::uint64_t, int> stations;
};

struct Sensor {
    // '0' means no address given yet, which is unambiguous because kBatch has no '0' in it.
    char holds = '0';
    // Such a sensor ignores writes and keeps answering its old address, so the read-back differs
    // from what was written.
    bool faulty = false;
    // the writes that put a batch address on it: (address, act)
    std::vector<std::pair<char, int>> took;
};

class World;
struct Run;

class SimWatch : public provision::CallWatch {
  public:
    SimWatch(World& w, Ms after) : world_(w), after_(after) {}
    void Begin() override;
    void End() override { busy_ = false; }
    void Say(const std::function<void()>& say) override {
        // Whatever the station says through here counts as the telling for this call, so Check
        // does not call OnStall on top of it.
        told_ = true;
        say();
    }
    // After a wait inside a call: told once the call has taken the watch's time.
    void Check();
    // The process was stopped: the call gets its time again from now, as the real watch does.
    void Restart();

  private:
    World& world_;
    Ms after_;
    Time since_{};
    bool busy_ = false, told_ = false;
};

class SimFile : public LogFile {
  public:
    SimFile(World& w, Run& r) : world_(w), run_(r) {}
    FileStatus Open(const std::string& path, IfMissing missing) override;
    FileStatus TryLock(bool& taken, long* holder) override;
    void Unlock() override;
    FileStatus Size(unsigned long long& size) override;
    FileStatus ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) override;
    FileStatus Append(const std::string& bytes, unsigned long long end) override;
    FileStatus CheckPath(const std::string& path, PathNames& names) override;
    FileStatus HoldStation(std::uint64_t station) override;
    FileStatus StationHeld(std::uint64_t station, bool& held) override;
    // The server lets the run's locks on the file go (its process dead, its lease run out, a
    // restart it did not take them back from).
    void LetGo();
    std::string Reason(const FileStatus& s) const override {
        return "simulated error " + std::to_string(static_cast<int>(s.kind));
    }

    std::shared_ptr<Inode> inode;
    bool lost = false;
    int seenRewrites = 0; // of the inode, as of the last look at its size (where a read ends)
    // What the client saw last, which it answers reads with until then while it does not hold
    // the lock.
    std::string cache;
    Time cachedUntil{};
    const std::string& Seen() const;
    std::optional<std::uint64_t> station; // the sign of life held, taken again at every open

  private:
    // Every call: the network's time, the server away, the handle lost.
    FileStatus Enter(bool needHandle = true);
    World& world_;
    Run& run_;
};

class SimClock : public Clock {
  public:
    SimClock(World& w, Run& r) : world_(w), run_(r) {}
    Time Now() override;
    void Sleep(Ms span) override;
    std::string UtcNow() override;
    bool Interrupted() override;
    std::uint64_t Unique() override;
    std::unique_ptr<provision::CallWatch> WatchCalls(Ms after) override;

  private:
    World& world_;
    Run& run_;
};

class SimLine : public provision::SensorLine {
  public:
    SimLine(World& w, Run& r) : world_(w), run_(r) {}
    void Open() override;
    std::string Port() const override;
    provision::Heard Poll() override;
    void Settle() override;
    provision::WriteHeard Write(char address) override;
    // Write itself waits 5 ms and 20 ms, so it stays far below this unless the process is stopped
    // in between.
    std::chrono::milliseconds WriteTakesAtMost() const override { return Ms(2000); }
    bool WaitUntilBack() override;

  private:
    World& world_;
    Run& run_;
};

class SimReport : public provision::StationReport {
  public:
    SimReport(World& w, Run& r) : world_(w), run_(r) {}
    void Prompt(const std::string& text) override;
    void LogStalled(const std::string& text) override;
    void AdapterLost(const std::string&, const std::string& reason) override;
    void AdapterBack(const std::string&) override;
    void SensorGone() override;
    void Sensor(const provision::SensorOutcome& o) override;
    void SetAside(const std::string&, char found, const std::string&) override;
    void Crowded(const std::string&, const std::string&) override;
    void ScanRefused(const std::string&, const std::string&) override {}
    void UnitKnown(const std::string&, char, std::string_view, int) override {}
    void Note(const std::string& text) override;
    int Fail(provision::Ending ending, const std::string& message) override;
    int Summary(const provision::RunTally& tally, provision::Ending ending) override;

  private:
    World& world_;
    Run& run_;
};

// A station's process on a slot's PC.
struct Run {
    Run(World& w, int id, int slot)
        : id(id), slot(slot), file(w, *this), journal(w, *this), clock(w, *this), line(w, *this),
          report(w, *this) {}
    int id, slot;
    SimFile file, journal;
    SimClock clock;
    SimLine line;
    SimReport report;
    std::unique_ptr<Fiber> fiber;
    std::vector<SimWatch*> watches;
    bool killed = false, interrupted = false, ended = false;
    // between a sensor found (the line settled before its reservation) and the next poll: the
    // station may be reserving, writing or recording an address
    bool acting = false;
    bool technician = false; // a release by hand, not a station
    int readBack = -1;       // the sensor that answered the last write's read-back
    Time startedAt{};
    Time stoppedUntil{};
    // inside a write the kernel has taken: a stop takes the process only once it is done
    bool inKernel = false;
    std::string ending;
};

// A PC with its adapter, its technician and the station run on it now.
struct Slot {
    std::vector<int> plugged; // sensors on the line
    bool adapterGone = false;
    Run* run = nullptr;
    bool plugDue = false;
    Time lastProgress{};
    Time cutUntil{}; // the PC's cable to the server
    int cuts = 0;
    int plugs = 0; // how often a hand plugged something in
    // What the screen asks last: for a sensor, or for the one on the line to be taken off. A hand
    // plugs the next sensor only while it asks for one.
    bool asksForASensor = true;
    // A hand that has just pulled a sensor plugs the next one a second later at the soonest.
    Time handsFree{};
};

// One write that went out to at least one sensor. Its index in World::acts is the number kept in
// Sensor::took, so two sensors reached by the same write share one act.
struct Act {
    char address;
    int slot;
    long long ms;
};

// An outcome the station has shown to its technician, which Check later expects to find in the
// log.
struct Printed {
    char written;
    std::string result;
};

class World {
  public:
    // Multiplying by an odd number modulo 2^64 keeps different seeds different. All draws come
    // from this one generator in the order the events ask for them, so one draw added or left out
    // changes everything that follows for the same seed.
    explicit World(const Options& o) : options_(o), random_(o.seed * 0x9E3779B97F4A7C15ULL + 1) {}

    Result Go();

    // ---- for the stations' seams
    Time now() const { return now_; }
    // Every call on a file counted; the one Options::failAt names answers Options::failWith.
    FileStatus CallFails() {
        if (++result_.fileCalls != options_.failAt || !options_.failAt) return {};
        return {static_cast<FileError>(options_.failWith), 5};
    }
    std::uint64_t Draw() { return random_(); }
    // A whole number in [lo, hi].
    long long Between(long long lo, long long hi) {
        return lo + static_cast<long long>(random_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
    bool Has(Fault f) const { return (options_.faults & f) != 0 && !calm_; }
    const std::string& Batch() const { return options_.faults & kCp1251 ? kCyrillicFirst : kBatch; }
    // The addresses an older log's lines (of the era before marks, which a run may start on)
    // gave or left in doubt: no station writes them again.
    std::string oldGiven;
    // What a program's save took of them before any station read them no station can know of:
    // what the first read of a log from its start gives is what the stations are held to.
    void FirstRead(const std::string& bytes) {
        if (oldRead_) return;
        oldRead_ = true;
        record::LogReader reader;
        record::Ledger ledger;
        record::ReadWholeLog(
            bytes.size(), ReadingOf(bytes), reader,
            [&](const record::LogLine& l, const record::Fields&) { ledger.Apply(l); },
            [&](char torn) { ledger.CutShort(torn); });
        std::erase_if(oldGiven, [&](char a) { return !ledger.Taken(a); });
    }
    bool oldRead_ = false;

    // Inside a run's fiber: lets `span` pass.
    void Wait(Run& run, Ms span);
    void Say(const Run* run, const std::string& text) {
        // Returns before any formatting, so a run without a trace does not pay for its history. A
        // null `run` means the world itself speaks.
        if (!options_.trace) return;
        char head[48];
        std::snprintf(head, sizeof head, "%9.3f %s ", Seconds(), run ? "" : "world");
        std::string who =
            run ? "s" + std::to_string(run->slot) + "." + std::to_string(run->id) + " " : "";
        result_.history += head + who + text + "\n";
    }
    bool Tracing() const { return options_.trace; }
    double Seconds() const { return std::chrono::duration<double>(now_ - kStart).count(); }

    // the server: the log, and the journal beside it
    std::shared_ptr<Inode> named, journal;
    std::shared_ptr<Inode>& Named(const std::string& path) {
        return path == kPath ? named : journal;
    }
    bool away = false;
    Time awayUntil{};
    Time heldUntil{}; // another program holds the log against every open to write
    bool nfs = false;
    Time fullUntil{};
    int epoch = 0;
    std::vector<SimFile*> files;

    std::vector<Sensor> sensors;
    std::vector<Slot> slots;
    std::vector<Act> acts;
    std::vector<Printed> printed;
    Result result_;

    // Every finding kept, each once, the first first.
    void Fail(const std::string& what) {
        if (result_.failure.find(what) == std::string::npos)
            result_.failure += (result_.ok ? "" : "\n  and ") + what;
        result_.ok = false;
    }
    void Progress(Run& run) { slots[static_cast<std::size_t>(run.slot)].lastProgress = now_; }
    void PlugSoon(Run& run);
    void Plug(int slot);
    void UnplugSoon(Run& run);
    void Unplug(int slot);
    void Ended(Run& run, const std::string& why);

    // An hour past the clock's zero, so that times left at their default, such as cutUntil or
    // stoppedUntil, lie in the past and mean "not now".
    static constexpr Time kStart = Time{} + std::chrono::hours(1);

  private:
    struct Event {
        Time at;
        std::uint64_t seq;
        std::function<void()> fn;
        // With std::greater this puts the earliest event on top, and of two at the same time the
        // one queued first: at 5 s, number 7 runs before number 8. Without the number, ties would
        // have no defined order.
        bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
    };
    void At(Time t, std::function<void()> fn) { queue_.push({t, seq_++, std::move(fn)}); }
    void After(Ms span, std::function<void()> fn) { At(now_ + span, std::move(fn)); }
    // The soonest event: the clock set to its time, and run.
    void NextEvent() {
        Event e = queue_.top();
        queue_.pop();
        now_ = e.at;
        e.fn();
    }
    Run& NewRun(int slot, bool technician);
    void ResumeAt(Run& run, Time t);
    void Resume(Run& run);
    void Start(int slot);
    void NextFault();
    void DrawFault();
    void StaleCache();
    void Release();
    void OlderLog();
    void Count(const char* fault) {
        ++result_.faults[fault];
        Say(nullptr, fault);
    }
    std::string Rewritten(const std::string& bytes, Fault how);
    void Check();
    void LookAtTheEnd();
    bool looked_ = false; // the fresh station at the end took the lock and caught up
    // What a station started now reads of the record: the log and the journal.
    struct Fresh {
        record::Ledger ledger;
        std::map<std::pair<char, std::string>, int> lines; // (address, result): how many
        bool refused = false;
        std::string journalRefused; // why, when the journal is no log: only stations write it
        std::string logRefused;
        long long logLines = 0, logBytes = 0;                 // of the file at the log's path
        std::map<std::pair<char, std::string>, int> logAlone; // the log's lines alone, likewise
    };
    Fresh Read() const;

    Options options_;
    std::mt19937_64 random_;
    std::mt19937_64 cacheRandom_{options_.seed * 0xD1B54A32D192ED03ULL + 7};
    Time now_ = kStart;
    std::uint64_t seq_ = 0;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> queue_;
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<std::string> versions_; // the log now and then, for a checkout
    bool calm_ = false;
    int pendingStarts_ = 0;
    std::string unfinished_; // the stations still running at the end (" 0 2")
    Time calmEnd_{};
};

// ---------------------------------------------------------------- the fibers and the clock

void World::Wait(Run& run, Ms span) {
    // A killed run must not go on, so the wait throws. If an exception is already unwinding the
    // stack, a second one leaving a destructor would terminate the program; then the wait returns
    // at once and no time passes.
    if (run.killed) {
        if (std::uncaught_exceptions() == 0) throw Killed{};
        return;
    }
    // The wake-up has to be queued before the yield, since nothing else would bring the fiber
    // back.
    ResumeAt(run, now_ + span);
    run.fiber->Yield();
    // The kill may have come while the fiber was away, so it is asked again here.
    if (run.killed && std::uncaught_exceptions() == 0) throw Killed{};
    // A stall is noticed when a wait ends, not in the middle of it: one wait longer than the
    // watch's time is told late, but told.
    for (SimWatch* w : run.watches)
        w->Check();
}

void World::ResumeAt(Run& run, Time t) {
    At(t, [this, &run] { Resume(run); });
}

void World::Resume(Run& run) {
    if (run.ended) return;
    if (!run.killed && !run.inKernel && run.stoppedUntil > now_) {
        ResumeAt(run, run.stoppedUntil);
        for (SimWatch* w : run.watches)
            w->Restart();
        return;
    }
    run.fiber->Resume();
}

void SimWatch::Begin() {
    since_ = world_.now();
    busy_ = true;
    told_ = false;
}
void SimWatch::Check() {
    // Tells once per call. A call begun at 10.0 s with a watch of 2 s is told at the first wait
    // that ends at 12.0 s or later, if it has not returned by then.
    if (busy_ && !told_ && world_.now() - since_ >= after_) {
        told_ = true;
        if (OnStall) OnStall();
    }
}
void SimWatch::Restart() {
    if (busy_) since_ = world_.now();
}

Time SimClock::Now() {
    return world_.now();
}
void SimClock::Sleep(Ms span) {
    world_.Wait(run_, span);
}
std::string SimClock::UtcNow() {
    const long long s = static_cast<long long>(world_.Seconds());
    char text[32];
    // A made-up date counted from kStart. After 90061 s the division gives day 1 + 1 and 01:01:01;
    // after 28 days it starts again at day 1. Two stamps within one second are equal.
    std::snprintf(text, sizeof text, "2026-12-%02lldT%02lld:%02lld:%02lldZ", 1 + s / 86400 % 28,
                  s / 3600 % 24, s / 60 % 60, s % 60);
    return text;
}
bool SimClock::Interrupted() {
    return run_.interrupted;
}
std::uint64_t SimClock::Unique() {
    // Drawn from the world's generator, so that the same seed gives the same values again.
    return world_.Draw();
}
std::unique_ptr<provision::CallWatch> SimClock::WatchCalls(Ms after) {
    auto w = std::make_unique<SimWatch>(world_, after);
    // The caller owns the watch. The run keeps a plain pointer, through which Wait and Resume
    // reach it, so the watch has to outlive the run's last wait.
    run_.watches.push_back(w.get());
    return w;
}

// ---------------------------------------------------------------- the file server

FileStatus SimFile::Enter(bool needHandle) {
    if (run_.killed) {
        if (std::uncaught_exceptions() == 0) throw Killed{};
        return {FileError::kOther, 9};
    }
    if (const FileStatus drawn = world_.CallFails()) {
        world_.Say(&run_, "this call fails: error " + std::to_string(static_cast<int>(drawn.kind)));
        return drawn;
    }
    // A process stopped at any moment is most often stopped inside a call (a PC asleep while
    // its share answers): now and then it is, here, between what it read and what it writes.
    if (world_.Has(kStop) && world_.Between(0, 999) == 0 && !run_.technician) {
        ++world_.result_.faults["stop inside a call"];
        world_.Say(&run_, "stopped inside a call");
        run_.stoppedUntil = world_.now() + Ms(world_.Between(1000, 15000));
    }
    // (half of the calls answer at once: fewer switches, and the rest interleave)
    if (world_.Chance(50)) world_.Wait(run_, Ms(world_.Between(1, 4)));
    const Slot& slot = world_.slots[static_cast<std::size_t>(run_.slot)];
    while (world_.away || world_.now() < slot.cutUntil) {
        // A client either waits for its server (an NFS hard mount) or says it is away.
        if (world_.Chance(30)) return {FileError::kAway, 112};
        const Time back = std::max(world_.away ? world_.awayUntil : Time{}, slot.cutUntil);
        world_.Wait(run_, std::max<Ms>(Ms(1), std::chrono::duration_cast<Ms>(back - world_.now())));
    }
    if (!needHandle) return {};
    if (!inode || lost) return {FileError::kHandleLost, 116};
    // (an NFS server no longer has a file renamed over or removed)
    if (world_.nfs && !inode->linked) return {FileError::kHandleLost, 116};
    return {};
}

FileStatus SimFile::Open(const std::string& path, IfMissing missing) {
    if (const FileStatus s = Enter(false)) return s;
    if (path == kPath && world_.now() < world_.heldUntil) return {FileError::kHeld, 32};
    std::shared_ptr<Inode>& named = world_.Named(path);
    if (!named) {
        if (missing == IfMissing::kFail) return {FileError::kNotFound, 2};
        named = std::make_shared<Inode>();
        world_.Say(&run_, "made " + path);
    }
    // A close lets go of the process's locks on the file.
    LetGo();
    inode = named;
    lost = false;
    cachedUntil = {};
    if (station) inode->stations.emplace(*station, run_.id);
    return {};
}

void SimFile::LetGo() {
    if (!inode) return;
    if (inode->lockHolder == run_.id) inode->lockHolder = -1;
    std::erase_if(inode->stations, [&](const auto& held) { return held.second == run_.id; });
}

FileStatus SimFile::HoldStation(std::uint64_t number) {
    if (const FileStatus s = Enter()) return s;
    station = number;
    inode->stations.emplace(number, run_.id);
    return {};
}

FileStatus SimFile::StationHeld(std::uint64_t number, bool& held) {
    if (const FileStatus s = Enter()) return s;
    const auto at = inode->stations.find(number);
    held = at != inode->stations.end() && at->second != run_.id;
    return {};
}

FileStatus SimFile::TryLock(bool& taken, long* holder) {
    taken = false;
    if (holder) *holder = 0; // (a share's server names no process)
    if (const FileStatus s = Enter()) return s;
    if (inode->lockHolder == -1 || inode->lockHolder == run_.id) {
        inode->lockHolder = run_.id;
        taken = true;
        cachedUntil = {}; // (a lock taken makes the client ask the server again)
    }
    return {};
}

void SimFile::Unlock() {
    // Does not go through Enter: it takes no time and works while the server is away. A lock held
    // by another run is left alone.
    if (inode && inode->lockHolder == run_.id) inode->lockHolder = -1;
}

const std::string& SimFile::Seen() const {
    return world_.now() < cachedUntil && inode->lockHolder != run_.id ? cache : inode->bytes;
}

FileStatus SimFile::Size(unsigned long long& size) {
    if (const FileStatus s = Enter()) return s;
    size = Seen().size();
    seenRewrites = inode->rewrites;
    return {};
}

FileStatus SimFile::ReadAt(unsigned long long offset, std::size_t max, std::string& bytes) {
    bytes.clear();
    if (const FileStatus s = Enter()) return s;
    if (const std::string& seen = Seen(); offset < seen.size())
        bytes = seen.substr(static_cast<std::size_t>(offset), max);
    if (offset == 0 && this == &run_.file && !run_.technician) world_.FirstRead(bytes);
    return {};
}

FileStatus SimFile::Append(const std::string& bytes, unsigned long long end) {
    if (const FileStatus s = Enter()) return s;
    // What the server sees of a station's appends: each under the lock it holds, at the end it
    // read, unless another program has changed the file since (which takes no lock).
    if (inode->lockHolder != run_.id)
        world_.Fail("station " + std::to_string(run_.slot) +
                    " appended to a file whose lock it did not hold");
    if (end != inode->bytes.size() && inode->rewrites == seenRewrites)
        world_.Fail("station " + std::to_string(run_.slot) + " appended at " + std::to_string(end) +
                    " (" + std::to_string(world_.Seconds()) + " s)" + " to a file of " +
                    std::to_string(inode->bytes.size()) +
                    " bytes that no other program had changed since it read it");
    const auto put = [&](std::size_t from, std::size_t n) {
        std::string& b = inode->bytes;
        const std::size_t at = static_cast<std::size_t>(end) + from;
        if (b.size() < at) b.resize(at, '\0'); // (a write past the end leaves a hole of zeros)
        b.replace(at, std::min(n, b.size() - at), bytes, from, n);
    };
    if (world_.now() < world_.fullUntil) {
        const std::size_t part =
            static_cast<std::size_t>(world_.Between(0, static_cast<long long>(bytes.size()) - 1));
        put(0, part);
        world_.Say(&run_, "disk full: " + std::to_string(part) + " of " +
                              std::to_string(bytes.size()) + " bytes written");
        return {FileError::kNoSpace, 28};
    }
    // The write lands in two pieces: a process killed between leaves a line cut short. (Not a
    // process stopped: the kernel finishes a write it has begun. A server that lost the handle
    // meanwhile takes no more of it.)
    const std::size_t half = bytes.size() / 2;
    put(0, half);
    run_.inKernel = true;
    world_.Wait(run_, Ms(world_.Between(0, 2)));
    run_.inKernel = false;
    if (run_.killed) return {FileError::kOther, 9};
    if (lost) return {FileError::kHandleLost, 116};
    put(half, bytes.size() - half);
    if (world_.Tracing()) world_.Say(&run_, "appended " + bytes.substr(0, bytes.size() - 2));
    return {};
}

FileStatus SimFile::CheckPath(const std::string& path, PathNames& names) {
    if (const FileStatus s = Enter(false)) return s;
    // A lost handle is reported as another file even when the name still leads to the same inode,
    // so that the station does not take it for usable.
    const std::shared_ptr<Inode>& named = world_.Named(path);
    if (!named)
        names = PathNames::kNothing;
    else if (named == inode && !lost)
        names = PathNames::kThisFile;
    else
        names = PathNames::kAnotherFile;
    return {};
}

// ---------------------------------------------------------------- the line and the technician

std::string SimLine::Port() const {
    return "/dev/ttyUSB" + std::to_string(run_.slot);
}

void SimLine::Open() {
    if (world_.slots[static_cast<std::size_t>(run_.slot)].adapterGone)
        throw provision::LineFailure{Port() + ": No such device", false};
}

provision::Heard SimLine::Poll() {
    // `slots` gets its size once, before the first station starts, so this reference survives the
    // waits. `sensors` grows meanwhile and has to be indexed afresh after each wait.
    Slot& slot = world_.slots[static_cast<std::size_t>(run_.slot)];
    if (slot.adapterGone) throw provision::LineFailure{Port() + ": the device went away", true};
    world_.Wait(run_, kPoll);
    // The adapter can be pulled during the wait, so it is asked on both sides of it.
    if (slot.adapterGone) throw provision::LineFailure{Port() + ": the device went away", true};
    world_.Progress(run_);
    // Cleared when the poll is over and not before, because Release looks at it to see whether the
    // station may still be busy with an address.
    run_.acting = false;
    provision::Heard h;
    h.quiet = slot.plugged.empty();
    if (slot.plugged.size() == 1)
        h.address = world_.sensors[static_cast<std::size_t>(slot.plugged[0])].holds;
    h.crowded = slot.plugged.size() > 1;
    return h;
}

void SimLine::Settle() {
    // Set before the wait; a release drawn during the wait must already see it.
    run_.acting = true;
    world_.Wait(run_, kPoll);
}

provision::WriteHeard SimLine::Write(char address) {
    Slot& slot = world_.slots[static_cast<std::size_t>(run_.slot)];
    const Time start = world_.now();
    if (slot.adapterGone) throw provision::LineFailure{Port() + ": the device went away", true};
    // (the frame is the kernel's once written: it goes out on the wire even while the station
    // is stopped, so the sensor takes it now)
    // Pulled as the write goes out: before the sensor took it, or after.
    const bool pullAtWrite = world_.Has(kPull) && world_.Chance(3);
    const bool takenFirst = world_.Chance(50);
    if (pullAtWrite && !takenFirst) world_.Unplug(run_.slot);
    // A second sensor plugged in between the check before the write and the write: both take
    // the frame.
    if (world_.Has(kTwo) && slot.plugged.size() == 1 && world_.Chance(2)) {
        world_.sensors.push_back({'0', false, {}});
        slot.plugged.push_back(static_cast<int>(world_.sensors.size()) - 1);
        world_.Say(&run_, "a second sensor plugged in as the write goes out");
    }
    const std::size_t on = slot.plugged.size();
    // (a copytruncate may take an older log's lines, which no station keeps, while none runs)
    if (world_.oldGiven.find(address) != std::string::npos &&
        !world_.result_.faults.contains("copytruncate"))
        world_.Fail(std::string("address ") + address +
                    " written though the log's lines of the era before marks gave it");
    // No address on two sensors at any moment: none written that a sensor off this line holds
    // from a write of its own.
    for (std::size_t i = 0; i < world_.sensors.size(); ++i) {
        const Sensor& other = world_.sensors[i];
        if (other.holds == address && !other.took.empty() && other.took.back().first == address &&
            std::find(slot.plugged.begin(), slot.plugged.end(), static_cast<int>(i)) ==
                slot.plugged.end()) {
            char text[96];
            std::snprintf(text, sizeof text, " at %.3f s (station %d) while sensor %zu holds it",
                          world_.Seconds(), run_.slot, i);
            world_.Fail(std::string("address ") + address + " written" + text);
        }
    }
    for (int s : slot.plugged) {
        Sensor& sensor = world_.sensors[static_cast<std::size_t>(s)];
        if (sensor.faulty) continue;
        sensor.holds = address;
        sensor.took.emplace_back(address, static_cast<int>(world_.acts.size()));
    }
    if (!slot.plugged.empty()) {
        world_.acts.push_back(
            {address, run_.slot,
             std::chrono::duration_cast<Ms>(world_.now() - World::kStart).count()});
        world_.Say(&run_,
                   std::string("wrote ") + address + " to " + std::to_string(on) + " sensor(s)");
    }
    if (pullAtWrite) {
        world_.Unplug(run_.slot);
        world_.Say(&run_, takenFirst ? "sensor pulled after the write" : "sensor pulled before");
    }
    world_.Wait(run_, 5ms);
    if (slot.adapterGone) throw provision::LineFailure{Port() + ": the device went away", true};
    world_.Wait(run_, 20ms);
    if (world_.Has(kPull) && world_.Chance(3)) {
        world_.Unplug(run_.slot);
        world_.Say(&run_, "sensor pulled at the read-back");
    }
    provision::WriteHeard w;
    run_.readBack = -1;
    if (slot.plugged.size() == 1) {
        run_.readBack = slot.plugged[0];
        w.reply = world_.sensors[static_cast<std::size_t>(slot.plugged[0])].holds;
    }
    w.ms = std::chrono::duration_cast<Ms>(world_.now() - start).count();
    // (as the real line judges it: later than its waits explain)
    w.late = world_.now() - start > 500ms;
    if (on > 1) {
        w.result = record::kDoubled;
        w.problem = "more than one sensor answered the write";
    } else if (!w.reply) {
        w.result = record::kUnknown;
        w.problem = "no address reply to the read-back";
    } else if (*w.reply != address) {
        w.result = record::kFailed;
        w.problem = "the sensor answers something else";
    } else {
        w.result = record::kVerified;
    }
    return w;
}

bool SimLine::WaitUntilBack() {
    // Looks once a second until the event that brings the adapter back has run. A kill leaves
    // through Wait's exception.
    while (world_.slots[static_cast<std::size_t>(run_.slot)].adapterGone)
        world_.Wait(run_, 1000ms);
    return true;
}

void SimReport::Prompt(const std::string& text) {
    world_.Say(&run_, "prompt: " + text);
    world_.Progress(run_);
    Slot& slot = world_.slots[static_cast<std::size_t>(run_.slot)];
    if (text.starts_with("Waiting for a sensor")) {
        slot.asksForASensor = true;
        world_.PlugSoon(run_);
    }
    // (a technician told the station still waits for a sensor to leave takes it off)
    if (text.starts_with("Unplug") || text.starts_with("Still waiting for")) {
        slot.asksForASensor = false;
        world_.UnplugSoon(run_);
    }
}
void SimReport::LogStalled(const std::string& text) {
    world_.Say(&run_, "waiting: " + text);
}
void SimReport::AdapterLost(const std::string&, const std::string& reason) {
    world_.Say(&run_, "adapter lost: " + reason);
}
void SimReport::AdapterBack(const std::string&) {
    world_.Say(&run_, "adapter back");
}
void SimReport::SensorGone() {
    world_.Say(&run_, "sensor gone");
}
void SimReport::Sensor(const provision::SensorOutcome& o) {
    world_.Say(&run_, std::string("outcome: ") + o.written + " " + std::string(o.result) + " " +
                          o.problem);
    world_.Progress(run_);
    world_.printed.push_back({o.written, std::string(o.result)});
    ++world_.result_.sensors;
    // A sensor said verified holds what it was told.
    const char holds =
        run_.readBack < 0 ? '\0' : world_.sensors[static_cast<std::size_t>(run_.readBack)].holds;
    if (o.result == record::kVerified && holds != o.written)
        world_.Fail(std::string("printed ") + o.written + " verified on a sensor that holds " +
                    (holds ? std::string(1, holds) : std::string("nothing heard")));
    world_.UnplugSoon(run_);
}
void SimReport::SetAside(const std::string&, char found, const std::string&) {
    world_.Say(&run_, std::string("set aside: it has ") + found);
    ++world_.result_.sensors;
    world_.UnplugSoon(run_);
}
void SimReport::Crowded(const std::string&, const std::string&) {
    world_.Say(&run_, "crowded");
    world_.UnplugSoon(run_);
}
void SimReport::Note(const std::string& text) {
    world_.Say(&run_, "note: " + text);
}
int SimReport::Fail(provision::Ending ending, const std::string& message) {
    world_.Say(&run_, "failed: " + message);
    run_.ending = ending == provision::Ending::kLogFailure    ? "log: "
                  : ending == provision::Ending::kPortFailure ? "port: "
                                                              : "";
    // the reason without its addresses, to sum runs by
    std::string reason = message.substr(0, message.find(':', message.find(':') + 1));
    run_.ending += reason.substr(0, 80);
    return 74;
}
int SimReport::Summary(const provision::RunTally& t, provision::Ending) {
    world_.Say(&run_, "summary: given " + std::to_string(t.given) + ", in doubt " +
                          std::to_string(t.inDoubt) + ", left " + std::to_string(t.left));
    return 0;
}

void World::PlugSoon(Run& run) {
    Slot& slot = slots[static_cast<std::size_t>(run.slot)];
    if (slot.plugDue) return;
    slot.plugDue = true;
    // The event keeps the slot's number and not the run, because another run may be on the slot
    // when it comes.
    const int s = run.slot;
    After(Ms(Between(200, 3000)), [this, s] { Plug(s); });
}

void World::Plug(int s) {
    {
        Slot& slot = slots[static_cast<std::size_t>(s)];
        if (now_ < slot.handsFree) {
            At(slot.handsFree, [this, s] { Plug(s); });
            return;
        }
        if (!slot.run || slot.run->ended || !slot.asksForASensor) {
            slot.plugDue = false;
            return;
        }
        // (what is still on the line is taken off first: the hand comes back a second later)
        if (!slot.plugged.empty()) {
            After(1s, [this, s] { Plug(s); });
            return;
        }
        slot.plugDue = false;
        ++slot.plugs;
        const auto fresh = [&](bool faulty) {
            sensors.push_back({'0', faulty, {}});
            slot.plugged.push_back(static_cast<int>(sensors.size()) - 1);
        };
        // the sensors on the pile of those done, each with an address of the batch
        std::vector<int> given;
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            bool onALine = false;
            for (const Slot& other : slots)
                onALine |= std::find(other.plugged.begin(), other.plugged.end(),
                                     static_cast<int>(i)) != other.plugged.end();
            if (sensors[i].holds != '0' && !onALine) given.push_back(static_cast<int>(i));
        }
        const int roll = static_cast<int>(Between(0, 99));
        if (Has(kTwo) && roll < 3) {
            fresh(false);
            fresh(false);
            Say(nullptr, "two sensors plugged on " + std::to_string(s));
        } else if (Has(kTwo) && roll < 6 && !given.empty()) {
            // one that has an address already, plugged back
            const int back = given[static_cast<std::size_t>(
                Between(0, static_cast<long long>(given.size()) - 1))];
            slot.plugged.push_back(back);
            Say(nullptr, std::string("a sensor with ") +
                             sensors[static_cast<std::size_t>(back)].holds + " plugged back on " +
                             std::to_string(s));
        } else {
            fresh(Has(kFaulty) && roll < 8);
        }
    }
}

void World::UnplugSoon(Run& run) {
    Slot& slot = slots[static_cast<std::size_t>(run.slot)];
    const int s = run.slot;
    // (the sensors on the line now: not the next ones, plugged meanwhile, which a prompt of
    // their own takes off, nor one taken off and plugged back since)
    After(Ms(Between(300, 3000)), [this, s, then = slot.plugs] {
        if (slots[static_cast<std::size_t>(s)].plugs == then) Unplug(s);
    });
}

void World::Unplug(int s) {
    Slot& slot = slots[static_cast<std::size_t>(s)];
    // Pulling from an empty line costs the hands no time. The sensor itself stays in `sensors`
    // with the address it holds.
    if (!slot.plugged.empty()) slot.handsFree = now_ + 1s;
    slot.plugged.clear();
}

// ---------------------------------------------------------------- the stations' runs

// A process on slot `s`'s PC, its files known to the server.
Run& World::NewRun(int s, bool technician) {
    runs_.push_back(std::make_unique<Run>(*this, static_cast<int>(runs_.size()), s));
    Run& run = *runs_.back();
    run.technician = technician;
    run.startedAt = now_;
    files.push_back(&run.file);
    files.push_back(&run.journal);
    return run;
}

void World::Start(int s) {
    Slot& slot = slots[static_cast<std::size_t>(s)];
    Run& run = NewRun(s, false);
    slot.run = &run;
    slot.lastProgress = now_;
    Say(&run, "started");
    run.fiber = std::make_unique<Fiber>([this, &run] {
        try {
            provision::RunStation({Batch(), kPath},
                                  {run.file, run.journal, run.clock, run.line, run.report});
            Ended(run, run.ending.empty() ? "done" : run.ending);
        } catch (const Killed&) {
            Ended(run, "killed");
        } catch (const std::exception& e) {
            Fail(std::string("a station threw ") + e.what());
            Ended(run, "threw");
        } catch (...) {
            Fail("a station threw something");
            Ended(run, "threw");
        }
    });
    ResumeAt(run, now_);
}

// A technician who found that no sensor holds an address in doubt frees it, at the PC of a
// station, while no station is between finding a sensor and its next poll, or while one that is
// sleeps (stopped, or cut off from the server): a station that still runs keeps its reservation
// from the release, which refuses.
void World::Release() {
    if (!named) return;
    for (const auto& r : runs_) {
        const bool asleep =
            r->stoppedUntil > now_ || now_ < slots[static_cast<std::size_t>(r->slot)].cutUntil;
        if (!r->ended && ((r->acting && !asleep) || r->technician)) return;
    }
    const Fresh fresh = Read();
    std::string candidates;
    for (char a : Batch()) {
        // (the sensors of an older log's era are nowhere here: what its lines name is held)
        bool held = oldGiven.find(a) != std::string::npos;
        for (const Sensor& s : sensors)
            held |= s.holds == a;
        if (fresh.ledger.InDoubt(a) && !held) candidates += a;
    }
    if (candidates.empty()) return;
    const char address = candidates[static_cast<std::size_t>(
        Between(0, static_cast<long long>(candidates.size()) - 1))];
    Count("release");
    const int s = static_cast<int>(Between(0, static_cast<long long>(slots.size()) - 1));
    Run& run = NewRun(s, true);
    Say(&run, std::string("release ") + address);
    run.fiber = std::make_unique<Fiber>([this, &run, address] {
        std::string why = "released";
        try {
            const provision::Release r = provision::ReleaseAddress(
                address, kPath, run.file, run.journal, run.clock, run.report);
            if (!r.failed.empty()) why = "release failed";
            if (r.time.empty()) why = "nothing released";
            if (!r.running.empty()) why = "release refused: its station runs";
        } catch (const Killed&) {
            why = "release killed";
        } catch (const std::exception& e) {
            Fail(std::string("a release threw ") + e.what());
        }
        run.ended = true;
        ++result_.endings[why];
        Say(&run, why);
        run.file.LetGo();
        run.journal.LetGo();
    });
    ResumeAt(run, now_);
}

void World::Ended(Run& run, const std::string& why) {
    run.ended = true;
    ++result_.endings[why];
    Say(&run, "ended: " + why);
    run.file.LetGo();
    run.journal.LetGo();
    Slot& slot = slots[static_cast<std::size_t>(run.slot)];
    if (slot.run == &run) slot.run = nullptr;
    const int s = run.slot;
    // The technician sets aside what is on the line and starts the station again, unless the
    // list is used up. (What is on it then: not the next run's sensor, plugged meanwhile.)
    After(Ms(Between(500, 3000)), [this, s, then = slot.plugs] {
        if (slots[static_cast<std::size_t>(s)].plugs == then) Unplug(s);
    });
    if (why == "done" && run.ending.empty()) {
        // (a run that gave everything: the line's other stations may still be at work)
        bool left = false;
        const Fresh fresh = Read();
        for (char a : Batch())
            left |= !fresh.ledger.Taken(a);
        if (!left) return;
    }
    ++pendingStarts_;
    After(Ms(Between(1000, 8000)), [this, s] {
        --pendingStarts_;
        if (!slots[static_cast<std::size_t>(s)].run) Start(s);
    });
}

// ---------------------------------------------------------------- the mishaps

std::string World::Rewritten(const std::string& bytes, Fault how) {
    if (how == kTruncate) return {};
    record::LogReader reader;
    std::vector<record::Fields> lines;
    reader.Feed(bytes, [&](const record::LogLine&) { lines.push_back(reader.LineFields()); });
    record::LogForm form;
    if (how == kUtf16) form.unit = 2;
    if (how == kCp1251) {
        form.cp1251 = true;
        form.separator = ';';
    }
    if (how == kSort)
        std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
            return a.size() > 3 && b.size() > 3 ? a[3] < b[3] : a.size() < b.size();
        });
    std::string out = form.Start();
    for (const auto& l : lines)
        out += form.Line(l);
    // (a copy taken while a station was writing a line has that line's start, and the program
    // saving it writes what it read: without its end, or with one)
    if (!reader.Tail().empty() && how != kSort && Chance(50)) {
        record::Fields cells;
        record::SplitFields(reader.Tail(), reader.Form().separator, cells);
        std::string line = form.Line(cells);
        if (Chance(50)) line.resize(line.size() - form.Encoded(form.lineEnd).size());
        out += line;
    }
    return out;
}

// Now and then beside a fault, from the cache's own stream: a station's client answers its reads
// outside the lock from what it saw last, for a while.
void World::StaleCache() {
    if (!Has(kCache) || cacheRandom_() % 6 != 0) return;
    Slot& slot = slots[static_cast<std::size_t>(cacheRandom_() % slots.size())];
    Run* run = slot.run && !slot.run->ended ? slot.run : nullptr;
    if (!run) return;
    Count("stale cache");
    for (SimFile* f : {&run->file, &run->journal}) {
        f->cache = f->inode ? f->inode->bytes : std::string();
        f->cachedUntil = now_ + Ms(1000 + static_cast<long long>(cacheRandom_() % 19001));
    }
}

void World::DrawFault() {
    std::vector<Fault> kinds;
    for (unsigned f = 1; f & kAll; f <<= 1)
        if (Has(static_cast<Fault>(f)) && f != kPull && f != kTwo && f != kFaulty && f != kCache)
            kinds.push_back(static_cast<Fault>(f));
    if (kinds.empty()) return;
    const Fault kind =
        kinds[static_cast<std::size_t>(Between(0, static_cast<long long>(kinds.size()) - 1))];
    const int s = static_cast<int>(Between(0, static_cast<long long>(slots.size()) - 1));
    Slot& slot = slots[static_cast<std::size_t>(s)];
    Run* run = slot.run && !slot.run->ended ? slot.run : nullptr;
    switch (kind) {
    case kKill:
        if (!run) return;
        Count("kill");
        run->killed = true;
        // The server lets a dead process's locks go.
        run->file.LetGo();
        run->journal.LetGo();
        Say(run, "killed");
        ResumeAt(*run, now_);
        break;
    case kStop:
        if (!run) return;
        Count("stop");
        run->stoppedUntil = now_ + Ms(Between(1000, 15000));
        break;
    case kInterrupt:
        if (!run) return;
        Count("ctrl+c");
        run->interrupted = true;
        break;
    case kAdapter:
        if (slot.adapterGone) return;
        Count("adapter pulled");
        slot.adapterGone = true;
        After(Ms(Between(500, 8000)),
              [this, s] { slots[static_cast<std::size_t>(s)].adapterGone = false; });
        break;
    case kRestart: {
        if (away) return;
        Count("server restart");
        away = true;
        awayUntil = now_ + Ms(Between(300, 8000));
        ++epoch;
        At(awayUntil, [this] {
            away = false;
            // Every lock goes; a client takes its handle and lock back, or loses them.
            for (SimFile* f : files)
                if (f->inode && !f->lost && Chance(50)) f->lost = true;
            for (SimFile* f : files)
                if (f->lost) f->LetGo();
            Say(nullptr, "server back");
            // A SMB server may keep the lock of a session it lost, free of it only once it
            // finds that session dead (its client has opened a new one meanwhile).
            if (!calm_ && !nfs && named && named->lockHolder == -1 && Chance(20)) {
                Count("a lost session's lock kept");
                named->lockHolder = kLostSession;
                After(Ms(Between(10000, 150000)), [inode = named] {
                    if (inode->lockHolder == kLostSession) inode->lockHolder = -1;
                });
            }
        });
        break;
    }
    case kCable: {
        if (now_ < slot.cutUntil) return;
        Count("cable cut");
        const Ms cut(Between(1000, 20000));
        slot.cutUntil = now_ + cut;
        // An NFS server lets a client's locks and open files go once its lease (10 s) has run
        // out without a word from it; the client's next call on them fails.
        if (nfs && cut > 10s) {
            const int cuts = ++slot.cuts;
            After(10s, [this, s, cuts] {
                Slot& slot = slots[static_cast<std::size_t>(s)];
                if (slot.cuts != cuts) return;
                Say(nullptr, "the lease of station " + std::to_string(s) + " ran out");
                for (auto& r : runs_)
                    if (r->slot == s && !r->ended)
                        for (SimFile* f : {&r->file, &r->journal}) {
                            f->LetGo();
                            if (f->inode) f->lost = true;
                        }
            });
        }
        break;
    }
    case kRelease:
        Release();
        break;
    case kDiskFull:
        Count("disk full");
        fullUntil = now_ + Ms(Between(300, 5000));
        break;
    case kSaveOver:
    case kSaveInPlace:
    case kCheckout: {
        if (!named) return;
        // A copy taken now (or a version from before) written back later.
        std::string copy = named->bytes;
        if (kind == kCheckout) {
            if (versions_.empty()) return;
            copy = versions_[static_cast<std::size_t>(
                Between(0, static_cast<long long>(versions_.size()) - 1))];
        }
        const Ms later = kind == kCheckout ? Ms(0) : Ms(Between(500, 30000));
        After(later, [this, kind, copy] {
            if (calm_) return;
            Count(kind == kSaveOver   ? "save-over"
                  : kind == kCheckout ? "checkout"
                                      : "save in place");
            if (kind == kSaveInPlace && named) {
                // emptied, then written a moment later
                auto inode = named;
                inode->bytes.clear();
                ++inode->rewrites;
                After(Ms(Between(10, 400)), [inode, copy] {
                    inode->bytes = copy;
                    ++inode->rewrites;
                });
                return;
            }
            if (named) named->linked = false;
            auto fresh = std::make_shared<Inode>();
            fresh->bytes = copy;
            named = fresh;
        });
        break;
    }
    case kSaveAside: {
        if (!named) return;
        Count("save aside");
        // the old file under a backup name, the path naming nothing, then the new one
        const std::string copy = named->bytes;
        named = nullptr;
        After(Ms(Between(50, 1500)), [this, copy] {
            auto fresh = std::make_shared<Inode>();
            fresh->bytes = copy;
            named = fresh;
        });
        break;
    }
    case kHeld:
        if (now_ < heldUntil) return;
        Count("held by another program");
        heldUntil = now_ + Ms(Between(500, 10000));
        break;
    case kSort:
    case kUtf16:
    case kCp1251:
    case kTruncate: {
        if (!named) return;
        Count(kind == kSort     ? "sort"
              : kind == kUtf16  ? "utf-16"
              : kind == kCp1251 ? "windows-1251"
                                : "copytruncate");
        const std::string bytes = Rewritten(named->bytes, kind);
        if (kind == kUtf16 || kind == kCp1251) {
            // saved as a new file renamed onto the name
            named->linked = false;
            auto fresh = std::make_shared<Inode>();
            fresh->bytes = bytes;
            named = fresh;
        } else {
            named->bytes = bytes;
            ++named->rewrites;
        }
        break;
    }
    default:
        break;
    }
}

// One seed in sixteen starts on a log of the era before marks (its own header, no marks, no
// journal): addresses verified, one left writing, a last line cut short. (Chosen by the seed
// alone, from a generator of its own: every other seed's history stays as it was.)
void World::OlderLog() {
    std::uint64_t h = options_.seed * 0xD6E8FEB86659FD93ULL;
    h ^= h >> 29;
    if (h >> 60) return;
    std::mt19937_64 draw(h);
    const std::string& batch = Batch();
    std::string bytes = "time,port,found,written,result,detail\r\n";
    const auto pick = [&] {
        for (;;) {
            const char a = batch[draw() % batch.size()];
            if (oldGiven.find(a) == std::string::npos) return a;
        }
    };
    for (int n = 2 + static_cast<int>(draw() % 4), i = 0; i < n; ++i) {
        const char a = pick();
        oldGiven += a;
        bytes += "2026-11-30T09:00:0" + std::to_string(i) + "Z,COM3,0," + record::AddressUtf8(a) +
                 ",verified,\r\n";
    }
    if (draw() % 2) {
        const char a = pick();
        oldGiven += a;
        bytes += "2026-11-30T09:01:00Z,COM4,0," + record::AddressUtf8(a) + ",writing,\r\n";
    }
    if (draw() % 3 == 0) {
        const char a = pick();
        oldGiven += a;
        bytes += "2026-11-30T09:02:00Z,COM4,0," + record::AddressUtf8(a) + ",wri";
    }
    named = std::make_shared<Inode>();
    named->bytes = bytes;
    Say(nullptr, "a log of the era before marks, giving " + oldGiven);
}

void World::NextFault() {
    const double mean = options_.faultEvery * 1000;
    // an exponential wait, drawn
    const double u = (static_cast<double>(random_() >> 11) + 0.5) / 9007199254740992.0;
    After(Ms(static_cast<long long>(-mean * std::log(u))), [this] {
        if (calm_) return;
        DrawFault();
        StaleCache();
        NextFault();
    });
}

// ---------------------------------------------------------------- the run and its judge

Result World::Go() {
    if (options_.swarm) {
        unsigned drawn = 0;
        for (unsigned f = 1; f & kAll; f <<= 1)
            if (f != kCache && (options_.faults & f) && Chance(50)) drawn |= f;
        // (the cache, drawn from a stream of its own: each seed's mix and history from before
        // it came stay as they were until its first stale read)
        if ((options_.faults & kCache) && (cacheRandom_() & 1)) drawn |= kCache;
        options_.faults = drawn;
        options_.faultEvery = static_cast<double>(Between(2000, 12000)) / 1000;
        Say(nullptr, "swarm: faults " + std::to_string(drawn) + ", one every " +
                         std::to_string(options_.faultEvery) + " s");
    }
    nfs = Chance(50);
    OlderLog();
    slots.resize(static_cast<std::size_t>(Between(2, 4)));
    Say(nullptr, std::to_string(slots.size()) + " stations, " + (nfs ? "NFS" : "SMB"));
    for (int s = 0; s < static_cast<int>(slots.size()); ++s) {
        ++pendingStarts_;
        At(now_ + Ms(Between(0, 2000)), [this, s] {
            --pendingStarts_;
            Start(s);
        });
    }
    NextFault();
    // the log now and then, for a checkout to bring back
    std::function<void()> keep = [&] {
        if (named && versions_.size() < 64) versions_.push_back(named->bytes);
        if (!calm_) After(10s, keep);
    };
    After(10s, keep);
    const Time faultsEnd = now_ + std::chrono::seconds(options_.seconds);
    At(faultsEnd, [this] {
        calm_ = true;
        // (a lost session's lock is a fault too: its server has found the session dead by now)
        // (on the files at the paths too, which no station may have open now)
        for (SimFile* f : files)
            if (f->inode && f->inode->lockHolder == kLostSession) f->inode->lockHolder = -1;
        for (const auto& inode : {named, journal})
            if (inode && inode->lockHolder == kLostSession) inode->lockHolder = -1;
        // The line gives the rest of its list within the calm: two minutes, and the time of a
        // sensor for each address left (as one station would, whatever the others do).
        long long left = 0;
        const Fresh fresh = Read();
        for (char a : Batch())
            left += fresh.ledger.Taken(a) ? 0 : 1;
        calmEnd_ = now_ + 120s + left * 6s;
        Say(nullptr, "calm: " + std::to_string(left) + " addresses left");
    });
    calmEnd_ = faultsEnd + 120s;
    bool finished = false;
    while (!queue_.empty() && queue_.top().at <= calmEnd_) {
        NextEvent();
        // (every station has given what it could and ended, and every release)
        bool running = pendingStarts_ > 0;
        for (const Slot& slot : slots)
            running |= slot.run != nullptr;
        for (const auto& run : runs_)
            running |= run->technician && !run->ended;
        if (!running) {
            finished = true;
            break;
        }
    }
    if (!finished) {
        for (std::size_t s = 0; s < slots.size(); ++s)
            if (slots[s].run) unfinished_ += " " + std::to_string(s);
        if (unfinished_.empty()) unfinished_ = " none, one to start again";
    }
    now_ = calmEnd_;
    // No station stuck: each one still running has done something in the calm's last minute
    // (a poll, a prompt, an outcome).
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (slots[s].run && !slots[s].run->ended && now_ - slots[s].lastProgress > 60s)
            Fail("station " + std::to_string(s) + " stuck since " +
                 std::to_string(
                     std::chrono::duration<double>(slots[s].lastProgress - kStart).count()) +
                 " s");
    for (auto& run : runs_) {
        if (run->technician && !run->ended && now_ - run->startedAt > 60s)
            Fail("a release stuck since " +
                 std::to_string(std::chrono::duration<double>(run->startedAt - kStart).count()) +
                 " s");
        if (!run->ended) {
            run->killed = true;
            Resume(*run);
        }
    }
    LookAtTheEnd();
    result_.simulatedMs = std::chrono::duration_cast<Ms>(now_ - kStart).count();
    Check();
    return std::move(result_);
}

// A station started once everything has ended looks at the record once (its lock taken, what
// either file lacks put back), so that the log alone can be judged.
void World::LookAtTheEnd() {
    if (!named) return;
    Run& run = NewRun(0, true);
    Say(&run, "a fresh station looks");
    run.fiber = std::make_unique<Fiber>([this, &run] {
        try {
            provision::ProvisionLog log(kPath, run.file, run.journal, run.clock);
            log.Open();
            provision::ProvisionLog::Locked lock(log);
            looked_ = true;
        } catch (const provision::LogError& e) {
            Say(&run, "the look failed: " + e.message);
        } catch (...) {
            Say(&run, "the look failed");
        }
        run.ended = true;
        run.file.LetGo();
        run.journal.LetGo();
    });
    ResumeAt(run, now_);
    const Time until = now_ + 60s;
    while (!run.ended && !queue_.empty() && queue_.top().at <= until)
        NextEvent();
    if (!run.ended) Fail("the fresh station's look did not end within 60 s");
}

World::Fresh World::Read() const {
    Fresh fresh;
    std::set<std::string> seen, seenInLog;
    // What tells one line from another: a mark cut short may equal another's, so the address
    // is part of it.
    const auto Key = [](const record::LogLine& l) {
        return std::string(1, *l.written) + std::string(l.reservation) + std::string(l.result) +
               std::to_string(l.reservation.empty() ? l.number : 0);
    };
    for (const auto& inode : {named, journal}) {
        if (!inode) continue;
        record::LogReader reader;
        const std::string& bytes = inode->bytes;
        // (by the rules every reader of a log has, the stations' and `units`')
        const std::string problem = record::ReadWholeLog(
            bytes.size(), ReadingOf(bytes), reader,
            [&](const record::LogLine& l, const record::Fields&) {
                if (inode == named) ++fresh.logLines;
                if (inode == named && l.written && seenInLog.insert(Key(l)).second)
                    ++fresh.logAlone[{*l.written, std::string(l.result)}];
                fresh.ledger.Apply(l);
                // (a line in both files, or put back twice, counts once)
                if (l.written && seen.insert(Key(l)).second)
                    ++fresh.lines[{*l.written, std::string(l.result)}];
            },
            [&](char torn) { fresh.ledger.CutShort(torn); });
        fresh.refused |= !problem.empty();
        if (inode == journal && !problem.empty()) fresh.journalRefused = "the journal" + problem;
        if (inode == named && !problem.empty()) fresh.logRefused = "the log" + problem;
    }
    if (named) fresh.logBytes = static_cast<long long>(named->bytes.size());
    return fresh;
}

// (a line about 120 bytes, twice that in UTF-16; a reservation, its outcome, a torn line or a
// release each; a header and the lines a copy of another era brings)
constexpr long long kLinesPerAct = 6, kLinesBesides = 40;
constexpr long long kBytesPerAct = 6 * 300, kBytesBesides = 40 * 300;

void World::Check() {
    if (options_.trace)
        result_.history += "---- the log at the end\n" + (named ? named->bytes : "") +
                           "\n---- the journal\n" + (journal ? journal->bytes : "") + "\n----\n";
    const Fresh read = Read();
    const record::Ledger& fresh = read.ledger;
    // (and as read apart from the stations' reader and ledger, whose faults would hide there)
    Reading own;
    for (const auto& inode : {named, journal})
        if (inode) own.Add(inode->bytes);
    auto lines = read.lines;
    // The log grows with what is done, not with time: a sensor's reservation and outcome, a
    // release, a line put back in the other file, a doubt said once.
    const auto drawn = result_.faults.find("release");
    const long long releases = drawn == result_.faults.end() ? 0 : drawn->second;
    const long long done = result_.sensors + releases;
    if (read.logLines > kLinesPerAct * done + kLinesBesides ||
        read.logBytes > kBytesPerAct * done + kBytesBesides)
        Fail("the log grew to " + std::to_string(read.logLines) + " lines (" +
             std::to_string(read.logBytes) + " bytes) for " + std::to_string(result_.sensors) +
             " sensors and " + std::to_string(releases) + " releases");
    // (a log a fresh station refuses is a finding of its own; it is judged still, as a person
    // who mends it by taking out the lines that are none of it would have it)
    if (read.refused) ++result_.endings["(the log refused by a fresh station)"];
    // Only a program that rewrites the file in place, without the lock, may garble a line a
    // station is appending (or cut the file under it, leaving a hole of zeros): anything else
    // that leaves a log no station reads is the stations' fault.
    if (!read.logRefused.empty() && !result_.faults.contains("save in place") &&
        !result_.faults.contains("sort") && !result_.faults.contains("copytruncate"))
        Fail(read.logRefused);
    if (!read.journalRefused.empty()) Fail(read.journalRefused);
    // Once the faults stop, the line gives the rest of its list within the calm (a log refused
    // gives nothing, and is counted above).
    if (!unfinished_.empty() && !read.refused && !read.ledger.Contradicted())
        Fail("the list not given within the calm; stations still running:" + unfinished_);
    // (a log that says an address was verified twice gives nothing: a line garbled by a save
    // in another encoding in place while a station appended; what matters is what the
    // sensors hold, below)
    if (fresh.Contradicted())
        ++result_.endings["(the log refused by a fresh station: verified twice)"];
    // No address on two sensors from two writes; none a sensor holds left free.
    std::map<char, std::set<int>> actsOf;
    for (const Sensor& s : sensors)
        if (s.holds != '0' && !s.took.empty()) actsOf[s.holds].insert(s.took.back().second);
    for (const auto& [address, which] : actsOf) {
        if (which.size() > 1) {
            std::string when;
            for (int a : which) {
                const Act& act = acts[static_cast<std::size_t>(a)];
                char text[64];
                std::snprintf(text, sizeof text, " %.3f s (station %d)", act.ms / 1000.0, act.slot);
                when += text;
            }
            Fail(std::string("address ") + address + " is on sensors written apart:" + when);
        }
        if (!fresh.Taken(address))
            Fail(std::string("address ") + address + " is on a sensor but free in the log");
        else if (!own.Taken(address))
            Fail(std::string("address ") + address +
                 " is on a sensor but free in the log as the checker reads it");
    }
    // No printed outcome missing from the log.
    std::map<std::pair<char, std::string>, int> told;
    for (const Printed& p : printed)
        ++told[{p.written, p.result}];
    for (const auto& [what, n] : told) {
        if (lines[what] < n || own.Lines(what.first, what.second) < n)
            Fail(std::string("an outcome printed is not in the log") +
                 (lines[what] < n ? "" : " as the checker reads it") + ": " + what.first + " " +
                 what.second);
        // and once a station has caught up, in the log itself, which people open
        else if (const auto in = read.logAlone.find(what);
                 looked_ && !read.refused && (in == read.logAlone.end() || in->second < n))
            Fail(std::string("an outcome printed is not in the log alone, a fresh station's "
                             "look after: ") +
                 what.first + " " + what.second);
    }
}

} // namespace

std::vector<int> FailuresToSweep() {
    return {static_cast<int>(FileError::kAway),     static_cast<int>(FileError::kHandleLost),
            static_cast<int>(FileError::kNoSpace),  static_cast<int>(FileError::kHeld),
            static_cast<int>(FileError::kNotFound), static_cast<int>(FileError::kOther)};
}

Result Run(const Options& options) {
    World world(options);
    return world.Go();
}

unsigned FaultsNamed(const std::string& names, std::string& problem) {
    // clang-format off
    static const std::pair<const char*, Fault> kNames[] = {
        {"kill", kKill},           {"stop", kStop},
        {"interrupt", kInterrupt}, {"adapter", kAdapter},
        {"restart", kRestart},     {"diskfull", kDiskFull},
        {"saveover", kSaveOver},   {"saveinplace", kSaveInPlace},
        {"sort", kSort},           {"utf16", kUtf16},
        {"checkout", kCheckout},   {"truncate", kTruncate},
        {"pull", kPull},           {"two", kTwo},
        {"faulty", kFaulty},       {"cable", kCable},
        {"release", kRelease},     {"cp1251", kCp1251},
        {"saveaside", kSaveAside}, {"held", kHeld},
        {"all", kAll},
    };
    // clang-format on
    unsigned faults = 0;
    std::size_t at = 0;
    while (at <= names.size()) {
        const std::size_t comma = std::min(names.find(',', at), names.size());
        const std::string name = names.substr(at, comma - at);
        at = comma + 1;
        if (name.empty() || name == "none") continue;
        bool known = false;
        for (const auto& [n, f] : kNames)
            if (name == n) {
                faults |= f;
                known = true;
            }
        if (!known) problem = "no such fault: " + name;
    }
    return faults;
}

} // namespace tarvik::sim
