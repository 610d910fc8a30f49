/*
 * Turns each answer from a call on the log or the journal into the station's next act: go on, call
 * again, look at the path, open again, fail or stop. Step decides without sleeping or telling
 * anyone; its memory between answers is the Episode, whose trouble, start time and counters it
 * updates. Recovery::After wraps it with the effects: it tells the reason, sleeps the wait, then
 * hands back the act. Callers pass the same Episode for as long as they repeat a call, or the time
 * limits and counts start afresh.
 */
#include "Recovery.h"

#include <algorithm>

namespace tarvik::provision {

// Doubles the pause with each loss up to awayPause: with the defaults 100, 200, 400, 800, then
// 1000 ms, as 100 * 16 = 1600 is cut to 1000. Capping the exponent at 4 keeps the shift in range
// however large lost grows.
Ms Limits::PauseAfterLoss(int lost) const {
    return std::min<Ms>(lookAgain * (1 << std::min(lost, 4)), awayPause);
}

std::string Unreachable(const std::string& log) {
    return "the log " + log +
           " cannot be reached: its disk or file server does not answer; waiting for it (Ctrl+C "
           "ends once it answers).";
}

namespace {

Next Fail(LogWhy why, std::string text) {
    Next next;
    next.act = Act::kFail;
    next.why = why;
    next.failure = std::move(text);
    return next;
}

// The call's own error.
Next FailAsCalled() {
    return Fail(LogWhy::kFile, {});
}

Next Again(Ms wait, Act act = Act::kCallAgain) {
    Next next;
    next.act = act;
    next.wait = wait;
    return next;
}

Next Go() {
    return {};
}

Next Stop() {
    Next next;
    next.act = Act::kStop;
    return next;
}

} // namespace

Next Step(const Limits& limits, Episode& e, const Answer& a, Clock::Time now, bool interrupted) {
    // An Episode built directly has no start time yet, so its first answer sets one; Recovery::For
    // has already done this.
    if (!e.begun) {
        e.begun = true;
        e.since = e.looked = now;
    }
    // Entering a trouble starts its clock; each is told once an episode.
    const auto enter = [&](Trouble t) {
        // The same trouble met again keeps its start, so now - e.since measures one unbroken
        // stretch; a different trouble in between restarts it.
        if (e.trouble != t) e.since = now;
        e.trouble = t;
    };
    const auto tellOnce = [&](Next next, std::string text) {
        // The bit comes from e.trouble, so enter must run first: kAway is enumerator 3, bit 8.
        const unsigned bit = 1u << static_cast<unsigned>(e.trouble);
        if (!(e.told & bit)) next.tell = std::move(text);
        e.told |= bit;
        return next;
    };
    const FileError kind = a.status.kind;
    const auto gone = [&] {
        enter(Trouble::kGone);
        // Tested before Ctrl+C, so once the time is up the run ends with the reason rather than a
        // plain stop.
        if (now - e.since >= limits.goneForAMoment)
            return Fail(LogWhy::kGone, "the log " + e.log +
                                           " was removed or moved away; nothing is given without "
                                           "it. Put it back, or start again with --log naming "
                                           "where it is");
        if (interrupted) return Stop();
        return tellOnce(Again(limits.lookAgain), "the log " + e.log +
                                                     " is not at its path; waiting a moment for "
                                                     "it (a save under way?).");
    };
    const auto away = [&] {
        enter(Trouble::kAway);
        // (Ctrl+C: the reason is told, with what is in doubt)
        if (interrupted) return FailAsCalled();
        return tellOnce(Again(limits.awayPause), Unreachable(e.log));
    };
    const auto lost = [&] {
        enter(Trouble::kLost);
        // Compared before the count goes up: with maxLost 16, sixteen losses are each followed by
        // a pause and the seventeenth fails.
        if (e.lost == limits.maxLost || interrupted) return FailAsCalled();
        return Again(limits.PauseAfterLoss(e.lost++));
    };
    const auto failed = [&] {
        if (kind == FileError::kNoSpace) e.trouble = Trouble::kFull;
        return FailAsCalled();
    };

    switch (a.call) {
    case Call::kOpen:
    case Call::kOpenAgain:
    case Call::kOpenLog:
        // A status tests true when the call failed, so this is the success path.
        if (!a.status) {
            enter(Trouble::kReady);
            return Go();
        }
        if (kind == FileError::kHeld) {
            enter(Trouble::kHeld);
            if (interrupted) return Stop();
            return tellOnce(Again(limits.lookAgain),
                            "the log " + e.path +
                                " is open in another program that lets no one else write it (a "
                                "spreadsheet?); waiting for it to let go. Ctrl+C ends.");
        }
        // Going on here does not mean the file is open: the caller must still look at the status.
        if (a.call == Call::kOpenAgain) return Go(); // (the rest is the caller's)
        // (the log opened again after a loss: the loss's own episode waits for the server)
        if (a.call == Call::kOpenLog) return kind == FileError::kNotFound ? gone() : failed();
        // (a path the client still takes for a file the server no longer has, a moment)
        if (kind == FileError::kHandleLost) return lost();
        if (kind == FileError::kAway) return away();
        return failed();

    case Call::kOther:
        if (!a.status) return Go();
        if (kind == FileError::kAway) return away();
        if (kind == FileError::kHandleLost) return lost();
        return failed();

    case Call::kLock: {
        if (a.status) return interrupted ? Stop() : failed();
        if (a.taken) {
            enter(Trouble::kReady);
            return Go();
        }
        enter(Trouble::kLocked);
        Next next = Again(limits.lockPoll);
        // Set by the kSlept case once the wait has passed lockWaitTold, so a lock that is soon
        // free is never remarked on. Cleared here so that the holder is told once.
        if (e.askHolder) {
            e.askHolder = false;
            e.named = a.holder;
            next.tell =
                "the log " + e.log + " is held by another station" +
                (a.holder > 0 ? " (process " + std::to_string(a.holder) + " on this PC)" : "") +
                "; waiting for it to let go. Ctrl+C ends.";
        }
        // Only a holder asked for and not named (0) runs into this limit; -1 means not known yet,
        // and a process number is waited for without end. The time counts from the first refused
        // try, not from the asking.
        if (e.named == 0 && now - e.since >= limits.unnamedHolderFor)
            return Fail(LogWhy::kUnnamedHolder,
                        "the log " + e.log + " has been held by another station for " +
                            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               limits.unnamedHolderFor)
                                               .count()) +
                            " s, and this PC cannot tell which: one stopped or on a PC asleep "
                            "holds it while it sleeps, and a file server that lost a station's "
                            "session may keep its lock for a while. Wake or end that station "
                            "(or, when none is at work, have the server close the lost "
                            "session), then start again; nothing more is given meanwhile");
        if (interrupted) return Stop();
        // Makes After sleep lockPoll and then judge kSlept, which chooses between another try and
        // a look at the path.
        next.act = Act::kSleep;
        return next;
    }

