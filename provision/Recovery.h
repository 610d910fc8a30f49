#pragma once
// What befalls the log's files, and what a station does about it: the troubles as states, every
// limit of the waits in one place, and one function from a trouble and what a call answered to
// what the station does next. The only place in provisioning that sleeps or tells the
// technician why it waits.

#include "World.h"

#include <chrono>
#include <functional>
#include <string>

namespace tarvik::provision {

using Ms = std::chrono::milliseconds;

//   ready       nothing the matter.
//   held        another program holds the file so that no one may write it: waited for, told
//               once, for as long as it takes (Ctrl+C ends).
//   locked      another station holds the lock of the log or of the journal: tried every
//               lockPoll, told after lockWaitTold, the path looked at each lookWhileWaiting; a
//               holder the system names waited for as long as it takes, one it does not for
//               unnamedHolderFor, then the run stops saying why.
//   away        the server says it is away, or a call waits callTakesAtMost (CallWatch): waited
//               for, told once, asked again each awayPause for as long as it takes; a
//               reservation made across such a time is not used (the lock may have gone).
//   lost        the file held is lost to this PC (a stale handle, a restarted server that did
//               not take the handle back): both files are opened again at their paths, read
//               whole and given what they lack; maxLost times in a row, after a pause that
//               grows to awayPause.
//   replaced    the path names another file: it is opened and read whole, and given what it
//               lacks; maxReopens times while the lock is held once.
//   gone        the log's path names nothing: looked at again each lookAgain for
//               goneForAMoment (a save renaming the old file aside first), then the run stops.
//               A journal gone is made again, and given every line.
//   rewritten   the file no longer holds what was read of it (saved over in place, emptied,
//               sorted, an older copy put back): read once its size has been quiet for quiet
//               (at most writerDone), whole, and given the lines it lacks.
//   cut short   a last line without its end: another station's line being written is read again
//               once quiet; a line cut short is told, its address in doubt, and the next line
//               appended ends it with a "torn" mark.
//   foreign     a line that is none of this log: read again once quiet; then the run stops.
//   full        a write that fails (a full disk): whatever reached the file counts; the run
//               stops, and the act the line would record is not done.
enum class Trouble {
    kReady,
    kHeld,
    kLocked,
    kAway,
    kLost,
    kReplaced,
    kGone,
    kRewritten,
    kCutShort,
    kForeign,
    kFull,
};

// Every limit of a station's waits.
struct Limits {
    Ms lookAgain{100}; // a file held by another program, a path naming nothing, a writer's size
    Ms goneForAMoment{2000};
    Ms quiet{300}; // a file being written by another program is read once its size stays
    Ms writerDone{5000};
    Ms awayPause{1000};
    Ms callTakesAtMost{3000}; // a call that takes longer has the server out of reach
    Ms lockPoll{50};
    Ms lockWaitTold{2000};
    // No station holds the lock that long but one stopped or asleep, or a session a file server
    // has not let go of since it lost it; the technician must learn which, or that none does.
    Ms unnamedHolderFor{120000};
    Ms lookWhileWaiting{1000}; // the path, while the lock is waited for
    // An NFS client may still name the file it lost for a moment (saved over again meanwhile),
    // and the line this run owes the record is worth the wait.
    int maxLost = 16;
    int maxReopens = 8; // while the lock is held once
    Ms PauseAfterLoss(int lost) const;
};

// Why a run stops for its log (exit 74).
enum class LogWhy {
    kFile,          // a call on a file failed: its status says how
    kUnnamedHolder, // the lock held past unnamedHolderFor by a holder no one names
    kGone,          // the log's path has named nothing for goneForAMoment
    kReplacedAgain, // replaced more than maxReopens times under one lock
    kTooLarge,
    kForeign,      // a line that is none of this log
    kContradicted, // an address verified for two reservations
    kOutOfReach,   // a reservation made while the server was out of reach
};

struct LogError {
    LogError(LogWhy reason, std::string text, FileStatus failed = {})
        : why(reason), message(std::move(text)), status(failed) {}
    LogWhy why;
    std::string message;
    FileStatus status; // when a call on a file failed
};
// Ctrl+C while waiting.
struct Stopped {};

// The call whose answer is judged.
enum class Call {
    kOpen,      // the first open, which makes a missing file
    kOpenAgain, // the file the path names now: only another program holding it is waited for
    kOpenLog,   // both files opened again after a loss: a path naming nothing is waited out
    kLock,      // TryLock
    kLookLog,   // CheckPath of the log under its lock
    kLookFile,  // CheckPath of the journal, whose file is made again when gone
    kSize,      // the size of a file another program may be writing
    kSlept,     // the clock: a wait is over
    kOther,     // any call whose failure stops the run unless the server is away or the file lost
};

// What a call answered.
struct Answer {
    Answer(Call c, FileStatus s = {}) : call(c), status(s) {}
    Call call;
    FileStatus status;
    bool taken = false; // kLock
    long holder = -1;   // kLock, when asked: 0 when the system does not say
    LogFile::PathNames names = LogFile::PathNames::kThisFile; // kLookLog, kLookFile
    unsigned long long size = 0;                              // kSize
};

// What the station does next.
enum class Act {
    kGoOn,       // done: the call answered what was wanted
    kCallAgain,  // after the wait
    kSleep,      // the wait, then the clock's answer judged (Recovery::After does both)
    kLookAtPath, // the path looked at (the file may be another now), then the call again
    kOpenAgain,  // the file the path names now opened in place of the one held
    kFail,       // the run stops: `failure`, or the call's own error when it has no words
    kStop,       // Ctrl+C
};

struct Next {
    Act act = Act::kGoOn;
    Ms wait{0};       // before it
    std::string tell; // told first
    LogWhy why = LogWhy::kFile;
    std::string failure;
};

// One trouble with one file, from its first answer to its end: where it stands, and since when.
struct Episode {
    Episode(std::string file, std::string logPath, Trouble t)
        : path(std::move(file)), log(std::move(logPath)), trouble(t) {}
    std::string path, log; // the file's and the log's, for what is told
    Trouble trouble;
    Clock::Time since{};
    bool begun = false;
    unsigned told = 0; // the troubles told, a bit each
    int lost = 0;      // answers that the file is lost, in a row
    int reopens = 0;   // files found at the path in place of the one held
    // kLocked
    bool askHolder = false; // the next TryLock asks who holds it
    long named = -1;        // who does, once asked (0: no one says)
    Clock::Time looked{};
    // kRewritten, kCutShort, kForeign
    unsigned long long size = 0;
    bool sized = false;
    Clock::Time quietSince{};
};

// The transition: pure, from where an episode stands and what the call answered, at `now`.
Next Step(const Limits& limits, Episode& episode, const Answer& answer, Clock::Time now,
          bool interrupted);
// The words for a server out of reach, which the call watch tells too.
std::string Unreachable(const std::string& log);

class Recovery {
  public:
    // `tell`: what a wait's reason is told through; `log`: the log's path, for the words.
    Recovery(Clock& clock, std::function<void(const std::string&)> tell, std::string log,
             Limits limits = {})
        : clock_(clock), tell_(std::move(tell)), log_(std::move(log)), limits_(limits) {}
    const Limits& Limit() const { return limits_; }
    // An episode for a file, begun now.
    Episode For(const std::string& path, Trouble trouble = Trouble::kReady) const {
        Episode episode(path, log_, trouble);
        episode.begun = true;
        episode.since = episode.looked = clock_.Now();
        return episode;
    }
    // The answer judged; the reason told and the wait waited as the step says; then what the
    // station does.
    Next After(Episode& episode, const Answer& answer);

  private:
    Clock& clock_;
    std::function<void(const std::string&)> tell_;
    std::string log_;
    Limits limits_;
};

} // namespace tarvik::provision