    case Call::kSlept:
        if (e.trouble != Trouble::kLocked) return Go();
        if (e.named < 0 && now - e.since >= limits.lockWaitTold) e.askHolder = true;
        // The file held may have been saved over meanwhile: its holder (a station asleep on it,
        // a lost session's lock) matters no more, and the lock to wait for is the new file's.
        if (now - e.looked >= limits.lookWhileWaiting) {
            e.looked = now;
            return Again(Ms{0}, Act::kLookAtPath);
        }
        return Again(Ms{0});

    case Call::kLookLog:
    case Call::kLookFile:
        if (a.status) return failed();
        if (a.names == LogFile::PathNames::kThisFile) {
            enter(Trouble::kReady);
            return Go();
        }
        // A journal whose path names nothing falls through and is opened again like a replaced
        // file, counting towards maxReopens.
        if (a.names == LogFile::PathNames::kNothing && a.call == Call::kLookLog) return gone();
        enter(Trouble::kReplaced);
        if (++e.reopens > limits.maxReopens)
            return Fail(LogWhy::kReplacedAgain,
                        "the log " + e.path + " is replaced again and again; nothing is given");
        return Again(Ms{0}, Act::kOpenAgain);

    case Call::kSize:
        if (a.status) return failed();
        // (a writer that never stops is not waited for longer than one that does)
        if (now - e.since >= limits.writerDone) return Go();
        // The first size, or a changed one, restarts the quiet time. Sizes 500 at 0 ms and 620
        // from 100 ms on give the go-ahead at 400 ms, when 620 has stood for 300.
        if (!e.sized || a.size != e.size) {
            e.sized = true;
            e.size = a.size;
            e.quietSince = now;
        } else if (now - e.quietSince >= limits.quiet) {
            return Go();
        }
        if (interrupted) return Stop();
        return Again(limits.lookAgain);
    }
    return failed();
}

Next Recovery::After(Episode& episode, const Answer& answer) {
    Next next = Step(limits_, episode, answer, clock_.Now(), clock_.Interrupted());
    // Told before the sleep, so the technician knows the reason while the wait lasts.
    if (!next.tell.empty() && tell_) tell_(next.tell);
    if (next.wait > Ms{0} && (next.act == Act::kCallAgain || next.act == Act::kSleep))
        clock_.Sleep(next.wait);
    // Clock and Ctrl+C are read anew, since both may have changed during the sleep. The kSlept
    // case never answers kSleep, so callers don't have to handle that act.
    if (next.act == Act::kSleep)
        next = Step(limits_, episode, {Call::kSlept}, clock_.Now(), clock_.Interrupted());
    return next;
}

} // namespace tarvik::provision
